/*
 * Works out a column's type by elimination: nine scanners start as candidates, and a non-empty
 * cell strikes out those it fails. Cells go through `add` in row order, then `finish` takes the
 * earliest surviving candidate, or text when none is left. The column's name counts only in
 * `finish`, where it can raise the confidence or turn an int column into text. `infer_column_type`
 * drives this for one column and `infer_columns` for several side by side; the remaining functions
 * look up a scanner by name or render finished results.
 */
#include "files/loading/type_inference.hpp"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "files/loading/cell_scanners.hpp"

namespace yolt {
namespace {

// The candidates in the order they are tried; `kCandidates` follows it.
enum class Candidate : uint8_t { Boolean, Int, Decimal, Date, DateTime, Time, Currency, Percent, Tonnage };
// Must equal the number of enumerators, and the initial mask of `m_alive` in the header repeats
// the 9: a bit past the table would index outside `kCandidates`.
constexpr size_t kCandidateCount = 9;

struct CandidateRow {
    std::string_view name;
    std::string_view reason;
    bool (*scan)(std::string_view);
};
// Order decides ties, because `finish` takes the lowest surviving bit: a column whose cells all
// pass both int and decimal becomes int.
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

constexpr uint32_t bit(Candidate candidate) { return 1U << static_cast<unsigned>(candidate); }
constexpr uint32_t kAllCandidates = (1U << kCandidateCount) - 1;
// The candidates that make a text cell look numeric.
constexpr uint32_t kNumericLooking =
    bit(Candidate::Decimal) | bit(Candidate::Currency) | bit(Candidate::Percent) | bit(Candidate::Tonnage) | bit(Candidate::Date);

// Matches anywhere inside the name and by exact case, so "num" also hits "number".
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
    // Agreement never changes the type; it only adds to the reason and lifts the confidence from
    // medium to high.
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
    }
    return false;
}

// Whole-name matches for the first three, suffixes for the rest: "order_id" is demoted, a column
// named just "id" is not. Only an int result is put to this test.
bool demoted_by_name(std::string_view name) {
    return name == "phone" || name == "code" || name == "zip" || name.ends_with("_id") || name.ends_with("_ref");
}

bool passes(size_t index, std::string_view text) { return kCandidates[index].scan(text); }

}  // namespace

// Empty cells touch no candidate and no count; they only add the "?" to the type.
void ColumnInference::add(size_t row, std::string_view cell) {
    const std::string_view text = trimmed_cell(cell);
    if (text.empty()) {
        m_has_empty = true;
        return;
    }
    ++m_non_empty;
    const bool may_be_numeric = may_look_numeric(text);
    m_leading_zero = m_leading_zero || (may_be_numeric && has_leading_zero(text));
    uint32_t passed = 0;
    // Kept from before the loop: these candidates are scanned on this cell just below, so the
    // numeric check further down need not scan them again.
    const uint32_t tested = m_alive;
    // Visits the set bits from the lowest up, since `left & (left - 1)` clears the lowest one:
    // 0b110 gives index 1, then index 2. The loop condition also keeps zero away from
    // `__builtin_ctz`, which is undefined for it.
    for (uint32_t left = m_alive; left != 0; left &= left - 1) {
        const auto index = static_cast<size_t>(__builtin_ctz(left));
        if (passes(index, text)) passed |= 1U << index;
    }
    // Only bits already alive were tried, so a candidate once struck out stays out.
    m_alive = passed;
    // Whether the cell looks numeric, for a column that turns out text.
    bool numeric = (passed & kNumericLooking) != 0;
    // Looks are judged for each cell by itself, so candidates struck out by earlier cells are
    // tried again here. After "abc" has removed them all, a later "12" can still count as
    // numeric-looking.
    for (uint32_t left = kNumericLooking & ~tested; may_be_numeric && !numeric && left != 0; left &= left - 1) {
        numeric = passes(static_cast<size_t>(__builtin_ctz(left)), text);
    }
    if (!numeric) {
        ++m_not_numeric;
        if (!m_first_not_numeric) m_first_not_numeric = row;
    }
}

InferredColumn ColumnInference::finish(std::string_view name, const CellColumn& cells) const {
    // Has to come first: with no cell to strike anything out, all candidates are still alive and
    // the column would come out as boolean.
    if (m_non_empty == 0) return InferredColumn{std::string(name), "text?", "Every cell is empty", std::nullopt, "low"};
    uint32_t alive = m_alive;
    // One such cell is enough to rule out both number types for the whole column, since converting
    // "007" to 7 would lose its zeros.
    if (m_leading_zero) alive &= ~(bit(Candidate::Int) | bit(Candidate::Decimal));
    const std::string optional_mark = m_has_empty ? "?" : "";
    if (alive == 0) {
        // The share below is taken over non-empty cells: with 5 of them and 2 not numeric-looking,
        // 3 * 2 >= 5 holds and the first odd cell is named; with 3 of 5 not numeric-looking, 4 >=
        // 5 fails.
        InferredColumn result{std::string(name), "text" + optional_mark, "", std::nullopt, ""};
        // At least half numeric-looking, and some cell not: name the first such cell.
        if ((m_non_empty - m_not_numeric) * 2 >= m_non_empty && m_first_not_numeric) {
            // Fed rows count from 0 after the header, which is row 1, so index 0 is reported as
            // row 2.
            const size_t row = *m_first_not_numeric + 2;
            // Reads the cell again by the index given to `add`, so `cells` must be the same column
            // in the same order.
            const std::string text(trimmed_cell(cells[*m_first_not_numeric]));
            result.reason = fmt::format("Looked numeric; row {} is {}", row, quote_text(text));
            result.note = InferenceNote{row, text};
            result.confidence = "low";
        } else if (m_leading_zero) {
            result.reason = "Leading zeros; kept as text";
            result.confidence = "low";
        } else {
            result.reason = "Non-numeric values";
            result.confidence = "high";
        }
        return result;
    }
    // At least one bit is set here, as the empty case has returned above.
    const auto chosen = static_cast<Candidate>(__builtin_ctz(alive));
    const CandidateRow& row = kCandidates[static_cast<size_t>(chosen)];
    if (chosen == Candidate::Int && demoted_by_name(name)) {
        return InferredColumn{std::string(name), "text" + optional_mark, "All digits; demoted by name", std::nullopt,
                              "low"};
    }
    const bool agrees = name_agrees(chosen, name);
    return InferredColumn{std::string(name), std::string(row.name) + optional_mark,
                          std::string(row.reason) + (agrees ? "; name agrees" : ""), std::nullopt,
                          agrees ? "high" : "medium"};
}

// The word is compared whole, so a type with its mark, such as "int?", matches nothing. The text
// is not trimmed here.
bool cell_parses_as(std::string_view candidate, std::string_view text) {
    for (const CandidateRow& row : kCandidates) {
        if (row.name == candidate) return row.scan(text);
    }
    return false;
}

// Unlike `infer_columns`, this loop does not look for an interrupt.
InferredColumn infer_column_type(std::string_view name, const CellColumn& cells) {
    ColumnInference inference;
    for (size_t row = 0; row < cells.size(); ++row) inference.add(row, cells[row]);
    return inference.finish(name, cells);
}

std::vector<InferredColumn> infer_columns(const RawTable& table, std::span<const size_t> columns,
                                          std::span<const std::string> names) {
    // Indexed by position in `columns`, as `names` is, not by the table's own column number;
    // `names` needs an entry for each chosen column.
    std::vector<ColumnInference> inferences(columns.size());
    // Row by row, so each row's bytes are read once for all its columns.
    for (size_t row = 0; row < table.row_count; ++row) {
        // The results are still built below, but from the rows read so far, so after an interrupt
        // they must not be taken as the whole file's types.
        if (interrupt_requested_at(row)) break;  // the caller's check point reports it
        for (size_t index = 0; index < columns.size(); ++index) inferences[index].add(row, table.cell(columns[index], row));
    }
    std::vector<InferredColumn> result;
    result.reserve(columns.size());
    for (size_t index = 0; index < columns.size(); ++index) {
        result.push_back(inferences[index].finish(names[index], table.column(columns[index])));
    }
    return result;
}

// Dropping the note loses nothing, because the reason already holds its row and text.
std::vector<std::vector<std::string>> inferred_schema_rows(const std::vector<InferredColumn>& columns) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(columns.size());
    for (const InferredColumn& column : columns) rows.push_back({column.column, column.type, column.confidence, column.reason});
    return rows;
}

std::string schema_alias_name(const std::string& path) {
    // Only the last extension goes: "a.b.csv" leaves "a.b".
    std::string stem = std::filesystem::path(path).filename().stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "data";
    std::string alias = to_pascal_case(normalize_column_name(stem));
    const bool letter_first = !alias.empty() && ((alias[0] >= 'A' && alias[0] <= 'Z') || (alias[0] >= 'a' && alias[0] <= 'z'));
    // Also covers an alias that came out empty, which becomes just "T".
    if (!letter_first) alias.insert(0, "T");
    return alias;
}

std::string render_schema_alias(const std::string& path, const std::vector<InferredColumn>& columns) {
    const std::string alias = schema_alias_name(path);
    std::string out = fmt::format("// Inferred from {}. Paste into your script, then load({}, {}).\n", path,
                                  quote_text(path), alias);
    out += fmt::format("type {} = table{{\n", alias);
    // Each column gives two lines, its confidence and reason as a comment and then the field; the
    // last field has no comma.
    for (size_t index = 0; index < columns.size(); ++index) {
        const InferredColumn& column = columns[index];
        out += fmt::format("  // {}: {}\n", column.confidence, column.reason);
        out += fmt::format("  {}: {}{}\n", column.column, column.type, index + 1 < columns.size() ? "," : "");
    }
    out += "}";
    return out;
}

}  // namespace yolt
