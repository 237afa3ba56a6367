#pragma once
// Calling registered builtins directly: the check with argument types (and literal argument
// expressions where a check reads them), the eager evaluation with values, and whole
// expressions through a session for the lazy builtins.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "engine/run/builtin.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/constructors.hpp"

namespace yolt::testing {

inline const Builtin& entry(const std::string& name) {
    const auto& entries = builtin_registry().entries();
    auto found = entries.find(name);
    if (found == entries.end()) ADD_FAILURE() << "no builtin " << name;
    return *found->second;
}

inline ExprPtr literal(Value value) { return make_expr(Expr::Literal{std::move(value)}, 0); }
inline ExprPtr variable(std::string name) { return make_expr(Expr::Identifier{std::move(name)}, 0); }
inline ExprPtr call_node(std::string name, std::vector<ExprPtr> args, uint64_t pos = 7) {
    return make_expr(Expr::Call{std::move(name), std::move(args)}, pos);
}

inline Type array_type(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }
inline Type column_type(std::string name, Type element) { return Type::with_fields("column", {TypeField{name, element}}); }

inline Value int_array(std::vector<int64_t> ints) {
    ValueList values;
    for (int64_t v : ints) values.push_back(Value::integer(v));
    return Value::array(std::move(values), Type::int_());
}
inline Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }
inline Value text(const char* t) { return Value::text(t); }

// The check of `name` with the types; arguments not given as expressions are variables.
inline Result<Type> check(const std::string& name, std::vector<Type> types, std::vector<ExprPtr> args = {}) {
    while (args.size() < types.size()) args.push_back(variable("v"));
    ExprPtr call = call_node(name, std::move(args));
    return entry(name).check(types, *call);
}

// "text" for a type, "! message" for a failure.
inline std::string shown(const Result<Type>& result) {
    if (!result.ok()) return "! " + result.error().message;
    return fmt_type(*result);
}

// "value  (type)" for a value, "! message" for a failure (with "[Category] " when it has one).
inline std::string shown(const Result<Value>& result) {
    if (!result.ok()) {
        const ExpressionError& error = result.error();
        std::string prefix = error.category ? "[" + std::string(category_name(error.category)) + "] " : "";
        return "! " + prefix + error.message;
    }
    return format_value(*result) + "  (" + fmt_type(static_type_of(*result)) + ")";
}

inline Result<Value> run(const std::string& name, ValueList values) { return entry(name).eager(values); }

// A whole source through a fresh session: "value  (type)" or "! Category: message".
inline std::string eval_source(const std::string& source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return "! " + result.error().one_line();
    return format_value(result->value) + "  (" + fmt_type(result->value_type) + ")";
}

// A source with its expected `eval_source` text.
struct SourceCase {
    const char* source;
    const char* expected;
};

inline void run_cases(std::span<const SourceCase> cases) {
    for (const SourceCase& c : cases) EXPECT_EQ(eval_source(c.source), c.expected) << c.source;
}

}  // namespace yolt::testing
