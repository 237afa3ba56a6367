// select, drop and rename: a table's columns kept in a chosen order, removed, or one renamed.
// The checks read the column names from the call (literal texts) and compute the result
// type; the evaluations share every kept column with the input.
//
// select and drop key their name sets on each name's full lower-case form (a later column
// wins a shared key); finding a column, the existence tests and rename's clash test compare
// names ignoring ASCII case.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/verbs/entries.hpp"
#include "engine/tables/verbs/support.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/styles.hpp"

namespace yolt {
namespace {

// Maps a column_name_key to where the column sits: a field pointer in the check, an index in the
// evaluation. Keys must be built with column_name_key on both insertion and lookup.
template <class Position>
using KeyMap = std::unordered_map<std::string, Position>;

// ---- select ----

Result<Type> check_select(std::span<const Type> types, const Expr& call) {
    // The result type lists the fields in the order the call names them, so select(t, "b", "a")
    // gives b then a whatever the table's order. The evaluation has to build its schema in that
    // same order.
    const std::span<const TypeField> fields = TRY(table_fields_first_arg(types, call));
    KeyMap<const TypeField*> by_key;
    // The map holds pointers into the table type's own fields, so nothing is copied until a column
    // is chosen. A field without a label is filed under the empty name's key.
    for (const TypeField& field : fields)
        by_key[column_name_key(field.label.value_or(std::string()))] = &field;
    std::unordered_set<std::string> named;
    std::vector<TypeField> selected;
    for (size_t index = 1; index < types.size(); ++index) {
        // Argument 0 is the table, so names start at 1. A name held in a variable is refused,
        // because the result type must be known before anything runs.
        const std::optional<std::string_view> name = literal_text_arg(call, index);
        if (!name) return error_new("select()'s column names must be literal text.", call.pos);
        std::string key = column_name_key(*name);
        const auto found = by_key.find(key);
        if (found == by_key.end()) return missing_column_error(*name, call.pos);
        // Insertion fails when the key is already there, so "Tons" followed by "TONS" counts as a
        // duplicate. The key is moved away here, which is why the lookup comes first.
        if (!named.insert(std::move(key)).second)
            return error_new(fmt::format("select() has a duplicate column name: {}.", *name),
                             call.pos);
        selected.push_back(*found->second);
    }
    return Type::with_fields("table", std::move(selected));
}

Result<Value> eval_select(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("select()");
    const TablePayload& table = args[0].as_table();
    // Positions are found again from the value's schema, since the check worked on the type and
    // hands nothing over.
    KeyMap<size_t> by_key;
    for (size_t position = 0; position < table.schema.size(); ++position)
        by_key[column_name_key(table.schema[position].first)] = position;
    Schema schema;
    std::vector<Elements> columns;
    for (size_t index = 1; index < args.size(); ++index) {
        if (!args[index].is(ValueKind::Text)) return error_new("select()'s column names must be text.");
        const auto found = by_key.find(column_name_key(args[index].as_text()));
        if (found == by_key.end()) return missing_column_error(args[index].as_text(), std::nullopt);
        // Schema entry and column are pushed as a pair from one position; the two lists must stay
        // in step, as a name belongs to the column at the same index.
        schema.push_back(table.schema[found->second]);
        columns.push_back(table.columns[found->second]);
    }
    const Value result = TRY(make_table(std::move(schema), std::move(columns)));
    // The new table is built from schema and columns alone, so the input's style rules are brought
    // over separately.
    return with_input_rules(result, args[0]);
}

// ---- drop ----

Result<Type> check_drop(std::span<const Type> types, const Expr& call) {
    // Each name must be literal, exist in the table and appear once. The names only fill a set, so
    // their order has no effect and the kept fields stay in table order.
    const std::span<const TypeField> fields = TRY(table_fields_first_arg(types, call));
    std::unordered_set<std::string> dropped;
    for (size_t index = 1; index < types.size(); ++index) {
        const std::optional<std::string_view> name = literal_text_arg(call, index);
        if (!name) return literal_text_required(call, "column names");
        // Existence is tested before the name enters the set, so an unknown name given twice is
        // reported as missing and not as repeated.
        if (!find_field(fields, *name)) return missing_column_error(*name, call.pos);
        if (!dropped.insert(column_name_key(*name)).second)
            return error_new(fmt::format("drop() names {} twice.", *name), call.pos);
    }
    std::vector<TypeField> kept;
    for (const TypeField& field : fields)
        if (!dropped.contains(column_name_key(field.label.value_or(std::string())))) kept.push_back(field);
    // Two columns may share a lower-case key, so the test is on what is left.
    if (kept.empty()) return error_new("drop() would remove every column.", call.pos);
    return Type::with_fields("table", std::move(kept));
}

Result<Value> eval_drop(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("drop()");
    const TablePayload& table = args[0].as_table();
    std::unordered_set<std::string> dropped;
    // Collecting the names first lets the columns be walked once, each decided by a single set
    // lookup.
    for (size_t index = 1; index < args.size(); ++index)
        if (args[index].is(ValueKind::Text)) dropped.insert(column_name_key(args[index].as_text()));
    Schema schema;
    std::vector<Elements> columns;
    // Stopping at the shorter of the two lists keeps both indexings below within bounds.
    const size_t count = std::min(table.schema.size(), table.columns.size());
    for (size_t position = 0; position < count; ++position) {
        if (dropped.contains(column_name_key(table.schema[position].first))) continue;
        schema.push_back(table.schema[position]);
        columns.push_back(table.columns[position]);
    }
    const Value result = TRY(make_table(std::move(schema), std::move(columns)));
    return with_input_rules(result, args[0]);
}

// ---- rename ----

constexpr std::string_view kRenameEmptyMessage =
    "rename()'s new name has no letters or digits to build a column name from.";

// The tests run from the literals, through the normalised new name and the old column's existence,
// to a clash with another column. The resulting type changes only a label; field types and order
// stay.
Result<Type> check_rename(std::span<const Type> types, const Expr& call) {
    const std::span<const TypeField> fields = TRY(table_fields_first_arg(types, call));
    const std::optional<std::string_view> old_name = literal_text_arg(call, 1);
    if (!old_name) return literal_text_required(call, "second argument (the old column name)");
    const std::optional<std::string_view> written = literal_text_arg(call, 2);
    if (!written) return literal_text_required(call, "third argument (the new column name)");
    // From here on the normalised name is used, in the clash test and in the result type. The
    // evaluation normalises in the same way, so the schema it builds agrees with the type given
    // here.
    const std::string new_name = normalize_column_name(*written);
    // Normalising can leave nothing of a non-empty text, so the test is on the result and not on
    // what was written.
    if (new_name.empty()) return error_new(std::string(kRenameEmptyMessage), call.pos);
    if (!find_field(fields, *old_name)) return missing_column_error(*old_name, call.pos);
    // A column may take a case variant of its own name.
    if (!column_names_match(*old_name, new_name) && find_field(fields, new_name))
        return error_new(fmt::format("rename(): this table already has a column {}.", new_name),
                         call.pos);
    // The fields belong to the input's type, which must not change, so the label is set on a copy.
    std::vector<TypeField> renamed(fields.begin(), fields.end());
    for (TypeField& field : renamed)
        if (field.label && column_names_match(*field.label, *old_name)) field.label = new_name;
    return Type::with_fields("table", std::move(renamed));
}

// The input's style rules for the renamed table: a rule on the old column names the new one,
// and every rule records the rename.
TableStyles renamed_rules(const TableStyles& rules, std::string_view old_name, std::string_view new_name) {
    // A table without rules stays that way, and no empty list is made for it.
    if (!rules) return rules;
    // The list is copied because the input table still holds the original and must keep its old
    // column names.
    auto renamed = std::make_shared<std::vector<TableStyle>>(*rules);
    const std::string old_lower = lower_case_full(old_name);
    const std::string new_lower = lower_case_full(new_name);
    for (TableStyle& rule : *renamed) {
        if (rule.column && column_names_match(*rule.column, old_name)) rule.column = std::string(new_name);
        // Recorded on rules without a column too, such as a whole-row highlight, whose predicate
        // can still name the old column. Pairs are appended in the order of the calls: renaming a
        // to b and then b to c leaves (a, b), (b, c).
        rule.column_renames.emplace_back(old_lower, new_lower);
    }
    return renamed;
}

Result<Value> eval_rename(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("rename()");
    if (!args[1].is(ValueKind::Text) || !args[2].is(ValueKind::Text))
        return error_new("rename()'s column names must be text.");
    const TablePayload& table = args[0].as_table();
    const std::string& old_name = args[1].as_text();
    const std::string new_name = normalize_column_name(args[2].as_text());
    if (new_name.empty()) return error_new(std::string(kRenameEmptyMessage));
    // Only the names are copied and edited; the columns are passed on as they are.
    Schema schema = table.schema;
    for (auto& entry : schema)
        if (column_names_match(entry.first, old_name)) entry.first = new_name;
    const Value result = TRY(make_table(std::move(schema), table.columns));
    // Unlike select and drop, the rules are rewritten before being attached, since the input's
    // rules still name the old column.
    return table_with_rules(result, renamed_rules(table.rules, old_name, new_name));
}

}  // namespace

// The minimum of 2 counts the table, so at least one column name is needed; there is no upper
// limit.
Builtin select_entry() { return builtin_new("select", 2, std::nullopt, check_select, eval_select); }
Builtin drop_entry() { return builtin_new("drop", 2, std::nullopt, check_drop, eval_drop); }
// Exactly three arguments, which lets the evaluation read args[1] and args[2] without testing the
// size.
Builtin rename_entry() { return builtin_new("rename", 3, 3, check_rename, eval_rename); }

}  // namespace yolt
