/*
 * Registers the builtins that produce error values as ordinary results. A text that does not
 * convert becomes an error value the calling expression can go on with, while a wrong argument
 * kind or a missing cast is a failure of the evaluation itself. The parse builtins share one check
 * factory and one evaluator factory, told apart by a ParseTarget.
 */
#include "engine/functions/errors.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/values/casts.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/error_value.hpp"

namespace yolt {
namespace {

Result<Type> check_error(std::span<const Type> types, const Expr& call) {
    if (!types[0].is(TypeKind::Text)) return check_failure(call, "error() takes a text message.");
    return Type::error();
}

Result<Value> eval_error(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text)) return error_new("error() takes a text message.");
    return make_error_value(args[0].as_text());
}

// A parse builtin's name and the type it converts text to.
struct ParseTarget {
    std::string name;
    std::string target;
    Type result;
};
using SharedTarget = std::shared_ptr<const ParseTarget>;

// The check and the evaluator hold the same constant ParseTarget, which lives as long as either of
// them.
CheckFn parse_check(SharedTarget held) {
    return [held](std::span<const Type> types, const Expr& call) -> Result<Type> {
        if (!types[0].is(TypeKind::Text)) return check_failure(call, fmt::format("{}() takes text.", held->name));
        return held->result;
    };
}

EagerFn parse_eval(SharedTarget held) {
    return [held](std::span<Value> args) -> Result<Value> {
        if (!args[0].is(ValueKind::Text)) return error_new(fmt::format("{}() takes text.", held->name));
        const CastEntry* entry = cast_table().find("text", held->target);
        // Without a cast from text to the target this is a failure, not an error value.
        if (!entry) return error_new(fmt::format("{}() is unavailable.", held->name));
        const std::string& text = args[0].as_text();
        // Surrounding white space is ignored for the conversion, but the error message below
        // quotes the text as it was given.
        Result<Value> converted = entry->convert(Value::text(std::string(trim_white_space(text))));
        if (converted.ok()) return std::move(converted).value();
        return make_error_value(fmt::format("{} is not a valid {}", quote_text(text), held->target));
    };
}

}  // namespace

void register_error_value_functions(BuiltinRegistry& registry) {
    std::vector<Builtin> rows = {builtin_new("error", 1, 1, check_error, eval_error)};
    const std::pair<const char*, const char*> parsers[] = {
        {"parse_int", "int"}, {"parse_decimal", "decimal"}, {"parse_date", "date"}};
    for (const auto& [name, target] : parsers) {
        // The target word serves as type name and cast table key alike. The result type is a union
        // with error, so callers see statically that parsing may not succeed.
        auto held = std::make_shared<const ParseTarget>(
            ParseTarget{name, target, make_union({Type::named(target), Type::error()})});
        rows.push_back(builtin_new(name, 1, 1, parse_check(held), parse_eval(held)));
    }
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
