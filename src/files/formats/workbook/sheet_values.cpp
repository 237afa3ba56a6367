/*
 * Converts between the program's values and the numbers a spreadsheet cell holds, where a date is
 * a count of days (its serial) and a time is a fraction of one. Towards a workbook, a table's
 * dates are checked against the days a workbook has, values become serials, and a column gets its
 * number format and width. From a workbook, ISO texts become serials or days, and a cell with its
 * kind becomes the text it loads as, falling back to a plain number when no date or duration can
 * be made of it. The functions share only constants and keep no state, so the range check protects
 * a serial only if it is called as well.
 */
#include "files/formats/workbook/sheet_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

constexpr double kSecondsPerDay = 86'400.0;
constexpr double kNanosPerDay = 86'400'000'000'000.0;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMillisPerDay = 86'400'000;

// The kind a column's number format follows: a union's first member that is not blank.
TypeKind format_kind(Type type) {
    // A union of Blank and Date counts as Date, and so does one of Date and Text when Date stands
    // first. A union with nothing but Blank stays Union, for which `column_number_format` has no
    // format.
    if (!is_union_type(type)) return type.kind();
    for (const TypeField& member : type.fields()) {
        if (!member.ty.is(TypeKind::Blank)) return member.ty.kind();
    }
    return TypeKind::Union;
}

// A serial day and time as "%Y-%m-%d" or "%Y-%m-%d %H:%M:%S", or the time alone; absent for
// a serial outside the dates the program supports.
std::optional<std::string> serial_text(double serial, bool time_of_day, bool clock_at_midnight) {
    // NaN has to go here: it compares false with the limit below, and converting it to an integer
    // is undefined.
    if (!std::isfinite(serial)) return std::nullopt;
    // Rounded to the millisecond first, so 1/3 of a day is 08:00:00 and not 07:59:59.
    const double millis = std::round(serial * static_cast<double>(kMillisPerDay));
    // An int64_t ends near 9.22e18, and converting a double beyond it is undefined, so larger
    // counts are given up before the cast.
    if (std::fabs(millis) > 9.0e18) return std::nullopt;
    const int64_t total = static_cast<int64_t>(millis);
    int64_t day = total / kMillisPerDay;
    int64_t in_day = total % kMillisPerDay;
    // Division rounds toward zero, so a negative serial leaves a negative rest and needs a day
    // borrowed. -0.25 gives day 0 and -21'600'000 ms, which becomes day -1 and 64'800'000 ms, or
    // 18:00:00.
    if (in_day < 0) {
        in_day += kMillisPerDay;
        --day;
    }
    // Milliseconds left over are dropped, not rounded up, so the clock never reaches 24:00:00.
    // Each part is below 100 and fills two places, the step of 3 leaving the colons alone.
    const auto clock = [seconds = in_day / 1000] {
        const int64_t parts[] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
        std::string out = "00:00:00";
        for (size_t part = 0; part < 3; ++part) {
            out[3 * part] = static_cast<char>('0' + parts[part] / 10);
            out[3 * part + 1] = static_cast<char>('0' + parts[part] % 10);
        }
        return out;
    };
    // The time stands alone only within day 0. A serial of 1.5 in a time format has a day to show
    // as well, and goes on to be written with its date.
    if (time_of_day && day == 0) return clock();
    const int64_t days = day - kSerialEpochOffset;
    if (!is_supported_day(days)) return std::nullopt;
    std::string date = format_date(Date{days});
    // A serial without a time part reads as a date alone, unless the cell's kind asks for the
    // clock even at midnight; then " 00:00:00" follows.
    if (in_day == 0 && !clock_at_midnight) return date;
    return date + " " + clock();
}

// A duration of `days` as its literal, rounded to the millisecond: the count of `unit` (hours,
// minutes or seconds), then what is left in the shorter units ("36h", "1h 30min", "-2min 30s").
std::optional<std::string> duration_text(double days, DurationUnit unit) {
    if (!std::isfinite(days)) return std::nullopt;
    const double millis = std::round(days * static_cast<double>(kMillisPerDay));
    if (std::fabs(millis) > 9.0e18) return std::nullopt;
    const int64_t total = static_cast<int64_t>(millis);
    // The size is kept unsigned and the sign is written once in front, so the divisions below work
    // on a count that is not negative.
    uint64_t left = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
    struct Part {
        DurationUnit unit;
        uint64_t millis;
        std::string_view suffix;
    };
    // Largest unit first: each part takes what it can and leaves the rest to the shorter ones.
    constexpr Part kParts[] = {{DurationUnit::Hour, 3'600'000, "h"},
                               {DurationUnit::Minute, 60'000, "min"},
                               {DurationUnit::Second, 1'000, "s"},
                               {DurationUnit::Millisecond, 1, "ms"}};
    std::string out = total < 0 ? "-" : "";
    std::string_view top;
    bool started = false;
    for (const Part& part : kParts) {
        // Units longer than `unit` are passed over, so their time stays in the count of `unit`:
        // 5'400'000 ms is "90min" from minutes on, but "1h 30min" from hours on. Parts with a
        // count of 0 are left out.
        if (top.empty() && part.unit != unit) continue;
        if (top.empty()) top = part.suffix;
        const uint64_t count = left / part.millis;
        left -= count * part.millis;
        if (count == 0) continue;
        if (started) out += ' ';
        out += fmt::format("{}{}", count, part.suffix);
        started = true;
    }
    // Nothing was written because the duration rounds to zero, so it is shown in the unit asked
    // for, as "0h" or "0min", and without a sign.
    if (!started) out = fmt::format("0{}", top);
    return out;
}

// Digits of a whole number at most 999: "07" for 7 with `width` 2.
std::optional<int64_t> digits_at(std::string_view text, size_t at, size_t width) {
    // Running past the end is an absent result, which lets `iso_date_serial` ask for fixed places
    // before it knows how long the text is.
    if (at + width > text.size()) return std::nullopt;
    int64_t value = 0;
    for (size_t k = at; k < at + width; ++k) {
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

// The days a workbook's serial dates hold: -9999-01-01 to 9999-12-31, the serials -4,346,018 to
// 2,958,465.
constexpr int64_t kFirstWorkbookDay = -4'371'587;
// Both limits count days as `Date` does, 25,569 less than the serial: 2,932,896 + 25,569 =
// 2,958,465.
constexpr int64_t kLastWorkbookDay = 2'932'896;

bool outside_workbook_days(int64_t day) { return day < kFirstWorkbookDay || day > kLastWorkbookDay; }

// The day a date-time falls on (its nanoseconds may pass a day).
int64_t workbook_day_of(DateTime moment) {
    constexpr int64_t kNanosPerWholeDay = 86'400 * kNanosPerSecond;
    int64_t carry = moment.nanos / kNanosPerWholeDay;
    // Makes the division round down: -1 nanosecond divides to 0 but belongs to the day before, so
    // the carry becomes -1.
    if (moment.nanos % kNanosPerWholeDay < 0) --carry;
    return moment.days + carry;
}

// The first row of a column whose date or date-time lies outside a workbook's days.
std::optional<size_t> first_row_outside_workbook(const Elements& values) {
    switch (values.layout()) {
        case ElementLayout::Date: {
            // A blank's item holds day 0, which a workbook holds.
            const std::span<const DateItem> dates = values.dates();
            for (size_t row = 0; row < dates.size(); ++row) {
                if (outside_workbook_days(dates[row].days)) return row;
            }
            return std::nullopt;
        }
        case ElementLayout::DateTime: {
            const std::span<const DateTime> moments = values.datetimes();
            for (size_t row = 0; row < moments.size(); ++row) {
                if (outside_workbook_days(workbook_day_of(moments[row]))) return row;
            }
            return std::nullopt;
        }
        case ElementLayout::Boxed: {
            const std::span<const Value> boxed = values.values();
            for (size_t row = 0; row < boxed.size(); ++row) {
                const Value& value = boxed[row];
                // A boxed column can mix kinds, so the kind is tested before the value is taken as
                // a date or a date-time; other kinds are passed over.
                if ((value.is(ValueKind::Date) && outside_workbook_days(value.as_date().days)) ||
                    (value.is(ValueKind::DateTime) && outside_workbook_days(workbook_day_of(value.as_datetime())))) {
                    return row;
                }
            }
            return std::nullopt;
        }
        // Columns of these layouts hold no dates and are answered without reading a row.
        case ElementLayout::Int:
        case ElementLayout::Decimal:
        case ElementLayout::Bool:
        case ElementLayout::Time:
        case ElementLayout::Char:
        case ElementLayout::Text: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Looks at the first `columns` columns, which the table and its schema must both have, and reports
// the first bad row of the first column with one. Rows are counted from 1 in the message.
Status check_workbook_dates(const TablePayload& table, size_t columns) {
    for (size_t column = 0; column < columns; ++column) {
        const Elements& values = table.columns[column];
        const std::optional<size_t> row = first_row_outside_workbook(values);
        if (!row) continue;
        const Value value = values.at(*row);
        const int64_t day = value.is(ValueKind::Date) ? value.as_date().days : workbook_day_of(value.as_datetime());
        // The day is known to lie outside the range, so one that is not past the end is before the
        // start.
        const bool past = day > kLastWorkbookDay;
        return error_new(fmt::format("column {}, row {}: the {} {} is {} {}, the {} date a workbook holds.",
                                     quote_text(table.schema[column].first), *row + 1,
                                     value.is(ValueKind::Date) ? "date" : "datetime", format_value(value),
                                     past ? "past" : "before", past ? "9999-12-31" : "-9999-01-01", past ? "last" : "first"));
    }
    return {};
}

// The reverse of the subtraction in `serial_text`. Whole days give a serial with no fraction.
double date_serial(Date date) { return static_cast<double>(date.days + kSerialEpochOffset); }

// Whole seconds and the nanoseconds left are divided separately and added: 06:00:00 is 21'600 /
// 86'400 = 0.25.
double time_serial(Time time) {
    const int64_t seconds = time.nanos / kNanosPerSecond;
    const int64_t nanos = time.nanos % kNanosPerSecond;
    return static_cast<double>(seconds) / kSecondsPerDay + static_cast<double>(nanos) / kNanosPerDay;
}

// Nanoseconds of more than a day simply carry into the day count: 36 hours add 1.5. Not every
// nanosecond survives, as doubles near 45,000 lie about 0.6 microseconds apart, still finer than
// the millisecond `serial_text` rounds to.
double datetime_serial(DateTime date_time) {
    return date_serial(Date{date_time.days}) + time_serial(Time{date_time.nanos});
}

double duration_days(const Duration& duration) { return static_cast<double>(duration.nanos) / kNanosPerDay; }

std::optional<std::string> column_number_format(Type type) {
    switch (format_kind(type)) {
        case TypeKind::Date: return "yyyy-mm-dd";
        case TypeKind::Time: return "hh:mm:ss";
        case TypeKind::DateTime: return "yyyy-mm-dd hh:mm:ss";
        // The brackets let the hours run past a day: 1.5 days show as 36:00:00, where a plain hour
        // would show 12.
        case TypeKind::Duration: return "[h]:mm:ss";
        case TypeKind::Percent: return "0.##%";
        case TypeKind::Tonnage: return "#,##0.000 \"t\"";
        case TypeKind::Currency: return "$#,##0.00";
        default: return std::nullopt;
    }
}

// The code stands in quotes so that its letters are shown as they are and not read as format
// symbols. EUR with 2 minor digits gives "EUR "#,##0.00.
std::string money_number_format(CurrencyCode code) {
    std::string format = "\"";
    format += code.text();
    format += " \"#,##0";
    const int digits = currency_minor_units(code);
    // Without minor digits the point is left out too, or it would show after every whole amount.
    if (digits > 0) {
        format += '.';
        format.append(static_cast<size_t>(digits), '0');
    }
    return format;
}

// The width is that of the longest text or the name in characters, at most 60, plus 2 for room: a
// 4-character name over a 10-character text gives 12. `text_bytes` may be null; it counts bytes,
// without the name and blanks.
size_t workbook_column_width(const std::string& name, const Elements& values, uint64_t* text_bytes) {
    constexpr size_t kMaxWidth = 60;
    size_t widest = count_chars(name);
    const size_t blank_width = count_chars(format_value(Value()));
    uint64_t bytes = 0;
    // An interrupt stops the measure: the save it is for fails.
    if (values.layout() == ElementLayout::Text) {
        const TextSpan texts = values.texts();
        for (size_t row = 0; row < values.size() && !interrupt_requested_at(row); ++row) {
            if (values.is_blank(row)) {
                widest = std::max(widest, blank_width);
                continue;
            }
            const std::string_view text = texts[row];
            bytes += text.size();
            widest = std::max(widest, count_chars(text));
        }
    } else {
        for (size_t row = 0; row < values.size() && !interrupt_requested_at(row); ++row) {
            if (values.is_blank(row)) {
                widest = std::max(widest, blank_width);
                continue;
            }
            const std::string text = format_value(values.at(row));
            bytes += text.size();
            widest = std::max(widest, count_chars(text));
        }
    }
    // Added to what is there, so one counter can run over several columns; the caller sets it to
    // zero first.
    if (text_bytes) *text_bytes += bytes;
    return std::min(widest, kMaxWidth) + 2;
}

std::optional<std::string> plain_number_text(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Negative zero also compares equal to 0 and so loses its sign.
    if (value == 0) return std::string("0");
    // The shortest digits that read back to the same double, with their exponent, then the
    // point put in place.
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (written.ec != std::errc()) return std::nullopt;
    const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
    const size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // `from_chars` takes a minus sign but no plus, so a "+" is stepped over. For 1.25e-03 the
    // digits are "125", the exponent -3 and `point` -2.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // The point stands after `point` digits (before the first when it is 0 or less).
    const long point = static_cast<long>(exponent) + 1;
    std::string out = negative ? "-" : "";
    // Zeros fill the gap after the point: "125" with `point` -2 gives "0.00125".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        // A whole number gets zeros up to its point and no point itself: "15" from 1.5e+03 has
        // `point` 4 and becomes "1500".
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

std::optional<double> iso_duration_days(std::string_view text) {
    // [-]P[nD][T[nH][nM][n[.f]S]], each part an unsigned decimal.
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    if (!text.starts_with('P') || text.size() < 2) return std::nullopt;
    text.remove_prefix(1);
    double seconds = 0;
    bool in_time = false;
    bool any = false;
    while (!text.empty()) {
        // Only after the T does M mean minutes. Before it only D is taken, so years and months,
        // which have no fixed number of days, make the text no duration here.
        if (text[0] == 'T') {
            if (in_time) return std::nullopt;
            in_time = true;
            text.remove_prefix(1);
            continue;
        }
        size_t end = 0;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
        // Refuses a designator without a number and a number without a designator; the second test
        // also keeps `text[end]` inside the text.
        if (end == 0 || end == text.size()) return std::nullopt;
        double amount = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + end, amount);
        // A number with two points, such as "1.2.3", stops the parse early and is refused.
        if (ec != std::errc() || stop != text.data() + end) return std::nullopt;
        const char designator = text[end];
        if (!in_time && designator == 'D') seconds += amount * kSecondsPerDay;
        else if (in_time && designator == 'H') seconds += amount * 3600;
        else if (in_time && designator == 'M') seconds += amount * 60;
        else if (in_time && designator == 'S') seconds += amount;
        else return std::nullopt;
        any = true;
        text.remove_prefix(end + 1);
    }
    // "PT" has no part at all, and a huge count of days can overflow to infinity when turned into
    // seconds; neither is a duration.
    if (!any || !std::isfinite(seconds)) return std::nullopt;
    return (negative ? -seconds : seconds) / kSecondsPerDay;
}

std::optional<IsoSerial> iso_date_serial(std::string_view text) {
    // YYYY-MM-DD, then optionally THH:MM:SS with a fraction of a second.
    const std::optional<int64_t> year = digits_at(text, 0, 4);
    const std::optional<int64_t> month = digits_at(text, 5, 2);
    const std::optional<int64_t> day = digits_at(text, 8, 2);
    // The order matters: the digits found prove at least 10 characters before single ones are
    // read, and the month is checked before its length is asked for.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-' || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    IsoSerial out;
    out.serial = static_cast<double>(days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) +
                                     kSerialEpochOffset);
    if (text.size() == 10) return out;
    const std::optional<int64_t> hours = digits_at(text, 11, 2);
    const std::optional<int64_t> minutes = digits_at(text, 14, 2);
    const std::optional<int64_t> seconds = digits_at(text, 17, 2);
    // The same order as above: seconds found at 17 prove 19 characters. A 60th second is refused.
    if (text[10] != 'T' || !hours || !minutes || !seconds || text[13] != ':' || text[16] != ':' || *hours > 23 ||
        *minutes > 59 || *seconds > 59) {
        return std::nullopt;
    }
    double fraction = 0;
    if (text.size() > 19) {
        // Only a fraction may follow the seconds, so a zone such as "Z" makes the text no date
        // here. The point is parsed with its digits: ".5" reads as 0.5.
        if (text[19] != '.' || text.size() == 20) return std::nullopt;
        const std::string_view rest = text.substr(19);
        const auto [stop, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), fraction);
        if (ec != std::errc() || stop != rest.data() + rest.size()) return std::nullopt;
    }
    out.serial += (static_cast<double>(*hours * 3600 + *minutes * 60 + *seconds) + fraction) / kSecondsPerDay;
    // Set for T00:00:00 too, where the serial alone could not be told from a date without a time.
    out.has_time = true;
    return out;
}

std::string workbook_cell_text(const WorkbookCell& cell) {
    switch (cell.kind) {
        case WorkbookCell::Kind::Empty:
        case WorkbookCell::Kind::Error: return std::string();
        // Written from the integer itself, so large values keep digits that a double would round
        // away.
        case WorkbookCell::Kind::Integer: return fmt::format("{}", cell.integer);
        case WorkbookCell::Kind::Number: return plain_number_text(cell.number).value_or(std::string());
        case WorkbookCell::Kind::Text: return std::string(trim_white_space(cell.text));
        case WorkbookCell::Kind::Boolean: return cell.boolean ? "true" : "false";
        case WorkbookCell::Kind::DateTime:
        case WorkbookCell::Kind::DateAndClock:
        case WorkbookCell::Kind::TimeOfDay: {
            // The kinds differ only in these two flags: 0.5 is "12:00:00" as a time of day, and a
            // date with that clock as either of the others. A serial with no supported date loads
            // as its number, and one that is not finite as an empty text.
            if (auto text = serial_text(cell.number, cell.kind == WorkbookCell::Kind::TimeOfDay,
                                        cell.kind == WorkbookCell::Kind::DateAndClock)) {
                return *text;
            }
            return plain_number_text(cell.number).value_or(std::string());
        }
        case WorkbookCell::Kind::Duration:
            // A duration too large to count in milliseconds loads as its number of days.
            if (auto text = duration_text(cell.number, cell.elapsed_unit)) return *text;
            return plain_number_text(cell.number).value_or(std::string());
        case WorkbookCell::Kind::IsoText: return cell.text;
    }
    return std::string();
}

}  // namespace yolt
