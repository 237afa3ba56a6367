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
#include "engine/values/value.hpp"

namespace yolt {

// The bindings of one frame, later entries winning; the first few live inside the frame, so
// that a call's frame is one allocation.
class FrameBindings {
public:
    using Binding = std::pair<std::string, Value>;
    static constexpr size_t kInline = 2;  // bindings held inside the frame
    FrameBindings() = default;
    explicit FrameBindings(std::vector<Binding> bindings)
        : m_spill(std::move(bindings)), m_size(m_spill.size()), m_spilled(true) {}
    std::span<Binding> items() { return m_spilled ? std::span<Binding>(m_spill) : std::span<Binding>(m_inline.data(), m_size); }
    std::span<const Binding> items() const {
        return m_spilled ? std::span<const Binding>(m_spill) : std::span<const Binding>(m_inline.data(), m_size);
    }
    void emplace_back(std::string name, Value value);

private:
    std::array<Binding, kInline> m_inline;
    std::vector<Binding> m_spill;
    size_t m_size = 0;
    bool m_spilled = false;
};

// Variables are frames with a parent pointer. A frame is never changed once a child scope
// refers to it, so a nested scope behaves as a copy of its parent at the cost of one frame.
class Variables {
public:
    Variables() = default;
    // The value bound to `name` in the innermost frame that binds it; null when unbound.
    const Value* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // A child scope holding these bindings on top of this one.
    Variables with(std::string name, Value value) const;
    Variables with(std::vector<std::pair<std::string, Value>> bindings) const;
    // Binds in place: replaces the binding in the top frame or adds one there. Copies the top
    // frame first when another scope shares it.
    void set(std::string name, Value value);
    // Removes every binding of `name` (used for `_`); copies shared frames as needed.
    void erase(std::string_view name);
    // Every visible binding, innermost first for duplicates removed (in first-binding order).
    std::vector<std::pair<std::string, Value>> flatten() const;
    bool empty() const { return !m_top; }

private:
    struct Frame {
        std::shared_ptr<const Frame> parent;
        FrameBindings bindings;
    };
    std::shared_ptr<const Frame> m_top;
};

class Environment {
public:
    Environment() = default;
    Environment(Variables variables, FunctionTable functions)
        : m_variables(std::move(variables)), m_functions(std::move(functions)) {}

    const Variables& variables() const { return m_variables; }
    Variables& variables() { return m_variables; }
    const FunctionTable& functions() const { return m_functions; }
    FunctionTable& functions() { return m_functions; }
    const Value* find_variable(std::string_view name) const { return m_variables.find(name); }
    // A nested scope with extra bindings (the function table is shared).
    Environment with(std::string name, Value value) const { return Environment(m_variables.with(std::move(name), std::move(value)), m_functions); }
    Environment with(std::vector<std::pair<std::string, Value>> bindings) const { return Environment(m_variables.with(std::move(bindings)), m_functions); }

private:
    Variables m_variables;
    FunctionTable m_functions;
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
