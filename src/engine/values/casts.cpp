/*
 * Fills a table of converters keyed by cast source and cast target, and maps types and values to
 * their source. `init_cast_table` runs four register functions, whose string names `register_cast`
 * resolves to enum slots. A target may be a type or a part such as "year" or "hour", so the result
 * type is given separately. Converters here that read a payload check the value's kind first and
 * return an error on a mismatch. `cast_table` builds the table once, on first use, and then hands
 * out that same instance.
 */
#include "engine/values/casts.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "engine/values/blob_ops.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/duration_ops.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/text_forms/text_conversions.hpp"
#include "engine/values/numbers/fraction.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {

namespace {

// Follows `CastSource`.
constexpr std::string_view kCastSourceNames[] = {
    "int",      "decimal", "boolean", "text",     "date",    "datetime", "time",
    "duration", "bitstring", "fraction", "blob",  "color",   "currency", "tonnage",
    "percent",  "complex", "blank",   "char",     "container",
};
// This catches a missing or extra name but not two swapped ones: position alone ties a name to its
// enumerator, so both lists must change together.
static_assert(std::size(kCastSourceNames) == kCastSourceCount);

// Follows `CastTarget`.
constexpr std::string_view kCastTargetNames[] = {
    "year",     "month",   "day",      "weekday",    "week",        "monthname",   "dayname",  "hour",
    "minute",   "second",  "nanosecond", "microsecond", "millisecond", "date",      "datetime", "time",
    "duration", "int",     "decimal",  "fraction",   "percent",     "currency",    "tonnage",  "char",
    "text",     "boolean", "bitstring", "color",     "blob",        "container",
};
// As with the sources, only the count is checked. The order must be kept by hand, because
// `cast_target_from_word` turns a position straight into an enumerator.
static_assert(std::size(kCastTargetNames) == kCastTargetCount);

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// January is at index 0, so a civil month is lowered by one before the lookup.
constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
// Monday is first, matching the 0 to 6 of `weekday_index`, so that result is used as the index
// unchanged.
constexpr std::string_view kDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The error for a value of another kind than the converter was registered for. It carries no
// category, unlike the `Cast` errors for a value of the right kind that cannot be converted.
ExpressionError expected(std::string_view what) { return error_new(fmt::format("Expected {}", what)); }


// One field of a date, the part that `date` and `datetime` share.
enum class DateField : uint8_t { Year, Month, Day, Weekday, Week, MonthName, DayName };

// The weekday and week come from the day number itself, the other fields from the civil date. Day
// 0 gives 1970, 1, 1, weekday 3 (Monday is 0), week 1, "January" and "Thursday". The week stands
// without its ISO year, which can differ from the calendar year around New Year.
Value date_field(int64_t days, DateField field) {
    const CivilDate civil = civil_from_days(days);
    switch (field) {
        case DateField::Year: return Value::integer(civil.year);
        case DateField::Month: return Value::integer(civil.month);
        case DateField::Day: return Value::integer(civil.day);
        case DateField::Weekday: return Value::integer(weekday_index(days));
        case DateField::Week: return Value::integer(iso_week_of(days).week);
        case DateField::MonthName: return Value::text(std::string(kMonthNames[civil.month - 1]));
        case DateField::DayName: return Value::text(std::string(kDayNames[weekday_index(days)]));
    }
    // The switch returns for each enumerator; this line only gives the function a result for a
    // value outside the enum.
    return Value();
}

enum class ClockField : uint8_t { Hour, Minute, Second };

Value clock_field(int64_t nanos_of_day, ClockField field) {
    // Parts of a second are dropped here. 45'296'500'000'000 ns become 45296 s, which split into
    // hour 12, minute 754 % 60 = 34 and second 56.
    const int64_t seconds = nanos_of_day / kNanosPerSecond;
    switch (field) {
        case ClockField::Hour: return Value::integer(seconds / 3600);
        case ClockField::Minute: return Value::integer(seconds / 60 % 60);
        case ClockField::Second: return Value::integer(seconds % 60);
    }
    return Value();
}

// Shared by the currency, tonnage and percent casts, so a failure of `make_quantity` reaches the
// caller in the same way for all three.
Result<Value> quantity_of(const Decimal& amount, QuantityUnit unit) {
    const Quantity quantity = TRY(make_quantity(amount, unit));
    return Value::quantity(quantity);
}

// A plain number is read as a count of percent and divided by 100 before it is wrapped: 25 is
// passed on as 0.25 with the percent unit. The divisor is never zero, so an empty quotient is
// reported as overflow.
Result<Value> percent_of(const Decimal& number) {
    const auto fraction = Decimal::div(number, Decimal::from_int(100));
    if (!fraction) return overflow_error();
    return quantity_of(*fraction, QuantityUnit::percent());
}

Result<Value> decimal_to_int(const Value& value) {
    if (!value.is_decimal()) return expected("decimal");
    const Decimal& number = value.as_decimal();
    // Infinity is handled before truncation so that it gets its own message instead of the one
    // about the int range.
    if (number.is_infinite()) return error_with(ErrorCategory::Cast, "∞ has no int value.");
    // Decimals are cut off, not rounded, so 2.9 becomes 2. An empty result means that the whole
    // part does not fit 64 bits.
    const auto whole = number.trunc().to_int64();
    if (!whole) return error_with(ErrorCategory::Cast, fmt::format("{} is outside the int range.", format_value(value)));
    return Value::integer(*whole);
}

Result<Value> int_to_char(const Value& value) {
    if (!value.is_int()) return expected("integer");
    const int64_t code = value.as_int();
    // The surrogates 0xD800 to 0xDFFF lie inside the code point range but are no characters of
    // their own. The test runs on the signed 64-bit value, because the later cast to 32 bits would
    // turn a negative or huge number into some other code.
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return error_new(fmt::format("{} is not a valid Unicode codepoint.", code));
    }
    return Value::character(static_cast<uint32_t>(code));
}

// The calendar part named as messages name it.
std::string_view calendar_part_plural(int64_t months) { return months % 12 == 0 ? "years" : "months"; }

// Only the unit attached to the duration changes; its months and nanoseconds stay as they are.
// Months have no fixed length, so a duration made of months alone cannot take a fixed unit, and
// one made of nanoseconds alone cannot take months or years. A duration with both parts, or with
// neither, passes both checks.
Result<Value> duration_with_unit(const Value& value, DurationUnit unit) {
    if (!value.is(ValueKind::Duration)) return expected("duration");
    Duration duration = value.as_duration();
    const bool calendar_unit = unit == DurationUnit::Month || unit == DurationUnit::Year;
    const auto refuse = [&](std::string_view part) {
        return error_with(ErrorCategory::Cast, fmt::format("Cannot convert {} to {}s without a calendar reference.", part,
                                                           duration_unit_word(unit)));
    };
    if (calendar_unit && duration.nanos != 0 && duration.months == 0) {
        return refuse(fixed_part_unit_plural(duration.nanos));
    }
    // 24 months to a fixed unit is refused with "years" as the part, since 24 % 12 is 0; 5 months
    // is refused with "months".
    if (!calendar_unit && duration.nanos == 0 && duration.months != 0) {
        return refuse(calendar_part_plural(duration.months));
    }
    duration.unit = unit;
    return Value::duration(duration);
}

// Counts the duration through `count_duration`, as the decimal cast does, then cuts off the
// decimals. A failure to count is passed on before the range check.
Result<Value> duration_count_as_int(const Value& value) {
    if (!value.is(ValueKind::Duration)) return expected("duration");
    const Value count = TRY(count_duration(value.as_duration()));
    const auto whole = count.as_decimal().trunc().to_int64();
    if (!whole) return error_with(ErrorCategory::Cast, "The count is outside the int range.");
    return Value::integer(*whole);
}

Result<Value> copy_value(const Value& value) { return clone_value(value); }
Result<Value> display_text(const Value& value) { return Value::text(format_value(value)); }

// Registers the casts that read a part of a date, datetime or time, and those that move between
// these kinds. The target word and the result type differ for parts: "monthname" yields a text and
// "week" an int.
void register_calendar_casts(CastTable& table) {
    struct DateRow {
        std::string_view target;
        std::string_view result;
        DateField field;
    };
    static constexpr DateRow kDateRows[] = {
        {"year", "int", DateField::Year},          {"month", "int", DateField::Month},
        {"day", "int", DateField::Day},            {"weekday", "int", DateField::Weekday},
        {"week", "int", DateField::Week},          {"monthname", "text", DateField::MonthName},
        {"dayname", "text", DateField::DayName},
    };
    for (const DateRow& row : kDateRows) {
        // The converter stays in the table after this loop has ended, so it captures a copy of the
        // field and not the row reference.
        const DateField field = row.field;
        table.register_cast("date", row.target, row.result, [field](const Value& value) -> Result<Value> {
            if (!value.is(ValueKind::Date)) return expected("date");
            return date_field(value.as_date().days, field);
        });
        // A datetime offers only year, month and day directly. For weekday, week and the two names
        // there is no entry, and the value has to be cast to a date first.
        if (field == DateField::Year || field == DateField::Month || field == DateField::Day) {
            table.register_cast("datetime", row.target, row.result, [field](const Value& value) -> Result<Value> {
                if (!value.is(ValueKind::DateTime)) return expected("datetime");
                return date_field(value.as_datetime().days, field);
            });
        }
    }
    // The new datetime is midnight of that day, with 0 nanoseconds.
    table.register_cast("date", "datetime", "datetime", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Date)) return expected("date");
        return Value::datetime(DateTime{value.as_date().days, 0});
    });

    struct ClockRow {
        std::string_view target;
        ClockField field;
    };
    static constexpr ClockRow kClockRows[] = {
        {"hour", ClockField::Hour}, {"minute", ClockField::Minute}, {"second", ClockField::Second}};
    // A datetime keeps its time of day in nanoseconds just as a time does, so both sources share
    // `clock_field`.
    for (const ClockRow& row : kClockRows) {
        const ClockField field = row.field;
        table.register_cast("datetime", row.target, "int", [field](const Value& value) -> Result<Value> {
            if (!value.is(ValueKind::DateTime)) return expected("datetime");
            return clock_field(value.as_datetime().nanos, field);
        });
        table.register_cast("time", row.target, "int", [field](const Value& value) -> Result<Value> {
            if (!value.is(ValueKind::Time)) return expected("time");
            return clock_field(value.as_time().nanos, field);
        });
    }
    // A datetime holds its day number and its time of day separately, so this cast and the next
    // each copy one half, with no time-zone shift.
    table.register_cast("datetime", "date", "date", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::DateTime)) return expected("datetime");
        return Value::date(Date{value.as_datetime().days});
    });
    table.register_cast("datetime", "time", "time", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::DateTime)) return expected("datetime");
        return Value::time(Time{value.as_datetime().nanos});
    });
    // The time of day becomes the span since midnight, with no months and no unit set.
    table.register_cast("time", "duration", "duration", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Time)) return expected("time");
        return Value::duration(Duration{0, value.as_time().nanos, std::nullopt});
    });
}

void register_number_casts(CastTable& table) {
    table.register_cast("int", "decimal", "decimal", [](const Value& value) -> Result<Value> {
        if (!value.is_int()) return expected("integer");
        return Value::decimal(Decimal::from_int(value.as_int()));
    });
    // A whole number is itself over 1, which keeps the denominator positive.
    table.register_cast("int", "fraction", "fraction", [](const Value& value) -> Result<Value> {
        if (!value.is_int()) return expected("int");
        return Value::fraction(Fraction{value.as_int(), 1});
    });
    table.register_cast("int", "percent", "percent", [](const Value& value) -> Result<Value> {
        if (!value.is_int()) return expected("integer");
        return percent_of(Decimal::from_int(value.as_int()));
    });
    table.register_cast("int", "char", "char", int_to_char);
    table.register_cast("decimal", "int", "int", decimal_to_int);
    // Not every decimal has to fit a fraction; the error of `fraction_from_decimal` is returned
    // unchanged.
    table.register_cast("decimal", "fraction", "fraction", [](const Value& value) -> Result<Value> {
        if (!value.is_decimal()) return expected("decimal");
        const Fraction fraction = TRY(fraction_from_decimal(value.as_decimal()));
        return Value::fraction(fraction);
    });
    table.register_cast("decimal", "percent", "percent", [](const Value& value) -> Result<Value> {
        if (!value.is_decimal()) return expected("decimal");
        return percent_of(value.as_decimal());
    });
    struct AmountRow {
        std::string_view name;
        QuantityUnit unit;
    };
    // Currency and tonnage take the number as it is and so share these rows; percent is registered
    // apart because it divides by 100.
    const AmountRow amount_rows[] = {{"currency", QuantityUnit::currency()}, {"tonnage", QuantityUnit::tonnage()}};
    for (const AmountRow& row : amount_rows) {
        const QuantityUnit unit = row.unit;
        table.register_cast("int", row.name, row.name, [unit](const Value& value) -> Result<Value> {
            if (!value.is_int()) return expected("integer");
            return quantity_of(Decimal::from_int(value.as_int()), unit);
        });
        table.register_cast("decimal", row.name, row.name, [unit](const Value& value) -> Result<Value> {
            if (!value.is_decimal()) return expected("decimal");
            return quantity_of(value.as_decimal(), unit);
        });
        // Only the quantity kind is tested, not its unit. The right unit depends on the entry
        // having been chosen by the value's own source, as `cast_source_of` does.
        table.register_cast(row.name, "decimal", "decimal", [](const Value& value) -> Result<Value> {
            if (!value.is(ValueKind::Quantity)) return expected("quantity");
            return Value::decimal(value.as_quantity().value);
        });
    }
    // The stored amount is returned without multiplying by 100, so this cast does not undo the one
    // from decimal to percent, which divides.
    table.register_cast("percent", "decimal", "decimal", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Quantity)) return expected("percent");
        return Value::decimal(value.as_quantity().value);
    });
    table.register_cast("fraction", "decimal", "decimal", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Fraction)) return expected("fraction");
        const Fraction fraction = value.as_fraction();
        const auto quotient = Decimal::div(Decimal::from_int(fraction.numerator), Decimal::from_int(fraction.denominator));
        // An empty quotient has two possible causes, and the denominator tells which error to
        // report.
        if (!quotient) return fraction.denominator == 0 ? division_by_zero_error() : overflow_error();
        return Value::decimal(*quotient);
    });
    table.register_cast("fraction", "int", "int", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Fraction)) return expected("fraction");
        const Fraction fraction = value.as_fraction();
        // Fractions keep a positive denominator, so the quotient cannot overflow; guard the
        // degenerate denominators anyway.
        if (fraction.denominator == 0) return division_by_zero_error();
        // The true quotient would be 2^63, one more than `int64_t` can hold, and the division
        // itself would be undefined behavior.
        if (fraction.denominator == -1 && fraction.numerator == INT64_MIN) return overflow_error();
        // Integer division rounds toward zero: 7/2 gives 3 and -7/2 gives -3.
        return Value::integer(fraction.numerator / fraction.denominator);
    });
    // Gives the code point number, the reverse of `int_to_char`; every code point fits an int, so
    // there is no range check.
    table.register_cast("char", "int", "int", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Char)) return expected("char");
        return Value::integer(value.as_char());
    });
}

void register_duration_casts(CastTable& table) {
    // The loop relies on `Year` being the last unit and on the values running from 0 without gaps;
    // a unit added after it would get no cast. Each unit word must also appear among the target
    // names, or the check in `register_cast` fails.
    for (int index = 0; index <= static_cast<int>(DurationUnit::Year); ++index) {
        const auto unit = static_cast<DurationUnit>(index);
        table.register_cast("duration", duration_unit_word(unit), "duration",
                            [unit](const Value& value) { return duration_with_unit(value, unit); });
    }
    // Casting a duration to its own kind is not a plain copy: it removes the unit set by
    // `duration_with_unit` and leaves the amount unchanged.
    table.register_cast("duration", "duration", "duration", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Duration)) return expected("duration");
        Duration duration = value.as_duration();
        duration.unit.reset();
        return Value::duration(duration);
    });
    table.register_cast("duration", "decimal", "decimal", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Duration)) return expected("duration");
        return count_duration(value.as_duration());
    });
    table.register_cast("duration", "int", "int", duration_count_as_int);
}

void register_text_casts(CastTable& table) {
    static constexpr std::string_view kCopied[] = {"date",     "datetime", "time",      "int",   "decimal",
                                                   "fraction", "text",     "bitstring", "color", "blob"};
    // Casts of a kind to itself return a clone. Duration must stay out of this list: this function
    // runs after `register_duration_casts`, so a copy entry would replace the cast that clears the
    // unit.
    for (std::string_view name : kCopied) table.register_cast(name, name, name, copy_value);
    static constexpr std::string_view kDisplayed[] = {"int",      "decimal", "boolean", "date",    "datetime",
                                                      "time",     "duration", "currency", "tonnage", "percent",
                                                      "complex",  "blank",   "char",    "fraction", "color"};
    // These sources share the display form, so the text matches what `format_value` gives
    // elsewhere. Bitstring, blob and container have converters of their own below.
    for (std::string_view name : kDisplayed) table.register_cast(name, "text", "text", display_text);
    // Writes one digit per bit in stored order, so true, false, true becomes "101"; an empty
    // bitstring gives an empty text.
    table.register_cast("bitstring", "text", "text", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Bitstring)) return expected("bitstring");
        const std::vector<bool>& bits = value.as_bitstring();
        std::string digits;
        digits.reserve(bits.size());
        for (bool bit : bits) digits += bit ? '1' : '0';
        return Value::text(std::move(digits));
    });
    // This cast can fail on a blob of the right kind, because bytes that are not valid UTF-8 are
    // refused.
    table.register_cast("blob", "text", "text", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::Blob)) return expected("blob");
        return blob_to_text(value.as_blob());
    });
    // The four parts are joined without separators, with the check digit last.
    table.register_cast("container", "text", "text", [](const Value& value) -> Result<Value> {
        if (!value.is(ValueKind::ContainerNumber)) return expected("a container number");
        const ContainerPayload& container = value.as_container();
        return Value::text(fmt::format("{}{}{}{}", container.owner_code, container.equipment_category,
                                       container.serial_number, container.check_digit));
    });

    // Plain function pointers allow a `constexpr` table; they become a `CastConverter` only when
    // registered.
    struct ParserRow {
        std::string_view target;
        Result<Value> (*converter)(const Value&);
    };
    static constexpr ParserRow kParsers[] = {
        {"decimal", cast_text_to_decimal},     {"int", cast_text_to_int},
        {"boolean", cast_text_to_boolean},     {"date", cast_text_to_date},
        {"datetime", cast_text_to_datetime},   {"time", cast_text_to_time},
        {"currency", cast_text_to_currency},   {"bitstring", cast_text_to_bitstring},
        {"char", cast_text_to_char},           {"color", cast_text_to_color},
        {"blob", cast_text_to_blob},           {"container", cast_text_to_container},
    };
    // The target name also serves as the result type, so a row here must name a real type and not
    // a part such as "year".
    for (const ParserRow& row : kParsers) table.register_cast("text", row.target, row.target, row.converter);
}

}  // namespace

// The enumerator is used as an index without a range check, so it must be a real one and not the
// count.
std::string_view cast_source_name(CastSource source) { return kCastSourceNames[static_cast<size_t>(source)]; }
std::string_view cast_target_name(CastTarget target) { return kCastTargetNames[static_cast<size_t>(target)]; }

// The match is exact and case-sensitive. An unknown name gives an empty result, which `find` turns
// into a null pointer and `register_cast` rejects.
std::optional<CastSource> cast_source_from_name(std::string_view name) {
    for (int index = 0; index < kCastSourceCount; ++index) {
        if (kCastSourceNames[index] == name) return static_cast<CastSource>(index);
    }
    return std::nullopt;
}

std::optional<CastTarget> cast_target_from_word(std::string_view word) {
    for (int index = 0; index < kCastTargetCount; ++index) {
        if (kCastTargetNames[index] == word) return static_cast<CastTarget>(index);
    }
    return std::nullopt;
}

// Works on a static type, before there is a value. A type without a cast source, and so without
// any entry in the table, gives an empty result.
std::optional<CastSource> cast_source_of(Type type) {
    // The built-in scalar types are singletons, so these are pointer comparisons.
    if (type == Type::int_()) return CastSource::Int;
    if (type == Type::decimal()) return CastSource::Decimal;
    if (type == Type::text()) return CastSource::Text;
    if (type == Type::date()) return CastSource::Date;
    if (type == Type::datetime()) return CastSource::DateTime;
    if (type == Type::time()) return CastSource::Time;
    if (type == Type::duration()) return CastSource::Duration;
    if (type == Type::boolean()) return CastSource::Boolean;
    if (type == Type::currency()) return CastSource::Currency;
    if (type == Type::tonnage()) return CastSource::Tonnage;
    if (type == Type::percent()) return CastSource::Percent;
    if (type == Type::fraction()) return CastSource::Fraction;
    if (type == Type::char_()) return CastSource::Char;
    if (type == Type::bitstring()) return CastSource::Bitstring;
    if (type == Type::blob()) return CastSource::Blob;
    if (type == Type::color()) return CastSource::Color;
    if (type == Type::complex()) return CastSource::Complex;
    if (type == Type::blank()) return CastSource::Blank;
    if (type == Type::container()) return CastSource::Container;
    return std::nullopt;
}

std::optional<CastSource> cast_source_of(const Value& value) {
    switch (value.kind()) {
        // Ints and decimals share one value kind, so the kind alone cannot pick the source.
        case ValueKind::Number: return value.is_int() ? CastSource::Int : CastSource::Decimal;
        case ValueKind::Bool: return CastSource::Boolean;
        case ValueKind::Text: return CastSource::Text;
        case ValueKind::Date: return CastSource::Date;
        case ValueKind::DateTime: return CastSource::DateTime;
        case ValueKind::Time: return CastSource::Time;
        case ValueKind::Duration: return CastSource::Duration;
        case ValueKind::Bitstring: return CastSource::Bitstring;
        case ValueKind::Fraction: return CastSource::Fraction;
        case ValueKind::Blob: return CastSource::Blob;
        case ValueKind::Color: return CastSource::Color;
        case ValueKind::Quantity:
            // Quantities share one kind too, and the unit decides. Both `Money` and `Currency`
            // units use the casts registered for "currency".
            switch (value.as_quantity().unit.kind) {
                case QuantityUnitKind::Currency:
                case QuantityUnitKind::Money: return CastSource::Currency;
                case QuantityUnitKind::Tonnage: return CastSource::Tonnage;
                case QuantityUnitKind::Percent: return CastSource::Percent;
            }
            return std::nullopt;
        case ValueKind::Complex: return CastSource::Complex;
        case ValueKind::Blank: return CastSource::Blank;
        case ValueKind::Char: return CastSource::Char;
        case ValueKind::ContainerNumber: return CastSource::Container;
        // These kinds have no cast source. Listing them instead of using a default lets compiler
        // switch warnings point out a newly added kind.
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::Type:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy: return std::nullopt;
    }
    return std::nullopt;
}

// Resolves both names and hands over to the lookup by enumerators. An unknown name gives null just
// as a missing cast may, so callers must test the pointer.
const CastEntry* CastTable::find(std::string_view source, std::string_view target) const {
    const auto source_kind = cast_source_from_name(source);
    const auto target_kind = cast_target_from_word(target);
    if (!source_kind || !target_kind) return nullptr;
    return find(*source_kind, *target_kind);
}

void CastTable::register_cast(std::string_view source, std::string_view target, std::string_view result_type,
                              CastConverter converter) {
    const auto source_kind = cast_source_from_name(source);
    const auto target_kind = cast_target_from_word(target);
    // Both names must be known before they are dereferenced below; a misspelled name in a
    // registration stops here.
    YOLT_CHECK(source_kind && target_kind);
    auto& slot_entry = m_entries[slot(*source_kind, *target_kind)];
    // The size counts filled slots, so registering a pair a second time replaces the converter
    // without raising it.
    if (!slot_entry) ++m_size;
    // Replacing an entry destroys the old one, so registration has to be finished before anyone
    // keeps a pointer into the table.
    slot_entry = std::make_unique<const CastEntry>(CastEntry{
        *source_kind, *target_kind, Type::named(result_type),
        std::make_shared<const CastConverter>(std::move(converter))});
}

// The four groups fill different slots, so their order does not matter as they stand; if two ever
// named the same pair, the later one would win.
std::unique_ptr<CastTable> init_cast_table() {
    auto table = std::make_unique<CastTable>();
    register_calendar_casts(*table);
    register_number_casts(*table);
    register_duration_casts(*table);
    register_text_casts(*table);
    return table;
}

const CastTable& cast_table() {
    static std::once_flag once;
    static std::unique_ptr<CastTable> table;
    // Threads that arrive together wait for a single build, and later calls skip it. Afterwards
    // the table is handed out only as const, so lookups need no lock.
    std::call_once(once, [] { table = init_cast_table(); });
    return *table;
}

}  // namespace yolt
