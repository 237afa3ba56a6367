/*
 * Counts a duration in its display unit and supplies the unit words its messages use. A duration
 * has a calendar part in months and a fixed part in nanoseconds, and neither converts into the
 * other. Counting therefore splits on the unit: months and years accept a calendar part alone, the
 * shorter units a fixed part alone, and a non-zero part of the other sort is an error that names
 * it.
 */
#include "engine/values/duration_ops.hpp"

#include <fmt/format.h>

namespace yolt {

namespace {

constexpr __int128 kSecondNanos = 1'000'000'000;
constexpr __int128 kMinuteNanos = 60 * kSecondNanos;
constexpr __int128 kHourNanos = 60 * kMinuteNanos;
constexpr __int128 kDayNanos = 24 * kHourNanos;

// Nanoseconds per fixed unit, in `DurationUnit` order up to `Week`.
constexpr int64_t kFixedUnitNanos[] = {
    1, 1'000, 1'000'000, 1'000'000'000, 60'000'000'000, 3'600'000'000'000, 86'400'000'000'000, 604'800'000'000'000,
};

// Adding 1 before negating keeps the most negative value in range: -5 becomes 4 and then 5 in the
// unsigned type.
Decimal decimal_of(__int128 value) {
    const bool negative = value < 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    return Decimal::from_parts(magnitude, 0, negative);
}

// 24 months are named "years" and 14 "months". Zero would count as years, so callers test for a
// non-zero part first.
std::string_view calendar_part_plural(int64_t months) { return months % 12 == 0 ? "years" : "months"; }

}  // namespace

std::string_view duration_unit_word(DurationUnit unit) {
    switch (unit) {
        case DurationUnit::Nanosecond: return "nanosecond";
        case DurationUnit::Microsecond: return "microsecond";
        case DurationUnit::Millisecond: return "millisecond";
        case DurationUnit::Second: return "second";
        case DurationUnit::Minute: return "minute";
        case DurationUnit::Hour: return "hour";
        case DurationUnit::Day: return "day";
        case DurationUnit::Week: return "week";
        case DurationUnit::Month: return "month";
        case DurationUnit::Year: return "year";
    }
    return "";
}

std::string_view fixed_part_unit_plural(__int128 nanos) {
    const __int128 magnitude = nanos < 0 ? -nanos : nanos;
    if (magnitude >= kDayNanos) return "days";
    if (magnitude >= kHourNanos) return "hours";
    if (magnitude >= kMinuteNanos) return "minutes";
    if (magnitude < kSecondNanos) return "nanoseconds";
    return "seconds";
}

Result<Value> count_duration(const Duration& duration) {
    if (!duration.unit) {
        return error_with(ErrorCategory::Cast, "A duration needs a unit before numeric conversion, e.g. ::HOUR::DECIMAL.");
    }
    const DurationUnit unit = *duration.unit;
    const auto cannot_count = [&](std::string_view part) {
        return error_with(ErrorCategory::Cast, fmt::format("Cannot count a duration containing {} in {}s.", part,
                                                           duration_unit_word(unit)));
    };
    if (unit == DurationUnit::Month || unit == DurationUnit::Year) {
        if (duration.nanos != 0) return cannot_count(fixed_part_unit_plural(duration.nanos));
        // The division keeps fractions: 18 months counted in years give 1.5.
        const auto count = Decimal::div(Decimal::from_int(duration.months),
                                        Decimal::from_int(unit == DurationUnit::Year ? 12 : 1));
        if (!count) return overflow_error();
        return Value::decimal(*count);
    }
    if (duration.months != 0) return cannot_count(calendar_part_plural(duration.months));
    // Negating in the unsigned type is defined for every value. The magnitude must be compared
    // with the largest mantissa before `decimal_of` builds a decimal from it.
    const unsigned __int128 magnitude = duration.nanos < 0 ? -static_cast<unsigned __int128>(duration.nanos)
                                                           : static_cast<unsigned __int128>(duration.nanos);
    if (magnitude > Decimal::kMaxMantissa) return overflow_error();
    // The unit's number indexes the table, which works because months and years have returned
    // above. 5'400'000'000'000 nanoseconds in hours give 1.5.
    const auto count = Decimal::div(decimal_of(duration.nanos),
                                    Decimal::from_int(kFixedUnitNanos[static_cast<int>(unit)]));
    if (!count) return overflow_error();
    return Value::decimal(*count);
}

}  // namespace yolt
