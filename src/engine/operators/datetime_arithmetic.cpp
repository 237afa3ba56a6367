/*
 * Checks the kinds of its operands, computes on their day, month and nanosecond counts, and wraps
 * the outcome as a value or an error. Kernels that shift a date, datetime or time unwrap it and go
 * through the public conversions, which call one mover per kind with a direction flag. The
 * duration kernels treat months and nanoseconds as separate parts and report overflow instead of
 * wrapping. Differences between two points give a duration without months. Nothing is stored here
 * between calls; the registration function at the end connects each binary kernel to its operator
 * and operand types.
 */
#include "engine/operators/datetime_arithmetic.hpp"

#include <limits>
#include <optional>

#include "engine/values/calendar_utils.hpp"
#include "engine/operators/operators.hpp"

namespace yolt {

namespace {

// Nanoseconds in 24 hours: 24 x 3600 x 10^9. The 128-bit type makes every product or quotient with
// it 128-bit too.
constexpr __int128 kDayNanos = 86'400'000'000'000;
// The lowest 128-bit value, with only the top bit set. It has no positive counterpart, so code
// that negates a nanosecond count has to test for it first.
constexpr __int128 kInt128Min = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);

ExpressionError operand_error(const char* message) { return error_new(message); }

// Division in C++ cuts towards zero, which would put -1 ns in day 0; the correction gives day -1.
// It looks only at the sign of `value`, so the divisor must be positive.
__int128 floor_div_128(__int128 value, __int128 divisor) {
    const __int128 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The remainder in [0, divisor) for a positive divisor, without the quotient's product (which
// can leave the 128-bit range for a value near its lowest).
__int128 floor_mod_128(__int128 value, __int128 divisor) {
    // The remainder takes the sign of `value`: -1 ns leaves -1, and adding one day turns it into
    // the last nanosecond of a day.
    const __int128 remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

// The calendar part of a move as the 32-bit count `add_months` takes, or the overflow error.
Result<int32_t> month_count(__int128 months) {
    // The test must come before the cast, which would otherwise silently drop the high bits.
    if (months < std::numeric_limits<int32_t>::min() || months > std::numeric_limits<int32_t>::max())
        return overflow_error();
    return static_cast<int32_t>(months);
}

// Moves a date by the duration, forwards or backwards. All intermediate counts are 128-bit,
// so every fixed part, however large, ends in a range check rather than a wrap.
Result<Date> move_date(Date date, const Duration& duration, bool backwards) {
    // The fixed part must be a whole number of days, whatever unit it was written in: 48 hours
    // moves a date by two days, 36 hours is refused.
    if (duration.nanos % kDayNanos != 0)
        return error_with(ErrorCategory::Value, "A date cannot hold hours; use a datetime.");
    // Widening before the minus lets even the lowest 64-bit month count be negated; `month_count`
    // then rejects it.
    const int32_t months = TRY(month_count(backwards ? -static_cast<__int128>(duration.months) : duration.months));
    // Months go first and the days count from the moved date. January 1 plus one month and 30 days
    // goes to February 1, then to March 3 in a common year; the other order would end elsewhere.
    const Date moved = months != 0 ? TRY(add_months(date, months)) : date;
    // Exact because of the check at the top. The quotient stays below 2^81 in size, so neither the
    // minus nor the sum on the next line can overflow.
    const __int128 whole_days = duration.nanos / kDayNanos;
    const __int128 target = static_cast<__int128>(moved.days) + (backwards ? -whole_days : whole_days);
    // Checked while still 128-bit, so the narrowing below only sees supported days.
    if (!is_supported_day(target)) return date_range_error("date");
    return Date{static_cast<int64_t>(target)};
}

Result<DateTime> move_datetime(DateTime date_time, const Duration& duration, bool backwards) {
    const int32_t months = TRY(month_count(backwards ? -static_cast<__int128>(duration.months) : duration.months));
    const Date moved = months != 0 ? TRY(add_months(Date{date_time.days}, months)) : Date{date_time.days};
    // The minus on the next line would overflow for this one value. Its span is far longer than
    // the supported calendar, so it is reported as a range error.
    if (backwards && duration.nanos == kInt128Min) return date_range_error("datetime");
    const __int128 fixed = backwards ? -duration.nanos : duration.nanos;
    // Whole days carried and a remainder within one day; |carry| stays below 2^81.
    __int128 carry = floor_div_128(fixed, kDayNanos);
    // Taking 2 hours from 01:00 gives a carry of -1 and a remainder of 22 hours, so the result is
    // 23:00 on the day before.
    __int128 time_of_day = static_cast<__int128>(date_time.nanos) + floor_mod_128(fixed, kDayNanos);
    // One subtraction is enough, since a clock part and a remainder that are each under a day sum
    // to less than two. 23:00 plus 2 hours reaches 25 hours, which becomes 01:00 with one more day
    // carried.
    if (time_of_day >= kDayNanos) {
        time_of_day -= kDayNanos;
        ++carry;
    }
    const __int128 target = static_cast<__int128>(moved.days) + carry;
    if (!is_supported_day(target)) return date_range_error("datetime");
    return DateTime{static_cast<int64_t>(target), static_cast<int64_t>(time_of_day)};
}

// A clock time has no day to carry into, so it wraps around midnight and whole days drop out:
// 23:00 plus 26 hours is 01:00. A month part is refused because it has no length in hours.
Result<Time> move_time(Time time, const Duration& duration, bool backwards) {
    if (duration.months != 0)
        return error_with(ErrorCategory::Value, "Calendar months or years cannot be added to a clock time.");
    // Reducing first keeps the sum small and makes the minus below valid even for the lowest
    // 128-bit count.
    const __int128 shift = floor_mod_128(duration.nanos, kDayNanos);  // [0, day)
    __int128 moved = static_cast<__int128>(time.nanos) + (backwards ? -shift : shift);
    // Going back 2 hours from 01:00 gives -1 hour here, which becomes 23:00.
    moved = floor_mod_128(moved, kDayNanos);
    return Time{static_cast<int64_t>(moved)};
}

// A fixed part as an exact decimal; a magnitude that reaches the decimal's infinity cannot
// be one.
Result<Decimal> nanos_as_decimal(__int128 nanos) {
    const bool negative = nanos < 0;
    // Negating as unsigned is defined for every input and gives 2^127 for the lowest value, where
    // a signed minus would overflow.
    const unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(nanos) : static_cast<unsigned __int128>(nanos);
    if (magnitude >= Decimal::kMaxMantissa) return overflow_error();
    return Decimal::from_parts(magnitude, 0, negative);
}

Value duration_value(int64_t months, __int128 nanos, std::optional<DurationUnit> unit) {
    return Value::duration(Duration{months, nanos, unit});
}

}  // namespace

// ---- Conversions ----

Result<Date> add_duration_to_date(Date date, const Duration& duration) { return move_date(date, duration, false); }
Result<DateTime> add_duration_to_datetime(DateTime date_time, const Duration& duration) {
    return move_datetime(date_time, duration, false);
}
Result<Time> add_duration_to_time(Time time, const Duration& duration) { return move_time(time, duration, false); }
// The direction is passed as a flag instead of negating the duration first, since a duration
// holding the lowest count in either part cannot be negated.
Result<Date> subtract_duration_from_date(Date date, const Duration& duration) {
    return move_date(date, duration, true);
}
Result<DateTime> subtract_duration_from_datetime(DateTime date_time, const Duration& duration) {
    return move_datetime(date_time, duration, true);
}
Result<Time> subtract_duration_from_time(Time time, const Duration& duration) {
    return move_time(time, duration, true);
}

// ---- Duration kernels ----

Result<Value> op_add_sub_durations(BinaryOp op, const Value& left, const Value& right) {
    if (!left.is(ValueKind::Duration) || !right.is(ValueKind::Duration)) return operand_error("Expected durations");
    const Duration a = left.as_duration();
    const Duration b = right.as_duration();
    const bool subtract = op == BinaryOp::Sub;
    int64_t months = 0;
    __int128 nanos = 0;
    // The builtins return true when the exact result does not fit. If the months overflow, the
    // nanoseconds are not computed, and neither output is used.
    const bool overflow = subtract ? (__builtin_sub_overflow(a.months, b.months, &months) ||
                                      __builtin_sub_overflow(a.nanos, b.nanos, &nanos))
                                   : (__builtin_add_overflow(a.months, b.months, &months) ||
                                      __builtin_add_overflow(a.nanos, b.nanos, &nanos));
    if (overflow) return overflow_error();
    // The unit survives only when both sides agree; otherwise the result has none. It does not
    // affect the stored counts.
    return duration_value(months, nanos, a.unit == b.unit ? a.unit : std::nullopt);
}

Result<Value> op_mul_duration_int(const Value& duration, const Value& factor) {
    if (!duration.is(ValueKind::Duration)) return operand_error("Expected duration");
    if (!factor.is_int()) return operand_error("Expected integer multiplier");
    const Duration d = duration.as_duration();
    const int64_t n = factor.as_int();
    int64_t months = 0;
    __int128 nanos = 0;
    // Both parts are scaled, so 1 month 2 days times 3 is 3 months 6 days; overflow in either one
    // fails the whole product.
    if (__builtin_mul_overflow(d.months, n, &months) || __builtin_mul_overflow(d.nanos, static_cast<__int128>(n), &nanos))
        return overflow_error();
    return duration_value(months, nanos, d.unit);
}

// A divisor of -1 is a negation, which has no answer for the most negative part (and whose
// remainder the hardware traps on).
Result<Value> op_div_duration_int(const Value& duration, const Value& divisor) {
    if (!duration.is(ValueKind::Duration)) return operand_error("Expected duration");
    if (!divisor.is_int()) return operand_error("Expected integer divisor");
    const Duration d = duration.as_duration();
    const int64_t n = divisor.as_int();
    // Zero and -1 must be dealt with before the remainders below are taken.
    if (n == 0) return division_by_zero_error();
    if (n == -1) return op_neg_duration(duration);
    // Both parts must divide evenly, as a leftover month cannot become days. 3 months by 2 is
    // refused, while 5 days by 2 gives 2 days 12 hours.
    if (d.months % n != 0 || d.nanos % n != 0)
        return error_with(ErrorCategory::Value, "The duration cannot be divided into an exact duration.");
    return duration_value(d.months / n, d.nanos / n, d.unit);
}

Result<Value> op_div_durations(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Duration) || !right.is(ValueKind::Duration)) return operand_error("Expected durations");
    const Duration a = left.as_duration();
    const Duration b = right.as_duration();
    // A ratio exists only between two fixed durations or two calendar ones: 36 hours by 24 hours
    // is 1.5, and 12 months by 6 months is 2. A side that mixes both parts is refused, even
    // against itself.
    if (b.months == 0) {
        // Tested before the dividend is looked at, so a month divided by an empty duration reports
        // division by zero and not mixed parts.
        if (b.nanos == 0) return division_by_zero_error();
        if (a.months == 0) {
            const Decimal dividend = TRY(nanos_as_decimal(a.nanos));
            const Decimal divisor = TRY(nanos_as_decimal(b.nanos));
            return Value::decimal(TRY(decimal_div(dividend, divisor)));
        }
    } else if (a.nanos == 0 && b.nanos == 0) {
        return Value::decimal(TRY(decimal_div(Decimal::from_int(a.months), Decimal::from_int(b.months))));
    }
    return error_with(ErrorCategory::Value,
                      "Cannot divide calendar and fixed durations by each other without a calendar reference.");
}

Result<Value> op_neg_duration(const Value& operand) {
    if (!operand.is(ValueKind::Duration)) return operand_error("Expected duration");
    const Duration d = operand.as_duration();
    // The lowest value of either part has no positive counterpart, so it is caught before the
    // minus. Division by -1 relies on this check as well.
    if (d.months == std::numeric_limits<int64_t>::min() || d.nanos == kInt128Min) return overflow_error();
    return duration_value(-d.months, -d.nanos, d.unit);
}

// ---- Date, date-time and time kernels ----

Result<Value> op_add_date_duration(const Value& date, const Value& duration) {
    // The order of arguments is fixed: a duration in first place is rejected, not swapped.
    if (!date.is(ValueKind::Date) || !duration.is(ValueKind::Duration))
        return operand_error("Expected a date and a duration.");
    return Value::date(TRY(add_duration_to_date(date.as_date(), duration.as_duration())));
}

Result<Value> op_sub_date_duration(const Value& date, const Value& duration) {
    if (!date.is(ValueKind::Date) || !duration.is(ValueKind::Duration))
        return operand_error("Expected a date and a duration.");
    return Value::date(TRY(subtract_duration_from_date(date.as_date(), duration.as_duration())));
}

Result<Value> op_add_datetime_duration(const Value& date_time, const Value& duration) {
    if (!date_time.is(ValueKind::DateTime) || !duration.is(ValueKind::Duration))
        return operand_error("Expected a datetime and a duration.");
    return Value::datetime(TRY(add_duration_to_datetime(date_time.as_datetime(), duration.as_duration())));
}

Result<Value> op_sub_datetime_duration(const Value& date_time, const Value& duration) {
    if (!date_time.is(ValueKind::DateTime) || !duration.is(ValueKind::Duration))
        return operand_error("Expected a datetime and a duration.");
    return Value::datetime(TRY(subtract_duration_from_datetime(date_time.as_datetime(), duration.as_duration())));
}

Result<Value> op_add_time_duration(const Value& time, const Value& duration) {
    if (!time.is(ValueKind::Time) || !duration.is(ValueKind::Duration))
        return operand_error("Expected a time and a duration.");
    return Value::time(TRY(add_duration_to_time(time.as_time(), duration.as_duration())));
}

Result<Value> op_sub_time_duration(const Value& time, const Value& duration) {
    if (!time.is(ValueKind::Time) || !duration.is(ValueKind::Duration))
        return operand_error("Expected a time and a duration.");
    return Value::time(TRY(subtract_duration_from_time(time.as_time(), duration.as_duration())));
}

Result<Value> op_sub_dates(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Date) || !right.is(ValueKind::Date)) return operand_error("Expected two dates.");
    // Widening one side first makes the subtraction 128-bit, so no pair of 64-bit day counts can
    // overflow it.
    const __int128 days = static_cast<__int128>(left.as_date().days) - right.as_date().days;
    // The span is a whole number of days, negative when the left date is earlier, so `move_date`
    // accepts it when it is added back to a date.
    return duration_value(0, days * kDayNanos, DurationUnit::Day);
}

Result<Value> op_sub_datetimes(const Value& left, const Value& right) {
    if (!left.is(ValueKind::DateTime) || !right.is(ValueKind::DateTime)) return operand_error("Expected two datetimes.");
    const DateTime a = left.as_datetime();
    const DateTime b = right.as_datetime();
    // The clock difference may be negative and corrects the day difference: day 10 at 01:00 minus
    // day 9 at 23:00 is 1 day minus 22 hours, or 2 hours.
    const __int128 span = (static_cast<__int128>(a.days) - b.days) * kDayNanos + (static_cast<__int128>(a.nanos) - b.nanos);
    return duration_value(0, span, std::nullopt);
}

Result<Value> op_sub_times(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Time) || !right.is(ValueKind::Time)) return operand_error("Expected two times.");
    // The difference keeps its sign and does not wrap at midnight: 01:00 minus 23:00 is -22 hours,
    // not 2 hours.
    return duration_value(0, static_cast<__int128>(left.as_time().nanos) - right.as_time().nanos, std::nullopt);
}

Result<Value> op_add_date_time(const Value& date, const Value& time) {
    if (!date.is(ValueKind::Date) || !time.is(ValueKind::Time)) return operand_error("Expected a date and a time.");
    // The day count and the clock part are joined as they are, with no carry between them.
    return Value::datetime(DateTime{date.as_date().days, time.as_time().nanos});
}

// ---- Registration ----

void register_datetime_operators() {
    const OperatorResult duration = OperatorResult::named("duration");
    const OperatorResult date = OperatorResult::named("date");
    const OperatorResult datetime = OperatorResult::named("datetime");
    const OperatorResult time = OperatorResult::named("time");
    // One kernel serves both signs; the `BinaryOp` bound here and on the next line tells it which
    // to compute.
    register_binary_operator("+", "duration", "duration", duration, make_binary_impl(op_add_sub_durations, BinaryOp::Add), false);
    register_binary_operator("-", "duration", "duration", duration, make_binary_impl(op_add_sub_durations, BinaryOp::Sub), false);
    register_binary_operator("*", "duration", "int", duration, make_binary_impl(op_mul_duration_int), true);
    register_binary_operator("/", "duration", "int", duration, make_binary_impl(op_div_duration_int), false);
    // The one entry here whose result is a plain number, since the units of two durations cancel
    // out.
    register_binary_operator("/", "duration", "duration", OperatorResult::named("decimal"), make_binary_impl(op_div_durations), false);
    register_binary_operator("+", "date", "duration", date, make_binary_impl(op_add_date_duration), true);
    register_binary_operator("-", "date", "duration", date, make_binary_impl(op_sub_date_duration), false);
    register_binary_operator("+", "datetime", "duration", datetime, make_binary_impl(op_add_datetime_duration), true);
    register_binary_operator("-", "datetime", "duration", datetime, make_binary_impl(op_sub_datetime_duration), false);
    register_binary_operator("+", "time", "duration", time, make_binary_impl(op_add_time_duration), true);
    register_binary_operator("-", "time", "duration", time, make_binary_impl(op_sub_time_duration), false);
    register_binary_operator("-", "date", "date", duration, make_binary_impl(op_sub_dates), false);
    register_binary_operator("-", "datetime", "datetime", duration, make_binary_impl(op_sub_datetimes), false);
    register_binary_operator("-", "time", "time", duration, make_binary_impl(op_sub_times), false);
    register_binary_operator("+", "date", "time", datetime, make_binary_impl(op_add_date_time), false);
}

}  // namespace yolt
