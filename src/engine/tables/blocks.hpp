#pragma once
// Building blocks of the table operations' evaluations (and of the table verbs and window
// functions built on them): resolving names to column positions, copying chosen rows and
// cells, the columns of a join's or union's output, and readers of evaluated arguments.
// Columns that an operation keeps unchanged are shared, never copied; the blocks below make
// only the columns that change. None keeps state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

using Schema = std::vector<std::pair<std::string, Type>>;

// One column position per name: the first column whose name matches ignoring ASCII case.
// Callers have checked that every name exists (a missing one is an internal fault); two
// names may give one position.
std::vector<size_t> resolve_column_indices(const Schema& schema, std::span<const std::string> names);
// The first matching column, or none.
std::optional<size_t> find_column_index(const Schema& schema, std::string_view name);

// The tables among the values, in order; "{}() requires a table." at the first other value.
Result<std::vector<Value>> table_arguments(std::string_view builtin, std::span<const Value> values);

// Key names from an evaluated key argument: a text gives itself, an array its texts.
std::vector<std::string> key_names_from_value(const Value& value);
// The texts among the values, in order.
std::vector<std::string> collect_text_values(std::span<const Value> values);

// The positions of [begin, end) other than `first` and `second` (or other than `listed`).
std::vector<size_t> other_column_indices(size_t begin, size_t end, size_t first, size_t second);
std::vector<size_t> other_column_indices(size_t begin, size_t end, std::span<const size_t> listed);
// The schema entries named exactly neither name, or (list form) none of the names ignoring
// ASCII case, in schema order.
Schema other_schema_columns(const Schema& schema, std::string_view first, std::string_view second);
Schema other_schema_columns(const Schema& schema, std::span<const std::string> names);
// The entries at the positions, in the order of the list.
Schema schema_columns_at(const Schema& schema, std::span<const size_t> positions);

// The non-blank values, in order.
std::vector<const Value*> non_blank_values(std::span<const Value> values);
// The cells of one row, in column order.
ValueList row_cells(const TablePayload& table, size_t row);
// One text value per column name, in schema order.
ValueList column_name_values(const Schema& schema);

// The cells at `rows`, in that order (a row may repeat), made on `workers`.
Elements pick_cells(const Elements& column, std::span<const size_t> rows, size_t workers = 1);
// No row: the output row of a left join that found no match.
inline constexpr size_t kNoRow = kNoElement;
// The cells at `rows`, blank where a row is `kNoRow` (a left join's unmatched rows).
Elements optional_match_column(const Elements& column, std::span<const size_t> rows, size_t workers = 1);
// Where an output row of a union comes from.
struct RowSource {
    bool second = false;  // from the second table
    size_t row = 0;
};
// One output column of a union: the first table's column `column`, or the second table's
// partner column `partner`, cell by cell as `sources` says.
Elements union_output_column(const TablePayload& first, const TablePayload& second, size_t column, size_t partner,
                             std::span<const RowSource> sources);

// The chosen rows of a table in the order of the list, with its schema and style rules (no
// rows at all once an interrupt is requested).
Value take_rows(const Value& table, std::span<const size_t> rows);
// A table of these columns without style rules.
Value table_of(Schema schema, std::vector<Elements> columns);

}  // namespace yolt
