#pragma once
// Date, date-time, clock-time and duration arithmetic: the kernels behind those entries of the
// binary and unary operator tables, and the conversions that move a date, a date-time or a
// clock time by a duration (also used by the builtins that build date ranges).
//
// A duration's calendar part (months) is applied with `add_months`, then its fixed part
// (nanoseconds) as an exact span; the two never convert into each other. Every date result
// is checked against the supported date range. Kernels take single values; the element-wise
// forms of `operators.hpp` lift them over collections.
#include "engine/ground/error.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// ---- Conversions ----
Result<Date> add_duration_to_date(Date date, const Duration& duration);
Result<DateTime> add_duration_to_datetime(DateTime date_time, const Duration& duration);
Result<Time> add_duration_to_time(Time time, const Duration& duration);
// The same moves backwards, by the duration with both parts negated.
Result<Date> subtract_duration_from_date(Date date, const Duration& duration);
Result<DateTime> subtract_duration_from_datetime(DateTime date_time, const Duration& duration);
Result<Time> subtract_duration_from_time(Time time, const Duration& duration);

// ---- Duration kernels ----
// `+` or `-` (the operator captured at registration).
Result<Value> op_add_sub_durations(BinaryOp op, const Value& left, const Value& right);
Result<Value> op_mul_duration_int(const Value& duration, const Value& factor);
Result<Value> op_div_duration_int(const Value& duration, const Value& divisor);
Result<Value> op_div_durations(const Value& left, const Value& right);
Result<Value> op_neg_duration(const Value& operand);

// ---- Date, date-time and time kernels (the date, date-time or time first) ----
Result<Value> op_add_date_duration(const Value& date, const Value& duration);
Result<Value> op_sub_date_duration(const Value& date, const Value& duration);
Result<Value> op_add_datetime_duration(const Value& date_time, const Value& duration);
Result<Value> op_sub_datetime_duration(const Value& date_time, const Value& duration);
Result<Value> op_add_time_duration(const Value& time, const Value& duration);
Result<Value> op_sub_time_duration(const Value& time, const Value& duration);
Result<Value> op_sub_dates(const Value& left, const Value& right);
Result<Value> op_sub_datetimes(const Value& left, const Value& right);
Result<Value> op_sub_times(const Value& left, const Value& right);
Result<Value> op_add_date_time(const Value& date, const Value& time);

// Registers the binary entries of duration, date, date-time and time arithmetic, in their
// fixed order. Called by `init_operator_table` only.
void register_datetime_operators();

}  // namespace yolt
