// lookup(t, key, reference, reference_key, value[, DuplicateKeys::...]): t with one more
// column holding, for each row, the reference's value cell of the row whose key equals the
// row's key. Keys are matched by their value keys (value_keys.hpp): decimals by value (2.5
// and 2.50 agree), durations whatever their display unit (60min and 1h agree), texts byte
// for byte, a blank only with a blank (never with the text "blank"). Every key must be
// found; a key that several reference rows hold is an error, or with DuplicateKeys::Collect
// gives the array of their values in reference order.
//
// The reference is indexed once and t probed once, so the verb is linear in both tables.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/tables/keys/key_index.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/workers.hpp"
#include "engine/tables/verbs/entries.hpp"
#include "engine/tables/verbs/support.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

constexpr size_t kMissingKeysShown = 5;
// Marks a slot of `matched` whose key has no reference row. It is not a usable row index, so
// eval_lookup must return the missing-keys error before `matched` is used to gather cells.
constexpr size_t kNoMatch = SIZE_MAX;

// Shared by the check, which passes the call's position, and by the evaluation, which has only
// values and passes none.
ExpressionError not_a_column(std::string_view name, std::string_view which, std::optional<size_t> position) {
    ExpressionError error = error_with(
        ErrorCategory::Name, fmt::format("lookup(): {} is not a column of the {}.", name, which));
    error.position = position;
    return error;
}

// The policy written as `DuplicateKeys::Error` or `DuplicateKeys::Collect` (exact spelling);
// none for anything else.
std::optional<bool> written_collect_policy(const Expr& arg) {
    // The argument has to be the member expression itself: a variable holding the policy gives
    // none, because the check needs the choice to fix the result column's type.
    const auto* member = arg.as<Expr::Member>();
    if (!member || !member->target) return std::nullopt;
    const auto* target = member->target->as<Expr::Identifier>();
    if (!target || target->name != "DuplicateKeys") return std::nullopt;
    if (member->written == "Error") return false;
    if (member->written == "Collect") return true;
    return std::nullopt;
}

// Works out the result type from column names written as literals: t's own fields in order, then
// one field for the value. The tests run in a fixed order, so a call with several mistakes reports
// the first: literal names, then columns present, key types, name clash and policy.
Result<Type> check_lookup(std::span<const Type> types, const Expr& call) {
    const std::span<const TypeField> fields = TRY(table_fields_first_arg(types, call));
    // table_fields_first_arg covers only t, so the reference, the third argument, needs its own
    // test before its fields are read.
    if (!is_table_schema_type(types[2])) {
        ExpressionError error = table_required("lookup()'s reference");
        error.position = call.pos;
        return error;
    }
    const std::span<const TypeField> reference = types[2].fields();
    const std::optional<std::string_view> key = literal_text_arg(call, 1);
    if (!key) return literal_text_required(call, "key column (second argument)");
    const std::optional<std::string_view> reference_key = literal_text_arg(call, 3);
    if (!reference_key) return literal_text_required(call, "reference key column (fourth argument)");
    const std::optional<std::string_view> value = literal_text_arg(call, 4);
    if (!value) return literal_text_required(call, "value column (fifth argument)");
    const TypeField* key_field = find_field(fields, *key);
    if (!key_field) return not_a_column(*key, "first table", call.pos);
    const TypeField* reference_key_field = find_field(reference, *reference_key);
    if (!reference_key_field) return not_a_column(*reference_key, "reference table", call.pos);
    const TypeField* value_field = find_field(reference, *value);
    if (!value_field) return not_a_column(*value, "reference table", call.pos);
    // No widening takes place between the key columns: an int key against a decimal reference key
    // is refused here, even where the amounts would agree.
    if (!type_eq(key_field->ty, reference_key_field->ty))
        return error_new(fmt::format("lookup(): the key columns must be the same type ({} is {}, {} is {}).",
                                     *key, fmt_type(key_field->ty), *reference_key,
                                     fmt_type(reference_key_field->ty)),
                         call.pos);
    // The new column takes the label from the reference's schema, not the text written in the
    // call, and eval_lookup names it from the schema too. A clash is an error rather than a
    // rename: if t already has a column price, looking up the reference's price fails.
    const std::string value_name = value_field->label.value_or(std::string());
    if (find_field(fields, value_name))
        return error_new(
            fmt::format("lookup(): the first table already has a column {}.", value_name),
            call.pos);
    bool collect = false;
    if (types.size() == 6) {
        // The written expression is read here instead of `types[5]`, since the choice between
        // Error and Collect is taken from the member's spelling. With five arguments `collect`
        // stays false, which is the Error policy.
        const std::optional<bool> policy = written_collect_policy(*call_args(call)[5]);
        if (!policy)
            return error_new(
                "lookup()'s sixth argument must be a literal 'DuplicateKeys::Error' or "
                "'DuplicateKeys::Collect'.",
                call.pos);
        collect = *policy;
    }
    std::vector<TypeField> result(fields.begin(), fields.end());
    // Under Collect every cell is an array, also for a key with a single match, so the column has
    // one type: a decimal value column gives arrays of decimals.
    const Type cell =
        collect ? Type::with_fields("array", {TypeField{std::nullopt, value_field->ty}}) : value_field->ty;
    result.push_back(TypeField{value_name, cell});
    return Type::with_fields("table", std::move(result));
}

// "lookup(): {} {} not found in the reference table: {}{}" for the rows of t without a
// match: each distinct key once by its display text, in byte order, the first five of them.
ExpressionError missing_keys_error(const TablePayload& table, size_t key_column, const RowKeys& keys,
                                   std::span<const size_t> missing_rows) {
    // Ids serve as positions in `first_rows`, so each insertion must be followed by its push.
    // Missing rows 2, 5 and 7 with keys A, B and A get ids 0, 1 and 0, leaving `first_rows` as {2,
    // 5}.
    KeyIndex distinct(missing_rows.size());
    std::vector<size_t> first_rows;
    for (size_t row : missing_rows) {
        bool inserted = false;
        distinct.find_or_insert(
            keys.hash(row), [&](uint32_t id) { return keys.same(first_rows[id], keys, row); }, inserted);
        if (inserted) first_rows.push_back(row);
    }
    std::vector<std::string> shown;
    shown.reserve(first_rows.size());
    // Keys equal by value but written differently appear once, in the form of their first missing
    // row: 2.5 followed by 2.50 shows 2.5.
    for (size_t row : first_rows) shown.push_back(format_value(table.columns[key_column].at(row)));
    // Sorting comes before the cut to five, so the keys shown are the lowest in byte order, not
    // the first met in t. Byte order puts "10" before "9".
    std::sort(shown.begin(), shown.end());
    std::string listed;
    for (size_t index = 0; index < shown.size() && index < kMissingKeysShown; ++index) {
        if (index > 0) listed += ", ";
        listed += shown[index];
    }
    // The count is of distinct keys, not of rows, and is not capped: seven missing keys give "7
    // keys", five of them listed, then the ellipsis.
    return error_new(fmt::format("lookup(): {} {} not found in the reference table: {}{}", first_rows.size(),
                                 first_rows.size() == 1 ? "key" : "keys", listed,
                                 first_rows.size() > kMissingKeysShown ? ", …" : ""));
}

Result<Value> eval_lookup(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("lookup()");
    if (!args[2].is(ValueKind::Table)) return table_required("lookup()'s reference");
    if (!args[1].is(ValueKind::Text) || !args[3].is(ValueKind::Text) || !args[4].is(ValueKind::Text))
        return error_new("lookup()'s column names must be text.");
    bool collect = false;
    if (args.size() == 6) {
        if (!args[5].is(ValueKind::Enum) || args[5].as_enum().type_name != "DuplicateKeys")
            return error_new(
                "lookup()'s sixth argument must be 'DuplicateKeys::Error' or 'DuplicateKeys::Collect'.");
        // Any variant other than Collect leaves the Error policy in force.
        collect = args[5].as_enum().variant == "Collect";
    }
    const TablePayload& table = args[0].as_table();
    const TablePayload& reference = args[2].as_table();
    const std::string& reference_key_name = args[3].as_text();
    const std::optional<size_t> key_column = find_column_index(table.schema, args[1].as_text());
    if (!key_column) return not_a_column(args[1].as_text(), "first table", std::nullopt);
    const std::optional<size_t> reference_key_column =
        find_column_index(reference.schema, reference_key_name);
    if (!reference_key_column) return not_a_column(reference_key_name, "reference table", std::nullopt);
    const std::optional<size_t> value_column = find_column_index(reference.schema, args[4].as_text());
    if (!value_column) return not_a_column(args[4].as_text(), "reference table", std::nullopt);

    const size_t reference_columns[] = {*reference_key_column};
    const RowKeys reference_keys(reference, reference_columns);
    // Blank keys are indexed like other keys, so a blank in t can find a blank in the reference,
    // and two blank reference keys count as duplicates.
    const RowMatches index(reference_keys, BlankKeys::Ordinary);
    // Fewer keys than rows means that some key repeats, so a reference with unique keys skips the
    // scan. Keys A, B, B, C give 3 < 4, and the scan stops at row 1, the first B. The error is
    // raised even if no row of t uses the repeated key.
    if (!collect && index.key_count() < reference.row_count()) {
        for (size_t row = 0; row < reference.row_count(); ++row) {
            if (index.matches(reference_keys, row).size() < 2) continue;
            return error_new(fmt::format("lookup(): the reference table has more than one row with {} = {}.",
                                         reference_key_name,
                                         format_value(reference.columns[*reference_key_column].at(row))));
        }
    }

    const size_t key_columns[] = {*key_column};
    const Elements& values = reference.columns[*value_column];
    const Type value_type = reference.schema[*value_column].second;
    const size_t rows = table.row_count();
    const size_t workers = table_workers(rows);
    // A coded key is looked up once per dictionary entry; other keys row by row.
    const std::optional<EntryMatches> by_entry = collect ? std::nullopt : EntryMatches::of(index, table, key_columns);
    // Built only when there are no per-entry matches. Collect never has them, so both that loop
    // and the row-by-row probe can dereference `keys`.
    std::optional<RowKeys> keys;
    if (!by_entry) keys.emplace(table, key_columns);
    TRY_STATUS(check_interrupt());
    Items<size_t> matched;        // one reference row per row of t, or kNoMatch (`Error`)
    ElementsBuilder collected;    // one array per row of t (`Collect`)
    std::vector<size_t> missing;
    if (collect) {
        // Runs in row order on one thread because the builder is appended to. A missed row pushes
        // nothing, so `collected` lines up with t only when `missing` is empty, the one case in
        // which it is finished.
        for (size_t row = 0; row < rows; ++row) {
            TRY_STATUS(check_interrupt_at(row));
            const std::span<const size_t> found = index.matches(*keys, row);
            // The cells come from a column of `value_type`, so they need no new check.
            if (found.empty()) missing.push_back(row);
            else collected.push(Value::array(values.gather(found), value_type));
        }
    } else {
        // Probed in ranges of rows on the workers; the rows without a match are listed after.
        matched = Items<size_t>(rows);  // unwritten: every slot is filled below
        // The only variable the ranges share for writing, as each row has its own slot in
        // `matched`. Relaxed order is enough: the flag only goes from false to true, and the
        // missing rows themselves are found later from `matched`.
        std::atomic<bool> any_missing{false};
        const std::vector<RowRange> ranges = row_ranges(rows, workers);
        const auto each_range = [&](auto&& step) {
            parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
                // One flag per range, carried through all its stretches, so the atomic is written
                // at most once per range. A step must therefore add to `missed` and not overwrite
                // it, or an earlier stretch's miss would be lost.
                bool missed = false;
                run_in_stretches(ranges[range].begin, ranges[range].end, [&](size_t first, size_t last) { step(first, last, missed); });
                if (missed) any_missing.store(true, std::memory_order_relaxed);
            });
        };
        if (by_entry) {
            // Has one slot more than there are entries, so a code equal to entry_count() can be
            // looked up too: three entries give slots 0 to 3. The loop asks for the matches of
            // that last code as well.
            std::vector<size_t> match_of_code(by_entry->entry_count() + 1, kNoMatch);
            for (size_t code = 0; code < match_of_code.size(); ++code) {
                const std::span<const size_t> found = by_entry->entry_matches(code);
                if (!found.empty()) match_of_code[code] = found.front();
            }
            by_entry->codes().visit([&]<class Code>(std::span<const Code> codes) {
                each_range([&](size_t first, size_t last, bool& missed) {
                    for (size_t row = first; row < last; ++row) {
                        // Only an array read per row; no key is hashed or compared here, since the
                        // matching was done once per code above.
                        const size_t match = match_of_code[codes[row]];
                        matched[row] = match;
                        missed = missed || match == kNoMatch;
                    }
                });
            });
        } else {
            each_range([&](size_t first, size_t last, bool& missed) {
                for (size_t row = first; row < last; ++row) {
                    const std::span<const size_t> found = index.matches(*keys, row);
                    // Duplicate reference keys were refused earlier under this policy, so `found`
                    // holds at most one row and front() drops nothing.
                    matched[row] = found.empty() ? kNoMatch : found.front();
                    missed = missed || found.empty();
                }
            });
        }
        // `matched` starts unwritten, so an interrupt during the probe has to be ruled out before
        // its slots are read.
        TRY_STATUS(check_interrupt());
        if (any_missing.load()) {
            // A second pass in row order, made only after a miss, so `missing` does not depend on
            // how the workers were scheduled.
            for (size_t row = 0; row < rows; ++row)
                if (matched[row] == kNoMatch) missing.push_back(row);
        }
    }
    if (!missing.empty()) {
        // The per-entry path built no row keys, but the error needs them to count each distinct
        // key once.
        if (!keys) keys.emplace(table, key_columns);
        return missing_keys_error(table, *key_column, *keys, missing);
    }

    // From here every row of t has a match. The new column goes last, in the same place and with
    // the same type as check_lookup promised.
    Schema schema = table.schema;
    std::vector<Elements> columns = table.columns;
    const std::string& value_name = reference.schema[*value_column].first;
    if (collect) {
        schema.emplace_back(value_name, Type::with_fields("array", {TypeField{std::nullopt, value_type}}));
        columns.push_back(collected.finish());
    } else {
        schema.emplace_back(value_name, value_type);
        // Every index in `matched` is now a real reference row. The gather may give up on an
        // interrupt, so its result joins the table only after the check that follows.
        Elements gathered = values.gather_unless_interrupted(matched, workers);
        TRY_STATUS(check_interrupt());
        columns.push_back(std::move(gathered));
    }
    return make_table(std::move(schema), std::move(columns));
}

}  // namespace

// The bounds of five and six arguments are what let the check and the evaluation index up to 4
// freely and test only for a sixth.
Builtin lookup_entry() { return builtin_new("lookup", 5, 6, check_lookup, eval_lookup); }

}  // namespace yolt
