// sort: the rows of a table ordered by row-expression keys, each optionally followed by
// "asc" or "desc" (`sort(t, [region], "desc", [amount])`), or the values of an array or
// column (`sort(values[, "desc"])`), returned as an array.
//
// Every key is evaluated once per row, before sorting; a key written as a plain column
// reference reads the column itself. The order is the stable row order of sort_orders.hpp:
// blank keys last in either direction, rows tied on every key in their input order.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/tables/keys/sort_orders.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/verbs/entries.hpp"
#include "engine/tables/workers.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

constexpr std::string_view kSortableList =
    "(a number, date, datetime, time, currency, tonnage, percent, or text)";

// A key of the table form: its argument position and direction.
struct KeyArg {
    size_t index = 0;
    bool descending = false;
};

// "asc" or "desc" when the argument is written as that text literal (in any letter case);
// a text held in a variable or computed is never a direction.
std::optional<std::string> direction_literal(const Expr& arg) {
    const auto* literal = arg.as<Expr::Literal>();
    if (!literal || !literal->value.is(ValueKind::Text)) return std::nullopt;
    const std::string& text = literal->value.as_text();
    if (equals_ignoring_ascii_case(text, "asc")) return std::string("asc");
    if (equals_ignoring_ascii_case(text, "desc")) return std::string("desc");
    return std::nullopt;
}

// The keys among the arguments after the table; a direction must directly follow a key.
Result<std::vector<KeyArg>> sort_direction_after_key(std::span<const ExprPtr> args) {
    std::vector<KeyArg> keys;
    bool after_direction = false;
    for (size_t index = 1; index < args.size(); ++index) {
        const std::optional<std::string> direction = direction_literal(*args[index]);
        if (!direction) {
            keys.push_back(KeyArg{index, false});
            after_direction = false;
            continue;
        }
        if (keys.empty() || after_direction)
            return error_new("sort()'s \"asc\"/\"desc\" must follow the key it applies to.",
                             args[index]->pos);
        keys.back().descending = *direction == "desc";
        after_direction = true;
    }
    return keys;
}

// Whether the expression is or holds a column reference (closure bodies are not searched).
bool mentions_row_reference(const Expr& expr) {
    if (expr.kind() == ExprKind::ColumnRef) return true;
    if (expr.kind() == ExprKind::Closure) return false;
    bool found = false;
    for_each_child(expr, [&found](const ExprPtr& child) { found = found || mentions_row_reference(*child); });
    return found;
}

bool is_sortable_type(Type type) {
    static constexpr std::string_view kSortable[] = {"int",     "decimal", "fraction", "currency", "tonnage",
                                                     "percent", "date",    "datetime", "time",     "text"};
    const std::string name = fmt_type(type);
    for (std::string_view sortable : kSortable)
        if (name == sortable) return true;
    return false;
}

Result<Type> check_value_form(const Expr& call, Type element) {
    const std::span<const ExprPtr> args = call_args(call);
    if (args.size() > 2 || (args.size() == 2 && !direction_literal(*args[1])))
        return check_failure(
            call,
            "sort() on an array or column takes an optional \"asc\"/\"desc\" direction, not a row "
            "expression — sort a table's row expression with sort(t, [col], ...).");
    if (!is_sortable_type(element))
        return check_failure(
            call, fmt::format("sort() requires an array/column of a sortable type {}.", kSortableList));
    return Type::with_fields("array", {TypeField{std::nullopt, element}});
}

Result<Type> check_sort(std::span<const Type> types, const Expr& call) {
    if (const std::optional<Type> element = sequence_element_type(types[0]))
        return check_value_form(call, *element);
    if (types[0].kind() != TypeKind::Table)
        return check_failure(call, "sort()'s first argument must be a table.");
    const std::span<const ExprPtr> args = call_args(call);
    if (args.size() == 1) return check_failure(call, "sort() on a table needs a row expression to sort by.");
    const std::vector<KeyArg> keys = TRY(sort_direction_after_key(args));
    for (const KeyArg& key : keys) {
        if (!is_sortable_type(non_blank_type(types[key.index])))
            return check_failure(
                call,
                fmt::format("sort()'s row expression must produce a sortable value {}.", kSortableList));
        const Expr& expr = *args[key.index];
        if (expr.kind() == ExprKind::ColumnRef) continue;
        bool reads_row = false;
        if (expr.kind() != ExprKind::Closure)
            for_each_child(expr, [&reads_row](const ExprPtr& child) {
                reads_row = reads_row || mentions_row_reference(*child);
            });
        if (reads_row) continue;
        std::string hint = " — sort by a [column]";
        if (const auto* literal = expr.as<Expr::Literal>(); literal && literal->value.is(ValueKind::Text)) {
            hint = fmt::format(" — write [{}] to sort by that column, or \"asc\"/\"desc\" for a direction",
                               literal->value.as_text());
        }
        return error_new(fmt::format("sort()'s key is the same for every row{}.", hint), expr.pos);
    }
    return types[0];
}

// The column a key written as `[name]` reads, when the table has it.
const Elements* column_of_reference(const Expr& key, const TableRowIndex& index) {
    const auto* reference = key.as<Expr::ColumnRef>();
    return reference ? index.column(lower_row_name(reference->name)) : nullptr;
}

Result<Value> sort_table(const Value& table, std::span<const ExprPtr> args, const Environment& env) {
    const std::vector<KeyArg> key_args = TRY(sort_direction_after_key(args));
    const std::shared_ptr<const TableRowIndex> index = TableRowIndex::build(table);
    const size_t rows = index->table->row_count();
    // Keys read from a column as they are; the others evaluated row by row, keys left to right.
    std::vector<Elements> evaluated(key_args.size());
    std::vector<const Elements*> read(key_args.size(), nullptr);
    std::vector<size_t> computed;
    for (size_t key = 0; key < key_args.size(); ++key) {
        read[key] = column_of_reference(*args[key_args[key].index], *index);
        if (!read[key]) computed.push_back(key);
    }
    if (!computed.empty()) {
        std::vector<ElementsBuilder> builders;
        builders.reserve(computed.size());
        for (size_t count = 0; count < computed.size(); ++count) builders.emplace_back(rows);
        for (size_t row = 0; row < rows; ++row) {
            TRY_STATUS(check_interrupt_at(row));
            const RowScope scope = RowScope::for_row(index, row);
            for (size_t slot = 0; slot < computed.size(); ++slot)
                builders[slot].push(TRY(eval_at(*args[key_args[computed[slot]].index], env, &scope)));
        }
        for (size_t slot = 0; slot < computed.size(); ++slot) {
            evaluated[computed[slot]] = builders[slot].finish();
            read[computed[slot]] = &evaluated[computed[slot]];
        }
    }
    std::vector<SortKey> keys;
    keys.reserve(key_args.size());
    for (size_t key = 0; key < key_args.size(); ++key)
        keys.push_back(SortKey{read[key], key_args[key].descending});
    const Items<size_t> order = sorted_row_positions(keys, rows);
    TRY_STATUS(check_interrupt());
    bool unchanged = true;
    for (size_t row = 0; row < order.size() && unchanged; ++row) unchanged = order[row] == row;
    if (unchanged) return table;
    Value sorted = take_rows(table, order);
    TRY_STATUS(check_interrupt());  // the rows are all moved, or none
    return sorted;
}

Result<Value> sort_values(const Value& values, std::span<const ExprPtr> args, const Environment& env,
                          const RowScope* row) {
    bool descending = false;
    if (args.size() == 2) {
        const Value direction = TRY(eval_at(*args[1], env, row));
        descending = direction.is(ValueKind::Text) && equals_ignoring_ascii_case(direction.as_text(), "desc");
    }
    const Elements& elements = *sequence_elements(values);
    const SortKey key{&elements, descending};
    const Items<size_t> order = sorted_row_positions(std::span<const SortKey>(&key, 1), elements.size());
    TRY_STATUS(check_interrupt());
    Elements sorted = elements.gather_unless_interrupted(order, table_workers(order.size()));
    TRY_STATUS(check_interrupt());
    // The elements keep the collection's element type, so they need no new check.
    return Value::array(std::move(sorted), sequence_value_element_type(values));
}

Result<Value> eval_sort(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    const Value first = TRY(eval_at(*args[0], env, row));
    if (sequence_elements(first)) return sort_values(first, args, env, row);
    if (first.is(ValueKind::Table)) return sort_table(first, args, env);
    return error_new("sort() requires a table, array, or column.");
}

}  // namespace

Builtin sort_entry() {
    Builtin entry = builtin_lazy("sort", 1, std::nullopt, check_sort, eval_sort);
    entry.element_arg = 1;
    entry.element_over_sequences = true;
    entry.element_keys_follow = true;
    return entry;
}

}  // namespace yolt
