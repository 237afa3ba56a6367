#include "files/loading/cells/cell_scanners.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/text_forms/text_conversions.hpp"

namespace yolt {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// More digits than this may not fit the decimal type, so the parser decides.
constexpr size_t kSafeDecimalDigits = 28;

// `count` digits at `pos` as a number; -1 when one is not a digit.
int fixed_digits(std::string_view text, size_t pos, size_t count) {
    int value = 0;
    for (size_t index = 0; index < count; ++index) {
        const char c = text[pos + index];
        if (!is_digit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "HH:MM" (one or two hour digits) then, when `seconds`, ":SS" and an optional fraction; the
// whole text must be used.
bool scan_clock(std::string_view text, bool seconds) {
    size_t pos = 0;
    int hour = 0;
    while (pos < text.size() && pos < 2 && is_digit(text[pos])) hour = hour * 10 + (text[pos++] - '0');
    if (pos == 0 || hour > 23) return false;
    if (text.size() < pos + 3 || text[pos] != ':') return false;
    const int minute = fixed_digits(text, pos + 1, 2);
    if (minute < 0 || minute > 59) return false;
    pos += 3;
    if (!seconds) return pos == text.size();
    if (text.size() < pos + 3 || text[pos] != ':') return false;
    const int second = fixed_digits(text, pos + 1, 2);
    if (second < 0 || second > 59) return false;
    pos += 3;
    if (pos == text.size()) return true;
    if (text[pos] != '.') return false;
    ++pos;
    if (pos == text.size()) return false;
    for (; pos < text.size(); ++pos) {
        if (!is_digit(text[pos])) return false;
    }
    return true;
}

// Digits with at most one point and at least one digit, in a text of digits and points.
// `digit_count` receives the number of digits.
bool plain_decimal_shape(std::string_view text, size_t& digit_count) {
    digit_count = 0;
    bool point = false;
    for (char c : text) {
        if (is_digit(c)) {
            ++digit_count;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit_count > 0;
}

}  // namespace

std::string_view trimmed_cell_slow(std::string_view text) { return trim_white_space(text); }

std::optional<bool> read_boolean_cell(std::string_view text) {
    if (equals_ignoring_ascii_case(text, "true")) return true;
    if (equals_ignoring_ascii_case(text, "false")) return false;
    return std::nullopt;
}

bool scan_boolean(std::string_view text) { return read_boolean_cell(text).has_value(); }

std::optional<int64_t> read_int_cell(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    size_t pos = negative ? 1 : 0;
    if (pos == text.size()) return std::nullopt;
    // Accumulated on the negative side so that the most negative value fits; up to 18 digits
    // cannot overflow.
    int64_t value = 0;
    if (text.size() - pos <= 18) {
        for (; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 - (c - '0');
        }
    } else {
        for (; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (!is_digit(c)) return std::nullopt;
            if (__builtin_mul_overflow(value, int64_t{10}, &value) || __builtin_sub_overflow(value, int64_t{c - '0'}, &value))
                return std::nullopt;
        }
    }
    if (negative) return value;
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

bool scan_int(std::string_view text) { return read_int_cell(text).has_value(); }

bool scan_decimal(std::string_view text) {
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    const char first = text[start];
    if (!is_digit(first) && first != '.') return false;
    size_t digits = 0;
    if (plain_decimal_shape(text.substr(start), digits)) return digits <= kSafeDecimalDigits || Decimal::parse(text).has_value();
    bool exponent = false;
    for (size_t pos = start; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'E' && c != 'e') return false;
        exponent = exponent || c == 'E' || c == 'e';
    }
    // Without an exponent only the plain shape above parses.
    return exponent && Decimal::parse_scientific(text).has_value();
}

bool decimal_text_rounds(std::string_view text) {
    size_t pos = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // The significant digits and the places after the point, before the exponent.
    std::string_view digits_before;
    std::string_view digits_after;
    const size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    digits_before = text.substr(start, pos - start);
    if (pos < text.size() && text[pos] == '.') {
        const size_t fraction = ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        digits_after = text.substr(fraction, pos - fraction);
    }
    int64_t exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const bool negative = pos < text.size() && text[pos] == '-';
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
        for (; pos < text.size() && is_digit(text[pos]); ++pos) exponent = std::min<int64_t>(exponent * 10 + (text[pos] - '0'), 1'000'000);
        if (negative) exponent = -exponent;
    }
    // Without trailing zeros the digits are a whole number `significant` times 10^-places.
    std::string significant = std::string(digits_before) + std::string(digits_after);
    int64_t places = static_cast<int64_t>(digits_after.size()) - exponent;
    while (!significant.empty() && significant.back() == '0') {
        significant.pop_back();
        --places;
    }
    const size_t first = significant.find_first_not_of('0');
    if (first == std::string::npos) return false;  // zero
    significant.erase(0, first);
    if (places > Decimal::kMaxScale) return true;
    // The mantissa: the digits, with the zeros of a negative place count after them.
    const size_t mantissa_digits = significant.size() + static_cast<size_t>(places < 0 ? -places : 0);
    if (mantissa_digits < 29) return false;
    if (mantissa_digits > 29 || places < 0) return places >= 0;  // too large at scale 0 is no decimal
    return significant > "79228162514264337593543950335";
}

std::optional<Decimal> read_decimal_cell(std::string_view text) {
    if (std::optional<Decimal> plain = read_plain_decimal(text)) return plain;
    if (!scan_decimal(text)) return std::nullopt;
    return parse_decimal_text(text);
}

bool scan_unsigned_plain_decimal(std::string_view text) {
    if (text.empty() || !is_digit(text[0])) return false;
    size_t digits = 0;
    if (!plain_decimal_shape(text, digits)) return false;
    return digits <= kSafeDecimalDigits || Decimal::parse(text).has_value();
}

// `days_in_month` and `days_from_civil` of calendar_utils for the years of four digits, here so
// that a column of dates reads each one without a call.
unsigned month_length(int year, int month) {
    static constexpr unsigned kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kLengths[month - 1];
}

int64_t day_number(int year, int month, int day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

// "-MM-DD" after the year.
constexpr size_t kMonthAndDayLength = 6;

// A year outside 0 to 9999 as the display writes it: a sign, the year's digits (four at least,
// no zero before a longer year), then "-MM-DD".
[[gnu::cold, gnu::noinline]] std::optional<Date> read_signed_year_date_cell(std::string_view text) {
    if (text.size() < 1 + 4 + kMonthAndDayLength || text.size() > 1 + 6 + kMonthAndDayLength) return std::nullopt;
    const size_t year_digits = text.size() - 1 - kMonthAndDayLength;
    const size_t dash = 1 + year_digits;
    if (text[dash] != '-' || text[dash + 3] != '-' || (year_digits > 4 && text[1] == '0')) return std::nullopt;
    const int magnitude = fixed_digits(text, 1, year_digits);
    const int month = fixed_digits(text, dash + 1, 2);
    const int day = fixed_digits(text, dash + 4, 2);
    if (magnitude < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const int year = text[0] == '-' ? -magnitude : magnitude;
    // A year within 0 to 9999 is written without a sign.
    if ((year >= 0 && year <= 9999) || year < kMinSupportedYear || year > kMaxSupportedYear) return std::nullopt;
    if (static_cast<unsigned>(day) > month_length(year, month)) return std::nullopt;
    return Date{day_number(year, month, day)};
}

}  // namespace

std::optional<Date> read_date_cell(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        if (text.size() > 10 && (text[0] == '+' || text[0] == '-')) [[unlikely]] return read_signed_year_date_cell(text);
        return std::nullopt;
    }
    const int year = fixed_digits(text, 0, 4);
    const int month = fixed_digits(text, 5, 2);
    const int day = fixed_digits(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
    if (static_cast<unsigned>(day) > month_length(year, month)) return std::nullopt;
    return Date{day_number(year, month, day)};
}

bool scan_date(std::string_view text) { return read_date_cell(text).has_value(); }

size_t datetime_cell_date_length(std::string_view text) {
    size_t length = 10;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        length = text.find(' ');
        if (length == std::string_view::npos) return 0;
    }
    // The shortest time of day is "H:MM".
    if (text.size() < length + 5 || text[length] != ' ' || !scan_date(text.substr(0, length))) return 0;
    return length;
}

bool scan_datetime(std::string_view text) {
    const size_t length = datetime_cell_date_length(text);
    if (length == 0) return false;
    const std::string_view clock = text.substr(length + 1);
    return scan_clock(clock, true) || scan_clock(clock, false);
}

bool scan_time(std::string_view text) { return scan_clock(text, true) || scan_clock(text, false); }

bool scan_currency(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    if (text[0] == '$') return scan_unsigned_plain_decimal(text.substr(1));
    if (!is_digit(text[0])) return false;
    const size_t space = text.find(' ');
    if (space == std::string_view::npos || text.size() - space - 1 != 3) return false;
    if (!scan_unsigned_plain_decimal(trim_white_space(text.substr(0, space)))) return false;
    return is_currency_code(text.substr(space + 1));
}

bool scan_percent(std::string_view text) {
    return text.size() >= 2 && text.back() == '%' && scan_decimal(text.substr(0, text.size() - 1));
}

bool scan_tonnage(std::string_view text) {
    return text.size() >= 2 && text.back() == 't' && scan_decimal(trim_white_space(text.substr(0, text.size() - 1)));
}



}  // namespace yolt
