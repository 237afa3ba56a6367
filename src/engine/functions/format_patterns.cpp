/*
 * Turns decimals, durations, fractions and calendar values into text, with one apply function for
 * each pattern language. Number patterns are split once into prefix, number part and suffix, and
 * the digits are then shaped as strings. Duration and calendar patterns are read from left to
 * right, copying literal text and replacing placeholders. A bad pattern yields an error carrying
 * the whole pattern, and the text built so far is dropped; fractions alone have no error path and
 * fall back to numerator/denominator. Positions are byte offsets, with UTF-8 decoded where a wider
 * character may stand.
 */
#include "engine/functions/format_patterns.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "engine/values/calendar_utils.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/ground/unicode_tables.hpp"

namespace yolt {
namespace {

// ---- Number patterns ----

ExpressionError invalid_number_format(std::string_view pattern) {
    return error_new(fmt::format("Invalid number format {}.", pattern));
}

bool is_number_pattern_char(char c) { return c == '#' || c == ',' || c == '0'; }

// The three views point into the caller's pattern and together cover all of it, so they must not
// outlive it.
struct NumberPatternParts {
    std::string_view prefix;
    std::string_view number;
    std::string_view suffix;
};

// The prefix up to the first `#`, `,` or `0`, the longest number part from there
// (digits, then `.` and decimal places when at least one follows, then an optional `%`),
// and the rest. No part may hold a line break; none when there is no number part.
std::optional<NumberPatternParts> split_number_pattern(std::string_view pattern) {
    // A line break anywhere rejects the pattern, even inside the literal text.
    if (pattern.find('\n') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    while (start < pattern.size() && !is_number_pattern_char(pattern[start])) ++start;
    if (start == pattern.size()) return std::nullopt;
    size_t end = start;
    while (end < pattern.size() && is_number_pattern_char(pattern[end])) ++end;
    // The point belongs to the number only when a `#` or `0` follows it. "$#,##0.00 net" splits
    // into "$", "#,##0.00" and " net", while in "0." the point is left to the suffix.
    if (end + 1 < pattern.size() && pattern[end] == '.' && (pattern[end + 1] == '#' || pattern[end + 1] == '0')) {
        end += 1;
        while (end < pattern.size() && (pattern[end] == '#' || pattern[end] == '0')) ++end;
    }
    if (end < pattern.size() && pattern[end] == '%') ++end;
    return NumberPatternParts{pattern.substr(0, start), pattern.substr(start, end - start), pattern.substr(end)};
}

// ---- Duration placeholders ----

ExpressionError invalid_duration_format(std::string_view pattern) {
    return error_new(fmt::format("Invalid duration format {}.", pattern));
}

// The word characters of a placeholder name: letters, marks, decimal digits and connectors.
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // The two code points named here are the zero-width joiners, which count as part of a name
    // although they are not letters.
    if (is_unicode_alphabetic(c) || c == 0x200C || c == 0x200D) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_PC:
            return true;
        default:
            return false;
    }
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

struct Placeholder {
    std::string_view unit;
    std::optional<std::string_view> width;  // the digits after ":0"
    size_t end = 0;                         // byte offset after the closing brace
};

// A placeholder `{unit}` or `{unit:0Nd}` starting at the `{` at `start`; none when the text
// there is not one.
std::optional<Placeholder> scan_placeholder(std::string_view pattern, size_t start) {
    size_t pos = start + 1;
    const size_t name_start = pos;
    while (pos < pattern.size()) {
        size_t next = pos;
        // Decoding moves `next`, and `pos` follows only when the character is accepted. When the
        // run ends, `pos` therefore still stands on the first byte of the character that ended it.
        if (!is_word_char(decode_utf8_at(pattern, next))) break;
        pos = next;
    }
    if (pos == name_start) return std::nullopt;
    Placeholder placeholder;
    placeholder.unit = pattern.substr(name_start, pos - name_start);
    if (pos < pattern.size() && pattern[pos] == '}') {
        placeholder.end = pos + 1;
        return placeholder;
    }
    // After the name only ":0", at least one digit and "d}" will do. "{hours:02d}" gives the width
    // "2", but "{hours:0d}" has no digits after the zero and is no placeholder.
    if (pattern.substr(pos, 2) != ":0") return std::nullopt;
    pos += 2;
    const size_t digits_start = pos;
    while (pos < pattern.size()) {
        size_t next = pos;
        if (!is_decimal_digit(decode_utf8_at(pattern, next))) break;
        pos = next;
    }
    if (pos == digits_start || pattern.substr(pos, 2) != "d}") return std::nullopt;
    placeholder.width = pattern.substr(digits_start, pos - digits_start);
    placeholder.end = pos + 2;
    return placeholder;
}

// Writes the digits from the end of the buffer backwards, the lowest first. Zero is answered up
// front because the loop would write nothing for it.
std::string int128_text(__int128 value) {
    if (value == 0) return "0";
    // Adding 1 before negating keeps the smallest 128-bit value in range, since its plain negation
    // does not fit the signed type. The 1 is put back after the cast to unsigned.
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                           : static_cast<unsigned __int128>(value);
    // A 128-bit number has at most 39 digits, so 48 bytes leave room for the sign.
    char buffer[48];
    char* end = buffer + sizeof buffer;
    char* first = end;
    while (magnitude != 0) {
        *--first = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    }
    if (negative) *--first = '-';
    return std::string(first, end);
}

// Splits a duration into clock-like parts: hours, minutes and seconds are what remains after whole
// days, not totals. Thirty hours give days 1 and hours 6. Months are kept apart and never turned
// into days. An unknown unit name gives none, which the caller reports as an invalid pattern.
std::optional<__int128> duration_unit_value(const Duration& duration, std::string_view unit) {
    constexpr __int128 kSecondNanos = 1'000'000'000;
    constexpr __int128 kDayNanos = kSecondNanos * 86'400;
    __int128 seconds_of_day = (duration.nanos / kSecondNanos) % 86'400;
    // The remainder takes the sign of the duration, so it is made positive here, while days keep
    // theirs: minus 36 hours gives days -1 and hours 12.
    if (seconds_of_day < 0) seconds_of_day = -seconds_of_day;
    if (unit == "months") return duration.months;
    if (unit == "days") return duration.nanos / kDayNanos;
    if (unit == "hours") return seconds_of_day / 3600;
    if (unit == "minutes") return (seconds_of_day % 3600) / 60;
    if (unit == "seconds") return seconds_of_day % 60;
    return std::nullopt;
}

// ---- Calendar patterns ----

constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};

// `civil` is filled in only when `has_date` is set, and `nanos` means something only with
// `has_time`. Specifiers must pass the need test in append_specifier before they read either.
struct CalendarFields {
    CivilDate civil;
    int64_t days = 0;
    int64_t nanos = 0;
    bool has_date = false;
    bool has_time = false;
};

// Default leaves the fill character to the specifier; the other three come from a `-`, `_` or `0`
// written after the percent sign.
enum class Padding : uint8_t { Default, None, Spaces, Zeros };

// Appends a number filled up to `width` digits. The sign is written first and does not count
// toward the width, so -5 at width 4 with zeros is "-0005". A longer number is never cut.
void append_number(std::string& out, int64_t value, int width, char default_fill, Padding padding) {
    char fill = default_fill;
    switch (padding) {
        case Padding::Default: break;
        case Padding::None: width = 0; break;
        case Padding::Spaces: fill = ' '; break;
        case Padding::Zeros: fill = '0'; break;
    }
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, where a signed
    // negation would overflow.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = fmt::format("{}", magnitude);
    if (value < 0) out += '-';
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), fill);
    out += digits;
}

// Years past 9999 get a plus sign, so 12345 is written "+12345"; negative years get their minus
// from append_number.
void append_year(std::string& out, int64_t year, Padding padding) {
    if (year >= 0 && year <= 9999) {
        append_number(out, year, 4, '0', padding);
        return;
    }
    if (year > 9999) out += '+';
    append_number(out, year, 4, '0', padding);
}

// Rounds toward minus infinity, where plain division rounds toward zero. Year -1 thus has century
// -1, and its two-digit year is -1 + 100 = 99, never negative.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t day_of_year(const CalendarFields& f) { return f.days - days_from_civil(f.civil.year, 1, 1); }  // 0-based

IsoWeek iso_week(int64_t days) { return iso_week_of(days); }

// The fractional second with `digits` digits (0 chooses 3, 6 or 9 as needed, none for 0).
void append_fraction(std::string& out, int64_t nanos_of_second, int digits, bool with_dot) {
    if (digits == 0) {
        if (nanos_of_second == 0) return;
        // Picks the shortest of the three lengths that loses nothing: 500,000,000 nanoseconds need
        // 3 digits, 1,500 need 9.
        digits = nanos_of_second % 1'000'000 == 0 ? 3 : (nanos_of_second % 1'000 == 0 ? 6 : 9);
    }
    if (with_dot) out += '.';
    // The nanoseconds are written with all nine digits, leading zeros included, and then cut, not
    // rounded: 1,999,999 is "001999999", which gives "001" at three digits.
    std::string nine = fmt::format("{:09}", nanos_of_second);
    out.append(nine, 0, static_cast<size_t>(digits));
}

enum class SpecNeed : uint8_t { Nothing, Date, Time };

// Appends one specifier; false for a specifier this formatter does not offer (time zones
// included) or one that needs a part the value lacks.
bool append_specifier(std::string& out, const CalendarFields& f, std::string_view spec, Padding padding);

// Expands a fixed pattern of one-letter specifiers for those that stand for several others. The
// parts use their default padding, so a padding mark on the outer specifier has no effect on them.
bool append_composite(std::string& out, const CalendarFields& f, std::string_view pattern) {
    size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern[pos] != '%') {
            out += pattern[pos++];
            continue;
        }
        if (!append_specifier(out, f, pattern.substr(pos + 1, 1), Padding::Default)) return false;
        pos += 2;
    }
    return true;
}

// Works in two steps: the first switch settles which part of the value the letter needs, the
// second writes it. A new letter has to be added to both, as the first switch turns away letters
// it does not list.
bool append_specifier(std::string& out, const CalendarFields& f, std::string_view spec, Padding padding) {
    if (spec.empty()) return false;
    const char c = spec.front();
    SpecNeed need = SpecNeed::Nothing;
    switch (c) {
        case 'Y': case 'C': case 'y': case 'm': case 'b': case 'h': case 'B': case 'd': case 'e': case 'a':
        case 'A': case 'w': case 'u': case 'U': case 'W': case 'G': case 'g': case 'V': case 'j': case 'D':
        case 'x': case 'F': case 'v':
            need = SpecNeed::Date;
            break;
        case 'H': case 'k': case 'I': case 'l': case 'P': case 'p': case 'M': case 'S': case 'f': case 'R':
        case 'T': case 'X': case 'r':
            need = SpecNeed::Time;
            break;
        case 'c': case 's':
            // These two combine day and time, so they work only for a date-time.
            if (!f.has_date || !f.has_time) return false;
            break;
        case 't': out += '\t'; return true;
        case 'n': out += '\n'; return true;
        case '%': out += '%'; return true;
        // A character outside ASCII arrives here by its first byte, which matches no letter, and
        // so makes the pattern invalid.
        default: return false;
    }
    if ((need == SpecNeed::Date && !f.has_date) || (need == SpecNeed::Time && !f.has_time)) return false;
    const int64_t second_of_day = f.nanos / 1'000'000'000;
    const int64_t hour = second_of_day / 3600;
    // Hours 0 and 12 both show as 12 on the twelve-hour clock, and 13 shows as 1.
    const int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
    // A bare time has no day to look up; the placeholder 0 is not read, because the weekday
    // letters need a date.
    const unsigned weekday = f.has_date ? weekday_index(f.days) : 0;  // 0 = Monday
    switch (c) {
        case 'Y': append_year(out, f.civil.year, padding); return true;
        case 'C': append_number(out, floor_div(f.civil.year, 100), 2, '0', padding); return true;
        case 'y': append_number(out, f.civil.year - floor_div(f.civil.year, 100) * 100, 2, '0', padding); return true;
        case 'm': append_number(out, f.civil.month, 2, '0', padding); return true;
        case 'b': case 'h': out += kMonthNames[f.civil.month - 1].substr(0, 3); return true;
        case 'B': out += kMonthNames[f.civil.month - 1]; return true;
        case 'd': append_number(out, f.civil.day, 2, '0', padding); return true;
        case 'e': append_number(out, f.civil.day, 2, ' ', padding); return true;
        case 'a': out += kWeekdayNames[weekday].substr(0, 3); return true;
        case 'A': out += kWeekdayNames[weekday]; return true;
        case 'w': append_number(out, (weekday + 1) % 7, 1, '0', padding); return true;
        case 'u': append_number(out, weekday + 1, 1, '0', padding); return true;
        // Counts weeks that begin on Sunday, with the days before the first Sunday in week 0. If 1
        // January is a Sunday, (0 + 7 - 0) / 7 gives 1; if it is a Monday, (0 + 7 - 1) / 7 gives
        // 0.
        case 'U': append_number(out, (day_of_year(f) + 7 - (weekday + 1) % 7) / 7, 2, '0', padding); return true;
        // The same count for weeks that begin on Monday: a Monday 1 January gives 7 / 7 = 1, a
        // Sunday gives (7 - 6) / 7 = 0.
        case 'W': append_number(out, (day_of_year(f) + 7 - weekday) / 7, 2, '0', padding); return true;
        // The year that owns the ISO week can differ from the calendar year in the days around New
        // Year, so it is taken from the week, not from `civil`.
        case 'G': append_year(out, iso_week(f.days).year, padding); return true;
        case 'g': {
            const int64_t year = iso_week(f.days).year;
            append_number(out, year - floor_div(year, 100) * 100, 2, '0', padding);
            return true;
        }
        case 'V': append_number(out, iso_week(f.days).week, 2, '0', padding); return true;
        case 'j': append_number(out, day_of_year(f) + 1, 3, '0', padding); return true;
        case 'D': case 'x': return append_composite(out, f, "%m/%d/%y");
        case 'F': return append_composite(out, f, "%Y-%m-%d");
        case 'v': return append_composite(out, f, "%e-%b-%Y");
        case 'H': append_number(out, hour, 2, '0', padding); return true;
        case 'k': append_number(out, hour, 2, ' ', padding); return true;
        case 'I': append_number(out, hour12, 2, '0', padding); return true;
        case 'l': append_number(out, hour12, 2, ' ', padding); return true;
        case 'P': out += hour < 12 ? "am" : "pm"; return true;
        case 'p': out += hour < 12 ? "AM" : "PM"; return true;
        case 'M': append_number(out, second_of_day / 60 % 60, 2, '0', padding); return true;
        case 'S': append_number(out, second_of_day % 60, 2, '0', padding); return true;
        case 'f': append_fraction(out, f.nanos % 1'000'000'000, 9, false); return true;
        case 'R': return append_composite(out, f, "%H:%M");
        case 'T': case 'X': return append_composite(out, f, "%H:%M:%S");
        case 'r': return append_composite(out, f, "%I:%M:%S %p");
        case 'c': return append_composite(out, f, "%a %b %e %H:%M:%S %Y");
        case 's': {
            // Counts seconds from the start of day number 0, widened first so that the product
            // cannot overflow.
            const __int128 seconds = static_cast<__int128>(f.days) * 86'400 + second_of_day;
            out += int128_text(seconds);
            return true;
        }
        default: return false;
    }
}

std::string_view calendar_kind_name(CalendarKind kind) {
    switch (kind) {
        case CalendarKind::Date: return "date";
        case CalendarKind::Time: return "time";
        case CalendarKind::DateTime: return "datetime";
    }
    return "date";
}

}  // namespace

// Reads the digit counts from the pattern, rounds the value, then fits the digit strings to those
// counts. A `0` asks for a digit, a `#` only allows one. With "#,##0.00", 1234.5 becomes
// "1,234.50"; with "0.0#", 2.5 is filled to "2.50" and trimmed back to "2.5".
Result<std::string> apply_number_pattern(const Decimal& input, std::string_view pattern) {
    const auto parts = split_number_pattern(pattern);
    if (!parts) return invalid_number_format(pattern);
    std::string_view number = parts->number;
    const bool percent = !number.empty() && number.back() == '%';
    if (percent) number.remove_suffix(1);
    const size_t point = number.find('.');
    const std::string_view integer_part = number.substr(0, point);
    const std::string_view fraction_part = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    const bool grouping = integer_part.find(',') != std::string_view::npos;
    size_t required_integer = 0;
    size_t integer_chars = 0;
    for (char c : integer_part) {
        // Where a comma stands does not matter; one anywhere in the integer part turns grouping
        // on.
        if (c == ',') continue;
        ++integer_chars;
        if (c == '0') ++required_integer;
    }
    // A number part made of commas alone has no digit position and is invalid. The limit on zeros
    // bounds how far the integer part can be filled.
    if (integer_chars == 0 || required_integer > kMaxPatternWidth) return invalid_number_format(pattern);
    const auto required_decimals = static_cast<size_t>(std::count(fraction_part.begin(), fraction_part.end(), '0'));
    const size_t max_decimals = fraction_part.size();

    Decimal value = input;
    if (percent) {
        // A percent sign scales the value before rounding, so 0.125 with "0.0%" gives "12.5%".
        const auto scaled = Decimal::mul(value, Decimal::from_int(100));
        if (!scaled || scaled->is_infinite()) return overflow_error();
        value = *scaled;
    }
    const bool negative = value.sign() < 0;
    // Rounding goes no further than the scale a decimal can hold; decimals the pattern asks for
    // beyond that are filled with zeros below.
    const int places = static_cast<int>(std::min<size_t>(max_decimals, Decimal::kMaxScale));
    // The absolute value is rounded, so the digit strings hold no sign and can be filled and
    // grouped freely. Ties move away from zero: 2.5 with "0" gives "3".
    const std::string plain = value.abs().round(places, RoundingMode::HalfAwayFromZero).to_plain_string();
    const size_t plain_point = plain.find('.');
    std::string integer_digits = plain.substr(0, plain_point);
    std::string fraction_digits = plain_point == std::string::npos ? std::string() : plain.substr(plain_point + 1);
    // Fills up to the longest allowed length; the loop further down then takes zeros off the end
    // until only the required decimals remain.
    if (fraction_digits.size() < max_decimals) fraction_digits.append(max_decimals - fraction_digits.size(), '0');
    if (integer_digits.size() < required_integer)
        integer_digits.insert(0, required_integer - integer_digits.size(), '0');
    // Grouping comes after the leading zeros are added, so that those zeros are grouped too.
    if (grouping) integer_digits = group_thousands(integer_digits);
    while (fraction_digits.size() > required_decimals && fraction_digits.back() == '0') fraction_digits.pop_back();

    std::string out;
    out.reserve(parts->prefix.size() + integer_digits.size() + fraction_digits.size() + parts->suffix.size() + 3);
    out += parts->prefix;
    // The minus sign goes between prefix and digits: -5 with "$0" gives "$-5".
    if (negative) out += '-';
    out += integer_digits;
    if (!fraction_digits.empty()) {
        out += '.';
        out += fraction_digits;
    }
    if (percent) out += '%';
    out += parts->suffix;
    return out;
}

// Replaces placeholders one after another; one day and five hours with "{days}d {hours:02d}h" give
// "1d 05h".
Result<std::string> apply_duration_pattern(const Duration& duration, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 8);
    size_t pos = 0;
    while (pos < pattern.size()) {
        const size_t brace = pattern.find('{', pos);
        if (brace == std::string_view::npos) break;
        const auto placeholder = scan_placeholder(pattern, brace);
        if (!placeholder) {
            // A brace that starts no placeholder is literal text. Only that one brace is passed
            // over, so in "{{days}" the second brace is still tried and replaced.
            out.append(pattern.substr(pos, brace + 1 - pos));
            pos = brace + 1;
            continue;
        }
        out.append(pattern.substr(pos, brace - pos));
        const auto value = duration_unit_value(duration, placeholder->unit);
        if (!value) return invalid_duration_format(pattern);
        std::string text = int128_text(*value);
        if (placeholder->width) {
            size_t width = 0;
            // The scanner accepts decimal digits of any script, but only ASCII digits can be read
            // here, and others make the pattern invalid. Testing the limit after each digit stops
            // a long run of digits before `width` can overflow.
            for (char digit : *placeholder->width) {
                if (digit < '0' || digit > '9') return invalid_duration_format(pattern);
                width = width * 10 + static_cast<size_t>(digit - '0');
                if (width > kMaxPatternWidth) return invalid_duration_format(pattern);
            }
            if (text.size() < width) out.append(width - text.size(), '0');
        }
        out += text;
        pos = placeholder->end;
    }
    out.append(pattern.substr(pos));
    return out;
}

// Chooses among three forms: a mixed number for a pattern that starts with `#` and holds "?/?", a
// plain fraction for "?/?" alone, and otherwise a decimal number. The question marks only mark the
// form; the digits written do not depend on how many there are. The denominator must not be zero.
std::string apply_fraction_pattern(Fraction fraction, std::string_view pattern) {
    const std::string_view trimmed = trim_white_space(pattern);
    const bool has_slots = trimmed.find("?/?") != std::string_view::npos;
    if (has_slots && !trimmed.empty() && trimmed.front() == '#') {
        // Division truncates toward zero, so whole and rest share a sign: -7/3 gives whole -2 and
        // rest -1.
        const int64_t whole = fraction.numerator / fraction.denominator;
        const int64_t rest = fraction.numerator - whole * fraction.denominator;
        if (rest == 0) return fmt::format("{}", whole);
        // The whole number already carries the sign, so the rest is written without it: -7/3 reads
        // "-2 1/3". With a whole of zero the numerator keeps the sign, as in "-1/3".
        if (whole != 0)
            return fmt::format("{} {}/{}", whole, rest < 0 ? 0 - static_cast<uint64_t>(rest) : static_cast<uint64_t>(rest),
                               fraction.denominator);
        return fmt::format("{}/{}", fraction.numerator, fraction.denominator);
    }
    if (has_slots) return fmt::format("{}/{}", fraction.numerator, fraction.denominator);
    const auto quotient = Decimal::div(Decimal::from_int(fraction.numerator), Decimal::from_int(fraction.denominator));
    if (quotient) {
        // The untrimmed pattern is used here, so spaces around the number are kept as prefix and
        // suffix.
        auto text = apply_number_pattern(*quotient, pattern);
        if (text.ok()) return std::move(text).value();
    }
    // Reached when the quotient cannot be computed or the pattern is no number pattern; the plain
    // fraction stands in for an error.
    return fmt::format("{}/{}", fraction.numerator, fraction.denominator);
}

// Walks from one percent sign to the next. `days` is ignored for a time, and `nanos` is not shown
// for a date, because specifiers for a part the kind lacks make the pattern invalid.
Result<std::string> apply_calendar_pattern(CalendarKind kind, int64_t days, int64_t nanos, std::string_view pattern) {
    CalendarFields fields;
    fields.has_date = kind != CalendarKind::Time;
    fields.has_time = kind != CalendarKind::Date;
    fields.days = days;
    fields.nanos = nanos;
    if (fields.has_date) fields.civil = civil_from_days(days);
    const auto invalid = [&] {
        return error_new(fmt::format("Invalid {} format {}.", calendar_kind_name(kind), pattern));
    };
    std::string out;
    out.reserve(pattern.size() + 16);
    size_t pos = 0;
    while (pos < pattern.size()) {
        const size_t percent = pattern.find('%', pos);
        if (percent == std::string_view::npos) break;
        out.append(pattern.substr(pos, percent - pos));
        pos = percent + 1;
        Padding padding = Padding::Default;
        // One padding mark may follow the percent sign: the fifth of a month is "05" with "%d",
        // "5" with "%-d" and " 5" with "%_d".
        if (pos < pattern.size() && (pattern[pos] == '-' || pattern[pos] == '_' || pattern[pos] == '0')) {
            padding = pattern[pos] == '-' ? Padding::None : (pattern[pos] == '_' ? Padding::Spaces : Padding::Zeros);
            ++pos;
        }
        // Fractional seconds: %.f, %.3f, %.6f, %.9f, %3f, %6f, %9f.
        const bool dot = pos < pattern.size() && pattern[pos] == '.';
        const size_t digits_at = pos + (dot ? 1 : 0);
        // Fractional seconds take no padding mark, so "%-3f" skips this branch and fails as an
        // unknown specifier. A plain "%f", with neither point nor count, also passes on and is
        // written by append_specifier with nine digits.
        if (digits_at < pattern.size() && padding == Padding::Default) {
            const char digit = pattern[digits_at];
            const bool counted = digit == '3' || digit == '6' || digit == '9';
            const size_t f_at = digits_at + (counted ? 1 : 0);
            if ((dot || counted) && f_at < pattern.size() && pattern[f_at] == 'f') {
                if (!fields.has_time) return invalid();
                append_fraction(out, nanos % 1'000'000'000, counted ? digit - '0' : 0, dot);
                pos = f_at + 1;
                continue;
            }
        }
        // A percent sign at the very end, with or without a padding mark, has nothing to format.
        if (pos >= pattern.size()) return invalid();
        size_t spec_end = pos;
        // Steps over one whole character, so that a specifier of several bytes is handed over in
        // one piece and not split.
        decode_utf8_at(pattern, spec_end);
        if (!append_specifier(out, fields, pattern.substr(pos, spec_end - pos), padding)) return invalid();
        pos = spec_end;
    }
    // Adds the literal text after the last specifier, or the whole pattern when it holds no
    // percent sign.
    out.append(pattern.substr(pos));
    return out;
}

}  // namespace yolt
