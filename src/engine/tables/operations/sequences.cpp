// count_distinct, first and last: the aggregates over an array or column that summarize
// accepts besides sum, avg, min, max and count.
#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/tables/keys/value_keys.hpp"

namespace yolt {
namespace {

bool is_array_or_column(Type type) { return type.kind() == TypeKind::Array || type.kind() == TypeKind::Column; }

}  // namespace

Builtin count_distinct_entry() {
    // Both lambdas use this message and capture it by value, as they are called after this
    // function has returned.
    constexpr std::string_view kMessage = "count_distinct() takes an array or column.";
    return builtin_new(
        "count_distinct", 1, 1,
        [kMessage](std::span<const Type> types, const Expr& call) -> Result<Type> {
            if (!is_array_or_column(types[0])) return error_new(std::string(kMessage), call.pos);
            return Type::int_();
        },
        [kMessage](std::span<Value> args) -> Result<Value> {
            const Elements* values = sequence_elements(args[0]);
            if (!values) return error_new(std::string(kMessage));
            return Value::integer(static_cast<int64_t>(count_distinct_keys(*values)));
        });
}

Builtin first_last_entry(std::string name) {
    // Only the exact name "first" selects the front; any other name makes a builtin that takes the
    // last element.
    const bool first = name == "first";
    // `name` is moved into the builtin below, so the evaluating lambda needs its own copy for its
    // messages.
    std::string held = name;
    return builtin_new(
        std::move(name), 1, 1,
        [](std::span<const Type> types, const Expr& call) -> Result<Type> {
            const std::optional<Type> element = sequence_element_type(types[0]);
            if (!element) return error_new(fmt::format("{}() takes an array or column.", call_name(call)), call.pos);
            // Blanks aren't skipped, so the element type is returned whole, including any blank
            // part.
            return *element;
        },
        [first, held](std::span<Value> args) -> Result<Value> {
            const Elements* values = sequence_elements(args[0]);
            if (!values) return error_new(fmt::format("{}() takes an array or column.", held));
            // Emptiness shows only at evaluation. Without this test `size() - 1` would wrap around
            // for last; with 4 elements it reads position 3.
            if (values->empty()) return error_with(ErrorCategory::Index, fmt::format("{}() of an empty sequence.", held));
            return values->at(first ? 0 : values->size() - 1);
        });
}

}  // namespace yolt
