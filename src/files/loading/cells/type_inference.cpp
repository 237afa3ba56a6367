/*
 * Infers a column's type by narrowing a set of candidates, one bit each: every cell drops the
 * candidates whose scanner refuses it, and the lowest bit left decides. `ColumnInference` collects
 * cells through `add`, can take in the state of the rows that follow through `merge`, and is then
 * read by `kind` for the bare choice or by `finish` for the type with its reason and confidence.
 * `infer_column_type` runs that path over a whole column. The functions after it lay results out
 * as table rows or as a type alias to paste into a script.
 */
#include "files/loading/cells/type_inference.hpp"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "files/loading/cells/cell_scanners.hpp"

namespace yolt {
namespace {

// The candidates in the order they are tried (those of `InferredKind`); `kCandidates` follows it.
using Candidate = InferredKind;

struct CandidateRow {
    std::string_view name;
    std::string_view reason;
    bool (*scan)(std::string_view);
};
// A row's index is also its bit in the masks, so the rows must stay in step with the enum. The
// order is the preference as well: cells 12 and 7 pass both int and decimal, and int wins by its
// lower bit.
constexpr std::array<CandidateRow, kCandidateCount> kCandidates = {{
    {"boolean", "All values true/false", scan_boolean},
    {"int", "All values whole numbers", scan_int},
    {"decimal", "All values numbers", scan_decimal},
    {"date", "All values ISO dates", scan_date},
    {"datetime", "All values ISO date-times", scan_datetime},
    {"time", "All values times of day", scan_time},
    {"currency", "All values $-prefixed or with an ISO currency code", scan_currency},
    {"percent", "All values %-suffixed", scan_percent},
    {"tonnage", "All values t-suffixed (tonnes)", scan_tonnage},
}};

constexpr uint32_t bit(Candidate candidate) { return candidate_bit(candidate); }
// The candidates that make a text cell look numeric.
constexpr uint32_t kNumericLooking =
    bit(Candidate::Decimal) | bit(Candidate::Currency) | bit(Candidate::Percent) | bit(Candidate::Tonnage) | bit(Candidate::Date);

// A plain substring test that respects letter case, so a word also matches inside a longer one:
// "count" is found in "discount". In this file a match affects only the confidence and the reason,
// not the type.
bool contains_any(std::string_view name, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (name.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool names_a_date(std::string_view name) {
    return contains_any(name, {"date", "time", "day"}) || name.ends_with("_at") || name.ends_with("_on");
}

// Whether the column's name agrees with the chosen candidate.
bool name_agrees(Candidate candidate, std::string_view name) {
    static const std::vector<std::string> kBooleanHints = {"flag", "active", "enabled"};
    static const std::vector<std::string> kCurrencyHints = {"amount", "price", "cost",    "total",
                                                            "fee",    "revenue", "paid", "balance"};
    switch (candidate) {
        case Candidate::Boolean:
            return name.starts_with("is_") || name.starts_with("has_") || name_matches_any_hint(name, kBooleanHints);
        case Candidate::Int: return contains_any(name, {"qty", "quantity", "count", "number", "units", "num"});
        case Candidate::Decimal:
            return contains_any(name, {"qty", "quantity", "weight", "tons", "value", "score", "ratio"});
        case Candidate::Date:
        case Candidate::DateTime:
        case Candidate::Time: return names_a_date(name);
        case Candidate::Currency: return name_matches_any_hint(name, kCurrencyHints);
        case Candidate::Percent: return contains_any(name, {"rate", "pct", "percent", "share", "margin", "discount"});
        case Candidate::Tonnage: return contains_any(name, {"ton", "weight", "mass", "load", "cargo"});
        case InferredKind::Text:
        case InferredKind::Empty: return false;
    }
    return false;
}

bool passes(size_t index, std::string_view text) { return kCandidates[index].scan(text); }

}  // namespace

// Text and Empty have no row in the table, so they must be answered before the lookup.
std::string_view inferred_kind_name(InferredKind kind) {
    if (kind == InferredKind::Text || kind == InferredKind::Empty) return "text";
    return kCandidates[static_cast<size_t>(kind)].name;
}

// The first three names must match whole, the other two as endings: "zip" and "customer_id"
// demote, "zip_code" and "id" do not.
bool name_demotes_int(std::string_view name) {
    return name == "phone" || name == "code" || name == "zip" || name.ends_with("_id") || name.ends_with("_ref");
}

void ColumnInference::add(size_t row, std::string_view cell) {
    const std::string_view text = trimmed_cell(cell);
    if (text.empty()) {
        // An empty cell rules out no candidate; it only makes the type optional.
        has_empty = true;
        return;
    }
    ++non_empty;
    const bool may_be_numeric = may_look_numeric(text);
    // One such cell marks the whole column. "007" sets the flag and "0.5" does not; "09:30" does
    // too, harmlessly, since the flag later removes only int and decimal.
    leading_zero = leading_zero || (may_be_numeric && has_leading_zero(text));
    uint32_t passed = 0;
    // Kept because `alive` is overwritten before the last loop, which needs to know which scanners
    // this cell has already been through.
    const uint32_t tested = alive;
    // Visits the set bits from the lowest up; `left & (left - 1)` clears the lowest one, so 0b0110
    // becomes 0b0100. `__builtin_ctz` is undefined for zero, which the loop condition rules out.
    for (uint32_t left = alive; left != 0; left &= left - 1) {
        const auto index = static_cast<size_t>(__builtin_ctz(left));
        if (passes(index, text)) passed |= 1U << index;
    }
    // Only candidates still alive were tested, so one that is dropped never comes back.
    alive = passed;
    if ((passed & bit(Candidate::Decimal)) != 0 && decimal_text_rounds(text)) ++rounded;
    // Whether the cell looks numeric, for a column that turns out text.
    bool numeric = (passed & kNumericLooking) != 0;
    // Tries the numeric-looking candidates that earlier cells had already ruled out. After "abc",
    // decimal is gone, yet a following "12" must still count as numeric for the text column's
    // reason.
    for (uint32_t left = kNumericLooking & ~tested; may_be_numeric && !numeric && left != 0; left &= left - 1) {
        numeric = passes(static_cast<size_t>(__builtin_ctz(left)), text);
    }
    if (!numeric) {
        ++not_numeric;
        if (!first_not_numeric) first_not_numeric = row;
    }
}

// `later` must hold the rows that come after this part, numbered from its own start: with a
// `row_base` of 1000, its row 5 becomes 1005. This part's first non-numeric row comes earlier, so
// it is kept when there is one. The `rounded` sum covers every non-empty cell only if decimal
// survived in both parts, the one case in which it is reported.
void ColumnInference::merge(const ColumnInference& later, size_t row_base) {
    alive &= later.alive;
    non_empty += later.non_empty;
    has_empty = has_empty || later.has_empty;
    leading_zero = leading_zero || later.leading_zero;
    not_numeric += later.not_numeric;
    rounded += later.rounded;
    if (!first_not_numeric && later.first_not_numeric) first_not_numeric = *later.first_not_numeric + row_base;
}

// Makes the same choice as `finish` without building texts, with the name test already answered in
// `demoted`. A change to the rules in one must be made in the other.
InferredKind ColumnInference::kind(bool demoted) const {
    if (non_empty == 0) return InferredKind::Empty;
    uint32_t left = alive;
    if (leading_zero) left &= ~(bit(Candidate::Int) | bit(Candidate::Decimal));
    if (left == 0) return InferredKind::Text;
    const auto chosen = static_cast<Candidate>(__builtin_ctz(left));
    if (chosen == Candidate::Int && demoted) return InferredKind::Text;
    return chosen;
}

// `note_text` is the text of the cell at `first_not_numeric`; the caller passes it because only
// the row number is stored here.
InferredColumn ColumnInference::finish(std::string_view name, std::string_view note_text) const {
    if (non_empty == 0) return InferredColumn{std::string(name), "text?", "Every cell is empty", std::nullopt, "low"};
    uint32_t left = alive;
    if (leading_zero) left &= ~(bit(Candidate::Int) | bit(Candidate::Decimal));
    const std::string optional_mark = has_empty ? "?" : "";
    if (left == 0) {
        // The share is taken over non-empty cells: of 10 with 4 not numeric, 6 * 2 reaches 10 and
        // the column looked numeric; with 6 not numeric, 4 * 2 falls short.
        InferredColumn result{std::string(name), "text" + optional_mark, "", std::nullopt, ""};
        // At least half numeric-looking, and some cell not: name the first such cell.
        if ((non_empty - not_numeric) * 2 >= non_empty && first_not_numeric) {
            const size_t row = *first_not_numeric + 2;
            const std::string text(note_text);
            result.reason = fmt::format("Looked numeric; row {} is {}", row, quote_text(text));
            result.note = InferenceNote{row, text};
            result.confidence = "low";
        } else if (leading_zero) {
            // Covers a column such as 007 and 012, where each cell looks numeric and there is no
            // odd one to name.
            result.reason = "Leading zeros; kept as text";
            result.confidence = "low";
        } else {
            result.reason = "Non-numeric values";
            result.confidence = "high";
        }
        return result;
    }
    const auto chosen = static_cast<Candidate>(__builtin_ctz(left));
    const CandidateRow& row = kCandidates[static_cast<size_t>(chosen)];
    // Applies to int alone; a decimal column of the same name keeps its type.
    if (chosen == Candidate::Int && name_demotes_int(name)) {
        return InferredColumn{std::string(name), "text" + optional_mark, "All digits; demoted by name", std::nullopt,
                              "low"};
    }
    const bool agrees = name_agrees(chosen, name);
    InferredColumn result{std::string(name), std::string(row.name) + optional_mark,
                          std::string(row.reason) + (agrees ? "; name agrees" : ""), std::nullopt,
                          agrees ? "high" : "medium"};
    // The count is complete only here: it stops growing once a cell rules decimal out.
    if (chosen == Candidate::Decimal) result.rounded = rounded;
    return result;
}

InferredColumn stored_durations_column(std::string_view name, bool has_empty) {
    // The file says so: no text of the column is read as anything else.
    return InferredColumn{std::string(name), has_empty ? "duration?" : "duration", "All values durations", std::nullopt, "high"};
}

// The name must be the bare type word; "text" or "int?" matches no row and gives false.
bool cell_parses_as(std::string_view candidate, std::string_view text) {
    for (const CandidateRow& row : kCandidates) {
        if (row.name == candidate) return row.scan(text);
    }
    return false;
}

InferredColumn infer_column_type(std::string_view name, const CellColumn& cells) {
    ColumnInference inference;
    for (size_t row = 0; row < cells.size(); ++row) inference.add(row, cells[row]);
    // The noted cell is looked up only after the pass, when its row is known.
    return inference.finish(name, inference.first_not_numeric ? trimmed_cell(cells[*inference.first_not_numeric]) : "");
}

std::vector<std::vector<std::string>> inferred_schema_rows(const std::vector<InferredColumn>& columns) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(columns.size());
    for (const InferredColumn& column : columns) rows.push_back({column.column, column.type, column.confidence, column.reason});
    return rows;
}

std::string schema_alias_name(const std::string& path) {
    std::string stem = std::filesystem::path(path).filename().stem().string();
    // A stem that is empty or not valid UTF-8 is replaced before it is normalized.
    if (stem.empty() || !is_valid_utf8(stem)) stem = "data";
    std::string alias = to_pascal_case(normalize_column_name(stem));
    const bool letter_first = !alias.empty() && ((alias[0] >= 'A' && alias[0] <= 'Z') || (alias[0] >= 'a' && alias[0] <= 'z'));
    // An alias must start with an ASCII letter; an empty one becomes just "T".
    if (!letter_first) alias.insert(0, "T");
    return alias;
}

std::string render_schema_alias(const std::string& path, const std::vector<InferredColumn>& columns) {
    const std::string alias = schema_alias_name(path);
    std::string out = fmt::format("// Inferred from {}. Paste into your script, then load({}, {}).\n", path,
                                  quote_text(path), alias);
    // The doubled brace is fmt's escape for a single "{". The closing brace is appended without
    // formatting, so it is written once.
    out += fmt::format("type {} = table{{\n", alias);
    for (size_t index = 0; index < columns.size(); ++index) {
        const InferredColumn& column = columns[index];
        out += fmt::format("  // {}: {}\n", column.confidence, column.reason);
        out += fmt::format("  {}: {}{}\n", column.column, column.type, index + 1 < columns.size() ? "," : "");
    }
    out += "}";
    return out;
}

}  // namespace yolt
