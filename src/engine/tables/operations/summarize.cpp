// summarize: one row per group of a table, each named expression evaluated over the group's
// rows. Rows are grouped in one pass with a hash index of row keys; groups come in the order
// of their first rows. The call is typed by its own rule (the expressions need a scope of
// whole-group columns), registered on the entry rather than known to the checker by name.
#include <fmt/format.h>

#include <algorithm>

#include "engine/ground/interrupt.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/functions/collection.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/operations/summarize_direct.hpp"
#include "engine/tables/operations/summarize_exprs.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

// The whole-column type of `[c]` inside a summarize expression.
Type group_column_type(const std::string& label, Type type) {
    return Type::with_fields("column", {TypeField{label, type}});
}

bool is_collection_kind(Type type) {
    const TypeKind kind = type.kind();
    return kind == TypeKind::Array || kind == TypeKind::Table || kind == TypeKind::Column || kind == TypeKind::Matrix;
}

Result<Type> check_summarize(const Expr& call, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const std::vector<ExprPtr>& args = std::get<Expr::Call>(call.node).args;
    const Type input = TRY(check_types(*args[0], vars, table, row));
    if (!is_table_schema_type(input)) return error_new("summarize()'s first argument must be a table.", call.pos);
    const NamedExpressionArgs parsed = TRY(parse_named_expression_args(args, "summarize", call.pos));
    const std::vector<std::pair<std::string, ExprPtr>> pairs = collect_named_exprs(parsed.pairs);
    std::vector<TypeField> output;
    for (const std::string& group : parsed.groups) {
        const TypeField column = TRY(join_key_column(input, group, call.pos));
        for (const TypeField& earlier : output)
            if (earlier.label == column.label)
                return error_new(fmt::format("summarize() groups by {} twice.", quote_text(group)), call.pos);
        output.push_back(column);
    }
    RowTypes scope;
    for (const TypeField& field : input.fields())
        if (field.label) scope[lower_row_name(*field.label)] = group_column_type(*field.label, field.ty);
    scope[std::string(kGroupRowsColumn)] = Type::int_();
    for (const auto& [name, expression] : pairs) {
        for (const TypeField& earlier : output)
            if (earlier.label && column_names_match(*earlier.label, name))
                return error_new(fmt::format("summarize() would name two columns {}.", quote_text(name)), call.pos);
        TRY_STATUS(check_summarize_aggregates(*expression, false, name));
        const Type type = TRY(check_types(*expression, vars, table, &scope));
        if (is_collection_kind(type))
            return error_new(fmt::format("summarize()'s {} must be one value per group, not {}.", quote_text(name),
                                         fmt_type(type)),
                             expression->pos);
        output.push_back(TypeField{name, type});
    }
    return Type::with_fields("table", std::move(output));
}

// The registered check: calls are typed by `check_summarize` instead.
Result<Type> refuse_plain_check(std::span<const Type>, const Expr& call) {
    return error_new("summarize() is checked by the evaluator.", call.pos);
}

// The lower-cased names that the expressions read with `[name]`.
void collect_column_refs(const Expr& expr, std::vector<std::string>& names) {
    std::vector<const Expr*> pending{&expr};
    while (!pending.empty()) {
        const Expr* node = pending.back();
        pending.pop_back();
        if (const auto* column = node->as<Expr::ColumnRef>()) {
            std::string lower = lower_row_name(column->name);
            bool known = false;
            for (const std::string& name : names) known = known || name == lower;
            if (!known) names.push_back(std::move(lower));
        }
        for (const Expr* child : expr_children(*node)) pending.push_back(child);
    }
}

// A table column that the expressions read: its scope name, position and column type.
struct ScopeColumn {
    std::string lower_name;
    size_t position = 0;
};

// The columns the group scopes need: each read name bound to the last table column of that
// lower-cased name (as a row scope would bind it); the hidden row count hides a column.
std::vector<ScopeColumn> scope_columns(const TablePayload& table, const std::vector<std::pair<std::string, ExprPtr>>& pairs) {
    std::vector<std::string> read;
    for (const auto& pair : pairs) collect_column_refs(*pair.second, read);
    std::vector<ScopeColumn> columns;
    for (const std::string& name : read) {
        if (name == kGroupRowsColumn) continue;
        std::optional<size_t> found;
        for (size_t position = 0; position < table.schema.size(); ++position)
            if (lower_row_name(table.schema[position].first) == name) found = position;
        if (found) columns.push_back(ScopeColumn{name, *found});
    }
    return columns;
}

// The scope of one group: each read column as a column value of the group's cells, and the
// group's row count.
RowScope group_scope(const TablePayload& table, const std::vector<ScopeColumn>& read, std::span<const size_t> members) {
    RowScope scope;
    for (const ScopeColumn& column : read) {
        const auto& [label, type] = table.schema[column.position];
        scope.set(column.lower_name, Value::column(label, table.columns[column.position].gather(members), type));
    }
    scope.set(std::string(kGroupRowsColumn), Value::integer(static_cast<int64_t>(members.size())));
    return scope;
}

// The element type of a summary column without values: the type the checker gives it.
Type empty_column_type(std::span<const ExprPtr> args, const Environment& env, size_t pair) {
    const ExprPtr call = make_expr(Expr::Call{"summarize", std::vector<ExprPtr>(args.begin(), args.end())}, 0);
    Result<Type> typed = check_summarize(*call, TypeEnv::of_variables(env.variables()), env.functions(), nullptr);
    if (!typed.ok() || !typed->has_fields()) return Type::blank();
    const auto fields = typed->fields();
    const size_t at = fields.size() - (args.size() - 1) / 2 + pair;
    return at < fields.size() ? fields[at].ty : Type::blank();
}

Result<Value> eval_summarize(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    const NamedExpressionArgs parsed = TRY(parse_named_expression_args(args, "summarize", std::nullopt));
    const std::vector<std::pair<std::string, ExprPtr>> pairs = collect_named_exprs(parsed.pairs);
    const Value input = TRY(eval_at(*args[0], env, row));
    if (!input.is(ValueKind::Table)) return error_new("summarize() requires a table.");
    const TablePayload& table = input.as_table();
    const std::vector<size_t> group_positions = resolve_column_indices(table.schema, parsed.groups);

    RowGroups groups;
    if (group_positions.empty()) {
        // One group of every row (also when there are none).
        const size_t rows = table.row_count();
        groups.offsets = {0, rows};
        groups.group_of_row.assign(rows, 0);
        groups.rows.resize(rows);
        for (size_t index = 0; index < rows; ++index) groups.rows[index] = index;
    } else {
        // The member lists only once an expression needs a group's rows (below).
        groups = group_rows(table, group_positions, false);
    }
    TRY_STATUS(check_interrupt());
    const size_t group_count = groups.count();
    std::vector<size_t> first_rows;
    if (!group_positions.empty()) first_rows = first_rows_of(groups);

    const std::vector<ScopeColumn> read = scope_columns(table, pairs);
    std::vector<std::optional<DirectResults>> direct;
    for (const auto& pair : pairs) direct.push_back(direct_aggregate(*pair.second, table, groups, env));
    bool all_direct = true;
    for (const std::optional<DirectResults>& results : direct)
        all_direct = all_direct && results && std::all_of(results->known.begin(), results->known.end(), [](uint8_t known) { return known != 0; });
    if (!all_direct && !groups.listed()) list_group_members(groups, group_count);
    std::vector<ValueList> results(pairs.size());
    for (ValueList& values : results) values.reserve(group_count);
    for (size_t group = 0; group < group_count; ++group) {
        TRY_STATUS(check_interrupt_at(group));
        std::optional<RowScope> scope;
        for (size_t pair = 0; pair < pairs.size(); ++pair) {
            if (direct[pair] && direct[pair]->known[group]) {
                results[pair].push_back(std::move(direct[pair]->values[group]));
                continue;
            }
            if (!scope) scope = group_scope(table, read, groups.members(group));
            results[pair].push_back(TRY(eval_at(*pairs[pair].second, env, &*scope)));
        }
    }

    Schema schema;
    std::vector<Elements> columns;
    for (size_t position : group_positions) {
        schema.push_back(table.schema[position]);
        columns.push_back(pick_cells(table.columns[position], first_rows));
    }
    for (size_t pair = 0; pair < pairs.size(); ++pair) {
        const Type type = results[pair].empty() ? empty_column_type(args, env, pair) : infer_element_type(results[pair]);
        schema.emplace_back(pairs[pair].first, type);
        columns.push_back(std::move(results[pair]));
    }
    return table_of(std::move(schema), std::move(columns));
}

}  // namespace

Builtin summarize_entry() {
    return builtin_typed_by_own_rule(builtin_lazy("summarize", 1, std::nullopt, refuse_plain_check, eval_summarize),
                                     check_summarize);
}

}  // namespace yolt
