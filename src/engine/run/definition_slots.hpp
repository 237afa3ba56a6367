#pragma once
// The slots through which the entries of declared functions reach each other, and their
// owner, which breaks the reference cycles they make.
#include <memory>
#include <vector>

#include "engine/run/builtin.hpp"

namespace yolt {

// Filled once with a function's finished entry; a `Signature` entry forwards calls through it.
struct DefinitionSlot {
    BuiltinPtr entry;
};
using DefinitionSlotPtr = std::shared_ptr<DefinitionSlot>;

// Every slot one compile made (the program's and its modules' declarations). A declared
// function's entry captures a table that holds the signature entries of its group, and those
// reach the finished entries through the slots: cycles that plain reference counting never
// frees. The owner of the compiled program (and of what escapes it) holds this; its
// destruction empties every slot.
class DefinitionSlots {
public:
    DefinitionSlots() = default;
    DefinitionSlots(const DefinitionSlots&) = delete;
    DefinitionSlots& operator=(const DefinitionSlots&) = delete;
    ~DefinitionSlots();
    DefinitionSlotPtr make();

private:
    std::vector<DefinitionSlotPtr> m_slots;
};

}  // namespace yolt
