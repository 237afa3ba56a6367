#pragma once
// The style rules a table carries (highlights, colour scales, data bars) and their resolution
// into one look per cell. Rules are kept, never results: every resolution recomputes the looks
// from the table's current rows, so a filtered, sorted or edited table shows styles that fit.
// The terminal renderer and the workbook writer both resolve through `resolve_table_styles`.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

struct Expr;  // the syntax tree of a highlight's predicate, held here and read by writers above

// A highlight's test of one row. It evaluates an expression of the language, so it is made
// above the value layer; it keeps an immutable snapshot of the scope it was made in.
class RowPredicate {
public:
    virtual ~RowPredicate() = default;
    // Answers whether row `row` holds: true only for the boolean TRUE, an evaluation failure
    // as its error (positioned at the predicate when it had no position).
    using RowTest = std::function<Result<bool>(size_t row)>;
    // Binds the test to one table once. `renames` (oldest first, lower-cased old and new
    // names) let a name a rename replaced read the column now under the new name.
    virtual RowTest bind(const Value& table,
                         std::span<const std::pair<std::string, std::string>> renames) const = 0;
};

// What a writer that translates a highlight into another formula language reads: the
// predicate's expression and the values of the variables it named when the rule was made.
// The values are kept as values, so a writer emits them as escaped literals of its own
// language and never splices their text into a formula.
struct PredicateSource {
    std::shared_ptr<const Expr> expression;
    std::vector<std::pair<std::string, Value>> values;  // sorted by name, one entry per name
    // The captured value of a variable, or null when the name was not a bound variable.
    const Value* value_of(std::string_view name) const;
};

// One entry of a table's style list.
struct TableStyle {
    struct Highlight {
        std::optional<Color> text_color;
        Color fill;
        std::shared_ptr<const PredicateSource> source;
        std::shared_ptr<const RowPredicate> predicate;
    };
    struct Scale {
        std::vector<Color> colors;  // low to high
    };
    struct Bars {
        Color bar_color;
    };
    // The column the entry paints (as it was written, matched ignoring ASCII case); absent
    // for a whole row.
    std::optional<std::string> column;
    // The renames made since the rule was added, oldest first: (old name, new name), both
    // lower-cased. Table verbs carry a table's rules over; `rename` records itself here.
    std::vector<std::pair<std::string, std::string>> column_renames;
    std::variant<Highlight, Scale, Bars> kind;
};

// The resolved look of one cell; absent fields leave the cell as it is drawn plainly.
struct CellStyle {
    struct Bar {
        double fraction = 0;  // 0..1 of the cell filled
        Color color;
    };
    std::optional<Bar> bar;
    std::optional<Color> fill;
    std::optional<Color> text_color;
};
// One list per schema column, one entry per row (the first column's length).
using StyleGrid = std::vector<std::vector<CellStyle>>;

// The looks of every cell of `table` (a table value). Never fails: an entry whose column the
// table lacks is skipped, and a predicate that fails on a row leaves that row unstyled.
StyleGrid resolve_table_styles(const Value& table);

// The colour at `x` (clamped to 0..1) along the ramp through `stops`: opaque white without
// stops, the stop itself with one; channels rounded half away from zero.
Color sample_color_ramp(std::span<const Color> stops, double x);

// The number a scale or bar reads from a cell: ints, decimals, quantity amounts, fractions
// and durations (in seconds, a month counting 2,629,746); absent for any other value.
std::optional<double> style_number(const Value& value);

// ---- Style lists as table operations carry them ----

// The first schema column named `name` ignoring ASCII case.
std::optional<size_t> style_column_index(std::span<const std::pair<std::string, Type>> schema,
                                         std::string_view name);
// `rules` with `entry` appended.
TableStyles styles_with(const TableStyles& rules, TableStyle entry);
// The entries that still apply to a table of `schema`: whole-row entries and those whose
// column it has, in their order. Shares `rules` when every entry is kept.
TableStyles styles_for_schema(const TableStyles& rules, std::span<const std::pair<std::string, Type>> schema);
// Without the entries of column `name` (ignoring ASCII case); whole-row entries stay.
TableStyles styles_without_column(const TableStyles& rules, std::string_view name);

}  // namespace yolt
