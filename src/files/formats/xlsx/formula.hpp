#pragma once
// Highlight predicates as spreadsheet formulas, for the conditional formats of saved
// workbooks. The formula is written for the first data row (sheet row 2) with absolute
// columns and relative rows ($B2), so the spreadsheet applies it to every row of the range.
// The translation is partial: column references, literals, arithmetic, comparisons, a few
// text and logic functions and the date part of a date-time; anything else has none.
//
// Values that a predicate captured from variables are written as escaped literals of the
// formula language (a text in double quotes with its quotes doubled), never as raw text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/value.hpp"

namespace yolt {

struct Expr;

// A translated part: its formula text, and whether it yields text (which decides how
// comparisons are written and whether arithmetic applies).
struct FormulaPart {
    std::string text;
    bool produces_text = false;
};

struct FormulaContext {
    std::span<const std::pair<std::string, Type>> schema;
    // The variables the predicate read, with their values when the style was made.
    std::span<const std::pair<std::string, Value>> captured;
    // The renames made since (oldest first, lower-cased old and new names): a name the
    // predicate was written with refers to the column it became.
    std::span<const std::pair<std::string, std::string>> renames = {};
};

std::optional<FormulaPart> expr_to_excel_formula(const Expr& expr, const FormulaContext& context);
std::optional<FormulaPart> literal_to_excel_formula(const Value& value);
// "$B2" for the second column (matched ignoring ASCII case); produces text for a text column
// or a union with a text member.
std::optional<FormulaPart> excel_column_reference(std::span<const std::pair<std::string, Type>> schema,
                                                  std::string_view name);
// The letters of a 0-based column index: A, ..., Z, AA, ...
std::string excel_column_letters(size_t index);
std::string join_formula_args(std::span<const std::string> texts);

// The longest formula a spreadsheet accepts, in characters.
inline constexpr size_t kMaxFormulaLength = 8192;

}  // namespace yolt
