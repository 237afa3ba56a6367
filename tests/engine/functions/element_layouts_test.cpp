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

}  // namespace
}  // namespace yolt::testing
