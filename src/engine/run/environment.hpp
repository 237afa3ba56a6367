#pragma once
// The scope an expression is evaluated in (`Environment`: variables and a function table) and
// the current row of a row or element expression (`RowScope`).
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/run/builtin.hpp"
#include "engine/run/interned_names.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The bindings of one frame, later entries winning; the first few live inside the frame, so
// that a call's frame is one allocation (or none, on the caller's stack).
class FrameBindings {
public:
    using Binding = std::pair<Name, Value>;
    static constexpr size_t kInline = 2;  // bindings held inside the frame
    FrameBindings() = default;
    explicit FrameBindings(std::vector<Binding> bindings)
        : m_spill(std::move(bindings)), m_size(m_spill.size()), m_spilled(true) {}
    std::span<Binding> items() { return m_spilled ? std::span<Binding>(m_spill) : std::span<Binding>(m_inline.data(), m_size); }
    std::span<const Binding> items() const {
        return m_spilled ? std::span<const Binding>(m_spill) : std::span<const Binding>(m_inline.data(), m_size);
    }
    void emplace_back(Name name, Value value);
    // The value bound to `name` here (the latest binding); null when unbound.
    const Value* find(Name name) const {
        std::span<const Binding> bound = items();
        for (size_t index = bound.size(); index-- > 0;)
            if (bound[index].first == name) return &bound[index].second;
        return nullptr;
    }

private:
    std::array<Binding, kInline> m_inline;
    std::vector<Binding> m_spill;
    size_t m_size = 0;
    bool m_spilled = false;
};

// Variables are frames with a parent pointer. A frame is never changed once a child scope
// refers to it, so a nested scope behaves as a copy of its parent at the cost of one frame.
//
// A function call keeps its parameters in a frame on its own stack (`StackFrame`). Scopes
// built on such a frame are used while the call runs; copying or moving one (to keep it in
// a closure or a lazy sequence) first copies its frames to the heap, so a kept scope never
// refers to a finished call.
class Variables {
public:
    struct Frame {
        std::shared_ptr<const Frame> parent;
        FrameBindings bindings;
    };
    // The frame of one call, owned by the caller's stack.
    class StackFrame {
    public:
        FrameBindings& bindings() { return m_frame.bindings; }

    private:
        friend class Variables;
        Frame m_frame;
    };

    Variables() = default;
    Variables(const Variables& other) : m_top(other.m_top), m_borrowed(other.m_borrowed) {
        if (m_borrowed) persist();
    }
    Variables(Variables&& other) : m_top(std::move(other.m_top)), m_borrowed(other.m_borrowed) {
        if (m_borrowed) persist();
    }
    Variables& operator=(Variables other) noexcept {
        std::swap(m_top, other.m_top);
        std::swap(m_borrowed, other.m_borrowed);
        return *this;
    }
    // A scope over a frame on the caller's stack; it must not outlive `frame`.
    static Variables over(StackFrame& frame) {
        return Variables(std::shared_ptr<const Frame>(std::shared_ptr<const Frame>(), &frame.m_frame), true);
    }

    // The value bound to `name` in the innermost frame that binds it; null when unbound.
    const Value* find(Name name) const {
        for (const Frame* frame = m_top.get(); frame; frame = frame->parent.get())
            if (const Value* value = frame->bindings.find(name)) return value;
        return nullptr;
    }
    const Value* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // A child scope holding these bindings on top of this one.
    Variables with(Name name, Value value) const;
    Variables with(std::string_view name, Value value) const { return with(Name(name), std::move(value)); }
    Variables with(std::vector<std::pair<std::string, Value>> bindings) const;
    // Binds in place: replaces the binding in the top frame or adds one there. Copies the top
    // frame first when another scope shares it.
    void set(Name name, Value value);
    void set(std::string_view name, Value value) { set(Name(name), std::move(value)); }
    // Removes every binding of `name` (used for `_`); copies shared frames as needed.
    void erase(std::string_view name);
    // Every visible binding, innermost first for duplicates removed (in first-binding order).
    std::vector<std::pair<std::string, Value>> flatten() const;
    bool empty() const { return !m_top; }

private:
    friend class Environment;
    struct Adopt {};
    Variables(std::shared_ptr<const Frame> top, bool borrowed) : m_top(std::move(top)), m_borrowed(borrowed) {}
    // Takes `other` as it is, borrowed frames included (for scopes made and used in one call).
    Variables(Adopt, Variables&& other) noexcept : m_top(std::move(other.m_top)), m_borrowed(other.m_borrowed) {}
    // Copies the frames to the heap, so that no frame of a caller's stack remains.
    void persist();
    std::shared_ptr<const Frame> m_top;
    bool m_borrowed = false;  // some frame lives on a caller's stack
};

class Environment {
public:
    Environment() = default;
    Environment(Variables variables, FunctionTable functions)
        : m_variables(Variables::Adopt{}, std::move(variables)), m_owned(std::move(functions)) {}
    // Refers to `functions` without copying it: the table must outlive this environment and
    // the scopes made from it (a copy or move owns a table of its own).
    static Environment borrowing(Variables variables, const FunctionTable& functions) {
        return Environment(Variables::Adopt{}, std::move(variables), &functions);
    }
    Environment(const Environment& other) : m_variables(other.m_variables), m_owned(*other.m_table) {}
    Environment(Environment&& other) : m_variables(std::move(other.m_variables)), m_owned(*other.m_table) {}
    Environment& operator=(const Environment&) = delete;
    Environment& operator=(Environment&&) = delete;

    const Variables& variables() const { return m_variables; }
    Variables& variables() { return m_variables; }
    const FunctionTable& functions() const { return *m_table; }
    const Value* find_variable(Name name) const { return m_variables.find(name); }
    const Value* find_variable(std::string_view name) const { return m_variables.find(name); }
    // A nested scope with extra bindings. It borrows the table when this scope does, and
    // otherwise holds a copy (O(1)), so it may outlive this scope.
    Environment with(Name name, Value value) const {
        return Environment(Variables::Adopt{}, m_variables.with(name, std::move(value)), *this);
    }
    Environment with(std::string_view name, Value value) const { return with(Name(name), std::move(value)); }
    Environment with(std::vector<std::pair<std::string, Value>> bindings) const {
        return Environment(Variables::Adopt{}, m_variables.with(std::move(bindings)), *this);
    }

private:
    Environment(Variables::Adopt, Variables&& variables, const FunctionTable* table)
        : m_variables(Variables::Adopt{}, std::move(variables)), m_table(table) {}
    Environment(Variables::Adopt, Variables&& variables, const Environment& parent)
        : m_variables(Variables::Adopt{}, std::move(variables)) {
        if (parent.m_table == &parent.m_owned)
            m_owned = parent.m_owned;
        else
            m_table = parent.m_table;
    }
    Variables m_variables;
    FunctionTable m_owned;
    const FunctionTable* m_table = &m_owned;
};

// Lower-cased column name (full Unicode lower case) -> column index of one table, built once
// per table and shared by the row scopes of all its rows (a later column with a repeated
// lower-cased name wins).
struct TableRowIndex {
    uint64_t id = 0;  // unique per index built, so a cache keyed on it cannot mistake another
    const TablePayload* table = nullptr;
    Value table_value;  // keeps `table` alive
    std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> columns;
    static std::shared_ptr<const TableRowIndex> build(const Value& table);
    // The column bound to a lower-cased name; null when the table has none.
    const Elements* column(std::string_view lower_name) const;
};

// The cells of the current row, read by `[name]` (names compared in lower case), plus an
// overlay of extra names ("_", "acc", hidden columns). A view: no cell is copied per row.
class RowScope {
public:
    RowScope() = default;
    static RowScope for_row(std::shared_ptr<const TableRowIndex> index, size_t row);
    static RowScope for_element(Value element);
    static RowScope for_element(Value element, Value accumulator);

    // `lower_name` must already be lower-cased. A table cell is read out of its column.
    std::optional<Value> find(std::string_view lower_name) const;
    // The table column a name reads (none when the overlay hides it or the table lacks it),
    // and a cell of the current row by column position: column references remember the
    // position per index and skip the name lookup on later rows.
    std::optional<size_t> column_position(std::string_view lower_name) const;
    bool reads_columns_only() const { return m_index && m_overlay.empty(); }
    Value cell(size_t column) const { return m_index->table->columns[column].at(m_row); }
    // A name of the overlay, read in place; null when the overlay lacks it (a table column
    // may still have it).
    const Value* find_in_overlay(std::string_view lower_name) const {
        for (auto it = m_overlay.rbegin(); it != m_overlay.rend(); ++it)
            if (it->first == lower_name) return &it->second;
        return nullptr;
    }
    // A scope with one more name (replacing an earlier one of that name).
    RowScope with(std::string lower_name, Value value) const;
    void set(std::string lower_name, Value value);
    // The overlay slot of a name added by `for_element` or `set`, for loops that rebind it per
    // element without looking it up again; null when the overlay lacks it.
    Value* overlay_slot(std::string_view lower_name);
    size_t row() const { return m_row; }
    // Moves a table row's scope to another row of the same table (loops over the rows reuse
    // one scope).
    void set_row(size_t row) { m_row = row; }
    const TableRowIndex* index() const { return m_index.get(); }
    // Every visible name and value (overlay names hide table columns).
    std::vector<std::pair<std::string, Value>> entries() const;

private:
    std::shared_ptr<const TableRowIndex> m_index;
    size_t m_row = 0;
    std::vector<std::pair<std::string, Value>> m_overlay;
};

}  // namespace yolt
