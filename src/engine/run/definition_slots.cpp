/*
 * Slots are shared, so clearing their entries here works even while others still hold them.
 */
#include "engine/run/definition_slots.hpp"

namespace yolt {

DefinitionSlots::~DefinitionSlots() {
    for (const DefinitionSlotPtr& slot : m_slots) slot->entry.reset();
}

DefinitionSlotPtr DefinitionSlots::make() {
    m_slots.push_back(std::make_shared<DefinitionSlot>());
    return m_slots.back();
}

}  // namespace yolt
