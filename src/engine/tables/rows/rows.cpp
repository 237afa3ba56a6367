// filter and set_column, the per-row evaluation they share with extend, and the registrar of
// the three row-expression builtins.
#include "engine/tables/rows/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "engine/ground/interrupt.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/functions/collection.hpp"
#include "engine/functions/lazy.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/rows/arithmetic.hpp"
#include "engine/tables/rows/predicates.hpp"
#include "engine/tables/workers.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

// The element type of an array or column type that carries one.
std::optional<Type> element_type_of(Type type) {
    // Arrays and columns may come without fields, so both checks must precede reading the first
    // one.
    if ((type.kind() != TypeKind::Array && type.kind() != TypeKind::Column) || !type.has_fields() || type.fields().empty())
        return std::nullopt;
    return type.fields()[0].ty;
}

// A value of another kind counts as not true, so its row is dropped and no error is raised.
bool is_true(const Value& value) { return value.is(ValueKind::Bool) && value.as_bool(); }

// ---- filter ----

Result<Type> check_filter(std::span<const Type> args, const Expr& call) {
    // The check goes by the printed type, so a type that prints as anything but `boolean` is
    // refused.
    if (fmt_type(args[1]) != "boolean") return error_new("filter()'s row expression must be a boolean.", call.pos);
    const Type input = args[0];
    if (input.kind() == TypeKind::Table || input.kind() == TypeKind::Lazy) return input;
    // A column goes in and an array comes out, matching `filter_elements`, which builds an array
    // for both.
    if (std::optional<Type> element = element_type_of(input)) return array_of(*element);
    return error_new("filter()'s first argument must be a table, array, column, or lazy sequence.", call.pos);
}

// The positions (rows or elements) kept: those decided true over whole columns, and those
// left to the evaluator (`keeps(position)`, in order) where it gives true. When every position
// is decided, the list is made in ranges of positions on the workers.
template <class Keeps>
Result<Items<size_t>> kept_positions(const Expr& keep, const RowColumns& columns, const Environment& env, Keeps keeps) {
    // Works in two passes when verdicts exist: the first counts the kept positions of each range,
    // the second writes them. A single row left to the evaluator makes the function fall back to
    // the sequential loop at the end, which still uses the verdicts it has.
    const std::optional<RowVerdicts> verdicts = column_verdicts(keep, columns, env);
    const size_t count = columns.rows();
    if (verdicts) {
        const size_t workers = table_workers(count);
        const std::vector<RowRange> ranges = row_ranges(count, workers);
        // One slot longer than the ranges, so that each count can be stored one place to the
        // right. Counts of 3, 0 and 2 are stored as 0, 3, 0, 2 and summed to 0, 3, 3, 5: the third
        // range starts writing at 3, and the last slot is the total.
        std::vector<size_t> starts(ranges.size() + 1, 0);
        std::atomic<bool> evaluated{false};
        parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
            size_t kept = 0;
            for (size_t position = ranges[range].begin; position < ranges[range].end; ++position) {
                const RowVerdict verdict = (*verdicts)[position];
                kept += verdict == RowVerdict::True ? 1 : 0;
                // Relaxed order is enough: the flag guards no other data and is read only after
                // the parallel loop.
                if (verdict == RowVerdict::Evaluate) evaluated.store(true, std::memory_order_relaxed);
            }
            // Each range writes a slot of its own, so the workers need no lock.
            starts[range + 1] = kept;
        });
        for (size_t range = 0; range < ranges.size(); ++range) starts[range + 1] += starts[range];
        if (!evaluated.load()) {
            Items<size_t> kept(starts.back());  // unwritten: every slot is filled below
            // The starting offsets keep the ranges' output apart and in row order, so the list
            // comes out ascending without sorting.
            parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
                size_t at = starts[range];
                for (size_t position = ranges[range].begin; position < ranges[range].end; ++position)
                    if ((*verdicts)[position] == RowVerdict::True) kept[at++] = position;
            });
            TRY_STATUS(check_interrupt());
            return kept;
        }
    }
    // Room for every row that may be kept, so that the list is not moved while it grows.
    Items<size_t> kept;
    // Every position not decided False may still be kept, which makes this an upper bound. Of 10
    // rows with 4 False, room is made for 6.
    if (verdicts) kept.reserve(count - static_cast<size_t>(std::count(verdicts->begin(), verdicts->end(), RowVerdict::False)));
    for (size_t position = 0; position < count; ++position) {
        TRY_STATUS(check_interrupt_at(position));
        const RowVerdict verdict = verdicts ? (*verdicts)[position] : RowVerdict::Evaluate;
        // `keeps` runs only for undecided positions, and in ascending order, so the error returned
        // is that of the first row that fails. `TRY` leaves the whole function then, and no
        // partial list is returned.
        if (verdict == RowVerdict::True || (verdict == RowVerdict::Evaluate && TRY(keeps(position)))) kept.push_back(position);
    }
    return kept;
}

// One scope is moved from row to row instead of being built for each. That is sound because
// `kept_positions` calls the lambda from its sequential loop only, never from the workers.
Result<Value> filter_table(const Value& input, const Expr& keep, const Environment& env) {
    const auto index = TableRowIndex::build(input);
    RowScope scope = RowScope::for_row(index, 0);
    const Items<size_t> kept = TRY(kept_positions(keep, RowColumns(*index), env, [&](size_t row) -> Result<bool> {
        scope.set_row(row);
        return is_true(TRY(eval_at(keep, env, &scope)));
    }));
    // Kept positions are distinct, so an equal count means that every row was kept, and the input
    // is returned without gathering its rows again.
    if (kept.size() == input.as_table().row_count()) return input;
    return take_rows(input, kept);
}

// The kept elements keep the input's element type (never the first kept value's, which an
// optional element type may not accept afterwards).
Result<Value> filter_elements(const Elements& elements, Type element_type, const Expr& keep, const Environment& env) {
    // The scope starts with a placeholder element, and `slot` points at the value that `_` reads.
    // Each call overwrites it in place, so the scope must outlive the lambda.
    RowScope scope = RowScope::for_element(Value());
    Value* slot = scope.overlay_slot("_");
    const Items<size_t> kept = TRY(kept_positions(keep, RowColumns(elements), env, [&](size_t index) -> Result<bool> {
        *slot = elements.at(index);
        return is_true(TRY(eval_at(keep, env, &scope)));
    }));
    return Value::array(elements.gather(kept), element_type);
}

// The second argument is passed on as an expression, since it has to be evaluated once per row or
// element. It also does not receive the outer `row`: the condition is evaluated in the scope that
// the filter builds itself.
Result<Value> eval_filter(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    const Value input = TRY(eval_at(*args[0], env, row));
    if (input.is(ValueKind::Table)) return filter_table(input, *args[1], env);
    if (input.is(ValueKind::Array))
        return filter_elements(input.as_array().elements, input.as_array().element_type, *args[1], env);
    if (input.is(ValueKind::Column))
        return filter_elements(input.as_column().elements, input.as_column().element_type, *args[1], env);
    // A lazy sequence is not walked here; the unevaluated condition is attached to it as a further
    // transform.
    if (input.is(ValueKind::Lazy)) return append_lazy_transform(input, LazyTransformKind::Filter, args[1], env);
    return error_new("filter() requires a table.");
}

// ---- set_column ----

const std::string* literal_text_arg(const Expr& call, size_t index) {
    // Null when the argument is missing, is not a literal or is not text. The pointer reaches into
    // the call's own expression, so it is valid only as long as that expression.
    const auto& args = std::get<Expr::Call>(call.node).args;
    const auto* literal = index < args.size() ? args[index]->as<Expr::Literal>() : nullptr;
    return literal && literal->value.is(ValueKind::Text) ? &literal->value.as_text() : nullptr;
}

Result<Type> check_set_column(std::span<const Type> args, const Expr& call) {
    const Type input = args[0];
    if (!is_table_schema_type(input)) return error_new("set_column()'s first argument must be a table.", call.pos);
    const std::string* name = literal_text_arg(call, 1);
    // The name has to be known while checking, because the result type depends on which column
    // changes. Evaluation is wider and accepts any expression that gives text.
    if (!name) return error_new("set_column()'s column name must be literal text.", call.pos);
    std::vector<TypeField> fields(input.fields().begin(), input.fields().end());
    for (TypeField& field : fields) {
        // Fields without a label and the `..` marker of an open schema are not columns that can be
        // set, so they are passed over.
        if (!field.label || *field.label == ".." || !column_names_match(*field.label, *name)) continue;
        field.ty = args[2];
        // Recorded under the input's table type, for `empty_table_value_type` to find when there
        // are no rows to infer a type from.
        record_row_expression_type(*std::get<Expr::Call>(call.node).args[2], input, args[2]);
        return Type::with_fields("table", std::move(fields));
    }
    return missing_column_error(*name, call.pos);
}

// The type of set_column's new values over a table without rows: as the check typed them over
// this type of table, else by the same check over this table's columns; the column's own type
// when neither can tell.
Type empty_table_value_type(const Value& input, const Expr& value, size_t position, const Environment& env) {
    const Type input_type = static_type_of(input);
    if (std::optional<Type> recorded = recorded_row_expression_type(value, input_type)) return *recorded;
    RowTypes scope;
    for (const auto& [name, type] : input.as_table().schema) scope[lower_row_name(name)] = type;
    Result<Type> checked = check_types(value, TypeEnv::of_variables(env.variables()), env.functions(), &scope);
    // A failed check is not an error here, because the column already has a type to fall back on.
    // `extend` has none for a new column and reports an error instead.
    return checked.ok() ? *checked : input.as_table().schema[position].second;
}

// "{} (column {}, row {})": the row's own message without its closing full stops.
ExpressionError in_column_row(ExpressionError error, std::string_view column, size_t row) {
    std::string message = std::move(error.message);
    while (!message.empty() && message.back() == '.') message.pop_back();
    // Rows are counted from zero inside and from one in messages: "Bad value." in column price at
    // row 0 becomes "Bad value (column price, row 1)".
    error.message = fmt::format("{} (column {}, row {})", message, column, row + 1);
    return error;
}

Result<Value> eval_set_column(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    const Value input = TRY(eval_at(*args[0], env, row));
    if (!input.is(ValueKind::Table)) return error_new("set_column() requires a table.");
    const Value name = TRY(eval_at(*args[1], env, row));
    if (!name.is(ValueKind::Text)) return error_new("set_column()'s column name must be text.");
    const TablePayload& table = input.as_table();
    const std::optional<size_t> position = find_column_index(table.schema, name.as_text());
    if (!position) return missing_column_error(name.as_text(), std::nullopt);
    size_t failed_row = 0;
    Result<Elements> values = evaluate_per_row(*args[2], TableRowIndex::build(input), env, &failed_row);
    if (!values.ok()) return in_column_row(std::move(values.error()), name.as_text(), failed_row);
    Schema schema = table.schema;
    std::vector<Elements> columns = table.columns;
    // The type must be read before the values are moved into the columns below. With rows present
    // it follows the new values, so setting a column can change its type.
    schema[*position].second = table.row_count() > 0 ? infer_elements_type(*values)
                                                     : empty_table_value_type(input, *args[2], *position, env);
    // `columns` and `schema` are copies, so the input table keeps its old column; position, name
    // and the table's rules carry over to the result.
    columns[*position] = std::move(*values);
    return Value::table(std::move(schema), std::move(columns), table.rules);
}

}  // namespace

// Tries the cheapest way first: a plain column reference returns that column whole, then
// arithmetic over whole columns, and only then one evaluation per row. A reference to an unknown
// column is not refused here but falls through to the later steps. `failed_row` may be null, as it
// is for the calls from `extend`.
Result<Elements> evaluate_per_row(const Expr& expression, const std::shared_ptr<const TableRowIndex>& index,
                                  const Environment& env, size_t* failed_row) {
    if (const auto* reference = expression.as<Expr::ColumnRef>()) {
        if (const Elements* column = index->column(lower_row_name(reference->name))) return *column;
    }
    if (std::optional<Elements> computed = column_arithmetic(expression, *index, env)) return std::move(*computed);
    const size_t rows = index->table->row_count();
    // Starting at row 0 is only a placeholder, as `set_row` comes before each evaluation. Without
    // rows the loop is skipped and the result is an empty set of elements.
    RowScope scope = RowScope::for_row(index, 0);
    ElementsBuilder values(rows);
    for (size_t row = 0; row < rows; ++row) {
        TRY_STATUS(check_interrupt_at(row));
        scope.set_row(row);
        Result<Value> value = eval_at(expression, env, &scope);
        if (!value.ok()) {
            if (failed_row) *failed_row = row;
            return value.take_failure();
        }
        values.push(std::move(*value));
    }
    return values.finish();
}

Type infer_elements_type(const Elements& elements) {
    // The blank mask is asked for only on typed layouts. One blank among ints is enough to make
    // the type an optional int.
    const bool blanks = elements.is_typed() && elements.blank_mask().any();
    auto maybe_optional = [blanks](Type type) { return blanks ? make_optional(type) : type; };
    switch (elements.layout()) {
        case ElementLayout::Int: return maybe_optional(Type::int_());
        case ElementLayout::Decimal: return maybe_optional(Type::decimal());
        case ElementLayout::Bool: return maybe_optional(Type::boolean());
        case ElementLayout::Date: return maybe_optional(Type::date());
        case ElementLayout::DateTime: return maybe_optional(Type::datetime());
        case ElementLayout::Time: return maybe_optional(Type::time());
        case ElementLayout::Char: return maybe_optional(Type::char_());
        case ElementLayout::Text: return maybe_optional(Type::text());
        case ElementLayout::Boxed: break;
    }
    // Reached by boxed elements only: a typed layout keeps its type even when empty, but empty
    // boxed elements offer nothing to infer from.
    if (elements.empty()) return Type::blank();
    return infer_element_type(elements.values());
}

// The cache sits on the expression and holds a single entry, so checking the same expression over
// another table type replaces what was recorded before.
void record_row_expression_type(const Expr& expression, Type table, Type type) {
    expression.cache.element_key = table.id();
    expression.cache.element_result = type.node();
}

// The recorded type is valid only for the table type it was checked against, so a different id
// counts as nothing recorded. The callers then run the check again over the actual columns.
std::optional<Type> recorded_row_expression_type(const Expr& expression, Type table) {
    if (expression.cache.element_result == nullptr || expression.cache.element_key != table.id()) return std::nullopt;
    return Type::from_node(static_cast<const TypeNode*>(expression.cache.element_result));
}

// `element_arg` is the zero-based place of the row expression: 1 in `filter(table, condition)` and
// 2 in `set_column(table, name, value)`. It has to move along if the arguments are reordered. Only
// filter sets `element_over_sequences`, as its input may also be an array, a column or a lazy
// sequence.
void register_table_functions(BuiltinRegistry& registry) {
    Builtin filter = builtin_lazy("filter", 2, 2, check_filter, eval_filter);
    filter.element_arg = 1;
    filter.element_over_sequences = true;
    registry.insert(std::move(filter));
    Builtin set_column = builtin_lazy("set_column", 3, 3, check_set_column, eval_set_column);
    set_column.element_arg = 2;
    registry.insert(std::move(set_column));
    registry.insert(extend_entry());
}

}  // namespace yolt
