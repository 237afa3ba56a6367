// map, reduce, scan, any, all and reverse, and lazy sequences pulled by take.
#include "../functions/function_test_support.hpp"
#include "engine/functions/lazy.hpp"

namespace yolt::testing {
namespace {

// Exercises builtins that take an expression and apply it to one element after another, where [_]
// stands for the element and [acc] for the result so far. Source cases go through the full path of
// type check and evaluation; the empty-input and built-by-hand cases call registry entries
// directly to reach values that source text can't express. Endless sequences are never computed as
// a whole: map adds a step to them, and take pulls elements through those steps until it has
// enough.
TEST(HigherOrderBuiltins, MapReduceScan) {
    // reduce works from the left: starting at 0, subtracting 1 and then 2 gives -3. scan returns
    // the value after each element and leaves out the start, so 1, 2, 3 gives 1, 3, 6. any and all
    // stop at the first element that decides. With 10 / [_] > 1, any is satisfied by 1 and never
    // divides by the 0 after it, whereas all must go on from 1 to 0 and fails. An endless range is
    // refused for all before anything runs.
    const SourceCase cases[] = {
        {"map(array(1, 2, 3), [_] * 2)", "[2, 4, 6]  (array{int})"},
        {"map(column(\"c\", 1, 2), [_] + 0.5)", "[1.5, 2.5]  (array{decimal})"},
        {"let xs = array(1); map(xs, [_] * 2)", "[2]  (array{int})"},
        {"let k = 10; map(array(1, 2), [_] * k)", "[10, 20]  (array{int})"},
        {"map(array(1, 0), 1 / [_])", "! DivisionByZeroError: Cannot divide by zero."},
        // The results take the expression's checked type, whatever the first result is.
        {"map(array(1, 2), if [_] > 1 then [_] else blank())", "[blank, 2]  (array{int?})"},
        {"type_of(map(array(2, 3), if [_] > 1 then [_] else blank()))", "array{int?}  (type)"},
        {"type_of(map(array(1, 2), |x| if x > 5 then x else blank()))", "array{int?}  (type)"},
        {"map(5, [_])", "! TypeError: map()'s first argument must be a table."},
        {"reduce(array(1, 2, 3), 0, [acc] + [_])", "6  (int)"},
        {"reduce(array(\"a\", \"b\"), \"\", concat([acc], [_]))", "ab  (text)"},
        {"reduce(array(1.5, 2.5), 0, [acc] + [_])",
         "! TypeError: reduce()'s expression must produce the same type as its starting value."},
        {"reduce(array(1.5, 2.5), 0.0, [acc] + [_])", "4.0  (decimal)"},
        {"reduce(array(1, 2), 0, [acc] - [_])", "-3  (int)"},
        {"scan(array(1, 2, 3), 0, [acc] + [_])", "[1, 3, 6]  (array{int})"},
        {"scan(array(1.5), 0, [acc] + [_])",
         "! TypeError: scan()'s expression must produce the same type as its starting value."},
        {"any(array(1, 0), 10 / [_] > 1)", "TRUE  (boolean)"},
        {"any(array(1, 2), [_] > 5)", "FALSE  (boolean)"},
        {"all(array(1, 2), [_] > 0)", "TRUE  (boolean)"},
        {"all(array(1, 0, 2), 10 / [_] > 1)", "! DivisionByZeroError: Cannot divide by zero."},
        {"all(array(3, 1, 0), 10 / [_] > 5)", "FALSE  (boolean)"},
        {"any(array(1), [_])", "! TypeError: any()'s predicate must be a boolean."},
        {"all(range(∞), [_] > 0)", "! TypeError: all()'s first argument must be an array or column."},
        {"reverse(array(1, 2, 3))", "[3, 2, 1]  (array{int})"},
        {"reverse(column(\"c\", 1, 2))", "c: [2, 1]  (column{c: int})"},
        {"reverse(5)", "! TypeError: reverse() requires an array or column."},
    };
    run_cases(cases);
}

// Calls of the lazy entries on values that no literal can produce (empty collections).
TEST(HigherOrderBuiltins, EmptyInputs) {
    // The variable has a declared element type, int, although it holds nothing.
    const Environment env(Variables().with("empty", Value::array({}, Type::int_())), global_function_table());
    struct Case {
        const char* name;
        std::vector<ExprPtr> args;
        const char* expected;
    };
    const auto empty = [] { return variable("empty"); };
    // Builds what [_] parses to, so an argument can be passed on unevaluated.
    const auto placeholder = [](const char* name) { return make_expr(Expr::ColumnRef{name}, 3); };
    // With no elements the expression never runs. reduce hands back its start, 7, and scan takes
    // its element type from that start. map has no result to take a type from and gives
    // array{blank}. any is false and all is true, the usual answers for an empty set.
    const Case cases[] = {
        {"map", {empty(), placeholder("_")}, "[]  (array{blank})"},
        {"reduce", {empty(), literal(Value::integer(7)), placeholder("_")}, "7  (int)"},
        {"scan", {empty(), literal(Value::integer(7)), placeholder("_")}, "[]  (array{int})"},
        {"any", {empty(), placeholder("_")}, "FALSE  (boolean)"},
        {"all", {empty(), placeholder("_")}, "TRUE  (boolean)"},
        {"map", {literal(Value::integer(1)), placeholder("_")}, "! map() requires an array or column."},
        {"any", {literal(Value::integer(1)), placeholder("_")}, "! any() requires an array or column."},
    };
    // The lazy entry receives expressions and an environment, not values. Calling it directly
    // skips the type check, so the wrong-argument messages here are the entry's own.
    for (const Case& c : cases) EXPECT_EQ(shown(entry(c.name).lazy(c.args, env, nullptr)), c.expected) << c.expected;
}

TEST(LazySequences, Take) {
    // Elements are computed only when pulled. For 10 / (3 - [_]), taking 3 uses 0, 1 and 2 and
    // gives 10/3, 5 and 10; taking 4 reaches 3 and divides by zero. A mapped sequence keeps the
    // variables it was made with, so the later k = 100 has no effect and 1 * 2 gives 2. Type
    // errors in the step appear without any take. Near the top of the int range the third element
    // would overflow, which is an error and not a wrap to negative numbers.
    const SourceCase cases[] = {
        {"take(range(1, ∞), 5)", "[1, 2, 3, 4, 5]  (array{int})"},
        {"take(range(10, ∞, -1), 5)", "[10, 9, 8, 7, 6]  (array{int})"},
        {"len(take(range(∞), 0))", "0  (int)"},
        {"take(map(range(∞), [_] * [_]), 3)", "[0, 1, 4]  (array{int})"},
        {"take(map(range(1, ∞), [_] * 1.5), 2)", "[1.5, 3.0]  (array{decimal})"},
        {"take(map(range(∞), 10 / (3 - [_])), 3)", "[3.3333333333333333333333333333, 5.0, 10.0]  (array{decimal})"},
        {"take(map(range(∞), 10 / (3 - [_])), 4)", "! DivisionByZeroError: Cannot divide by zero."},
        {"let mut k = 2; let s = map(range(∞), [_] * k); let k = 100; take(s, 2)", "[0, 2]  (array{int})"},
        {"map(range(∞), [_] + \"a\")", "! TypeError: \"+\" is not defined for a whole number and a text value."},
        {"take(range(∞), -1)", "! ValueError: take()'s count can't be negative."},
        {"take(range(∞), 2.0)", "! TypeError: take()'s second argument (how many) must be an int."},
        {"take(range(9223372036854775806, ∞), 3)", "! OverflowError: The result is too large to represent."},
        {"take(range(∞), 50000001)",
         "! ValueError: take() examined 50000000 elements without finding 50000001; its filters may be too "
         "restrictive for a sequence this size."},
    };
    run_cases(cases);
}

// Sequences with an end, a zero step and filter steps, built directly.
TEST(LazySequences, EndsStepsAndFilters) {
    const Environment env(Variables(), global_function_table());
    const auto placeholder = make_expr(Expr::ColumnRef{"_"}, 0);
    // Each step has the element on its left, so binary(\">\", 10) means [_] > 10.
    const auto binary = [&](const char* op, ExprPtr right) {
        return make_expr(Expr::Binary{op, placeholder, std::move(right)}, 0);
    };
    // Fills the payload by hand because a filter step or a zero step has no source form in these
    // tests. An end of nullopt means the sequence has none.
    const auto sequence = [](int64_t start, int64_t step, std::optional<int64_t> end, std::vector<LazyTransform> steps,
                             Type element = Type::int_()) {
        LazyPayload payload;
        payload.start = start;
        payload.step = step;
        payload.end = end;
        payload.element_type = element;
        payload.transforms = std::move(steps);
        return make_lazy(std::move(payload));
    };
    // Each step is given the environment in which its expression is to be evaluated.
    const LazyTransform double_it =
        make_lazy_transform(LazyTransformKind::Map, binary("*", literal(Value::integer(2))), env);
    const LazyTransform above_ten =
        make_lazy_transform(LazyTransformKind::Filter, binary(">", literal(Value::integer(10))), env);
    // The sequence it is used on starts at 1 and rises, so nothing passes and the search can end
    // only at the examination limit.
    const LazyTransform never = make_lazy_transform(LazyTransformKind::Filter, binary("<", literal(Value::integer(0))), env);
    struct Case {
        Value sequence;
        int64_t count;
        const char* expected;
    };
    // The end is exclusive in both directions: 0 up to 3 stops at 2, and 5 down by 2 toward 0
    // stops at 1. A zero step gives its start once when there is no end, and nothing when there is
    // one. Steps apply in list order: doubling first and then keeping values above 10 gives 12 and
    // 14, while filtering first lets 11 and 12 through to become 22 and 24.
    const Case cases[] = {
        {sequence(0, 1, 3, {}), 10, "[0, 1, 2]  (array{int})"},
        {sequence(5, -2, 0, {}), 10, "[5, 3, 1]  (array{int})"},
        {sequence(4, 0, std::nullopt, {}), 3, "[4]  (array{int})"},
        {sequence(4, 0, 9, {}), 3, "[]  (array{int})"},
        {sequence(1, 1, std::nullopt, {double_it, above_ten}), 2, "[12, 14]  (array{int})"},
        {sequence(1, 1, std::nullopt, {above_ten, double_it}), 2, "[22, 24]  (array{int})"},
        {sequence(1, 1, std::nullopt, {never}), 1,
         "! take() examined 50000000 elements without finding 1; its filters may be too restrictive for a sequence "
         "this size."},
    };
    for (const Case& c : cases) {
        // A count above the sequence's length is no error; take returns what there is.
        EXPECT_EQ(shown(run("take", {c.sequence, Value::integer(c.count)})), c.expected) << c.expected;
    }
    // A step refuses to be called by name.
    EXPECT_EQ(shown(double_it.callable->check({}, *call_node("<lazy transform>", {}))),
              "! a lazy transform is applied directly, not called by name.");
}

}  // namespace
}  // namespace yolt::testing
