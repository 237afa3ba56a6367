/*
 * Checks closures and turns them into function values. check_closure derives a function type from
 * the annotated parameters and the body. eval_closure derives that type again from the running
 * environment, copies what the body needs into a CapturedState, and wraps it in a Builtin whose
 * check and call functions outlive the environment it came from. Each call binds its arguments
 * over the captured variables and evaluates the body.
 */
#include "engine/run/closures.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_annotations.hpp"

namespace yolt {
namespace {

// What a closure's evaluation holds, fixed at creation.
struct CapturedState {
    Variables variables;  // only the names the body reads
    std::vector<std::string> params;
    FunctionTable table;
    std::optional<RowScope> row;
    ExprPtr body;
};

// Names the body calls: a variable holding a function may be called from the body.
void collect_call_names(const Expr& root, std::vector<std::string>& names) {
    // Walks the tree with an explicit stack, so a deeply nested body does not deepen the native
    // call stack. The order of the names and any repeats don't matter, because the caller sorts
    // and removes duplicates.
    std::vector<const Expr*> pending{&root};
    while (!pending.empty()) {
        const Expr* expr = pending.back();
        pending.pop_back();
        if (const auto* call = expr->as<Expr::Call>()) names.push_back(call->name);
        for_each_child(*expr, [&pending](const ExprPtr& child) { pending.push_back(child.get()); });
    }
}

Variables capture_variables(const Expr& body, const std::vector<std::string>& params, const Variables& variables) {
    std::vector<std::string> names = referenced_names(body);
    collect_call_names(body, names);
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring repeats, so it relies on the sort above. A name that is both
    // read and called is then captured once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::pair<std::string, Value>> captured;
    for (std::string& name : names) {
        // Parameters are left out because the call supplies them. For parameter x and body `x *
        // rate`, just `rate` is captured, and a name that no variable binds is passed over.
        if (std::find(params.begin(), params.end(), name) != params.end()) continue;
        if (const Value* value = variables.find(name)) captured.emplace_back(std::move(name), *value);
    }
    if (captured.empty()) return Variables();
    return Variables().with(std::move(captured));
}

CheckFn closure_check(std::vector<Type> params, Type result) {
    return [params = std::move(params), result](std::span<const Type> args, const Expr& call) -> Result<Type> {
        // Compares only the positions both sides have. A wrong number of arguments is left to the
        // arity that eval_closure sets on the definition.
        const size_t count = std::min(args.size(), params.size());
        for (size_t index = 0; index < count; ++index) {
            if (!type_accepts(params[index], args[index]))
                return error_new(fmt::format("closure argument {} must be {}, got {}.", index + 1, fmt_type(params[index]),
                                             fmt_type(args[index])),
                                 call.pos);
        }
        return result;
    };
}

EagerFn closure_call(std::shared_ptr<const CapturedState> state) {
    return [state = std::move(state)](std::span<Value> args) -> Result<Value> {
        // Polled at the start of each call, so code that calls a closure many times can be stopped
        // between calls.
        TRY_STATUS(check_interrupt());
        const size_t count = std::min(args.size(), state->params.size());
        std::vector<std::pair<std::string, Value>> bindings;
        bindings.reserve(count);
        // Moves the values out of the caller's span, which must not rely on them afterwards.
        for (size_t index = 0; index < count; ++index) bindings.emplace_back(state->params[index], std::move(args[index]));
        const Environment scope(state->variables.with(std::move(bindings)), state->table);
        // The body sees the row captured at creation, not the row of the place that calls the
        // closure.
        return eval_at(*state->body, scope, state->row ? &*state->row : nullptr);
    };
}

}  // namespace

Result<Type> check_closure(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& closure = *expr.as<Expr::Closure>();
    // Rejected before any types are resolved, so this error comes ahead of one about a missing
    // annotation.
    if (contains_try(*closure.body))
        return error_new("try isn't supported inside a closure yet; use it in a fn whose return type includes error.",
                         expr.pos);
    std::vector<Type> params;
    params.reserve(closure.params.size());
    TypeEnv scope = vars;
    for (const ClosureParam& param : closure.params) {
        if (!param.ty)
            return error_new(fmt::format("Closure parameter {} needs a type annotation ({}: type) \u2014 there's no "
                                         "argument type here to infer it from.",
                                         quote_text(param.name), param.name),
                             param.pos);
        const Type type = TRY(resolve_declared_type(
            *param.ty, fmt::format("closure parameter {}", quote_text(param.name)), param.pos, table));
        params.push_back(type);
    }
    for (size_t index = 0; index < params.size(); ++index) scope = scope.with(closure.params[index].name, params[index]);
    const Type body = TRY(check_types(*closure.body, scope, table, row));
    return make_function_type(std::move(params), body);
}

Result<Value> eval_closure(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& closure = *expr.as<Expr::Closure>();
    const FunctionTable& table = env.functions();
    std::vector<Type> param_types;
    std::vector<std::string> param_names;
    param_types.reserve(closure.params.size());
    param_names.reserve(closure.params.size());
    for (const ClosureParam& param : closure.params) {
        if (!param.ty) YOLT_FAULT("check_types rejects an unannotated standalone closure param");
        param_types.push_back(TRY(resolve_declared_type(*param.ty, "closure parameter", param.pos, table)));
        param_names.push_back(param.name);
    }
    // The body is checked again, this time with types taken from the actual variables, so the
    // function value's type matches what it captures.
    TypeEnv vars = TypeEnv::of_variables(env.variables());
    for (size_t index = 0; index < param_types.size(); ++index) vars = vars.with(param_names[index], param_types[index]);
    std::optional<RowTypes> row_types;
    if (row) {
        row_types.emplace();
        // Each row entry's type is taken from its current value, which lets the check of the body
        // resolve the same names that the captured row will supply.
        for (const auto& [name, value] : row->entries()) (*row_types)[name] = static_type_of(value);
    }
    const Type body_type = TRY(check_types(*closure.body, vars, table, row_types ? &*row_types : nullptr));
    const Type function_type = make_function_type(param_types, body_type);

    auto state = std::make_shared<CapturedState>();
    state->variables = capture_variables(*closure.body, param_names, env.variables());
    state->params = param_names;
    // The closure keeps its own table and row copy, so it can still be called after the
    // environment and row passed in here are gone.
    state->table = table;
    if (row) state->row = *row;
    state->body = closure.body;

    // Read before the next statement moves param_types away. The same number serves as minimum and
    // maximum, so the closure accepts exactly that many arguments.
    const auto arity = static_cast<uint32_t>(param_types.size());
    Builtin definition = builtin_new("<closure>", arity, arity, closure_check(std::move(param_types), body_type),
                                     closure_call(std::move(state)));
    definition.declared_type = function_type;
    return Value::function(function_type, std::make_shared<const Builtin>(std::move(definition)));
}

}  // namespace yolt
