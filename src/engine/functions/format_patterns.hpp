#pragma once
// The pattern languages of `format`, each read by a hand-written scanner: spreadsheet-style
// number patterns ("#,##0.00"), strftime-style calendar patterns ("%Y-%m-%d"), duration
// placeholders ("{hours:02d}") and fraction patterns ("# ?/?").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The most integer digits a number pattern may require, and the widest duration placeholder.
inline constexpr size_t kMaxPatternWidth = 65'535;

// A number through a number pattern; "Invalid number format {}." when the pattern has no
// number part (or requires more than `kMaxPatternWidth` digits).
Result<std::string> apply_number_pattern(const Decimal& value, std::string_view pattern);

// A duration through its placeholders; "Invalid duration format {}." for an unknown unit or
// a width that cannot be read.
Result<std::string> apply_duration_pattern(const Duration& duration, std::string_view pattern);

// A fraction: "?/?" forms, else the quotient through the number pattern, else "n/d".
std::string apply_fraction_pattern(Fraction fraction, std::string_view pattern);

// A date, time or date-time through a strftime-style pattern. The value supplies only what
// its kind holds: a date-only specifier on a time, a time-of-day specifier on a date, a time
// zone and an unknown specifier fail with "Invalid {} format {}." (the value's kind, then the
// pattern).
enum class CalendarKind : uint8_t { Date, Time, DateTime };
Result<std::string> apply_calendar_pattern(CalendarKind kind, int64_t days, int64_t nanos, std::string_view pattern);

}  // namespace yolt
