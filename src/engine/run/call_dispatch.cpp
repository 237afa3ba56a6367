/*
 * Decides what a call's name stands for, then runs it. resolve_call picks a route from the name,
 * the function table and the kind of variable bound to that name; eval_call_with follows the
 * route, letting rewrite_call swap an entry's call for another expression before invoke_entry runs
 * it. eval_call comes first: it looks for a variable, and for an unbound name reuses the entry
 * cached on the expression node while the function table's generation is unchanged. Method calls
 * become a qualified module call or look up an entry by the receiver's type.
 */
#include "engine/run/call_dispatch.hpp"

#include <fmt/format.h>

#include <array>
#include <new>

#include "engine/run/cast_call.hpp"
#include "engine/run/checked_result.hpp"
#include "engine/run/definition_slots.hpp"
#include "engine/modules/user_functions.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/run/load_rewrites.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_construction.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// Accepts null, so the result of a table lookup can be passed straight in. The pointer it returns
// points into the entry and is valid no longer than the entry is.
const DeclaredItem::Module* module_item(const Builtin* entry) {
    if (!entry || !entry->item) return nullptr;
    return std::get_if<DeclaredItem::Module>(&entry->item->node);
}

// A single array or column argument loses its blanks; an optional element type becomes its
// first member.
Value drop_blank_elements(Value value) {
    if (!value.is(ValueKind::Array) && !value.is(ValueKind::Column)) return value;
    const bool is_array = value.is(ValueKind::Array);
    const Elements& list = is_array ? value.as_array().elements : value.as_column().elements;
    Type element = is_array ? value.as_array().element_type : value.as_column().element_type;
    // Only an element type that accepts blank can hold one.
    if (!is_union_type(element) && !element.is(TypeKind::Blank)) return value;
    const bool has_blank = list.has_blanks();
    std::optional<std::vector<Type>> members = union_members(element);
    // With no blanks and no union type there is nothing to drop or narrow. A union without blanks
    // still goes on, because its element type has to change even though all elements stay.
    if (!has_blank && !members) return value;
    if (members && !members->empty()) element = members->front();
    std::vector<size_t> kept;
    kept.reserve(list.size());
    // Gathers by index, in the original order: [7, blank, 9] keeps indexes 0 and 2 and gives [7,
    // 9].
    for (size_t index = 0; index < list.size(); ++index)
        if (!list.is_blank(index)) kept.push_back(index);
    if (is_array) return Value::array(list.gather(kept), element);
    return Value::column(value.as_column().name, list.gather(kept), element);
}

// What the name written as the entry's per-element argument denotes: only the variables are
// consulted, never the row scope.
ElementName element_name_of(const Expr& call, const Builtin& entry, const Environment& env) {
    const std::string* name = element_function_name(call, entry.element_arg);
    if (!name) return ElementName::NotVariable;
    const Value* variable = env.find_variable(*name);
    if (!variable) return ElementName::NotVariable;
    // The kind matters to rewrite_call, which hands it to the rewrite for element function names.
    return variable->is(ValueKind::Function) ? ElementName::FunctionVariable : ElementName::OtherVariable;
}

// Calls with this many arguments or fewer evaluate them into a buffer on the stack.
constexpr size_t kInlineArguments = 4;

// Expects evaluated values that the call may consume: the blank dropping moves out of values[0]
// and writes the result back to the same slot. The raw function pointer is preferred over the
// std::function when the entry has one.
[[gnu::always_inline]] inline Result<Value> call_eager(const Builtin& entry, std::span<Value> values) {
    if (values.size() == 1 && entry.drops_blank_elements && entry.is_plain_builtin())
        values[0] = drop_blank_elements(std::move(values[0]));
    if (entry.eager_pointer) return entry.eager_pointer(values);
    return entry.eager(values);
}

// A short call's argument values, on the stack and constructed only as they are evaluated.
class InlineArguments {
public:
    InlineArguments() = default;
    InlineArguments(const InlineArguments&) = delete;
    InlineArguments& operator=(const InlineArguments&) = delete;
    ~InlineArguments() {
        // Destroys just the values pushed so far. If the third argument of a call fails to
        // evaluate, the early return destroys the two that were built and leaves the raw bytes
        // after them alone.
        for (size_t index = 0; index < m_count; ++index) data()[index].~Value();
    }
    // The capacity is not checked here. invoke_entry keeps the rule by using this buffer for calls
    // of at most kInlineArguments arguments.
    void push(const Value& value) { new (data() + m_count++) Value(value); }
    void push(Value&& value) { new (data() + m_count++) Value(std::move(value)); }
    std::span<Value> values() { return std::span<Value>(data(), m_count); }

private:
    Value* data() { return std::launder(reinterpret_cast<Value*>(m_bytes)); }
    alignas(Value) unsigned char m_bytes[sizeof(Value) * kInlineArguments];
    size_t m_count = 0;
};

// The finished entry of a user function, reached through its signature entry's slot once that
// is filled; null for every other entry.
const UserFnDefinition* user_definition_of(const Builtin& entry) {
    if (entry.user_definition) return entry.user_definition.get();
    // A signature entry has no definition of its own, so the slot is read at call time; until it
    // is filled, the result is null and the caller takes the ordinary eager path.
    if (entry.forward_slot && entry.forward_slot->entry) return entry.forward_slot->entry->user_definition.get();
    return nullptr;
}

Result<Value> invoke_entry(const Builtin& entry, const Expr::Call& call, const Environment& env, const RowScope* row) {
    // A lazy entry gets the unevaluated argument expressions and decides itself what to evaluate,
    // so this test has to come before any argument is touched.
    if (entry.lazy) return entry.lazy(call.args, env, row);
    YOLT_CHECK(static_cast<bool>(entry.eager));
    // Four arguments go to the stack buffer; a fifth sends the call to evaluate_arguments and its
    // ValueList.
    if (call.args.size() <= kInlineArguments) {
        InlineArguments arguments;
        for (const ExprPtr& arg : call.args) {
            // A value that already exists somewhere is copied into the buffer, not lent out,
            // because the callee gets a mutable span and may move from it, as a closure call does
            // with its arguments.
            if (const Value* value = value_in_place(*arg, env, row))
                arguments.push(*value);
            else
                arguments.push(TRY(eval_at(*arg, env, row)));
        }
        // A user function is called straight, without the std::function hops.
        if (const UserFnDefinition* definition = user_definition_of(entry))
            return user_fn_call(*definition, arguments.values());
        return call_eager(entry, arguments.values());
    }
    ValueList values = TRY(evaluate_arguments(call.args, env, row));
    return call_eager(entry, values);
}

// An entry without per-element arguments, closure specs, schema rewrites or a rewrite of its own
// is never rewritten, so its resolution holds for the node as long as the table keeps its
// generation.
bool resolution_is_cacheable(const Builtin& entry) {
    // A cached entry goes straight to invoke_entry, past rewrite_call and CheckedResultScope. An
    // entry that needs either one must therefore fail this test, and a new kind of rewrite needs
    // its own condition here.
    return !entry.element_arg && entry.closure_params.empty() && !entry.rewrite && !entry.has_schema_rewrites() &&
           !entry.types_result_from_file;
}

}  // namespace

CallResolution resolve_call(const Expr::Call& call, const FunctionTable& table, CallVariable variable) {
    CallResolution resolution;
    // Tested before the table lookup and without regard to `variable`, so neither an entry nor a
    // variable named type_of or members can take over the module form.
    if (std::optional<Value> answer = module_introspection(call, table)) {
        resolution.route = CallRoute::Introspection;
        resolution.introspected = std::move(answer);
        return resolution;
    }
    const Builtin* entry = table.find(call.name);
    // A table entry named cast wins over the built-in form, since this branch needs the lookup to
    // have failed.
    if (!entry && call.name == "cast") {
        resolution.route = CallRoute::CastForm;
        return resolution;
    }
    if (!entry) {
        // Without an entry, "stats::mean" takes the Qualified route and "mean" the Variable route.
        // The second is also chosen when no variable exists, and the evaluator then reports an
        // unknown function.
        resolution.route =
            call.name.find("::") != std::string::npos ? CallRoute::Qualified : CallRoute::Variable;
        return resolution;
    }
    // A function variable hides only a plain builtin; any other variable never hides an entry.
    if (variable == CallVariable::Function && entry->is_plain_builtin()) {
        resolution.route = CallRoute::Variable;
        return resolution;
    }
    resolution.route = CallRoute::Entry;
    resolution.entry = entry;
    return resolution;
}

// Answers from the syntax and the table alone: the single argument must be a bare identifier whose
// table entry is a module. The argument is not evaluated, and anything else returns none so that
// normal resolution goes on.
std::optional<Value> module_introspection(const Expr::Call& call, const FunctionTable& table) {
    if (call.args.size() != 1 || (call.name != "type_of" && call.name != "members")) return std::nullopt;
    const auto* identifier = call.args[0]->as<Expr::Identifier>();
    if (!identifier) return std::nullopt;
    const DeclaredItem::Module* module = module_item(table.find(identifier->name));
    if (!module) return std::nullopt;
    if (call.name == "type_of")
        return Value::type(module_type_named(module->module_name));
    ValueList names;
    names.reserve(module->members.size());
    for (const std::string& member : module->members) names.push_back(Value::text(member));
    // The element type is given outright, so a module with no members still yields an array of
    // text.
    return Value::array(std::move(names), Type::text());
}

// The first step that produces a replacement ends the chain, and an error from a step ends it too.
// A null result at the end tells the caller to run the entry with the call as written.
Result<ExprPtr> rewrite_call(const Expr& call, const Builtin& entry, const FunctionTable& table,
                             ElementName element_name) {
    // The argument rewrites run in their fixed order: load paths and schema types, element
    // closures and closure specs, the entry's own rewrite (expect_error categories), element
    // function names.
    if (ExprPtr load = TRY(rewrite_load_arguments(call, entry, table))) return load;
    if (ExprPtr schema = TRY(schema_from_type_arg(call, entry, table))) return schema;
    if (ExprPtr closures = TRY(rewrite_element_closures(call, entry))) return closures;
    if (entry.rewrite) {
        if (ExprPtr rewritten = TRY(entry.rewrite(call, table))) return rewritten;
    }
    return element_function_call(call, entry, element_name, table);
}

Status check_call_arity(const Builtin& entry, size_t count, size_t position) {
    const bool too_few = count < entry.min_args;
    // An entry without max_args has no upper limit. With a minimum of 1 and a maximum of 2, counts
    // 0 and 3 give the error, while 1 and 2 pass.
    const bool too_many = entry.max_args && count > *entry.max_args;
    if (!too_few && !too_many) return {};
    return error_new(fmt::format("{}() requires {}.", entry.name, arity_phrase(entry)), position);
}

ExpressionError module_member_error(std::string_view alias, std::string_view member, const FunctionTable& table,
                                    size_t position) {
    const DeclaredItem::Module* module = module_item(table.find(alias));
    std::string module_name = module ? module->module_name : std::string(alias);
    std::string available = module ? join_texts(module->members, ", ") : std::string();
    return error_new(fmt::format("Module {} (imported as {}) has no member {}. Available: {}.", quote_text(module_name),
                                 alias, quote_text(member), available),
                     position);
}

// The name must contain "::", which both callers in the evaluator ensure. It is cut at the first
// one, so "a::b::c" gives the prefix "a" and the rest "b::c".
ExpressionError resolve_qualified_call(std::string_view name, const FunctionTable& table, size_t position) {
    const size_t split = name.find("::");
    std::string_view prefix = name.substr(0, split);
    std::string_view rest = name.substr(split + 2);
    // A prefix that is an imported module means just the member is wrong, so the error lists the
    // available members and does not suggest an import.
    if (module_item(table.find(prefix))) return module_member_error(prefix, rest, table, position);
    return error_with(ErrorCategory::Name,
                      fmt::format("Unknown function: {}(). {} isn't an imported module —              import it "
                                  "with 'import \"{}\" as {}'.",
                                  name, quote_text(prefix), prefix, prefix),
                      position);
}

ExpressionError unknown_function_error(std::string_view name, size_t position) {
    return error_with(ErrorCategory::Name, fmt::format("Unknown function: {}().", name), position);
}

ExprPtr make_call_expr(std::string name, std::vector<ExprPtr> args, size_t position) {
    return make_expr(Expr::Call{std::move(name), std::move(args)}, position);
}

namespace {

Result<Value> eval_call_with(const Expr& expr, const Environment& env, const RowScope* row, const Value* variable);

// A call whose name no variable binds runs the node's cached entry while the table keeps its
// generation; anything else is resolved again.
[[gnu::always_inline]] inline Result<Value> eval_unbound_call(const Expr& expr, const Environment& env, const RowScope* row) {
    // The cache holds a raw pointer to the entry, so the generation must match before it is used.
    // After a table change the call is resolved afresh, and that may fill the cache again.
    if (expr.cache.call_entry && expr.cache.call_table == env.functions().generation())
        return invoke_entry(*static_cast<const Builtin*>(expr.cache.call_entry), std::get<Expr::Call>(expr.node), env, row);
    return eval_call_with(expr, env, row, nullptr);
}

// A call inside a table row whose name is no variable: a cell of that name is copied out.
[[gnu::noinline]] Result<Value> eval_call_in_table_row(const Expr& expr, const Environment& env, const RowScope& row) {
    // `cell` owns the copied value and has to outlive the call below, which is given a plain
    // pointer to it.
    const std::optional<Value> cell = row.find(std::get<Expr::Call>(expr.node).name);
    if (!cell) return eval_unbound_call(expr, env, &row);
    return eval_call_with(expr, env, &row, &*cell);
}

}  // namespace

// Looks for the name among the environment's variables, then in the row's overlay, then in the
// cells of a table row; the first hit wins. If none has it, the function table decides. EntryOnly
// skips all three lookups.
Result<Value> eval_call(const Expr& expr, const Environment& env, const RowScope* row, CallLookup lookup) {
    if (lookup == CallLookup::EntryOnly) return eval_unbound_call(expr, env, row);
    const auto& call = std::get<Expr::Call>(expr.node);
    const Value* variable = env.find_variable(cached_name(call.name, expr.cache.name_key));
    // A row scope's overlay is read in place.
    if (!variable && row) {
        variable = row->find_in_overlay(call.name);
        if (!variable && row->index()) return eval_call_in_table_row(expr, env, *row);
    }
    if (!variable) return eval_unbound_call(expr, env, row);
    return eval_call_with(expr, env, row, variable);
}

namespace {

Result<Value> eval_call_with(const Expr& expr, const Environment& env, const RowScope* row, const Value* variable) {
    const auto& call = std::get<Expr::Call>(expr.node);
    const FunctionTable& table = env.functions();
    // Reduces the variable to the three kinds that resolve_call knows. The value itself is needed
    // again only on the Variable route, where it is called.
    const CallVariable kind = !variable                            ? CallVariable::None
                              : variable->is(ValueKind::Function) ? CallVariable::Function
                                                                   : CallVariable::Other;
    CallResolution resolution = resolve_call(call, table, kind);
    switch (resolution.route) {
        case CallRoute::Introspection:
            return std::move(*resolution.introspected);
        case CallRoute::CastForm:
            return eval_cast_form(expr, env, row);
        case CallRoute::Entry: {
            // The cache is read just for names without a variable, so it is filled under the same
            // condition; a table of generation 0 is not cached at all. A cacheable entry has
            // nothing to rewrite, which is why this path skips rewrite_call.
            if (kind == CallVariable::None && table.generation() != 0 && resolution_is_cacheable(*resolution.entry)) {
                expr.cache.call_entry = resolution.entry;
                expr.cache.call_table = table.generation();
                return invoke_entry(*resolution.entry, call, env, row);
            }
            ExprPtr replacement =
                TRY(rewrite_call(expr, *resolution.entry, table, element_name_of(expr, *resolution.entry, env)));
            if (resolution.entry->types_result_from_file) {
                if (replacement) {
                    // The replacement is a different node, so the type recorded by the check is
                    // copied to it before it is evaluated; otherwise its evaluation would find no
                    // record from this call.
                    copy_checked_result(expr, *replacement);
                    return eval_at(*replacement, env, row);
                }
                // Must stay alive until invoke_entry has returned, since the entry reads the
                // recorded type through checked_result_type while it runs.
                CheckedResultScope checked(expr);
                return invoke_entry(*resolution.entry, call, env, row);
            }
            if (replacement) return eval_at(*replacement, env, row);
            return invoke_entry(*resolution.entry, call, env, row);
        }
        case CallRoute::Qualified:
            return resolve_qualified_call(call.name, table, expr.pos);
        case CallRoute::Variable:
            break;
    }
    // Reached on the Variable route only. A variable holding something other than a function gives
    // the same error as a missing name.
    if (!variable || !variable->is(ValueKind::Function)) return unknown_function_error(call.name, expr.pos);
    const FunctionPayload& function = variable->as_function();
    if (std::optional<std::string_view> target = fnref_target(function.function_type)) {
        BuiltinPtr named = table.find_shared(*target);
        // Compares identity, not just the name: the table may now hold another entry under that
        // name, and then the definition kept in the value runs instead.
        if (named && named.get() == function.definition.get()) {
            ExprPtr replacement = make_call_expr(std::string(*target), call.args, expr.pos);
            // Dispatching by name gives the reference the same rewrites and lazy handling as a
            // direct call. For a variable `sum` that refers to the builtin `sum`, an ordinary
            // lookup would find the variable again and recurse without end; EntryOnly goes to the
            // table.
            Result<Value> result = eval_call(*replacement, env, row, CallLookup::EntryOnly);
            if (!result.ok() && !result.error().position) result.error().position = expr.pos;
            return result;
        }
    }
    const Builtin& definition = *function.definition;
    // Lazy entries need argument expressions, while this path passes evaluated values. References
    // to lazy entries have to leave through the branch above.
    if (definition.lazy) YOLT_FAULT("a function value is never backed by a lazy implementation");
    YOLT_CHECK(static_cast<bool>(definition.eager));
    ValueList values = TRY(evaluate_arguments(call.args, env, row));
    return definition.eager(values);
}

}  // namespace

Result<Value> eval_method_call(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& method = std::get<Expr::MethodCall>(expr.node);
    const FunctionTable& table = env.functions();
    // A module alias is tested before variables, so `m.f(x)` calls the entry "m::f" even when a
    // variable `m` exists. The alias is not passed as an argument.
    if (const auto* alias = method.receiver->as<Expr::Identifier>(); alias && module_item(table.find(alias->name))) {
        std::string key = alias->name + "::" + method.name;
        if (!table.contains(key)) return module_member_error(alias->name, method.name, table, expr.pos);
        ExprPtr replacement = make_call_expr(std::move(key), method.args, expr.pos);
        Result<Value> result = eval(*replacement, env, row);
        if (!result.ok() && !result.error().position) result.error().position = expr.pos;
        return result;
    }
    // A bare name that is neither a variable nor an entry is reported as a module that isn't
    // imported, before the receiver is evaluated.
    if (const auto* prefix = method.receiver->as<Expr::Identifier>();
        prefix && !env.find_variable(prefix->name) && !table.contains(prefix->name))
        return resolve_qualified_call(prefix->name + "::" + method.name, table, expr.pos);
    Value receiver = TRY(eval_at(*method.receiver, env, row));
    // Methods live in the same table as functions, under the receiver's type name, "::" and the
    // method name. The key is built before the receiver is moved into the argument list.
    const std::string key = static_type_of(receiver).name() + "::" + method.name;
    const Builtin* entry = table.find(key);
    if (!entry) return error_new(fmt::format("No method {} on this value.", quote_text(method.name)), expr.pos);
    if (entry->lazy) YOLT_FAULT("a method is never backed by a lazy implementation");
    ValueList values;
    values.reserve(method.args.size() + 1);
    // The receiver becomes the first argument and the written ones follow in order, so `x.m(a, b)`
    // passes three values.
    values.push_back(std::move(receiver));
    for (const ExprPtr& arg : method.args) values.push_back(TRY(eval_at(*arg, env, row)));
    return entry->eager(values);
}

}  // namespace yolt
