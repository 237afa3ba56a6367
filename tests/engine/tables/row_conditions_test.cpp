// Row expressions computed over whole columns agree with evaluating them row by row. Every
// row a condition decides gets the answer that evaluating the condition on that row gives (and
// that evaluation cannot fail); blank cells and parts of other shapes are left to the
// evaluator. Arithmetic over columns gives the values and layout the evaluator gives, and
// leaves every expression with a failing row to it. The tables are built unchecked, so blank
// cells reach comparisons that a checked program would refuse.
#include <gtest/gtest.h>

#include "engine/tables/rows/rows.hpp"
#include "engine/tables/rows/arithmetic.hpp"
#include "engine/tables/rows/predicates.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "random_decimals.hpp"
#include "tables_test_support.hpp"

namespace yolt {
namespace {

Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }
// Dates that differ just in the day of one fixed month, so a larger d is a later date.
Value day(unsigned d) { return Value::date(Date{days_from_civil(2026, 3, d)}); }

// Each column has exactly one blank among its five rows, in rows that differ between columns. A
// comparison on one typed column can therefore decide four rows, and a condition on two columns
// shows what happens when just one side is blank. The last column mixes ints, a text and a
// decimal, so it has no single typed layout. The first is named "N" while the conditions mostly
// write [n].
Value mixed_table() {
    const Value b = Value::blank();
    return Value::table({{"N", Type::int_()},
                         {"d", Type::decimal()},
                         {"t", Type::text()},
                         {"day", Type::date()},
                         {"flag", Type::boolean()},
                         {"mix", Type::blank()}},
                        {Elements(ValueList{Value::integer(1), Value::integer(3), b, Value::integer(-2), Value::integer(3)}),
                         Elements(ValueList{dec("1.50"), dec("2"), dec("-0.5"), b, dec("1.5")}),
                         Elements(ValueList{Value::text("a"), Value::text("B"), Value::text("b"), Value::text(""), b}),
                         Elements(ValueList{day(1), day(2), b, day(4), day(2)}),
                         Elements(ValueList{Value::boolean(true), b, Value::boolean(false), Value::boolean(true), Value::boolean(false)}),
                         Elements(ValueList{Value::integer(1), Value::text("1"), dec("1"), b, Value::integer(2)})});
}

TEST(RowConditions, DecidedRowsAgreeWithEvaluatingEachRow) {
    const Value table = mixed_table();
    // The same index serves the column pass and the row scope, so both answers come from the same
    // cells.
    const auto index = TableRowIndex::build(table);
    Environment env(Variables(), global_function_table());
    // Names without brackets in the conditions are read from these variables, which hold one value
    // for all rows.
    env.variables().set("limit", Value::integer(2));
    env.variables().set("cutoff", day(2));
    struct Case {
        const char* condition;
        // The exact number is checked, not a lower limit, so a condition that starts deciding more
        // or fewer rows fails the test even when its answers are right.
        int decided;  // rows answered without the evaluator
    };
    // In "[n] > 1 and [t] == \"B\"" rows 0 and 3 are settled by n alone and row 1 by both sides;
    // row 2 has a blank n and row 4 a blank t behind a true n, which leaves 3. In the or of three
    // parts, row 0 is settled by n and row 1 by d, while rows 2, 3 and 4 meet a blank before
    // anything is true, which leaves 2.
    const Case cases[] = {
        {"[n] > 2", 4},
        {"2 < [N]", 4},
        {"[n] == 3", 4},
        {"[n] != 3", 4},
        {"[n] >= 2.5", 4},  // an int column against a decimal
        {"[d] <= 1", 4},    // a decimal column against an int
        {"[d] == 1.5", 4},  // equal whatever the scale
        {"[d] >= -0.5", 4},
        {"[t] == \"b\"", 4},
        {"[t] < \"b\"", 4},
        {"\"b\" >= [t]", 4},
        {"[t] != \"\"", 4},
        {"[day] >= cutoff", 4},
        {"cutoff == [day]", 4},
        {"[flag]", 4},
        {"[flag] == false", 4},
        {"not [flag]", 4},
        {"[n] > 1 and [t] == \"B\"", 3},
        {"[n] > limit or [flag]", 4},
        {"not ([n] > 1 and [d] < 2)", 4},
        {"[n] > 5 and isblank([d])", 4},  // stopped by the first argument everywhere it is known
        {"[n] > 1 and isblank([d])", 2},
        {"isblank([d]) or [n] == 1", 0},  // the first argument needs the evaluator
        {"[n] == 1 or [t] == \"a\" or [d] > 1", 2},
        {"[mix] == 1", 0},  // boxed cells
        {"[t] == 1", 0},    // no comparison of these kinds
        {"[flag] < true", 0},
        {"[n] + 1 > 2", 0},
        {"[nope] > 1", 0},
    };
    for (const Case& c : cases) {
        const ExprPtr condition = parse_test_expression(c.condition);
        const std::optional<RowVerdicts> verdicts = column_verdicts(*condition, RowColumns(*index), env);
        int decided = 0;
        // One scope is moved from row to row with set_row; the starting row doesn't matter,
        // because the row is set before each evaluation.
        RowScope scope = RowScope::for_row(index, 0);
        // Testing verdicts first covers conditions that give no verdicts at all: the loop doesn't
        // run and decided stays 0.
        for (size_t row = 0; verdicts && row < verdicts->size(); ++row) {
            if ((*verdicts)[row] == RowVerdict::Evaluate) continue;
            ++decided;
            scope.set_row(row);
            Result<Value> evaluated = eval_at(*condition, env, &scope);
            // A decided row has to be one that evaluates without error, since the column pass
            // would otherwise hide a failure that row-by-row evaluation reports.
            ASSERT_TRUE(evaluated.ok()) << c.condition << " row " << row << ": " << evaluated.error().message;
            // A row is kept just for a true boolean; any other result counts as not kept and must
            // match a verdict that isn't True.
            const bool kept = evaluated->is(ValueKind::Bool) && evaluated->as_bool();
            EXPECT_EQ(kept, (*verdicts)[row] == RowVerdict::True) << c.condition << " row " << row;
        }
        EXPECT_EQ(decided, c.decided) << c.condition;
        // When no row can be decided the pass must return nothing, not a list made up wholly of
        // Evaluate.
        EXPECT_EQ(verdicts.has_value(), c.decided > 0) << c.condition;
    }
}

// Decimals are compared with the constant written at each cell's scale: cells and constants
// of every scale, signs, zeros of either sign, the largest mantissas and the infinities.
TEST(RowConditions, DecimalCellsAgainstConstantsOfAnyScaleAgreeWithTheEvaluator) {
    const Decimal largest = Decimal::from_parts(Decimal::kMaxMantissa - 1, 0, false);
    // The values around 2.5 and -2.5 differ in the last digit or just in scale, so a slip in
    // rescaling or rounding the constant changes an answer. There is no blank cell, which is why
    // each row can be required to be decided.
    ValueList cells = {dec("0"), Value::decimal(Decimal::from_parts(0, 2, true)), dec("2.5"), dec("2.50"), dec("2.49"),
                       dec("2.51"), dec("-2.5"), dec("-2.505"), dec("10"), dec("0.0000000000000000000000000001"),
                       Value::decimal(largest), Value::decimal(Decimal::from_parts(Decimal::kMaxMantissa - 1, 28, false)),
                       Value::decimal(Decimal::infinity(false)), Value::decimal(Decimal::infinity(true))};
    const Value table = Value::table({{"x", Type::decimal()}}, {Elements(cells)});
    const auto index = TableRowIndex::build(table);
    // 2.505 has more digits than the cells 2.50 and 2.51 and can't be written exactly at their
    // scale. It must equal neither and still fall between them: 2.50 < 2.505 < 2.51. The int
    // constants check the same comparison across kinds.
    const ValueList constants = {dec("2.5"),  dec("2.505"), dec("-2.5"), dec("0"), dec("0.00"), dec("10.000"),
                                 Value::integer(2), Value::integer(-3), Value::decimal(largest),
                                 dec("0.0000000000000000000000000001"), Value::decimal(Decimal::infinity(true))};
    RowScope scope = RowScope::for_row(index, 0);
    for (const Value& constant : constants) {
        Environment env(Variables(), global_function_table());
        // The constant goes in as a variable because infinities and built decimals aren't written
        // as literals here; the condition text stays the same for all constants.
        env.variables().set("c", constant);
        for (const char* condition : {"[x] == c", "[x] != c", "[x] < c", "[x] <= c", "[x] > c", "[x] >= c"}) {
            const ExprPtr parsed = parse_test_expression(condition);
            const std::optional<RowVerdicts> verdicts = column_verdicts(*parsed, RowColumns(*index), env);
            ASSERT_TRUE(verdicts.has_value()) << condition;
            for (size_t row = 0; row < cells.size(); ++row) {
                scope.set_row(row);
                Result<Value> evaluated = eval_at(*parsed, env, &scope);
                ASSERT_TRUE(evaluated.ok());
                // Stricter than the test above: Evaluate isn't accepted, so each cell must be
                // answered by the column pass itself.
                EXPECT_EQ((*verdicts)[row], evaluated->as_bool() ? RowVerdict::True : RowVerdict::False)
                    << condition << " with c = " << format_value(constant) << ", row " << row;
            }
        }
    }
}

// For the elements 1, blank, 3, 5 the first condition gives F, E, T, T. In the second, 1 fails the
// right side, 3 fails the negated left side and 5 passes both, giving F, E, F, T. A name other
// than the underscore finds no column, so there are no verdicts and the written text is empty.
TEST(RowConditions, ElementsAreDecidedAsTheColumnUnderscore) {
    const Elements elements(ValueList{Value::integer(1), Value::blank(), Value::integer(3), Value::integer(5)});
    const Environment env(Variables(), global_function_table());
    struct Case {
        const char* condition;
        const char* verdicts;  // F, T or E per element
    };
    const Case cases[] = {{"[_] > 2", "FETT"}, {"not ([_] == 3) and [_] != 1", "FEFT"}, {"[x] > 2", ""}};
    for (const Case& c : cases) {
        const std::optional<RowVerdicts> verdicts =
            column_verdicts(*parse_test_expression(c.condition), RowColumns(elements), env);
        std::string written;
        for (RowVerdict verdict : verdicts.value_or(RowVerdicts{}))
            written += verdict == RowVerdict::True ? 'T' : verdict == RowVerdict::False ? 'F' : 'E';
        EXPECT_EQ(written, c.verdicts) << c.condition;
    }
}

// The last int is 4611686018427387904, or 2 to the power 62: adding 1 still fits in 64 bits, while
// doubling it gives 2 to the power 63, one past the largest integer.
TEST(RowArithmetic, ColumnsComputedWholeGiveTheValuesOfEachRow) {
    const Value table = Value::table({{"i", Type::int_()}, {"D", Type::decimal()}, {"ib", Type::int_()}, {"t", Type::text()}},
                                     {Elements(ValueList{Value::integer(3), Value::integer(-7), Value::integer(4611686018427387904)}),
                                      Elements(ValueList{dec("1.25"), dec("-0.5"), dec("2")}),
                                      Elements(ValueList{Value::integer(1), Value::blank(), Value::integer(2)}),
                                      Elements(ValueList{Value::text("a"), Value::text("b"), Value::text("c")})});
    const auto index = TableRowIndex::build(table);
    Environment env(Variables(), global_function_table());
    env.variables().set("rate", dec("0.2"));
    struct Case {
        const char* expression;
        // Whether the whole column is computed at once; false means the pass must return nothing
        // and leave the expression to the evaluator, whether because a row fails or because it
        // doesn't take that form.
        bool computed;
    };
    // A failing step counts even if the end result would fit: "[i] - [i] * 2" comes to minus 2 to
    // the power 62 in the last row, but its product overflows on the way. "1 + 2" reads no column,
    // so there is nothing to compute by column.
    const Case cases[] = {
        {"[i] + 1", true},
        {"[i] - [i] * 2", false},  // overflows in the last row
        {"[d] * [i]", true},       // an int beside a decimal: decimals
        {"[d] / 3", true},
        {"[i] / 2", true},  // two ints divide into a decimal
        {"2 * [d] - 0.5", true},
        {"[D] * (1 + rate)", true},
        {"-1 * [d]", true},
        {"[i] * 2", false},       // overflows in the last row
        {"[d] / ([d] - [d])", false},  // divides by zero
        {"[ib] + 1", false},      // blank cells
        {"[t] + 1", false},
        {"[i] // 2", false},
        {"1 + 2", false},
    };
    for (const Case& c : cases) {
        const ExprPtr expression = parse_test_expression(c.expression);
        const std::optional<Elements> computed = column_arithmetic(*expression, *index, env);
        EXPECT_EQ(computed.has_value(), c.computed) << c.expression;
        if (!computed) continue;
        RowScope scope = RowScope::for_row(index, 0);
        // The evaluator's values go through a builder so that there is a layout to compare as
        // well; equal values in another layout would count as a difference.
        ElementsBuilder expected(3);
        for (size_t row = 0; row < 3; ++row) {
            scope.set_row(row);
            Result<Value> value = eval_at(*expression, env, &scope);
            ASSERT_TRUE(value.ok()) << c.expression;
            expected.push(*value);
        }
        const Elements wanted = expected.finish();
        EXPECT_EQ(computed->layout(), wanted.layout()) << c.expression;
        for (size_t row = 0; row < 3; ++row) {
            const Value got = computed->at(row);
            const Value want = wanted.at(row);
            EXPECT_EQ(format_value(got), format_value(want)) << c.expression << " row " << row;
            // Scale is compared on its own because decimals can be equal in value and still differ
            // in scale, as 1.5 and 1.50 do.
            if (got.is_decimal() && want.is_decimal()) {
                EXPECT_EQ(got.as_decimal().scale(), want.as_decimal().scale()) << c.expression;
            }
        }
    }
    // A failing row is the evaluator's to report, with its row.
    size_t failed_row = 0;
    // Rows count from 0, so the overflow of the third int is reported as row 2.
    Result<Elements> failed = evaluate_per_row(*parse_test_expression("[i] * 2"), index, env, &failed_row);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "The result is too large to represent.");
    EXPECT_EQ(failed_row, 2U);
}

// Decimal columns of random operands (scale 28, negative zeros, mantissas around 2^63,
// infinities) give, row by row, the bits the evaluator gives, and a column with a failing
// row is left to the evaluator.
TEST(RowArithmetic, DecimalColumnsGiveTheEvaluatorsBitsInEveryRow) {
    RandomDecimals random(63);
    const char* expressions[] = {"[a] + [b]", "[a] - [b]", "[a] * [b]", "[a] * 2", "[a] - [n]", "-3 * [a]", "[a] + 0.125"};
    for (int kind = 0; kind < RandomDecimals::kKinds; ++kind) {
        for (int round = 0; round < 30; ++round) {
            // At least one row, so no round runs on an empty table; the varying length covers
            // short and longer columns.
            const size_t rows = 1 + random.below(40);
            std::vector<Decimal> a;
            std::vector<Decimal> b;
            std::vector<int64_t> n;
            for (size_t row = 0; row < rows; ++row) {
                a.push_back(random.of_kind(kind));
                b.push_back(random.of_kind(kind));
                const int64_t edges[] = {INT64_MIN, INT64_MAX, 0, -1};
                // About one int in four is an edge value, where a sign change or a widening to
                // decimal is most likely to go wrong; the rest lie between -1000 and 999.
                n.push_back(random.below(4) == 0 ? edges[random.below(4)] : static_cast<int64_t>(random.below(2000)) - 1000);
            }
            const Value table = Value::table({{"a", Type::decimal()}, {"b", Type::decimal()}, {"n", Type::int_()}},
                                             {Elements::from_decimals(a), Elements::from_decimals(b), Elements::from_ints(n)});
            const auto index = TableRowIndex::build(table);
            Environment env(Variables(), global_function_table());
            for (const char* source : expressions) {
                const ExprPtr expression = parse_test_expression(source);
                const std::optional<Elements> computed = column_arithmetic(*expression, *index, env);
                RowScope scope = RowScope::for_row(index, 0);
                // All rows are evaluated even when nothing was computed, because the final check
                // needs to know whether any row fails.
                bool every_row_computes = true;
                for (size_t row = 0; row < rows; ++row) {
                    scope.set_row(row);
                    Result<Value> value = eval_at(*expression, env, &scope);
                    // This has to come before the skip below: a failing row must still clear the
                    // flag although it has no value to compare.
                    every_row_computes = every_row_computes && value.ok();
                    if (!computed || !value.ok()) continue;
                    ASSERT_TRUE(value->is_decimal()) << source;
                    // Compares the representation instead of the numeric value, so a zero with the
                    // wrong sign or a result with another scale fails here.
                    EXPECT_TRUE(same_decimal_bits(computed->decimals()[row], value->as_decimal()))
                        << source << " row " << row << ": " << computed->decimals()[row].to_plain_string() << " vs "
                        << value->as_decimal().to_plain_string();
                }
                // Works in both directions: a column with a failing row must not be computed, and
                // one where all rows succeed must not be turned down.
                EXPECT_EQ(computed.has_value(), every_row_computes) << source;
            }
        }
    }
}

}  // namespace
}  // namespace yolt
