/*
 * Keeps variable scopes as a chain of frames linked by parent pointers, and the current row as a
 * table position plus a small overlay of extra names. Lookups walk from the newest binding to the
 * oldest, so inner and later bindings hide earlier ones. Changing a scope either writes into a
 * frame it alone owns or swaps in a new frame, so scopes sharing the old chain keep their view. A
 * flag tells whether frames may live on a caller's stack, and it has to follow the chain into each
 * derived scope until the frames are copied to the heap. Row scopes share one name-to-column index
 * per table and read a cell only when asked.
 */
#include "engine/run/environment.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "engine/check/type_checker.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Spilling is one-way: with kInline at 2, the third binding moves both inline ones to the vector
// and later ones follow them there. Adding may relocate the bindings, so spans and value pointers
// taken earlier no longer hold.
void FrameBindings::emplace_back(Name name, Value value) {
    if (!m_spilled && m_size < kInline) {
        m_inline[m_size].first = name;
        m_inline[m_size].second = std::move(value);
        ++m_size;
        return;
    }
    if (!m_spilled) {
        m_spill.reserve(m_size * 2);
        for (size_t index = 0; index < m_size; ++index) m_spill.push_back(std::move(m_inline[index]));
        m_spilled = true;
    }
    m_spill.emplace_back(name, std::move(value));
    m_size = m_spill.size();
}

const Value* Variables::find(std::string_view name) const {
    for (const Frame* frame = m_top.get(); frame; frame = frame->parent.get()) {
        std::span<const FrameBindings::Binding> items = frame->bindings.items();
        // Backwards, so that the latest of several bindings in one frame wins.
        for (size_t index = items.size(); index-- > 0;) {
            if (items[index].first.text() == name) return &items[index].second;
        }
    }
    return nullptr;
}

Variables Variables::with(Name name, Value value) const {
    auto frame = std::make_shared<Frame>();
    frame->parent = m_top;
    frame->bindings.emplace_back(name, std::move(value));
    // The borrowed flag goes along because the new heap frame may still have a stack frame as its
    // parent; without it, a later copy of the scope would not persist the chain.
    return Variables(std::move(frame), m_borrowed);
}

Variables Variables::with(std::vector<std::pair<std::string, Value>> bindings) const {
    auto frame = std::make_shared<Frame>();
    frame->parent = m_top;
    // Few enough bindings stay inside the frame and need no vector; a repeated name keeps both
    // entries, and lookup finds the later one.
    if (bindings.size() <= FrameBindings::kInline) {
        for (auto& [name, value] : bindings) frame->bindings.emplace_back(Name(name), std::move(value));
    } else {
        std::vector<FrameBindings::Binding> named;
        named.reserve(bindings.size());
        for (auto& [name, value] : bindings) named.emplace_back(Name(name), std::move(value));
        frame->bindings = FrameBindings(std::move(named));
    }
    return Variables(std::move(frame), m_borrowed);
}

void Variables::set(Name name, Value value) {
    // A frame on a caller's stack is held by a pointer without an owner, whose use count is 0, so
    // it fails this test and is copied, never written to.
    if (m_top && m_top.use_count() == 1) {
        // Sole owner: no scope can observe the change.
        auto* top = const_cast<Frame*>(m_top.get());
        for (auto& binding : top->bindings.items()) {
            if (binding.first == name) {
                binding.second = std::move(value);
                return;
            }
        }
        top->bindings.emplace_back(name, std::move(value));
        return;
    }
    auto frame = std::make_shared<Frame>();
    if (m_top) {
        // The copy takes the place of the old top frame instead of sitting above it, so repeated
        // calls do not lengthen the chain. The borrowed flag stays as it was, since the parents
        // are still shared.
        frame->parent = m_top->parent;
        frame->bindings = m_top->bindings;
    }
    bool replaced = false;
    for (auto& binding : frame->bindings.items()) {
        if (binding.first == name) {
            binding.second = value;
            replaced = true;
        }
    }
    // A binding of the same name in a parent frame is hidden by the new one.
    if (!replaced) frame->bindings.emplace_back(name, std::move(value));
    m_top = std::move(frame);
}

void Variables::erase(std::string_view name) {
    if (!find(name)) return;
    // Rebuild as one flat frame without the name: rare (only `_` is erased).
    auto flat = flatten();
    // Flattening has already dropped hidden values, so an outer binding of the name cannot
    // reappear once this one is gone.
    flat.erase(std::remove_if(flat.begin(), flat.end(), [&](const auto& b) { return b.first == name; }), flat.end());
    std::vector<FrameBindings::Binding> named;
    named.reserve(flat.size());
    for (auto& [text, value] : flat) named.emplace_back(Name(text), std::move(value));
    auto frame = std::make_shared<Frame>();
    frame->bindings = FrameBindings(std::move(named));
    m_top = std::move(frame);
    // The single new frame is on the heap and has no parent, so nothing refers to a stack any
    // more.
    m_borrowed = false;
}

std::vector<std::pair<std::string, Value>> Variables::flatten() const {
    std::vector<const Frame*> frames;
    for (const Frame* frame = m_top.get(); frame; frame = frame->parent.get()) frames.push_back(frame);
    std::vector<std::pair<std::string, Value>> out;
    std::unordered_map<const void*, size_t> index;
    // Outermost first, overwriting in place: a parent with a=1, b=2 under a child with a=3 gives
    // a=3, b=2.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        for (const auto& binding : (*it)->bindings.items()) {
            auto found = index.find(binding.first.key());
            if (found != index.end()) {
                out[found->second].second = binding.second;
            } else {
                index.emplace(binding.first.key(), out.size());
                out.emplace_back(binding.first.text(), binding.second);
            }
        }
    }
    return out;
}

// Runs from the copy and move constructors when the source is borrowed. An empty scope stays
// empty.
void Variables::persist() {
    // Every frame is copied, bottom first, keeping the chain's shape (and so its shadowing).
    std::vector<const Frame*> frames;
    for (const Frame* frame = m_top.get(); frame; frame = frame->parent.get()) frames.push_back(frame);
    std::shared_ptr<const Frame> below;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        auto copy = std::make_shared<Frame>();
        copy->parent = std::move(below);
        copy->bindings = (*it)->bindings;
        below = std::move(copy);
    }
    m_top = std::move(below);
    m_borrowed = false;
}

std::shared_ptr<const TableRowIndex> TableRowIndex::build(const Value& table) {
    YOLT_CHECK(table.is(ValueKind::Table));
    static std::atomic<uint64_t> next_id{1};
    auto index = std::make_shared<TableRowIndex>();
    // Ids start at 1, leaving 0 for an index that was not built here. Relaxed order is enough,
    // since only uniqueness matters.
    index->id = next_id.fetch_add(1, std::memory_order_relaxed);
    index->table_value = table;
    index->table = &table.as_table();
    for (size_t i = 0; i < index->table->schema.size(); ++i) {
        // Assignment lets the later column win: "Price" at 0 and "price" at 2 leave "price" mapped
        // to 2.
        index->columns[lower_row_name(index->table->schema[i].first)] = i;
    }
    return index;
}

const Elements* TableRowIndex::column(std::string_view lower_name) const {
    auto found = columns.find(lower_name);
    return found == columns.end() ? nullptr : &table->columns[found->second];
}

// The row is not checked here; it must be within the table by the time a cell is read.
RowScope RowScope::for_row(std::shared_ptr<const TableRowIndex> index, size_t row) {
    RowScope scope;
    scope.m_index = std::move(index);
    scope.m_row = row;
    return scope;
}

RowScope RowScope::for_element(Value element) {
    RowScope scope;
    scope.m_overlay.emplace_back("_", std::move(element));
    return scope;
}

RowScope RowScope::for_element(Value element, Value accumulator) {
    RowScope scope = for_element(std::move(element));
    scope.m_overlay.emplace_back("acc", std::move(accumulator));
    return scope;
}

// The overlay is searched first, so an extra name hides a table column of the same name.
std::optional<Value> RowScope::find(std::string_view lower_name) const {
    for (auto it = m_overlay.rbegin(); it != m_overlay.rend(); ++it) {
        if (it->first == lower_name) return it->second;
    }
    if (m_index) {
        auto found = m_index->columns.find(lower_name);
        if (found != m_index->columns.end()) return m_index->table->columns[found->second].at(m_row);
    }
    return std::nullopt;
}

// An overlaid name answers none even if the table has such a column; otherwise a caller
// remembering the position would read past the overlay.
std::optional<size_t> RowScope::column_position(std::string_view lower_name) const {
    if (!m_index) return std::nullopt;
    for (const auto& entry : m_overlay)
        if (entry.first == lower_name) return std::nullopt;
    auto found = m_index->columns.find(lower_name);
    if (found == m_index->columns.end()) return std::nullopt;
    return found->second;
}

RowScope RowScope::with(std::string lower_name, Value value) const {
    RowScope scope = *this;
    scope.set(std::move(lower_name), std::move(value));
    return scope;
}

// Replacing keeps the entry where it is, so a pointer from `overlay_slot` stays good; adding a
// name may move the entries and invalidate it.
void RowScope::set(std::string lower_name, Value value) {
    for (auto& entry : m_overlay) {
        if (entry.first == lower_name) {
            entry.second = std::move(value);
            return;
        }
    }
    m_overlay.emplace_back(std::move(lower_name), std::move(value));
}

Value* RowScope::overlay_slot(std::string_view lower_name) {
    for (auto it = m_overlay.rbegin(); it != m_overlay.rend(); ++it) {
        if (it->first == lower_name) return &it->second;
    }
    return nullptr;
}

std::vector<std::pair<std::string, Value>> RowScope::entries() const {
    std::vector<std::pair<std::string, Value>> out;
    // The views point into the overlay and the index, which do not change during the loops; views
    // into `out` would break as it grows.
    std::unordered_set<std::string_view> seen;
    for (auto it = m_overlay.rbegin(); it != m_overlay.rend(); ++it) {
        if (seen.insert(it->first).second) out.push_back(*it);
    }
    if (m_index) {
        // Columns come in the hash map's order, not the table's.
        for (const auto& [name, column] : m_index->columns) {
            if (seen.insert(name).second) out.emplace_back(name, m_index->table->columns[column].at(m_row));
        }
    }
    return out;
}

}  // namespace yolt
