#pragma once
// Hand-written tests of one trimmed cell text against the candidate types of column inference.
// Each walks the bytes once and allocates nothing; where a test needs the exact decimal rules
// (an exponent, more than 28 digits) it asks the decimal parser. The `read_*_cell` forms give
// the value in the same walk: a load infers and converts a cell with one of them, and the
// matching `scan_*` is exactly "the read gives a value".
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/values/value.hpp"

namespace yolt {

// The cell without white space at either end; the common cell has none, so the ends are
// tested first. Always inline: the scan loops are too large for the compiler to inline it.
std::string_view trimmed_cell_slow(std::string_view text);
[[gnu::always_inline]] inline std::string_view trimmed_cell(std::string_view text) {
    if (text.empty()) return text;
    const auto front = static_cast<unsigned char>(text.front());
    const auto back = static_cast<unsigned char>(text.back());
    if (front > 0x20 && front < 0x80 && back > 0x20 && back < 0x80) return text;
    return trimmed_cell_slow(text);
}

// "true" or "false" in any ASCII letter case.
bool scan_boolean(std::string_view text);
std::optional<bool> read_boolean_cell(std::string_view text);
// An optional "-" and ASCII digits only, within the signed 64-bit range.
bool scan_int(std::string_view text);
std::optional<int64_t> read_int_cell(std::string_view text);
// An optional "-", then digits, "+", "-", ".", "E" or "e" only, starting with a digit or ".",
// parsing as a plain or scientific decimal (1.5, -3, .5, 1e3, 2.5E-4).
bool scan_decimal(std::string_view text);
// The value is the one a decimal column's conversion gives the text.
std::optional<Decimal> read_decimal_cell(std::string_view text);
// Whether a text that passes `scan_decimal` has digits a decimal can't hold (past its 28th
// place, or more than its mantissa takes), so that its value is rounded. A text that
// `read_plain_decimal` reads is always held exactly.
bool decimal_text_rounds(std::string_view text);
// Up to 19 digits with at most one point (after an optional "-") read straight into the
// mantissa and scale, as the decimal parser reads them; nothing for any other text.
// The same as its parts, for loops that write the decimal straight into their storage (a
// decimal made on the stack and copied from there waits on its own narrower stores).
struct PlainDecimal {
    uint64_t mantissa = 0;
    int scale = 0;
    bool negative = false;
    Decimal value() const { return Decimal::from_parts(mantissa, scale, negative); }
};
inline bool read_plain_decimal_parts(std::string_view text, PlainDecimal& out) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t start = negative ? 1 : 0;
    if (text.size() == start || text.size() - start > 19) return false;
    uint64_t mantissa = 0;
    int scale = 0;
    bool point = false;
    size_t digits = 0;
    for (size_t pos = start; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            if (point) ++scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    out = PlainDecimal{mantissa, scale, negative};
    return true;
}
inline std::optional<Decimal> read_plain_decimal(std::string_view text) {
    PlainDecimal parts;
    if (!read_plain_decimal_parts(text, parts)) return std::nullopt;
    return parts.value();
}
// A digit first, then digits and "." only, parsing as a plain decimal (12, 12.50).
bool scan_unsigned_plain_decimal(std::string_view text);
// Exactly "YYYY-MM-DD", a valid calendar date; or a year outside 0 to 9999 as dates are written,
// a sign and at least four digits ("+10000-01-01", "-0001-12-31"), within the supported dates.
bool scan_date(std::string_view text);
std::optional<Date> read_date_cell(std::string_view text);
// A date, one space, then a time of day with seconds and an optional fraction, or hours and
// minutes only.
bool scan_datetime(std::string_view text);
// The length of the date that starts a date-time cell (10, more for a signed year), or 0 when
// the text does not start with a date and a space that a time of day may follow.
size_t datetime_cell_date_length(std::string_view text);
// "H:MM:SS" with an optional fraction of a second, or "H:MM" (hours and minutes of one or two
// digits, within a day).
bool scan_time(std::string_view text);
// After an optional "-": "$" and an unsigned plain decimal, or an unsigned plain decimal, one
// space and an upper-case ISO 4217 code (12.50 EUR).
bool scan_currency(std::string_view text);
// A decimal directly followed by "%".
bool scan_percent(std::string_view text);
// A decimal, optional white space, then "t".
bool scan_tonnage(std::string_view text);

// Whether the text starts as a number, a date or an amount may: with a digit, "-", "+" (a date
// past the year 9999), "." or "$". No text failing this passes `scan_decimal`, `scan_currency`,
// `scan_percent`, `scan_tonnage` or `scan_date`.
inline bool may_look_numeric(std::string_view text) {
    if (text.empty()) return false;
    const char first = text[0];
    return (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.' || first == '$';
}

// After an optional "-", at least two characters, a "0" first and an ASCII digit second.
// Always inline, as `trimmed_cell`.
[[gnu::always_inline]] inline bool has_leading_zero(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9';
}

}  // namespace yolt
