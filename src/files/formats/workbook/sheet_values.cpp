#include "files/formats/workbook/sheet_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

constexpr double kSecondsPerDay = 86'400.0;
constexpr double kNanosPerDay = 86'400'000'000'000.0;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMillisPerDay = 86'400'000;

// The kind a column's number format follows: a union's first member that is not blank.
TypeKind format_kind(Type type) {
    if (!is_union_type(type)) return type.kind();
    for (const TypeField& member : type.fields()) {
        if (!member.ty.is(TypeKind::Blank)) return member.ty.kind();
    }
    return TypeKind::Union;
}

// A serial day and time as "%Y-%m-%d" or "%Y-%m-%d %H:%M:%S", or the time alone; absent for
// a serial outside the dates the program supports.
std::optional<std::string> serial_text(double serial, bool time_of_day, bool clock_at_midnight) {
    if (!std::isfinite(serial)) return std::nullopt;
    // Rounded to the millisecond first, so 1/3 of a day is 08:00:00 and not 07:59:59.
    const double millis = std::round(serial * static_cast<double>(kMillisPerDay));
    if (std::fabs(millis) > 9.0e18) return std::nullopt;
    const int64_t total = static_cast<int64_t>(millis);
    int64_t day = total / kMillisPerDay;
    int64_t in_day = total % kMillisPerDay;
    if (in_day < 0) {
        in_day += kMillisPerDay;
        --day;
    }
    const int64_t seconds = in_day / 1000;
    const std::string clock = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    if (time_of_day && day == 0) return clock;
    const int64_t days = day - kSerialEpochOffset;
    if (!is_supported_day(days)) return std::nullopt;
    const std::string date = format_date(Date{days});
    if (in_day == 0 && !clock_at_midnight) return date;
    return date + " " + clock;
}

// The plain text of `value` times 100, shifting the point of its exact digits.
std::optional<std::string> percent_digits(double value) {
    std::optional<std::string> text = plain_number_text(value);
    if (!text) return std::nullopt;
    std::string sign;
    std::string_view digits = *text;
    if (digits.starts_with('-')) {
        sign = "-";
        digits.remove_prefix(1);
    }
    const size_t point = digits.find('.');
    std::string whole(digits.substr(0, point));
    std::string fraction(point == std::string_view::npos ? std::string_view() : digits.substr(point + 1));
    fraction.resize(std::max<size_t>(fraction.size(), 2), '0');
    whole += fraction.substr(0, 2);
    fraction.erase(0, 2);
    while (whole.size() > 1 && whole.front() == '0') whole.erase(0, 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

// An amount as the literal of its unit that load reads back.
std::string amount_text(double value, QuantityUnit unit) {
    if (unit.kind == QuantityUnitKind::Percent) return percent_digits(value).value_or(std::string()) + "%";
    std::string digits = plain_number_text(value).value_or(std::string());
    switch (unit.kind) {
        case QuantityUnitKind::Currency:
            return digits.starts_with('-') ? "-$" + digits.substr(1) : "$" + digits;
        case QuantityUnitKind::Tonnage: return digits + "t";
        default: return digits + " " + std::string(unit.code.text());
    }
}

}  // namespace

double date_serial(Date date) { return static_cast<double>(date.days + kSerialEpochOffset); }

double time_serial(Time time) {
    const int64_t seconds = time.nanos / kNanosPerSecond;
    const int64_t nanos = time.nanos % kNanosPerSecond;
    return static_cast<double>(seconds) / kSecondsPerDay + static_cast<double>(nanos) / kNanosPerDay;
}

double datetime_serial(DateTime date_time) {
    return date_serial(Date{date_time.days}) + time_serial(Time{date_time.nanos});
}

double duration_days(const Duration& duration) { return static_cast<double>(duration.nanos) / kNanosPerDay; }

std::optional<std::string> column_number_format(Type type) {
    switch (format_kind(type)) {
        case TypeKind::Date: return "yyyy-mm-dd";
        case TypeKind::Time: return "hh:mm:ss";
        case TypeKind::DateTime: return "yyyy-mm-dd hh:mm:ss";
        case TypeKind::Duration: return "[h]:mm:ss";
        case TypeKind::Percent: return "0.##%";
        case TypeKind::Tonnage: return "#,##0.000 \"t\"";
        case TypeKind::Currency: return "$#,##0.00";
        default: return std::nullopt;
    }
}

std::string money_number_format(CurrencyCode code) {
    std::string format = "\"";
    format += code.text();
    format += " \"#,##0";
    const int digits = currency_minor_units(code);
    if (digits > 0) {
        format += '.';
        format.append(static_cast<size_t>(digits), '0');
    }
    return format;
}

size_t workbook_column_width(const std::string& name, const Elements& values) {
    constexpr size_t kMaxWidth = 60;
    size_t widest = count_chars(name);
    const size_t blank_width = count_chars(format_value(Value()));
    if (values.layout() == ElementLayout::Text) {
        const TextSpan texts = values.texts();
        for (size_t row = 0; row < values.size(); ++row) {
            widest = std::max(widest, values.is_blank(row) ? blank_width : count_chars(texts[row]));
        }
    } else {
        for (size_t row = 0; row < values.size(); ++row) {
            widest = std::max(widest, count_chars(format_value(values.at(row))));
        }
    }
    return std::min(widest, kMaxWidth) + 2;
}

std::optional<std::string> plain_number_text(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return fmt::format("{}", static_cast<int64_t>(value));
    // The shortest fixed-point text that reads back to the same double (at most about 330
    // digits for the smallest subnormal).
    char buffer[400];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (written.ec != std::errc()) return std::nullopt;
    return std::string(buffer, written.ptr);
}

std::string workbook_cell_text(const WorkbookCell& cell) {
    switch (cell.kind) {
        case WorkbookCell::Kind::Empty:
        case WorkbookCell::Kind::Error: return std::string();
        case WorkbookCell::Kind::Integer: return fmt::format("{}", cell.integer);
        case WorkbookCell::Kind::Number: return plain_number_text(cell.number).value_or(std::string());
        case WorkbookCell::Kind::Text: return std::string(trim_white_space(cell.text));
        case WorkbookCell::Kind::Boolean: return cell.boolean ? "true" : "false";
        case WorkbookCell::Kind::DateTime:
        case WorkbookCell::Kind::DateAndClock:
        case WorkbookCell::Kind::TimeOfDay: {
            if (auto text = serial_text(cell.number, cell.kind == WorkbookCell::Kind::TimeOfDay,
                                        cell.kind == WorkbookCell::Kind::DateAndClock)) {
                return *text;
            }
            return plain_number_text(cell.number).value_or(std::string());
        }
        case WorkbookCell::Kind::Amount:
            if (!std::isfinite(cell.number)) return std::string();
            return amount_text(cell.number, cell.unit);
        case WorkbookCell::Kind::IsoDateTime:
        case WorkbookCell::Kind::IsoDuration: return cell.text;
    }
    return std::string();
}

}  // namespace yolt
