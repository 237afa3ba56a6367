/*
 * Checks the operator kernels and calendar helpers for money, tonnage, percent, complex, date,
 * time and duration values against exact expected text. Most tests are tables: the operands are
 * written as source literals, parsed into values, resolved to an operator by their run-time types,
 * applied, and printed as a type plus a value or as an error with its category. Operands that need
 * exact extreme parts are built directly and passed straight to the kernels. The last tests look
 * at the operator table itself and at its element-wise use on arrays. Tests share only constants
 * and helpers, so they can run in any order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "engine/values/calendar_utils.hpp"
#include "engine/operators/datetime_arithmetic.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/syntax/lexer.hpp"
#include "engine/syntax/literal_tokens.hpp"
#include "engine/operators/quantity_arithmetic.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "operator_test_support.hpp"

namespace yolt::test {
namespace {

// Nanoseconds in 24 hours. The 128-bit type matters because the tests multiply this by int64
// limits: 9.2e18 days times 8.64e13 is about 8e32, far past 64 bits.
constexpr __int128 kDay = 86'400'000'000'000;
constexpr __int128 kHour = 3'600'000'000'000;

// An operand written as source literals: "$10", "5 EUR", "2t", "15%", "2024-01-31",
// "2024-01-31 23:00", "23:00", "1mo", "90min"; "c:1,2" is the complex number 1 + 2i; a
// leading "-" negates through the unary table; anything else is read by `operand`.
Value value_of(std::string_view text) {
    // The comma is required and both halves must parse, because the optionals are dereferenced
    // directly. For "c:1,-2" the comma is at index 3, so the parts are "1" and "-2".
    if (text.starts_with("c:")) {
        const size_t comma = text.find(',');
        return Value::complex(*Decimal::parse(text.substr(2, comma - 2)), *Decimal::parse(text.substr(comma + 1)));
    }
    // Only a minus before a non-digit takes this path: "-$0.125" parses "$0.125" and negates it,
    // while "-2" goes on as a signed number. The cast is needed because std::isdigit is undefined
    // for negative char values.
    if (text.starts_with('-') && text.size() > 1 && !std::isdigit(static_cast<unsigned char>(text[1])))
        return apply_unary("-", value_of(text.substr(1))).value();
    // A tokenizer failure is not an error here; such text falls through to `operand`.
    Result<std::vector<Token>> tokens = tokenize(text, false);
    if (tokens.ok()) {
        std::vector<Token> literals;
        // Whitespace and the end marker are dropped so that the size check below counts only
        // tokens that carry meaning.
        for (const Token& token : *tokens)
            if (token.kind != TokenKind::Whitespace && token.kind != TokenKind::End) literals.push_back(token);
        // Exactly one literal token is accepted. Plain numbers are excluded on purpose, so "3" and
        // "1.5" are read by `operand` instead.
        if (literals.size() == 1 && is_literal_kind(literals[0].kind) && literals[0].kind != TokenKind::Number)
            return literal_token_value(literals[0]).value();
    }
    return operand(text);
}

// Builds durations with chosen raw parts, such as 1 month plus 1 day in one value, or parts at the
// integer limits. Without a unit argument the duration has no preferred unit.
Value duration_of(int64_t months, __int128 nanos, std::optional<DurationUnit> unit = std::nullopt) {
    return Value::duration(Duration{months, nanos, unit});
}

// "currency $3.33", "date 2024-02-29", "duration 1h 30min", or the error with its category.
std::string shown(const Result<Value>& result) {
    // The category is part of the text, so two errors with the same message but different
    // categories compare as different.
    if (!result.ok()) return "error " + category_text(result.error()) + ": " + result.error().message;
    return fmt_type(static_type_of(result.value())) + " " + format_value(result.value());
}

// One table row. The operands are in the notation `value_of` reads, and the expected text is in
// the form `shown` prints.
struct Case {
    const char* left;
    const char* op;
    const char* right;
    const char* expected;
};

// Resolves each case on the operands' run-time types; the resolved result type must be the
// type of the produced value.
void run_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const Value left = value_of(c.left);
        const Value right = value_of(c.right);
        // Resolution sees only the operand types, not their contents, so "$5" + "5 EUR" resolves
        // like any currency sum and its unit error appears when the kernel runs.
        std::optional<ResolvedOperator> resolved =
            resolve_binary_operator(c.op, static_type_of(left), static_type_of(right));
        // A failed assertion returns from this function, so the remaining rows of that table are
        // skipped. The later EXPECT checks report a mismatch and carry on with the next row.
        ASSERT_TRUE(resolved.has_value()) << c.left << " " << c.op << " " << c.right;
        Result<Value> result = (*resolved)(left, right);
        EXPECT_EQ(shown(result), c.expected) << c.left << " " << c.op << " " << c.right;
        // An error result holds no value whose type could be compared with the resolved one.
        if (result.ok()) {
            EXPECT_EQ(fmt_type(resolved->result), fmt_type(static_type_of(result.value())))
                << c.left << " " << c.op << " " << c.right;
        }
    }
}

constexpr const char* kOverflow = "error OverflowError: The result is too large to represent.";
constexpr const char* kDivZero = "error DivisionByZeroError: Cannot divide by zero.";
// Shares its message with the next constant but has a category. The day step of date arithmetic
// gives this one and the month step gives the other, so the tests can tell which step failed.
constexpr const char* kDateRange = "error ValueError: The resulting date is outside the valid range.";
constexpr const char* kMonthRange = "error none: The resulting date is outside the valid range.";
constexpr const char* kDateTimeRange = "error ValueError: The resulting datetime is outside the valid range.";

TEST(QuantityArithmetic, RoundingToTheUnitsPlaces) {
    // Dollars show 2 places, JPY 0, and KWD and tonnage 3. Ties go away from zero: $0.125 becomes
    // $0.13, -$0.125 becomes -$0.13, and $1.99 * 1.5t = 2.985 becomes $2.99. Dividing money by
    // money cancels the unit and leaves a plain decimal, and money times tonnage is money in
    // either order.
    run_cases({
        {"$10", "/", "3", "currency $3.33"},
        {"$2", "/", "3", "currency $0.67"},
        {"$0.125", "*", "1", "currency $0.13"},
        {"-$0.125", "*", "1", "currency -$0.13"},
        {"5t", "/", "3", "tonnage 1.667 t"},
        {"$1", "/", "$4", "decimal 0.25"},
        {"$1", "/", "$3", "decimal 0.3333333333333333333333333333"},
        {"$3", "*", "2t", "currency $6.00"},
        {"2t", "*", "$3", "currency $6.00"},
        {"$1.99", "*", "1.5t", "currency $2.99"},
        {"2", "*", "$1.50", "currency $3.00"},
        {"1.5", "*", "2t", "tonnage 3.000 t"},
        {"10 JPY", "/", "3", "currency JPY 3"},
        {"10 KWD", "/", "3", "currency KWD 3.333"},
        {"$5", "*", "inf", "error none: currency can't be infinite."},
        {"2t", "*", "inf", "error none: tonnage can't be infinite."},
        {"$5", "/", "0", kDivZero},
        {"$5", "/", "0.0", kDivZero},
        {"$5", "/", "$0", kDivZero},
    });
}

TEST(QuantityArithmetic, Percentages) {
    // A percentage scales the other operand and takes on its type: 15% of $200 is $30.00, and 200
    // * 15% is the decimal 30.0. Two percentages multiply to a percentage, 0.5 * 0.5 = 25%, but
    // divide to a plain ratio, 30% / 15% = 2.0.
    run_cases({
        {"$200", "*", "15%", "currency $30.00"},
        {"15%", "*", "$200", "currency $30.00"},
        {"2t", "*", "50%", "tonnage 1.000 t"},
        {"200", "*", "15%", "decimal 30.0"},
        {"15%", "*", "200", "decimal 30.0"},
        {"50%", "*", "50%", "percent 25%"},
        {"10%", "+", "5%", "percent 15%"},
        {"10%", "-", "25%", "percent -15%"},
        {"30%", "/", "2", "percent 15%"},
        {"30%", "/", "15%", "decimal 2.0"},
        {"1%", "/", "3", "percent 0.3333%"},
        {"30%", "/", "0%", kDivZero},
    });
}

TEST(QuantityArithmetic, UnitMixing) {
    // These pairs all resolve, since both sides are currency or tonnage; the currency codes are
    // compared only at the call. The error names the operation and both codes in operand order,
    // for comparison as well as for arithmetic.
    run_cases({
        {"$5", "+", "5 EUR", "error ValueError: Cannot add USD and EUR; convert one first."},
        {"5 EUR", "-", "2 GBP", "error ValueError: Cannot subtract EUR and GBP; convert one first."},
        {"5 EUR", "/", "$5", "error ValueError: Cannot divide EUR and USD; convert one first."},
        {"5 EUR", "<", "$6", "error ValueError: Cannot compare EUR and USD; convert one first."},
        {"5 EUR", "+", "2 EUR", "currency EUR 7.00"},
        {"5 EUR", "<", "6 EUR", "boolean TRUE"},
        {"$5", "+", "$2.50", "currency $7.50"},
        {"2t", "-", "0.5t", "tonnage 1.500 t"},
        // The unit check runs before the amounts are added.
        {"inf", "*", "$1", "error none: currency can't be infinite."},
    });
    // The operator table has no entry for currency plus tonnage, so this check is called directly.
    // Different kinds of quantity give a general message without a category, unlike two currency
    // codes.
    Status mixed = check_same_unit("add", QuantityUnit::currency(), QuantityUnit::tonnage());
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.error().message, "Cannot add quantities with different units");
    EXPECT_FALSE(mixed.error().category.has_value());
}

TEST(QuantityArithmetic, UnitCheckComesBeforeOverflow) {
    // 7e28 still parses as a decimal, but the sum of two such amounts, 1.4e29, does not fit.
    // Adding the dollar and euro amounts therefore breaks both rules at once, and the unit error
    // must be the one reported.
    const Value huge_usd = Value::quantity(make_quantity(*Decimal::parse("70000000000000000000000000000"), QuantityUnit::currency()).value());
    const Value huge_eur = Value::quantity(
        make_quantity(*Decimal::parse("70000000000000000000000000000"), QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})).value());
    EXPECT_EQ(shown(op_add_quantities(huge_usd, huge_eur)), "error ValueError: Cannot add USD and EUR; convert one first.");
    EXPECT_EQ(shown(op_add_quantities(huge_usd, huge_usd)), kOverflow);
}

TEST(QuantityArithmetic, NegationAndGuards) {
    EXPECT_EQ(shown(apply_unary("-", value_of("$5.25"))), "currency -$5.25");
    EXPECT_EQ(shown(apply_unary("-", value_of("15%"))), "percent -15%");
    EXPECT_EQ(shown(apply_unary("-", value_of("2t"))), "tonnage -2.000 t");
    EXPECT_EQ(shown(apply_unary("+", value_of("$5"))), "currency $5.00");
    // Called directly, a kernel gets no type filtering from the operator table, so it checks its
    // operand kinds itself and returns an error without a category.
    EXPECT_EQ(shown(op_neg_quantity(Value::integer(1))), "error none: Expected quantity");
    EXPECT_EQ(shown(op_add_quantities(Value::integer(1), value_of("$1"))), "error none: Expected quantities");
    EXPECT_EQ(shown(op_mul_number_percent(Value::integer(1), Value::integer(1))),
              "error none: Expected a number and a percentage");
}

TEST(ComplexArithmetic, Operators) {
    // A real operand acts as a complex number with imaginary part 0, so 3 - (1+2i) is 2-2i.
    // Division example: (1+2i)/(3+4i) = (1+2i)(3-4i)/25 = (11+2i)/25 = 0.44+0.08i. Dividing
    // through the squared magnitude alone would break the extreme rows: 1e15 squared is 1e30, too
    // large for the decimal type, and 1e-15 squared is 1e-30, which rounds to zero.
    run_cases({
        {"c:1,2", "*", "c:3,4", "complex -5+10i"},
        {"c:1,2", "+", "3", "complex 4+2i"},
        {"3", "+", "c:1,2", "complex 4+2i"},
        {"3", "-", "c:1,2", "complex 2-2i"},
        {"c:1,2", "-", "3", "complex -2+2i"},
        {"c:1,2", "-", "c:1,2", "complex 0"},
        {"2", "*", "c:1,2", "complex 2+4i"},
        {"c:1,2", "*", "0.5", "complex 0.5+1i"},
        {"1", "/", "c:0,1", "complex -1i"},
        {"c:1,2", "/", "c:3,4", "complex 0.44+0.08i"},
        {"c:1,2", "/", "2", "complex 0.5+1i"},
        {"c:1,2", "/", "c:0,0", kDivZero},
        {"c:1,2", "/", "0", kDivZero},
        {"5", "/", "c:0,0", kDivZero},
        {"c:1,1", "/", "c:1,-1", "complex 1i"},
        // Divisors whose squared magnitude leaves the decimal range or rounds to zero.
        {"c:1000000000000000,1000000000000000", "/", "c:1000000000000000,0", "complex 1+1i"},
        {"c:2,0", "/", "c:0.000000000000001,0", "complex 2,000,000,000,000,000"},
        {"c:70000000000000000000000000000,0", "+", "c:70000000000000000000000000000,0", kOverflow},
        {"c:70000000000000000000000000000,0", "*", "2", kOverflow},
    });
    // Negation flips the sign of both parts, so 1-2i becomes -1+2i.
    EXPECT_EQ(shown(apply_unary("-", value_of("c:1,-2"))), "complex -1+2i");
    EXPECT_EQ(shown(op_neg_complex(Value::integer(1))), "error none: Expected complex");
}

// The order of the month and day steps is visible in the subtraction of 1 month and 1 day from
// 2024-03-31: months first gives 02-29 and then 02-28, whereas days first would give 03-30 and
// then 02-29.
TEST(DateArithmetic, MonthEndRules) {
    // The last day of a month moves to the last day of the target month, so 2023-02-28 goes to
    // 03-31, while 2024-02-28 is not a month end and goes to 03-28. Fixed parts must be whole
    // days: 48h is accepted as 2 days, 36h is refused. A month step must land in years 1 to 9999,
    // which 120000 months (10,000 years) cannot.
    run_cases({
        {"2024-01-31", "+", "1mo", "date 2024-02-29"},
        {"2023-02-28", "+", "1mo", "date 2023-03-31"},
        {"2024-03-15", "+", "1mo", "date 2024-04-15"},
        {"2024-02-28", "+", "1mo", "date 2024-03-28"},
        {"2024-04-30", "+", "1mo", "date 2024-05-31"},
        {"2024-03-31", "-", "1mo", "date 2024-02-29"},
        {"2024-02-29", "+", "1y", "date 2025-02-28"},
        {"1mo", "+", "2024-01-31", "date 2024-02-29"},
        {"2024-01-31", "+", "1d", "date 2024-02-01"},
        {"2024-03-01", "-", "1d", "date 2024-02-29"},
        {"2024-01-01", "+", "48h", "date 2024-01-03"},
        {"2024-01-01", "+", "36h", "error ValueError: A date cannot hold hours; use a datetime."},
        {"2024-01-01", "-", "1s", "error ValueError: A date cannot hold hours; use a datetime."},
        {"2024-01-01", "+", "120000mo", kMonthRange},
        {"9999-12-31", "+", "1mo", kMonthRange},
        {"0001-01-01", "-", "1mo", kMonthRange},
        {"2024-03-01", "-", "2024-02-01", "duration 29d"},
        {"2024-02-01", "-", "2024-03-01", "duration -29d"},
        {"2024-01-31", "+", "13:30", "datetime 2024-01-31 13:30:00"},
    });
    // Months first, then days: 2024-01-31 + (1 month + 1 day) is 2024-03-01.
    EXPECT_EQ(shown(op_add_date_duration(value_of("2024-01-31"), duration_of(1, kDay))), "date 2024-03-01");
    // Backwards: months first, then days.
    EXPECT_EQ(shown(op_sub_date_duration(value_of("2024-03-31"), duration_of(1, kDay))), "date 2024-02-28");
    // A difference of two dates is marked with the day unit, besides being exact in nanoseconds.
    const Value sub = op_sub_dates(value_of("2024-03-01"), value_of("2024-02-01")).value();
    EXPECT_EQ(sub.as_duration().unit, DurationUnit::Day);
    EXPECT_EQ(sub.as_duration().nanos, 29 * kDay);
}

TEST(DateArithmetic, RangeEnds) {
    const Value first = Value::date(Date{kFirstSupportedDay});
    const Value last = Value::date(Date{kLastSupportedDay});
    // Years outside four digits are printed with a sign, including a plus for the positive end.
    EXPECT_EQ(format_value(first), "-262143-01-01");
    EXPECT_EQ(format_value(last), "+262142-12-31");
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The shift sets only the sign bit, and its complement is the largest 128-bit value, 2^127 -
    // 1.
    const __int128 kMaxNanos = ~(static_cast<__int128>(1) << 127);
    // `add` picks the addition or the subtraction kernel. The whole-day check comes before the
    // range check: the largest multiple of a day gives a range error, but the raw maximum, not a
    // multiple, gives the hours error. Month counts must fit 32 bits, the width `add_months`
    // takes: 2147483648 overflows, while 2147483647 fits and fails on the date range. Subtracting
    // -2147483648 months overflows too, since its negation is one too large.
    const struct {
        Value date;
        Value duration;
        bool add;
        const char* expected;
    } cases[] = {
        {last, duration_of(0, 0), true, "date +262142-12-31"},
        {last, duration_of(0, kDay), true, kDateRange},
        {first, duration_of(0, kDay), false, kDateRange},
        {first, duration_of(0, -kDay), true, kDateRange},
        {value_of("2024-01-01"), duration_of(0, static_cast<__int128>(kMax) * kDay), true, kDateRange},
        {value_of("2024-01-01"), duration_of(0, static_cast<__int128>(kMin) * kDay), true, kDateRange},
        {value_of("2024-01-01"), duration_of(0, static_cast<__int128>(kMin) * kDay), false, kDateRange},
        {value_of("2024-01-01"), duration_of(0, kMaxNanos - kMaxNanos % kDay), true, kDateRange},
        {value_of("2024-01-01"), duration_of(0, kMaxNanos), true, "error ValueError: A date cannot hold hours; use a datetime."},
        {value_of("2024-01-01"), duration_of(2147483648LL, 0), true, kOverflow},
        {value_of("2024-01-01"), duration_of(-2147483648LL, 0), false, kOverflow},
        {value_of("2024-01-01"), duration_of(kMin, 0), false, kOverflow},
        {value_of("2024-01-01"), duration_of(kMax, 0), true, kOverflow},
        {value_of("2024-01-01"), duration_of(2147483647LL, 0), true, kMonthRange},
        // The month step limits years to 1..9999; the day step allows the whole range.
        {value_of("9999-12-31"), duration_of(0, kDay), true, "date +10000-01-01"},
        {value_of("0001-01-01"), duration_of(0, kDay), false, "date 0000-12-31"},
    };
    for (const auto& c : cases) {
        Result<Value> result = c.add ? op_add_date_duration(c.date, c.duration) : op_sub_date_duration(c.date, c.duration);
        EXPECT_EQ(shown(result), c.expected) << format_value(c.date) << (c.add ? " + " : " - ")
                                             << format_value(c.duration);
    }
    // Dates as far apart as the range allows still give an exact duration.
    const Value span = op_sub_dates(last, first).value();
    // The span is about 191 million days, or 1.65e22 nanoseconds. That is past the int64 limit of
    // 9.2e18, so the product must be formed in 128 bits.
    EXPECT_EQ(span.as_duration().nanos, static_cast<__int128>(kLastSupportedDay - kFirstSupportedDay) * kDay);
}

TEST(DateTimeArithmetic, MovesAndDifferences) {
    // Unlike a date, a datetime takes any nanosecond count and carries it across midnight: 23:00 +
    // 90min is 00:30 the next day. A month step changes the date by the month-end rules and keeps
    // the clock time. In a negative difference both the day and the hour part show a sign.
    run_cases({
        {"2024-01-31 23:00", "+", "90min", "datetime 2024-02-01 00:30:00"},
        {"90min", "+", "2024-01-31 23:00", "datetime 2024-02-01 00:30:00"},
        {"2024-01-31 23:00", "+", "1mo", "datetime 2024-02-29 23:00:00"},
        {"2024-03-01 00:30", "-", "1h", "datetime 2024-02-29 23:30:00"},
        {"2024-03-31 12:00", "-", "1mo", "datetime 2024-02-29 12:00:00"},
        {"2024-01-01 00:00", "-", "1ns", "datetime 2023-12-31 23:59:59.999999999"},
        {"2024-01-02 12:00", "-", "2024-01-01 00:00", "duration 1d 12h"},
        {"2024-01-01 00:00", "-", "2024-01-02 12:00", "duration -1d -12h"},
        {"2024-01-01 00:00", "+", "120000mo", kMonthRange},
    });
    const Value span = op_sub_datetimes(value_of("2024-01-02 12:00"), value_of("2024-01-01 00:00")).value();
    EXPECT_EQ(span.as_duration().nanos, 36 * kHour);
    // A datetime difference has no preferred unit, in contrast to the day unit of a date
    // difference.
    EXPECT_FALSE(span.as_duration().unit.has_value());

    // The time of day runs from 0 to one nanosecond below a full day, so this is the last
    // representable moment and one more nanosecond must fail.
    const Value last = Value::datetime(DateTime{kLastSupportedDay, static_cast<int64_t>(kDay - 1)});
    const Value first = Value::datetime(DateTime{kFirstSupportedDay, 0});
    // The smallest 128-bit value has no positive counterpart. Subtracting it cannot be done by
    // negating and adding, and the expected result is still the range error.
    const __int128 kMinNanos = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
    EXPECT_EQ(shown(op_add_datetime_duration(last, duration_of(0, 1))), kDateTimeRange);
    EXPECT_EQ(shown(op_sub_datetime_duration(first, duration_of(0, 1))), kDateTimeRange);
    EXPECT_EQ(shown(op_add_datetime_duration(first, duration_of(0, kMinNanos))), kDateTimeRange);
    EXPECT_EQ(shown(op_sub_datetime_duration(first, duration_of(0, kMinNanos))), kDateTimeRange);
    EXPECT_EQ(shown(op_add_datetime_duration(first, duration_of(0, ~kMinNanos))), kDateTimeRange);
    // 4294967296 is 2^32, which would become 0 if cut down to 32 bits and leave the datetime
    // unmoved. The overflow error shows that the count is checked before it is narrowed.
    EXPECT_EQ(shown(op_add_datetime_duration(first, duration_of(4294967296LL, 0))), kOverflow);
    // Subtracting a negative duration moves forward, so this steps past the last moment.
    EXPECT_EQ(shown(op_sub_datetime_duration(last, duration_of(0, -1))), kDateTimeRange);
}

TEST(TimeArithmetic, ClockWraps) {
    // Whole days drop out of a move: 49h is 2 days and 1 hour, so 10:00 - 49h is 09:00.
    // Differences do not wrap, so 01:00 - 23:00 is -22h and not 2h. Months have no meaning on a
    // clock and are refused.
    run_cases({
        {"23:00", "+", "2h", "time 01:00"},
        {"01:00", "-", "2h", "time 23:00"},
        {"10:00", "+", "25h", "time 11:00"},
        {"10:00", "-", "49h", "time 09:00"},
        {"2h", "+", "23:00", "time 01:00"},
        {"10:00", "+", "1mo", "error ValueError: Calendar months or years cannot be added to a clock time."},
        {"01:00", "-", "23:00", "duration -22h"},
        {"23:00", "-", "01:00", "duration 22h"},
    });
    const __int128 kMinNanos = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
    // The last value is three days and one nanosecond backwards: C++ remainders keep the sign, so
    // -1 has to be brought back into the day, giving 11:59:59.999999999. Subtracting the same
    // duration must return to 12:00 exactly, also at the 128-bit limits.
    for (__int128 nanos : {kMinNanos, ~kMinNanos, -kDay * 3 - 1}) {
        Result<Value> moved = op_add_time_duration(value_of("12:00"), duration_of(0, nanos));
        ASSERT_TRUE(moved.ok());
        EXPECT_GE(moved->as_time().nanos, 0);
        EXPECT_LT(moved->as_time().nanos, static_cast<int64_t>(kDay));
        Result<Value> back = op_sub_time_duration(*moved, duration_of(0, nanos));
        EXPECT_EQ(back->as_time().nanos, 12 * static_cast<int64_t>(kHour));
    }
}

TEST(DurationArithmetic, MonthsAndFixedParts) {
    // Integer division must be exact: 3h / 2 works, but an hour in nanoseconds is not divisible by
    // 7, and 3 months cannot be halved. Months and fixed time are not converted into each other,
    // so 1mo / 30d is an error. The zero check comes first, which is why 1mo / 0s reports division
    // by zero.
    run_cases({
        {"3h", "/", "2", "duration 1h 30min"},
        {"1h", "/", "7", "error ValueError: The duration cannot be divided into an exact duration."},
        {"3mo", "/", "2", "error ValueError: The duration cannot be divided into an exact duration."},
        {"6mo", "/", "-2", "duration -3mo"},
        {"1h", "/", "0", kDivZero},
        {"1y", "/", "1mo", "decimal 12.0"},
        {"90min", "/", "1h", "decimal 1.5"},
        {"1mo", "/", "30d", "error ValueError: Cannot divide calendar and fixed durations by each other without a calendar reference."},
        {"30d", "/", "1mo", "error ValueError: Cannot divide calendar and fixed durations by each other without a calendar reference."},
        {"1h", "/", "0s", kDivZero},
        {"1mo", "/", "0s", kDivZero},
        {"2", "*", "3h", "duration 6h"},
        {"3h", "*", "-2", "duration -6h"},
        {"1h", "+", "30min", "duration 1h 30min"},
        {"2d", "+", "1d", "duration 3d"},
        {"1y", "-", "1mo", "duration 11mo"},
    });
    const Value hours = value_of("1h");
    const Value minutes = value_of("30min");
    // A sum keeps its unit when both operands share it, as days plus days does; hours plus minutes
    // have no common unit, so the result has none. Multiplying by an integer keeps the unit of the
    // duration.
    EXPECT_FALSE(op_add_sub_durations(BinaryOp::Add, hours, minutes)->as_duration().unit.has_value());
    EXPECT_EQ(op_add_sub_durations(BinaryOp::Add, value_of("2d"), value_of("1d"))->as_duration().unit, DurationUnit::Day);
    EXPECT_EQ(op_mul_duration_int(value_of("3h"), Value::integer(2))->as_duration().unit, DurationUnit::Hour);
    // The mixed duration 1 month + 1 day divides by neither kind.
    EXPECT_EQ(shown(op_div_durations(duration_of(1, kDay), value_of("1d"))),
              "error ValueError: Cannot divide calendar and fixed durations by each other without a calendar reference.");
    // A mixed divisor is refused just like a mixed dividend, even though both sides here contain
    // months.
    EXPECT_EQ(shown(op_div_durations(duration_of(12, 0), duration_of(1, kDay))),
              "error ValueError: Cannot divide calendar and fixed durations by each other without a calendar reference.");
}

TEST(DurationArithmetic, OverflowAtTheEdges) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const __int128 kMinNanos = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
    const __int128 kMaxNanos = ~kMinNanos;
    // One above the largest 96-bit integer, used to probe where a duration ratio stops fitting a
    // decimal.
    const __int128 k2to96 = static_cast<__int128>(1) << 96;
    // Rows sit just past a limit: kMax / 2 + 1 is 2^62, and doubled it is 2^63, one too many for
    // int64 months. Dividing durations converts them to decimals, so a divisor of -2^96 overflows
    // although the quotient would be tiny. The minimum month count divided by the integer -1
    // overflows as a duration, but divided by a duration of -1 month it is a decimal and fits.
    const struct {
        Result<Value> result;
        const char* expected;
    } cases[] = {
        {op_neg_duration(duration_of(kMin, 0)), kOverflow},
        {op_neg_duration(duration_of(0, kMinNanos)), kOverflow},
        {op_add_sub_durations(BinaryOp::Add, duration_of(kMax, 0), duration_of(1, 0)), kOverflow},
        {op_add_sub_durations(BinaryOp::Sub, duration_of(0, kMinNanos), duration_of(0, 1)), kOverflow},
        {op_add_sub_durations(BinaryOp::Add, duration_of(0, kMaxNanos), duration_of(0, 1)), kOverflow},
        {op_mul_duration_int(duration_of(kMax / 2 + 1, 0), Value::integer(2)), kOverflow},
        {op_mul_duration_int(duration_of(0, kMaxNanos / 2 + 1), Value::integer(2)), kOverflow},
        {op_mul_duration_int(duration_of(0, 1), Value::decimal(Decimal::from_int(2))), "error none: Expected integer multiplier"},
        {op_div_duration_int(duration_of(kMin, 0), Value::integer(-1)), kOverflow},
        {op_div_duration_int(duration_of(0, kMinNanos), Value::integer(-1)), kOverflow},
        {op_div_duration_int(duration_of(0, 1), Value::decimal(Decimal::from_int(2))), "error none: Expected integer divisor"},
        {op_div_durations(duration_of(0, k2to96), duration_of(0, 1)), kOverflow},
        {op_div_durations(duration_of(0, k2to96 - 1), duration_of(0, 1)), kOverflow},
        {op_div_durations(duration_of(0, 1), duration_of(0, -k2to96)), kOverflow},
        {op_div_durations(duration_of(0, k2to96 - 2), duration_of(0, 2)), "decimal 39,614,081,257,132,168,796,771,975,167.0"},
        {op_div_durations(duration_of(kMin, 0), duration_of(-1, 0)), "decimal 9,223,372,036,854,775,808.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.result), c.expected);
    // The widest parts that do have a negation or an exact quotient.
    const Duration negated = op_neg_duration(duration_of(kMax, kMaxNanos))->as_duration();
    // The negative side of a signed integer reaches one further than the positive side, so the
    // negated maximum still fits in both parts.
    EXPECT_EQ(negated.months, -kMax);
    EXPECT_EQ(negated.nanos, -kMaxNanos);
    EXPECT_EQ(op_div_duration_int(duration_of(0, kMinNanos), Value::integer(2))->as_duration().nanos, kMinNanos / 2);
}

TEST(CalendarUtils, AddMonths) {
    // Days missing in the target month are cut to its last day: 2024-01-30 plus 1 month is 02-29.
    // Negative counts cross years: 17 months before May 2024 is December 2022. The year limit
    // applies even to a move of 0 months, so year 0 is refused.
    const struct {
        const char* date;
        int32_t months;
        const char* expected;
    } cases[] = {
        {"2024-01-31", 1, "2024-02-29"}, {"2024-01-30", 1, "2024-02-29"}, {"2024-02-29", 12, "2025-02-28"},
        {"2023-02-28", 1, "2023-03-31"}, {"2024-03-30", -1, "2024-02-29"}, {"2024-03-31", -1, "2024-02-29"},
        {"2024-05-15", -17, "2022-12-15"}, {"2024-12-31", 2, "2025-02-28"}, {"9999-12-31", 1, "out"},
        {"0001-01-01", -1, "out"},         {"0000-06-15", 0, "out"},         {"0001-01-31", 2147483647, "out"},
    };
    for (const auto& c : cases) {
        Result<Date> moved = add_months(value_of(c.date).as_date(), c.months);
        // "out" marks rows that must fail with the month range error, which has no category.
        if (std::string_view(c.expected) == "out") {
            ASSERT_FALSE(moved.ok()) << c.date << " " << c.months;
            EXPECT_EQ(moved.error().message, "The resulting date is outside the valid range.");
            EXPECT_FALSE(moved.error().category.has_value());
        } else {
            ASSERT_TRUE(moved.ok()) << c.date << " " << c.months;
            EXPECT_EQ(format_value(Value::date(*moved)), c.expected) << c.date << " " << c.months;
        }
    }
}

TEST(CalendarUtils, CivilConversionsRoundTrip) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(-262143, 1, 1), kFirstSupportedDay);
    EXPECT_EQ(days_from_civil(262142, 12, 31), kLastSupportedDay);
    // Steps of 997 sample roughly 192,000 days over the whole range, so leap years and century
    // years on both sides of 1970 are covered without visiting all 191 million days.
    for (int64_t days = kFirstSupportedDay; days <= kLastSupportedDay; days += 997) {
        const CivilDate civil = civil_from_days(days);
        ASSERT_EQ(days_from_civil(civil.year, civil.month, civil.day), days);
    }
    // Defined for every day number, far beyond the range too.
    for (int64_t days : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        const CivilDate civil = civil_from_days(days);
        EXPECT_GE(civil.month, 1u);
        EXPECT_LE(civil.month, 12u);
        EXPECT_GE(civil.day, 1u);
        EXPECT_LE(civil.day, 31u);
    }
    EXPECT_EQ(weekday_index(0), 3u);                                      // 1970-01-01, a Thursday
    EXPECT_EQ(weekday_index(days_from_civil(2024, 2, 29)), 3u);          // a Thursday
    EXPECT_EQ(weekday_index(days_from_civil(1969, 12, 29)), 0u);         // a Monday
    // Day numbers before 1970 are negative, and a plain C++ remainder would be negative too. The
    // index must still repeat after 7 days.
    EXPECT_EQ(weekday_index(days_from_civil(-1, 1, 1)), weekday_index(days_from_civil(-1, 1, 1) + 7));
}

TEST(CalendarUtils, PeriodBounds) {
    auto day = [](const char* text) { return value_of(text).as_date(); };
    auto text = [](Date date) { return format_value(Value::date(date)); };
    EXPECT_EQ(text(end_of_month(day("2024-02-10"))), "2024-02-29");
    // 2100 is divisible by 100 but not by 400, so it has no leap day; 2000 is divisible by 400 and
    // has one.
    EXPECT_EQ(text(end_of_month(day("2100-02-01"))), "2100-02-28");
    EXPECT_EQ(text(end_of_month(day("2000-02-01"))), "2000-02-29");
    EXPECT_EQ(text(start_of_month(day("2024-02-10"))), "2024-02-01");
    EXPECT_EQ(text(start_of_quarter(day("2026-05-17"))), "2026-04-01");
    EXPECT_EQ(text(end_of_quarter(day("2026-05-17"))), "2026-06-30");
    EXPECT_EQ(text(end_of_quarter(day("2026-11-02"))), "2026-12-31");
    EXPECT_EQ(text(end_of_quarter(day("2026-02-02"))), "2026-03-31");
    EXPECT_EQ(text(start_of_year(day("2026-11-02"))), "2026-01-01");
    EXPECT_EQ(text(end_of_year(day("2026-11-02"))), "2026-12-31");

    // 2026-05-17 is a Sunday.
    EXPECT_EQ(text(period_bounds(day("2026-05-17"), "week", false).value()), "2026-05-11");
    // The flag selects the end of the period instead of its start. Weeks run from Monday to
    // Sunday, so a Sunday is the end of its own week and that week began six days earlier.
    EXPECT_EQ(text(period_bounds(day("2026-05-17"), "week", true).value()), "2026-05-17");
    // Period names are matched without regard to case, as "WEEK" and "Quarter" show.
    EXPECT_EQ(text(period_bounds(day("2026-05-11"), "WEEK", true).value()), "2026-05-17");
    EXPECT_EQ(text(period_bounds(day("2026-05-17"), "Quarter", false).value()), "2026-04-01");
    EXPECT_EQ(text(period_bounds(day("2026-05-17"), "month", true).value()), "2026-05-31");
    EXPECT_EQ(text(period_bounds(day("2026-05-17"), "year", true).value()), "2026-12-31");
    Result<Date> bad = period_bounds(day("2026-05-17"), "Days", false);
    ASSERT_FALSE(bad.ok());
    // The message quotes the rejected name in lower case, although "Days" was passed.
    EXPECT_EQ(bad.error().message, "A period is \"week\", \"month\", \"quarter\" or \"year\", not \"days\".");
    EXPECT_EQ(bad.error().category, ErrorCategory::Value);
    // The weeks at the range ends would leave it.
    const Date first{kFirstSupportedDay};
    const Date last{kLastSupportedDay};
    // The Monday of the first week lies in range only if the first supported day is itself a
    // Monday. The expectation is computed from the weekday, and the next line does the same for a
    // Sunday at the other end.
    EXPECT_EQ(period_bounds(first, "week", false).ok(), weekday_index(first.days) == 0);
    EXPECT_EQ(period_bounds(last, "week", true).ok(), weekday_index(last.days) == 6);
    EXPECT_TRUE(period_bounds(first, "week", true).ok());
}

TEST(CalendarUtils, MonthLengthsAndDayCounts) {
    EXPECT_EQ(calendar_days_in_month(2024, 2).value(), 29);
    EXPECT_EQ(calendar_days_in_month(2023, 2).value(), 28);
    EXPECT_EQ(calendar_days_in_month(2023, 4).value(), 30);
    EXPECT_EQ(calendar_days_in_month(2023, 12).value(), 31);
    // Besides bad months, the pairs include 262143, one year past the supported range, and a year
    // too large for 32 bits. The message must quote that year unchanged, which a narrowed copy
    // would not do.
    for (auto [year, month] : {std::pair<int64_t, int64_t>{2026, 13}, {2026, 0}, {2026, -1}, {5'000'000'000LL, 1}, {262143, 1}}) {
        Result<int64_t> none = calendar_days_in_month(year, month);
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().message, fmt::format("There is no month {} in year {}.", month, year));
        EXPECT_EQ(none.error().category, ErrorCategory::Value);
    }

    auto day = [](const char* text) { return value_of(text).as_date(); };
    // `count` is the day count with 30-day months. In the non-European form a start on the last
    // day of February counts as day 30, so 2023-02-28 to 03-31 is 30 days; the European form keeps
    // day 28 and gives 32. An end on the 31st becomes 30 in the European form, but otherwise only
    // if the start is on day 30 or later: from 01-29 the counts are 61 and 62.
    const struct {
        const char* start;
        const char* end;
        bool european;
        int64_t count;
    } counts[] = {
        {"2023-02-28", "2023-03-31", false, 30}, {"2024-02-28", "2024-03-31", false, 33},
        {"2023-02-28", "2024-02-29", false, 360}, {"2024-01-30", "2024-03-31", false, 60},
        {"2024-01-29", "2024-03-31", false, 62}, {"2024-01-29", "2024-03-31", true, 61},
        {"2023-02-28", "2023-03-31", true, 32},  {"2024-03-31", "2024-01-29", false, -61},
    };
    for (const auto& c : counts) {
        // The function returns the count as a fraction of a 360-day year, so 360 days give 1. The
        // expected value uses the same decimal division, which makes repeating fractions such as
        // 61/360 comparable exactly.
        const Decimal expected = *Decimal::div(Decimal::from_int(c.count), Decimal::from_int(360));
        EXPECT_EQ(days_360(day(c.start), day(c.end), c.european), expected) << c.start << " " << c.end;
    }

    const std::vector<std::string_view> week = weekday_names(0, 7);
    EXPECT_EQ(week.front(), "mon");
    EXPECT_EQ(week.back(), "sun");
    // The arguments are the first weekday index, with 0 for Monday, and the number of names. Index
    // 6 starts on Sunday, and the list wraps, so the eighth name is Sunday again.
    const std::vector<std::string_view> from_sunday = weekday_names(6, 8);
    EXPECT_EQ(from_sunday[0], "sun");
    EXPECT_EQ(from_sunday[1], "mon");
    EXPECT_EQ(from_sunday[6], "sat");
    EXPECT_EQ(from_sunday[7], "sun");
}

TEST(OperatorTableUnits, MirroredAndMissingEntries) {
    // Operand order matters: duration + date has an entry, but duration - date has none, and date
    // + time makes a datetime while time + date is missing. A duration can be multiplied by an int
    // but not by a decimal.
    const struct {
        const char* op;
        const char* left;
        const char* right;
        const char* result;  // nullptr: no entry
    } cases[] = {
        {"*", "int", "duration", "duration"},     {"*", "decimal", "duration", nullptr},
        {"+", "duration", "date", "date"},        {"-", "duration", "date", nullptr},
        {"+", "time", "date", nullptr},           {"+", "date", "time", "datetime"},
        {"/", "int", "duration", nullptr},        {"-", "int", "complex", "complex"},
        {"/", "decimal", "complex", "complex"},   {"*", "decimal", "currency", "currency"},
        {"/", "int", "currency", nullptr},        {"*", "percent", "tonnage", "tonnage"},
        {"*", "percent", "decimal", "decimal"},   {"+", "currency", "tonnage", nullptr},
        {"*", "tonnage", "currency", "currency"}, {"/", "percent", "int", "percent"},
        {"+", "percent", "int", nullptr},         {"-", "date", "date", "duration"},
        {"+", "date", "date", nullptr},           {"/", "duration", "duration", "decimal"},
    };
    for (const auto& c : cases) {
        std::optional<ResolvedOperator> entry = lookup_binary_entry(c.op, c.left, c.right);
        // Compares only the presence of an entry; the result type is checked below when there is
        // one.
        ASSERT_EQ(entry.has_value(), c.result != nullptr) << c.op << " " << c.left << " " << c.right;
        if (entry) {
            EXPECT_EQ(fmt_type(entry->result), c.result) << c.op << " " << c.left << " " << c.right;
        }
    }
    for (const char* type_name : {"duration", "complex", "currency", "tonnage", "percent"}) {
        // Asserting first keeps the next line from dereferencing an empty optional.
        ASSERT_TRUE(lookup_unary_entry("-", type_name).has_value()) << type_name;
        EXPECT_EQ(fmt_type(lookup_unary_entry("-", type_name)->result), type_name);
    }
    // The mirrored entry hands the kernel the duration first: 2 * 3h.
    EXPECT_EQ(shown(apply_binary("*", Value::integer(2), value_of("3h"))), "duration 6h");
}

// The element-wise forms lift the single-value kernels: a column of dates plus a month.
TEST(OperatorTableUnits, BroadcastOverCollections) {
    const Value dates = Value::array({value_of("2024-01-31"), value_of("2024-03-31")}, Type::date());
    // The single duration is applied to each date separately, with the month-end rule: 01-31 goes
    // to 02-29 and 03-31 to 04-30. The result keeps the element type date.
    EXPECT_EQ(shown(apply_binary("+", dates, value_of("1mo"))), "array{date} [2024-02-29, 2024-04-30]");
    const Value amounts = Value::array({value_of("$10"), value_of("$2")}, Type::named("currency"));
    // Rounding also happens per element: $10 / 3 shows $3.33 and $2 / 3 shows $0.67.
    EXPECT_EQ(shown(apply_binary("/", amounts, Value::integer(3))), "array{currency} [$3.33, $0.67]");
}

}  // namespace
}  // namespace yolt::test
