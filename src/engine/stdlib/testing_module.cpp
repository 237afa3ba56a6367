/*
 * Implements the assertions that tests call: equality, blankness and an expected error. The first
 * two receive evaluated values and compare them, while the error assertion receives unevaluated
 * expressions, so that it can run the second one itself and inspect how it ends. Before that, a
 * static rewrite turns the bare name in its first argument into a text literal, which the
 * evaluator then reads back as ordinary text. A passing assertion yields true, and a failed one
 * goes through a shared helper that builds an error of the Value category.
 */
#include "engine/stdlib/testing_module.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/operators/operators.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/error_value.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

// A text in double quotes with escapes; every other value by its display text.
std::string value_text(const Value& value) {
    // Quoting keeps the text "1" distinguishable from the number 1 in a failure message.
    if (value.is(ValueKind::Text)) return quote_text(value.as_text());
    return format_value(value);
}

ExpressionError assertion_failure(std::string message) { return error_with(ErrorCategory::Value, std::move(message)); }

// Collections, structs and container numbers compare by structural value equality (the `=`
// operator has no answer for them); everything else as `=` compares it.
bool compares_structurally(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::ContainerNumber:
        case ValueKind::Struct:
            return true;
        default:
            return false;
    }
}

// Picks the comparison by kind, then falls back where `=` gives no verdict. The result is always a
// plain yes or no, so the caller can report both values in one message.
bool assertion_equal(const Value& expected, const Value& actual) {
    // One structural side is enough, so an array compared with a number also avoids `=`.
    if (compares_structurally(expected) || compares_structurally(actual)) return value_eq(expected, actual);
    Result<std::optional<bool>> equal = values_equal(expected, actual);
    // A comparison that itself fails counts as unequal, so the test sees the mismatch message and
    // not the comparison's own error.
    if (!equal.ok()) return false;
    // An empty optional means `=` succeeded without a true or false answer; structural equality
    // then decides.
    if (!equal->has_value()) return value_eq(expected, actual);
    // The first star opens the Result and the second the optional, so both checks above must come
    // before it.
    return **equal;
}

Result<Value> expect_equal_eval(std::span<Value> args) {
    if (assertion_equal(args[0], args[1])) return Value::boolean(true);
    // The expected value is the first argument: expect_equal(2, 1 + 2) reports "expected 2, got
    // 3."
    return assertion_failure(fmt::format("expected {}, got {}.", value_text(args[0]), value_text(args[1])));
}

Result<Value> expect_blank_eval(std::span<Value> args) {
    if (args[0].is_blank()) return Value::boolean(true);
    return assertion_failure(fmt::format("expected blank, got {}.", value_text(args[0])));
}

bool is_category_name(std::string_view name) {
    // Relies on the category values running from 0 to kErrorCategoryCount - 1 without gaps, as
    // does category_list.
    for (int index = 0; index < kErrorCategoryCount; ++index)
        if (category_name(static_cast<ErrorCategory>(index)) == name) return true;
    return false;
}

std::string category_list() {
    std::string names;
    for (int index = 0; index < kErrorCategoryCount; ++index) {
        if (!names.empty()) names += ", ";
        names += category_name(static_cast<ErrorCategory>(index));
    }
    return names;
}

// Accepts a table entry only if it declares an enum marked as an error set. A name that isn't in
// the table arrives as null and is refused, as is an ordinary enum.
bool names_error_set(const Builtin* entry) {
    if (!entry || !entry->item) return false;
    const auto* declared = std::get_if<DeclaredItem::Enum>(&entry->item->node);
    return declared && declared->error_set;
}

// Whether a produced value is what `expected` names: any error value for `error`, and a member
// of the named error set (also reached through a module alias, as `alias::Set`).
bool produced_expected(const Value& value, std::string_view expected) {
    if (value.is(ValueKind::Enum) && value.as_enum().error_set) {
        // For the expected name NetError, the set net::NetError matches: the lengths are 13 and 8,
        // and the two characters at 13 - 8 - 2 = 3 are "::". OldNetError also ends in the name but
        // has "ld" there, so it doesn't. The length test keeps that subtraction from wrapping
        // below zero.
        const std::string& set = value.as_enum().type_name;
        return expected == "error" || set == expected ||
               (set.size() > expected.size() + 2 && set.ends_with(expected) &&
                std::string_view(set).substr(set.size() - expected.size() - 2, 2) == "::");
    }
    return expected == "error" && is_error_value(value);
}

Result<Value> expect_error_eval(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    // A failure while evaluating the name is passed on as it is; it doesn't count as the expected
    // error.
    const Value named = TRY(eval_at(*args[0], env, row));
    if (!named.is(ValueKind::Text)) return assertion_failure("expect_error's first argument must name a category.");
    const std::string& expected = named.as_text();
    // Held without TRY, since a failure here may be exactly what the test asks for.
    Result<Value> outcome = eval_at(*args[1], env, row);
    if (!outcome.ok()) {
        const ExpressionError& raised = outcome.error();
        // An error marked as propagated is handed on untouched, before any comparison with the
        // expected name.
        if (raised.propagated) return outcome.take_failure();
        // A raised error is matched by its category name alone; `error` and the names of error
        // sets are tested against produced values further down.
        if (category_name(raised.category) == expected) return Value::boolean(true);
        return assertion_failure(
            fmt::format("expected {}, got {}: {}", expected, category_name(raised.category), raised.message));
    }
    // An expression that succeeds can still pass, by producing an error value instead of raising
    // one.
    if (produced_expected(*outcome, expected)) return Value::boolean(true);
    return assertion_failure(fmt::format("expected {}, but it produced {}.", expected, value_text(*outcome)));
}

// Builds the static check for one assertion; the result type is boolean. The name is moved into
// the closure because the returned function outlives this call.
CheckFn testing_args_check(std::string member) {
    return [member = std::move(member)](std::span<const Type> arg_types, const Expr& call) -> Result<Type> {
        // Just one case is refused: expect_equal on two different types that `=` has no operator
        // for. Identical types pass without an operator, since assertion_equal can compare them
        // structurally. The size test comes before the indexing.
        if (member != "expect_equal" || arg_types.size() != 2 || arg_types[0] == arg_types[1] ||
            resolve_binary_operator("=", arg_types[0], arg_types[1]))
            return Type::boolean();
        return error_with(ErrorCategory::Type,
                          fmt::format("testing::expect_equal can't compare {} with {}.", fmt_type(arg_types[0]),
                                      fmt_type(arg_types[1])),
                          call.pos);
    };
}

}  // namespace

Result<ExprPtr> expect_error_check(const Expr& call, const FunctionTable& table) {
    const auto& node = std::get<Expr::Call>(call.node);
    // Stays null both for a call without arguments and for a first argument that isn't a bare
    // name, so one message covers both.
    const Expr::Identifier* identifier = node.args.empty() ? nullptr : node.args[0]->as<Expr::Identifier>();
    if (!identifier)
        return error_with(ErrorCategory::Type,
                          "expect_error's first argument names what to expect, e.g. CastError, error, or an error set.",
                          call.pos);
    const std::string& name = identifier->name;
    // The table is searched last, only for a name that is neither `error` nor a category.
    if (name != "error" && !is_category_name(name) && !names_error_set(table.find(name)))
        return error_with(ErrorCategory::Type,
                          fmt::format("{} isn't a diagnostic category, 'error', or an error set. Categories: {}.",
                                      quote_text(name), category_list()),
                          node.args[0]->pos);
    // The call is const, so its argument list is copied; the expressions themselves stay shared
    // with the original call.
    std::vector<ExprPtr> args = node.args;
    // expect_error(CastError, f(x)) becomes expect_error("CastError", f(x)). The literal keeps the
    // position of the name it replaces, so later messages still point there.
    args[0] = make_expr(Expr::Literal{Value::text(name)}, node.args[0]->pos);
    return make_expr(Expr::Call{node.name, std::move(args)}, call.pos);
}

NamespaceEntries testing_functions() {
    NamespaceEntries entries;
    entries.push_back({"expect_equal", builtin_new("expect_equal", 2, 2, testing_args_check("expect_equal"),
                                                   expect_equal_eval)});
    entries.push_back({"expect_blank", builtin_new("expect_blank", 1, 1, testing_args_check("expect_blank"),
                                                   expect_blank_eval)});
    // Registered as lazy: with eager arguments, a failing second argument would end the call
    // before expect_error_eval could look at it.
    Builtin expect_error = builtin_lazy("expect_error", 2, 2, testing_args_check("expect_error"), expect_error_eval);
    expect_error.expects_error = true;
    // A literal first argument is left alone; its name is only tested when the call runs.
    expect_error.rewrite = [](const Expr& call, const FunctionTable& table) -> Result<ExprPtr> {
        const auto& node = std::get<Expr::Call>(call.node);
        // The null pointer stands for "no rewrite". A call that was already rewritten starts with
        // a literal and so ends up here too, which makes a second pass harmless.
        if (!node.args.empty() && node.args[0]->is<Expr::Literal>()) return ExprPtr();
        return expect_error_check(call, table);
    };
    entries.push_back({"expect_error", std::move(expect_error)});
    return entries;
}

}  // namespace yolt
