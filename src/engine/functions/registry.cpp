/*
 * Registers the builtins that take no argument (the clock readings, the constants and blank), the
 * blank and emptiness tests, type_of, and two enum types. Each entry joins a name, an argument
 * count, a result type rule and a small function that computes the value. today and now share one
 * clock reading routine, and today keeps only its day part.
 */
#include <chrono>
#include <ctime>

#include "engine/functions/registrars.hpp"
#include "engine/values/numbers/decimal.hpp"

namespace yolt {
namespace {

// The local wall clock, as days since 1970-01-01 and nanoseconds since midnight.
DateTime local_now() {
    auto now = std::chrono::system_clock::now();
    auto since_epoch = now.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    // Adding the zone's offset from UTC first makes the plain division below give local days. At
    // 23:00 UTC on day 0 with an offset of 7200, 82800 becomes 90000, which is day 1 and second
    // 3600.
    int64_t local_seconds = static_cast<int64_t>(t) + local.tm_gmtoff;
    int64_t days = local_seconds / 86400;
    int64_t second_of_day = local_seconds % 86400;
    // Integer division rounds toward zero, so times before 1970 need a correction. For -3600 it
    // gives day 0 and second -3600, which becomes day -1 and second 82800.
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    return DateTime{days, second_of_day * 1'000'000'000 + nanos};
}

// The parse result is dereferenced without a test, so the text must be a valid decimal literal.
Value decimal_constant(const char* text) {
    return Value::decimal(*Decimal::parse(text));
}

}  // namespace

void register_core_builtins(BuiltinRegistry& registry) {
    // today and now carry this wrapper because their result depends on when they run, unlike the
    // constants below.
    registry.insert(builtin_depending_on_run(builtin_new(
        "today", 0, 0, fixed_result_type("date"),
        [](std::span<Value>) -> Result<Value> { return Value::date(Date{local_now().days}); })));
    registry.insert(builtin_depending_on_run(builtin_new(
        "now", 0, 0, fixed_result_type("datetime"),
        [](std::span<Value>) -> Result<Value> { return Value::datetime(local_now()); })));
    registry.insert(builtin_new("pi", 0, 0, fixed_result_type("decimal"), [](std::span<Value>) -> Result<Value> {
        // Parsed once, on the first call; later calls return a copy of the stored value.
        static const Value pi = decimal_constant("3.1415926535897932384626433832");
        return pi;
    }));
    registry.insert(builtin_new("e", 0, 0, fixed_result_type("decimal"), [](std::span<Value>) -> Result<Value> {
        static const Value e = decimal_constant("2.7182818284590452353602874713");
        return e;
    }));
    registry.insert(builtin_new("infinity", 0, 0, fixed_result_type("decimal"),
                                [](std::span<Value>) -> Result<Value> { return Value::decimal(Decimal::infinity(false)); }));
    registry.insert(builtin_new("blank", 0, 0, fixed_result_type("blank"),
                                [](std::span<Value>) -> Result<Value> { return Value::blank(); }));
    registry.insert(builtin_new("isblank", 1, 1, fixed_result_type("boolean"),
                                [](std::span<Value> args) -> Result<Value> { return Value::boolean(args[0].is_blank()); }));
    registry.insert(builtin_new(
        "is_empty", 1, 1,
        [](std::span<const Type> args, const Expr& call) -> Result<Type> {
            // The check admits only text and optional text, so a number is refused here with a
            // pointer to isblank().
            if (type_accepts(make_optional(Type::text()), args[0])) return Type::boolean();
            return error_new("is_empty() takes text or text?; use isblank() for other values.", call.pos);
        },
        [](std::span<Value> args) -> Result<Value> {
            const Value& v = args[0];
            // A blank counts as empty. The kind is tested before as_text() is called.
            return Value::boolean(v.is_blank() || (v.is(ValueKind::Text) && v.as_text().empty()));
        }));
    registry.insert(builtin_new("type_of", 1, 1, fixed_result_type("type"), [](std::span<Value> args) -> Result<Value> {
        return Value::type(value_type_of(args[0]));
    }));
    registry.insert(enum_type_entry("DuplicateKeys", {"Error", "Collect"}, false));
    registry.insert(enum_type_entry("JoinKind", {"Inner", "Left", "Right", "Outer"}, false));
}

}  // namespace yolt
