/*
 * Keeps one stored copy of each distinct text and gives a `Name` a pointer to it, so equal texts
 * yield equal pointers; a mutex guards the shared table.
 */
#include "engine/run/interned_names.hpp"

#include <functional>
#include <mutex>
#include <unordered_set>

namespace yolt {
namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The table lives for the whole process: names handed out stay valid until exit.
struct NameTable {
    std::mutex lock;
    std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

NameTable& name_table() {
    static NameTable* table = new NameTable();
    return *table;
}

}  // namespace

const std::string Name::kEmptyText;

namespace {

const std::string* intern(std::string_view text) {
    if (text.empty()) return &Name::kEmptyText;
    NameTable& table = name_table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.texts.find(text);
    if (found == table.texts.end()) found = table.texts.emplace(text).first;
    // Rehashing an `unordered_set` does not move its elements, so this address survives later
    // insertions; nothing may erase from the table.
    return &*found;
}

}  // namespace

Name::Name(std::string_view text) : m_text(intern(text)) {}

}  // namespace yolt
