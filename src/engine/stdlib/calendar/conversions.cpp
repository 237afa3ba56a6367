// The calendar module's conversions from spreadsheet serial numbers and from seconds since
// 1970, and its month grid.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/builtin_args.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/stdlib/calendar/module.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// Fits in int64 and is the exact factor from_serial multiplies a day's fraction by, so 0.5 becomes
// 43,200,000,000,000 nanoseconds, which is noon.
constexpr int64_t kNanosPerDay = 86'400'000'000'000;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// 1899-12-31 and 1899-12-30: the day before serial 1, and the base after the phantom 1900-02-29.
constexpr int64_t kSerialBeforeLeapDay = -25'568;
// Serial 59 lands on day -25,509 (1900-02-28) and serial 61 on -25,508 (1900-03-01), so the two
// bases keep real days adjacent on either side of the skipped serial 60.
constexpr int64_t kSerialAfterLeapDay = -25'569;

// Rounds toward minus infinity where C++ division truncates toward zero: -1 / 86,400 is 0 with a
// remainder, so the result is -1, the day before 1970. The divisor must be positive, since only
// the sign of the value is tested.
int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Expects an int or a decimal, which the one_number predicate at registration lets through.
Decimal as_decimal_number(const Value& value) {
    return value.is_int() ? Decimal::from_int(value.as_int()) : value.as_decimal();
}

// The datetime of a day number plus nanoseconds (0 up to one whole day), when supported.
std::optional<DateTime> datetime_at(int64_t days, int64_t nanos) {
    // Rounding a fraction just below 1 can give a whole day of nanoseconds. The carry comes before
    // the range test, because it can push the last supported day out of range.
    if (nanos >= kNanosPerDay) {
        days += 1;
        nanos -= kNanosPerDay;
    }
    if (!is_supported_day(days)) return std::nullopt;
    return DateTime{days, nanos};
}

ExpressionError serial_out_of_range() {
    return error_with(ErrorCategory::Value, "calendar::from_serial's serial is out of range.");
}

// Saturates at the ends of int64, as a cast of an out-of-range double would not.
int64_t saturating_int64(double whole) {
    // The literal 2^63 - 1 has no exact double and becomes 2^63, the first value that no longer
    // fits, so >= catches it and every double below it casts cleanly.
    if (whole >= 9'223'372'036'854'775'807.0) return std::numeric_limits<int64_t>::max();
    if (whole <= -9'223'372'036'854'775'808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(whole);
}

// Works out the table type of the result as well as checking the arguments. The weekday columns
// are part of that type, so the week start has to be known from the call's text and not from a
// computed value.
Result<Type> month_grid_check(std::span<const Type> args, const Expr& call) {
    if (args[0] != Type::int_() || args[1] != Type::int_())
        return error_with(ErrorCategory::Type, "calendar::month_grid takes (year: int, month: int[, week_start: text]).",
                          call.pos);
    int64_t start = 0;
    if (args.size() > 2) {
        const std::optional<std::string_view> literal = literal_text_arg(call, 2);
        if (!literal)
            return error_with(ErrorCategory::Type,
                              "calendar::month_grid's week start must be literal text, \"monday\" or \"sunday\".",
                              call.pos);
        const std::string word = lower_case_full(*literal);
        if (word != "monday" && word != "sunday")
            return error_with(ErrorCategory::Type, "calendar::month_grid's week start must be \"monday\" or \"sunday\".",
                              call.pos);
        // The start is a weekday index counted from Monday as 0, so Sunday is 6.
        start = word == "sunday" ? 6 : 0;
    }
    std::vector<TypeField> fields;
    // Must produce the same names in the same order as month_grid_table, or the checked type and
    // the built table would disagree. The cells are optional ints because padding cells are blank.
    for (std::string_view name : weekday_names(start, 7))
        fields.push_back(TypeField{std::string(name), make_optional(Type::int_())});
    return Type::with_fields("table", std::move(fields));
}

// Runs on the evaluated text and ignores ASCII case. Comparing the length first avoids copying
// other texts.
bool is_sunday_word(const Value& value) {
    if (!value.is(ValueKind::Text) || value.as_text().size() != 6) return false;
    std::string word = value.as_text();
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word == "sunday";
}

// The month as rows of weeks under the weekday columns; blank cells pad the first and last week.
Result<Value> month_grid_table(std::span<Value> args) {
    const int64_t year = args[0].as_int();
    const int64_t month = args[1].as_int();
    const int64_t start = args.size() > 2 && is_sunday_word(args[2]) ? 6 : 0;
    // Comes first because it can fail, and the month is narrowed to unsigned on the next step.
    const int64_t length = TRY(calendar_days_in_month(year, month));
    const int64_t first = days_from_civil(year, static_cast<unsigned>(month), 1);
    // Counts the blank cells before day 1. For a month that begins on a Wednesday (index 2) it is
    // 2 with a Monday start and (2 - 6 + 7) % 7 = 3 with a Sunday start; the added 7 keeps the
    // remainder from going negative.
    const int64_t lead = (static_cast<int64_t>(weekday_index(first)) - start + 7) % 7;
    // Rounds up to whole weeks: 2 blanks and 31 days give 39 / 7 = 5 rows.
    const int64_t rows = (lead + length + 6) / 7;
    std::vector<ValueList> cells(7);
    for (ValueList& column : cells) column.reserve(static_cast<size_t>(rows));
    for (int64_t cell = 0; cell < rows * 7; ++cell) {
        // With a lead of 2, cell 0 is day -1 and cell 2 is day 1; numbers outside the month become
        // blanks. Filling whole rows gives the seven columns equal lengths.
        const int64_t day = cell - lead + 1;
        cells[static_cast<size_t>(cell % 7)].push_back(day >= 1 && day <= length ? Value::integer(day) : Value::blank());
    }
    std::vector<Elements> columns(cells.begin(), cells.end());
    std::vector<std::pair<std::string, Type>> schema;
    for (std::string_view name : weekday_names(start, 7)) schema.emplace_back(std::string(name), make_optional(Type::int_()));
    return make_table(std::move(schema), std::move(columns));
}

}  // namespace

// Splits the serial into a whole day and a fraction in decimal arithmetic, so no binary rounding
// enters. The floor decides the refusals: 60.5 is refused like 60, and 0.5 like 0.
Result<Value> calendar_from_serial(std::span<Value> args) {
    const Decimal serial = as_decimal_number(args[0]);
    const Decimal floor = serial.floor();
    const std::optional<int64_t> whole = floor.to_int64();
    if (!whole) return serial_out_of_range();
    if (*whole == 60)
        return error_with(ErrorCategory::Value, "Serial 60 is Excel's 1900-02-29, a date that never existed.");
    if (*whole <= 0) return error_with(ErrorCategory::Value, "Excel serial dates start at 1 (1900-01-01).");
    const int64_t base = *whole < 60 ? kSerialBeforeLeapDay : kSerialAfterLeapDay;
    int64_t days = 0;
    if (__builtin_add_overflow(base, *whole, &days) || !is_supported_day(days)) return serial_out_of_range();
    // The fraction of a day, in nanoseconds rounded half to even.
    const std::optional<Decimal> fraction = Decimal::sub(serial, floor);
    const std::optional<Decimal> nanos =
        fraction ? Decimal::mul(*fraction, Decimal::from_int(kNanosPerDay)) : std::nullopt;
    const std::optional<int64_t> rounded = nanos ? nanos->round(0, RoundingMode::HalfEven).to_int64() : std::nullopt;
    if (!rounded) return serial_out_of_range();
    const std::optional<DateTime> moment = datetime_at(days, *rounded);
    if (!moment) return serial_out_of_range();
    return Value::datetime(*moment);
}

// Takes the floor first so that the fraction is never negative. For -0.25 the whole part is -1 and
// the fraction 750,000,000 nanoseconds, giving 23:59:59.75 on 1969-12-31.
Result<Value> calendar_from_epoch(std::span<Value> args) {
    const double seconds = args[0].is_int() ? static_cast<double>(args[0].as_int()) : args[0].as_decimal().to_double();
    const double whole = std::floor(seconds);
    int64_t whole_seconds = saturating_int64(whole);
    int64_t nanos = static_cast<int64_t>(std::round((seconds - whole) * 1e9));
    const auto out_of_range = [] {
        return error_with(ErrorCategory::Value, "calendar::from_epoch's seconds are out of range.");
    };
    // A fraction such as 0.9999999999 rounds up to a full second, which is carried; the overflow
    // test covers a count already saturated at the top of int64.
    if (nanos >= kNanosPerSecond) {
        nanos = 0;
        if (__builtin_add_overflow(whole_seconds, 1, &whole_seconds)) return out_of_range();
    }
    const int64_t days = floor_div(whole_seconds, kSecondsPerDay);
    // The remainder alone: days * kSecondsPerDay leaves int64 for the lowest counts.
    const int64_t remainder = whole_seconds % kSecondsPerDay;
    // C++ gives a negative remainder for negative counts: -1 becomes 86,399, the last second of
    // the day that floor_div chose.
    const int64_t second_of_day = remainder < 0 ? remainder + kSecondsPerDay : remainder;
    const std::optional<DateTime> moment = datetime_at(days, second_of_day * kNanosPerSecond + nanos);
    if (!moment) return out_of_range();
    return Value::datetime(*moment);
}

// Registered with its own check, since the result type varies with the week start and the other
// entries' result types are fixed.
NamespaceEntry calendar_month_grid_entry() {
    return NamespaceEntry{"month_grid", builtin_new("month_grid", 2, 3, month_grid_check, month_grid_table)};
}

}  // namespace yolt
