// extend: computed columns on a table (with window calls and optional partitions), or one
// more element (or a whole array) on an array.
#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/operations/summarize_exprs.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/rows/rows.hpp"
#include "engine/tables/windows/compute.hpp"
#include "engine/tables/windows/specs.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// ---- typing ----

// Calls whose first argument is not a table with known columns: the array form, and the
// refusals of everything else.
Result<Type> check_extend_value(std::span<const Type> args, const Expr& call) {
    const Type input = args[0];
    auto fail = [&call](std::string message) { return error_new(std::move(message), call.pos); };
    if (input.kind() == TypeKind::Array) {
        if (args.size() != 2) return fail("extend() on an array takes exactly one value or array.");
        if (!input.has_fields() || input.fields().empty()) return fail("extend() requires a typed array.");
        const Type element = input.fields()[0].ty;
        const Type item = args[1];
        if (item.kind() == TypeKind::Array) {
            if (item.has_fields() && !item.fields().empty() && item.fields()[0].ty == element) return input;
            return fail("extend() cannot combine arrays with different element types.");
        }
        if (item == element) return input;
        return fail(fmt::format("extend() cannot add {} to an array of {}.", fmt_type(item), fmt_type(element)));
    }
    if (input.kind() == TypeKind::Table) return fail("extend() on a table takes a column name and expression.");
    return fail("extend() requires a table or array.");
}

// The table form: each pair's type in a scope of the table's columns, the earlier pairs'
// new columns and the pair's own hidden window columns. Each type is kept on its expression
// for an evaluation over a table without rows.
Result<Type> check_extend_table(std::span<const ExprPtr> args, size_t position, Type input, const TypeEnv& vars,
                                const FunctionTable& table) {
    const ExtendArgs parsed = TRY(parse_extend_args(args, position));
    std::vector<TypeField> output = schema_fields_without_open_marker(input.fields());
    const bool open = output.size() != input.fields().size();
    if (!parsed.groups.empty() && output.empty()) return missing_column_error(parsed.groups.front(), position);
    for (size_t index = 0; index < parsed.groups.size(); ++index) {
        const std::string& group = parsed.groups[index];
        TRY(join_key_column(input, group, position));
        for (size_t earlier = 0; earlier < index; ++earlier)
            if (column_names_match(parsed.groups[earlier], group))
                return error_new(fmt::format("extend() groups by {} twice.", quote_text(group)), position);
    }
    RowTypes scope;
    for (const TypeField& field : output)
        if (field.label) scope[lower_row_name(*field.label)] = field.ty;
    for (const auto& [name, expression] : parsed.pairs) {
        for (const TypeField& field : output)
            if (field.label && column_names_match(*field.label, name))
                return error_new(fmt::format("extend() column name {} already exists in this table.", quote_text(name)),
                                 position);
        const WindowRewrite rewrite = TRY(rewrite_window_calls(expression, table));
        for (size_t index = 0; index < rewrite.specs.size(); ++index) {
            const WindowSpec& spec = rewrite.specs[index];
            std::vector<Type> types;
            for (const ExprPtr& part : spec.expressions) types.push_back(TRY(check_types(*part, vars, table, &scope)));
            scope[window_column_name(index)] = TRY(window_result_type(spec, types));
        }
        const Type type = TRY(check_types(*rewrite.expression, vars, table, &scope));
        record_row_expression_type(*expression, input, type);
        drop_window_type_bindings(scope);
        scope[lower_row_name(name)] = type;
        output.push_back(TypeField{name, type});
    }
    // An open schema stays open, its marker last.
    if (open) output.push_back(input.fields().back());
    return Type::with_fields("table", std::move(output));
}

Result<Type> check_extend(const Expr& call, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const std::vector<ExprPtr>& args = std::get<Expr::Call>(call.node).args;
    const Type input = TRY(check_types(*args[0], vars, table, row));
    if (is_table_schema_type(input)) return check_extend_table(args, call.pos, input, vars, table);
    // The third argument would be a row expression, which needs a table's columns.
    std::vector<Type> types{input};
    for (size_t index = 1; index < args.size(); ++index) {
        if (index == 2) return error_new("extend()'s first argument must be a table.", call.pos);
        types.push_back(TRY(check_types(*args[index], vars, table, row)));
    }
    return check_extend_value(types, call);
}

// ---- evaluation ----

// The working table of one pair: the columns so far plus the pair's hidden columns, seen
// through one name index per change.
class WorkingColumns {
public:
    WorkingColumns(Schema schema, std::vector<Elements> columns)
        : m_schema(std::move(schema)), m_columns(std::move(columns)) {}
    void add(std::string name, Type type, Elements column) {
        m_schema.emplace_back(std::move(name), type);
        m_columns.push_back(std::move(column));
        m_index.reset();
    }
    const std::shared_ptr<const TableRowIndex>& index() {
        if (!m_index) m_index = TableRowIndex::build(Value::table(m_schema, m_columns));
        return m_index;
    }
    Schema& schema() { return m_schema; }
    std::vector<Elements>& columns() { return m_columns; }

private:
    Schema m_schema;
    std::vector<Elements> m_columns;
    std::shared_ptr<const TableRowIndex> m_index;
};

// The partitions without their member lists, which `compute_window` may not read.
RowGroups partitions_of(const TablePayload& table, std::span<const std::string> groups) {
    if (groups.empty()) return single_partition(table.row_count());
    const std::vector<size_t> positions = resolve_column_indices(table.schema, groups);
    return group_rows(table, positions, false);
}

// The types of the new columns over a table without rows, which has no values to take them
// from: as the check typed them over this type of table, else (the check saw another type, an
// open one of a function's parameter, say) by the same check over this table's columns.
Result<std::vector<Type>> empty_table_column_types(const Value& input, std::span<const ExprPtr> args,
                                                   const ExtendArgs& parsed, const Environment& env) {
    const Type input_type = static_type_of(input);
    std::vector<Type> types;
    for (const auto& pair : parsed.pairs) {
        const std::optional<Type> recorded = recorded_row_expression_type(*pair.second, input_type);
        if (!recorded) break;
        types.push_back(*recorded);
    }
    if (types.size() == parsed.pairs.size()) return types;
    Result<Type> checked =
        check_extend_table(args, 0, input_type, TypeEnv::of_variables(env.variables()), env.functions());
    if (!checked.ok()) return error_new("extend() cannot determine a new column's type on an empty table.");
    const std::span<const TypeField> fields = checked->fields();
    YOLT_CHECK(fields.size() >= parsed.pairs.size());
    types.clear();
    for (const TypeField& field : fields.subspan(fields.size() - parsed.pairs.size())) types.push_back(field.ty);
    return types;
}

Result<Value> extend_table(const Value& input, std::span<const ExprPtr> args, const Environment& env) {
    const ExtendArgs parsed = TRY(parse_extend_args(args, std::nullopt));
    const TablePayload& table = input.as_table();
    for (const std::string& group : parsed.groups)
        if (!find_column_index(table.schema, group)) return missing_column_error(group, std::nullopt);
    if (table.row_count() == 0) {
        const std::vector<Type> types = TRY(empty_table_column_types(input, args, parsed, env));
        Schema schema = table.schema;
        std::vector<Elements> columns = table.columns;
        for (size_t pair = 0; pair < parsed.pairs.size(); ++pair) {
            schema.emplace_back(parsed.pairs[pair].first, types[pair]);
            columns.emplace_back();
        }
        return Value::table(std::move(schema), std::move(columns), table.rules);
    }
    // Partitions only for window calls: a plain row expression needs none.
    std::optional<RowGroups> partitions;
    Schema schema = table.schema;
    std::vector<Elements> columns = table.columns;
    for (const auto& [name, expression] : parsed.pairs) {
        const WindowRewrite rewrite = TRY(rewrite_window_calls(expression, env.functions()));
        WorkingColumns working(schema, columns);
        for (size_t index = 0; index < rewrite.specs.size(); ++index) {
            const WindowSpec& spec = rewrite.specs[index];
            std::vector<Elements> values;
            for (const ExprPtr& part : spec.expressions) values.push_back(TRY(evaluate_per_row(*part, working.index(), env)));
            if (!partitions) {
                partitions = partitions_of(table, parsed.groups);
                TRY_STATUS(check_interrupt());
            }
            if (!partitions->listed() && window_reads_members(spec, values)) list_group_members(*partitions, partitions->count());
            Elements hidden = TRY(compute_window(spec, values, *partitions));
            TRY_STATUS(check_interrupt());
            working.add(window_column_name(index), Type::blank(), std::move(hidden));
        }
        Elements added = TRY(evaluate_per_row(*rewrite.expression, working.index(), env));
        schema.emplace_back(name, infer_elements_type(added));
        columns.push_back(std::move(added));
    }
    return Value::table(std::move(schema), std::move(columns), table.rules);
}

// The array form: the item, or every element of an array item, after the array's elements,
// all under the first array's element type.
Result<Value> extend_array(const Value& input, const Value& item) {
    const ArrayPayload& array = input.as_array();
    ElementsBuilder elements(array.elements.size() + 1);
    for (const Value& element : array.elements) elements.push(element);
    if (item.is(ValueKind::Array)) {
        for (const Value& element : item.as_array().elements) elements.push(element);
    } else {
        elements.push(item);
    }
    return make_array(elements.finish(), array.element_type);
}

Result<Value> eval_extend(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    const Value input = TRY(eval_at(*args[0], env, row));
    if (input.is(ValueKind::Table)) return extend_table(input, args, env);
    if (input.is(ValueKind::Array)) return extend_array(input, TRY(eval_at(*args[1], env, row)));
    return error_new("extend() requires a table or array.");
}

Result<Type> refuse_plain_check(std::span<const Type>, const Expr& call) {
    return error_new("extend() is typed by its own rule.", call.pos);
}

}  // namespace

Result<ExtendArgs> parse_extend_args(std::span<const ExprPtr> arguments, std::optional<size_t> position) {
    NamedExpressionArgs named = TRY(parse_named_expression_args(arguments, "extend", position));
    ExtendArgs parsed;
    parsed.groups = std::move(named.groups);
    for (auto& [name, expression] : named.pairs) {
        std::string normalised = normalize_column_name(name);
        if (normalised.empty())
            return error_new("extend()'s new column name has no letters or digits to build a column name from.", position);
        parsed.pairs.emplace_back(std::move(normalised), std::move(expression));
    }
    return parsed;
}

Builtin extend_entry() {
    Builtin entry = builtin_typed_by_own_rule(builtin_lazy("extend", 2, std::nullopt, refuse_plain_check, eval_extend),
                                              check_extend);
    entry.element_arg = 2;
    return entry;
}

}  // namespace yolt
