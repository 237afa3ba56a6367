/*
 * Finds the parameter labels of a function by its name. The data is written as rows in which
 * several names can share one list of labels; on first use the rows are flattened into one entry
 * per name and sorted, and each lookup is a binary search over the result. Both tables are built
 * once and not changed afterwards, so the spans handed out stay valid until the statics are
 * destroyed at program exit.
 */
#include "repl/param_hints.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace yolt {
namespace {

// Names and labels are views of string literals, which outlive the table. The `params` vector owns
// the array that the returned spans point into, so a row must not be changed or moved once the
// entries are built.
struct HintRow {
    std::vector<std::string_view> names;
    std::vector<std::string_view> params;
};

// Names that share a list are one row.
const std::vector<HintRow>& hint_rows() {
    // The order of the rows is free, since the entries are sorted later, but a name must appear
    // only once in the whole table: the lookup returns a single entry. Some labels contain "…",
    // which is not ASCII, so the byte length of a label can differ from its width on screen.
    static const std::vector<HintRow> rows = {
        {{"abs"}, {"x: number"}},
        {{"all", "any"}, {"seq: array | column", "predicate: [_]-expression"}},
        {{"and", "or"}, {"condition: bool…"}},
        {{"anti_join", "inner_join", "left_join", "semi_join"},
         {"a: table", "b: table", "key: text | array(text…)", "b_key: text | array(text…) = key"}},
        {{"append"}, {"t: table", "values…"}},
        {{"array", "avg", "max", "min", "sum"}, {"values…"}},
        {{"at"}, {"collection", "index: int", "index2: int"}},
        {{"blank_if"}, {"value", "match"}},
        {{"capitalize", "lower", "title", "trim", "upper"}, {"text"}},
        {{"ceil"}, {"x: number", "multiple: number"}},
        {{"coalesce"}, {"values…", "fallback"}},
        {{"colcount", "rowcount"}, {"t: table"}},
        {{"column"}, {"name: text", "values…"}},
        {{"concat"}, {"text…"}},
        {{"concat_cols", "concat_rows"}, {"tables: table…"}},
        {{"conj", "im", "re"}, {"z: complex"}},
        {{"contains", "ends_with", "starts_with"}, {"text", "search: text"}},
        {{"count_distinct", "first", "last"}, {"values: array | column"}},
        {{"dayname"}, {"date", "\"full\" | \"abbreviated\" = \"full\"", "holidays: bool = false"}},
        {{"dayname_ph", "eomonth", "eoquarter", "eoyear", "holiday_name", "somonth", "soquarter", "soyear"},
         {"date"}},
        {{"days_between"}, {"a: datetime", "b: datetime"}},
        {{"dense_rank", "percent_rank", "rank"}, {"value", "\"asc\" | \"desc\" = \"asc\""}},
        {{"distinct"}, {"t: table", "key_columns: text…"}},
        {{"drop", "select"}, {"t: table", "columns: text…"}},
        {{"droprow"}, {"t: table", "row: int"}},
        {{"except", "intersect", "same_rows", "union"}, {"a: table", "b: table"}},
        {{"extend"}, {"t: table", "groups: array(text…)", "name: text", "value: row-expression", "…"}},
        {{"filter"}, {"t: table | array | column", "keep: row-expression"}},
        {{"format"}, {"value", "format: text"}},
        {{"groupby"}, {"t: table", "group_col: text", "agg_col: text", "agg_fn: text"}},
        {{"hours_between"}, {"a: datetime | time", "b: datetime | time"}},
        {{"if"}, {"condition: bool", "then", "else"}},
        {{"is_empty"}, {"value: text?"}},
        {{"isblank", "running_all", "running_any", "running_avg", "running_max", "running_min", "running_sum",
          "type_of"},
         {"value"}},
        {{"join"}, {"parts: array | column", "separator: text"}},
        {{"lag", "lead"}, {"value", "offset: int = 1", "fallback"}},
        {{"left", "right"}, {"text", "count: int"}},
        {{"len"}, {"value: text | array"}},
        {{"load"}, {"path: text", "schema: \"col:type, …\""}},
        {{"lookup"}, {"t: table", "key: text", "reference: table", "ref_key: text", "value: text"}},
        {{"map"}, {"seq: array | column", "expr: [_]-expression"}},
        {{"matrix"}, {"rows: array…"}},
        {{"mid"}, {"text", "start: int", "count: int"}},
        {{"near"}, {"a", "b", "tolerance"}},
        {{"not"}, {"x: bool"}},
        {{"ntile"}, {"buckets: int"}},
        {{"open"}, {"path: text"}},
        {{"pad_left", "pad_right"}, {"text", "width: int"}},
        {{"pull"}, {"t: table", "column: text"}},
        {{"range"}, {"start: int = 0", "stop: int", "step: int = 1"}},
        {{"range_inclusive"}, {"start: int | char", "stop: int | char"}},
        {{"reduce"}, {"seq: array | column", "start", "expr: [acc]/[_]-expression"}},
        {{"relocate"}, {"t: table", "column: text", "\"before\" | \"after\"", "anchor: text"}},
        {{"rename"}, {"t: table", "old: text", "new: text"}},
        {{"replace"}, {"text", "from: text", "to: text"}},
        {{"reverse"}, {"seq: array | column"}},
        {{"round"}, {"x: number", "digits: int = 0"}},
        {{"row_number"}, {}},
        {{"save"}, {"t: table", "path: text"}},
        {{"set_column"}, {"t: table", "name: text", "value: row-expression"}},
        {{"setcell"}, {"t: table", "row: int", "column: text", "value"}},
        {{"sort"},
         {"t: table | array | column", "key: row-expression, or \"asc\"/\"desc\" for an array/column",
          "\"asc\" | \"desc\" = \"asc\""}},
        {{"split"}, {"text", "separator: text"}},
        {{"summarize"}, {"t: table", "groups: array(text…)", "name: text", "aggregate", "…"}},
        {{"table"}, {"schema: text  |  column…"}},
        {{"time"}, {"hour: int", "minute: int", "second: int = 0"}},
    };
    return rows;
}

// One name with a view of its row's labels; it owns neither, and relies on the static rows staying
// in place.
struct HintEntry {
    std::string_view name;
    std::span<const std::string_view> params;
};

// The rows flattened into one list sorted by name, for a binary search.
const std::vector<HintEntry>& hint_entries() {
    // Runs on the first call only, so the list is complete and sorted before a lookup can see it.
    static const std::vector<HintEntry> entries = [] {
        std::vector<HintEntry> out;
        // The rows are taken by reference because each span must view the vector inside the static
        // table; the span of a copied row would dangle after its turn. The row of "all" and "any"
        // yields two entries with the same span.
        for (const HintRow& row : hint_rows())
            for (std::string_view name : row.names)
                out.push_back({name, std::span<const std::string_view>(row.params)});
        // Sorts by the same `<` on names that the lookup uses; the binary search fails if the two
        // orders differ. A name comes before its extensions, as "concat" before "concat_cols".
        std::sort(out.begin(), out.end(), [](const HintEntry& a, const HintEntry& b) { return a.name < b.name; });
        return out;
    }();
    return entries;
}

}  // namespace

// The match is exact and depends on case. An unknown name gives no value, while a known function
// without parameters, such as "row_number", gives an empty span, so callers must tell the two
// apart by the optional and not by the size.
std::optional<std::span<const std::string_view>> param_hints(std::string_view name) {
    const auto& entries = hint_entries();
    auto found = std::lower_bound(entries.begin(), entries.end(), name,
                                  [](const HintEntry& entry, std::string_view key) { return entry.name < key; });
    // The search stops at the first name not less than the key, which need not be equal: "rang"
    // stops at "range" and gives nothing. A key after the last name stops at the end, which must
    // be ruled out before it is dereferenced.
    if (found == entries.end() || found->name != name) return std::nullopt;
    return found->params;
}

// Counts names, not rows, so the four joins that share a row count as four. Builds the tables if
// no lookup has done so yet.
size_t param_hint_count() { return hint_entries().size(); }

}  // namespace yolt
