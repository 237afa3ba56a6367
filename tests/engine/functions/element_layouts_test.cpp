// The builtins that read typed element spans give the results of the generic path: each run
// is given once in the layout the builder picks and once kept boxed.
#include <gtest/gtest.h>

#include "engine/functions/aggregate.hpp"
#include "function_test_support.hpp"

namespace yolt::testing {
namespace {

Value boxed_array(const ValueList& values) { return Value::array(Elements::boxed(values), Type::blank()); }
Value typed_array(const ValueList& values) { return Value::array(Elements::from_values(values), Type::blank()); }
Value boxed_column(const ValueList& values) { return Value::column("c", Elements::boxed(values), Type::blank()); }
Value typed_column(const ValueList& values) { return Value::column("c", Elements::from_values(values), Type::blank()); }

// The debug text keeps int and decimal apart and shows a decimal's scale.
std::string exact(const Result<Value>& result) {
    if (!result.ok()) return "! " + result.error().message;
    return value_debug(*result);
}

struct Sample {
    const char* name;
    ValueList values;
};

std::vector<Sample> samples() {
    const Value big = Value::integer(INT64_MAX);
    return {
        {"ints", {Value::integer(5), Value::integer(-2), Value::integer(5), Value::integer(0)}},
        {"ints with blanks", {Value::integer(4), Value(), Value::integer(-9), Value(), Value::integer(4)}},
        {"a leading blank", {Value(), Value::integer(1), Value::integer(2)}},
        {"int overflow on the way", {big, Value::integer(1), Value::integer(-5)}},
        {"ints that cancel", {Value::integer(-1), Value::integer(1)}},
        {"decimals", {dec("1.50"), dec("-0.25"), dec("1.5"), dec("0.000")}},
        {"decimals with a blank", {dec("2.5"), Value(), dec("-2.50")}},
        {"infinite decimals", {dec("1"), Value::decimal(Decimal::infinity(false)), dec("2")}},
        {"int beside decimal", {Value::integer(3), dec("2.5"), Value::integer(1)}},
        {"texts", {text("pear"), text(""), text("Apple"), text("pear")}},
        {"texts with blanks", {text("b"), Value(), text("a"), Value()}},
        {"booleans", {Value::boolean(true), Value::boolean(false), Value(), Value::boolean(true)}},
        {"chars", {Value::character('z'), Value::character('a')}},
        {"dates", {Value::date({3}), Value(), Value::date({-7}), Value::date({3})}},
        {"date-times", {Value::datetime({1, 9}), Value::datetime({1, 2}), Value::datetime({0, 99})}},
        {"times", {Value::time({50}), Value::time({10}), Value()}},
        {"all blank", {Value(), Value()}},
        {"one element", {Value::integer(42)}},
    };
}

TEST(ElementLayouts, AggregatesAndPickersMatchTheBoxedPath) {
    for (const Sample& r : samples()) {
        SCOPED_TRACE(r.name);
        for (const char* name : {"sum", "avg", "min", "max"}) {
            EXPECT_EQ(exact(run(name, {typed_array(r.values)})), exact(run(name, {boxed_array(r.values)}))) << name;
            EXPECT_EQ(exact(run(name, {typed_column(r.values)})), exact(run(name, {boxed_column(r.values)}))) << name;
        }
        EXPECT_EQ(count_non_blank(typed_array(r.values)), count_non_blank(boxed_array(r.values)));
        EXPECT_EQ(exact(run("reverse", {typed_column(r.values)})), exact(run("reverse", {boxed_column(r.values)})));
        EXPECT_EQ(exact(run("concat", {typed_array(r.values)})), exact(run("concat", {boxed_array(r.values)})));
    }
}

TEST(ElementLayouts, SortKeysOfEveryLayoutMatchTheBoxedPath) {
    for (const Sample& keys : samples()) {
        SCOPED_TRACE(keys.name);
        ValueList positions;
        for (size_t index = 0; index < keys.values.size(); ++index) positions.push_back(Value::integer(static_cast<int64_t>(index)));
        for (const char* direction : {"asc", "desc"}) {
            const Result<Value> typed = run("sort_by", {typed_array(positions), typed_array(keys.values), text(direction)});
            const Result<Value> boxed = run("sort_by", {boxed_array(positions), boxed_array(keys.values), text(direction)});
            EXPECT_EQ(exact(typed), exact(boxed)) << direction;
            // Sorting the keys by themselves keeps their layout.
            const Result<Value> sorted = run("sort_by", {typed_array(keys.values), typed_array(keys.values), text(direction)});
            ASSERT_TRUE(sorted.ok());
            EXPECT_EQ(sorted->as_array().elements.layout(), Elements::from_values(keys.values).layout());
        }
    }
}

// The source run with `r` bound: "value  (type)" or "! message".
std::string with_r(const Value& r, const std::string& source) {
    Session session = session_new(global_function_table());
    session.variables.set("r", r);
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return "! " + result.error().one_line();
    return value_debug(result->value) + "  (" + fmt_type(result->value_type) + ")";
}

// Ranges are kept as runs (start, step, count): every reader gives what the same ints stored
// give, the overflow errors of the aggregates included, and the readers that step through a
// run never write it out.
TEST(ElementLayouts, IntRunsMatchStoredInts) {
    constexpr int64_t kBig = 4'000'000'000'000'000'000;
    const IntRun runs[] = {
        {1, 1, 10},
        {10, -3, 4},
        {-5, 1, 11},
        {INT64_MAX - 3, 1, 3},                 // the first partial sum already overflows
        {INT64_MIN + 1, 1, 2},                 // overflows downwards
        {kBig, -1'000'000'000'000'000'000, 9},  // overflows in the middle, ends at 0
        {kBig, -kBig, 3},                      // kBig, 0, -kBig
        {INT64_MIN, INT64_MAX, 3},             // MIN, -1, MAX - 1: the first partial sums fit
        {7, 5, 1},
    };
    const char* programs[] = {
        "sum(r)",
        "avg(r)",
        "min(r)",
        "max(r)",
        "count(r)",
        "len(r)",
        "at(r, 0)",
        "at(r, len(r) - 1)",
        "first(r)",
        "last(r)",
        "take(r, 2)",
        "skip(r, 1)",
        "take_last(r, 2)",
        "distinct(r)",
        "reverse(r)",
        "sort(r)",
        "filter(r, [_] > 0)",
        "filter(r, [_] <= 0.5)",
        "map(r, |x| x % 7)",
        "count(r, [_] > 2)",
        "any(r, |x| x == 0)",
        "r == r",
        "concat(map(r, |x| x::TEXT))",
        "1 in r",
    };
    for (const IntRun& run : runs) {
        SCOPED_TRACE(run.start);
        std::vector<int64_t> items;
        for (size_t index = 0; index < run.count; ++index) items.push_back(run.at(index));
        const Value stored = Value::array(Elements::from_ints(items), Type::int_());
        const Value computed = Value::array(Elements::from_int_run(run), Type::int_());
        for (const char* program : programs) EXPECT_EQ(with_r(computed, program), with_r(stored, program)) << program;
        // Aggregating, slicing and filtering left the run as it was.
        EXPECT_EQ(computed.as_array().elements.store()->items(), nullptr);
    }
}

// Endless ranges taken without transforms give runs with the stepping loop's limits.
TEST(ElementLayouts, TakenEndlessRangesMatchTheSteppingLoop) {
    const SourceCase cases[] = {
        {"take(range(5, ∞, 3), 4)", "[5, 8, 11, 14]  (array{int})"},
        {"take(range(∞), 3)", "[0, 1, 2]  (array{int})"},
        {"take(range(5, ∞, -2), 0)", "[]  (array{int})"},
        {"take(range(9223372036854775805, ∞), 3)", "[9,223,372,036,854,775,805, 9,223,372,036,854,775,806, 9,223,372,036,854,775,807]  (array{int})"},
        {"take(range(9223372036854775806, ∞), 3)", "! OverflowError: The result is too large to represent."},
        {"take(range(1, ∞), 50000001)", "! ValueError: take() examined 50000000 elements without finding 50000001; its filters may be too restrictive for a sequence this size."},
        {"sum(take(range(1, ∞), 10000000))", "50,000,005,000,000  (int)"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace yolt::testing
