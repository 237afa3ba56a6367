/*
 * Turns runtime values into the text shown for them. append_value_text picks a writer by the
 * value's kind, and the append_ helpers add to the end of a string the caller owns; columns,
 * arrays and struct fields recurse through it into the same buffer. Many format_ functions just
 * wrap one helper around a fresh string, while tables and matrices first format their cells into
 * separate strings to measure the widths. Decimals, percentages and money share append_scaled,
 * which places the point and the commas among the digits of an integer mantissa.
 */
#include "engine/values/text_forms/formatting.hpp"

#include <array>
#include <charconv>

#include "engine/values/calendar_utils.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {

namespace {

constexpr std::string_view kInfinityText = "∞";
constexpr int64_t kNanosPerSecond = 1'000'000'000;

void append_u128(std::string& out, unsigned __int128 value) {
    // The digits are written so that they stop at `end`, and the returned pointer marks the first
    // one. The largest value has 39 digits, so 48 bytes suffice.
    char buf[48];
    char* end = buf + sizeof buf;
    char* begin = write_u128_digits(value, end);
    out.append(begin, end);
}

void append_i128(std::string& out, __int128 value) {
    if (value < 0) {
        out += '-';
        // Adding 1 before negating keeps the smallest value in range, as its magnitude doesn't fit
        // in the signed type; the 1 is put back as unsigned. For -5 this is 4 + 1.
        append_u128(out, static_cast<unsigned __int128>(-(value + 1)) + 1);
    } else {
        append_u128(out, static_cast<unsigned __int128>(value));
    }
}

void append_i64(std::string& out, int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

// Appends integer digits with "," before every digit that has a multiple of three digits
// to its right.
void append_grouped_digits(std::string& out, const char* digits, size_t count) {
    // For 1234567 the commas fall before index 1 (six digits left) and index 4 (three left),
    // giving 1,234,567. Index 0 is excluded so that 123 gets no leading comma.
    for (size_t index = 0; index < count; ++index) {
        if (index != 0 && (count - index) % 3 == 0) out += ',';
        out += digits[index];
    }
}

// The shared writer of decimal texts. `scale` may be negative (the value is then
// mantissa × 10^-scale), which lets percentages move the point instead of multiplying.
// `trim` drops trailing fraction zeros; `places` (when not trimming) pads the fraction.
void append_scaled(std::string& out, unsigned __int128 mantissa, int scale, bool negative, bool trim, int places) {
    char buf[48];
    char* end = buf + sizeof buf;
    char* digits = write_u128_digits(mantissa, end);
    const size_t count = static_cast<size_t>(end - digits);
    // The text is assembled in a local buffer and appended once: at most a sign, 29 digits
    // with 9 commas, 2 moved zeros with their comma, a point and 28 fraction digits.
    char text[96];
    char* cursor = text;
    // A zero mantissa drops the sign, so no text reads -0.
    if (mantissa != 0 && negative) *cursor++ = '-';

    // Integer part; a negative scale appends zeros to the digits.
    const size_t integer_digits = scale <= 0 ? count + static_cast<size_t>(-scale)
                                  : count > static_cast<size_t>(scale) ? count - static_cast<size_t>(scale)
                                                                       : 0;
    // Mantissa 1234567 with scale 2 has five integer digits and starts 12,345. Mantissa 5 with
    // scale 3 has none and starts with 0; with scale -2 it has three and gives 500.
    if (integer_digits == 0 || mantissa == 0) {
        *cursor++ = '0';
    } else {
        for (size_t index = 0; index < integer_digits; ++index) {
            if (index != 0 && (integer_digits - index) % 3 == 0) *cursor++ = ',';
            *cursor++ = index < count ? digits[index] : '0';
        }
    }

    // Fraction part: `scale` digits, the leading ones zero when the mantissa is short.
    const size_t fraction_len = scale > 0 ? static_cast<size_t>(scale) : 0;
    // Mantissa 5 with scale 3 has one digit for three places, so two leading zeros and one stored
    // digit make .005. For 1234567 with scale 2 the pointer skips five digits and lands on 67.
    const size_t leading_zeros = fraction_len > count ? fraction_len - count : 0;
    const char* fraction_digits = digits + (count > fraction_len ? count - fraction_len : 0);
    size_t fraction_stored = fraction_len - leading_zeros;  // digits taken from the mantissa
    size_t trailing_zeros = 0;
    if (trim) {
        while (fraction_stored > 0 && fraction_digits[fraction_stored - 1] == '0') --fraction_stored;
        // Returning here leaves out the point too, so mantissa 200 with scale 2 reads 2, while 150
        // reads 1.5.
        if (fraction_stored == 0) {  // every fraction digit was zero
            out.append(text, cursor);
            return;
        }
    } else {
        if (places <= 0) {
            out.append(text, cursor);
            return;
        }
        // Relies on `places` being at least `scale`, which append_fixed ensures by rounding first;
        // a smaller value would wrap around as size_t.
        trailing_zeros = static_cast<size_t>(places) - fraction_len;
    }
    *cursor++ = '.';
    for (size_t index = 0; index < leading_zeros; ++index) *cursor++ = '0';
    for (size_t index = 0; index < fraction_stored; ++index) *cursor++ = fraction_digits[index];
    out.append(text, cursor);
    // The padding goes straight to the output, so its length isn't bound by the size of `text`.
    out.append(trailing_zeros, '0');
}

// Exact up to an exponent of 38, as 10^39 no longer fits in 128 bits. An exponent of 0 gives 1.
unsigned __int128 pow10_u128(int exponent) {
    unsigned __int128 result = 1;
    for (int index = 0; index < exponent; ++index) result *= 10;
    return result;
}

// A decimal with exactly `places` decimals (half away from zero when it carries more),
// grouped; `with_sign` false writes the magnitude.
void append_fixed(std::string& out, const Decimal& value, int places, bool with_sign) {
    unsigned __int128 mantissa = value.mantissa();
    int scale = value.scale();
    // For 2.345 at two places the divisor is 10: 2345 splits into 234 and a remainder of 5, and 5
    // * 2 reaches 10, so the mantissa becomes 235 and the text 2.35. A value with fewer decimals
    // keeps its mantissa and is padded by append_scaled.
    if (scale > places) {
        const unsigned __int128 divisor = pow10_u128(scale - places);
        const unsigned __int128 remainder = mantissa % divisor;
        mantissa /= divisor;
        if (remainder * 2 >= divisor) ++mantissa;
        scale = places;
    }
    append_scaled(out, mantissa, scale, with_sign && value.negative(), false, places);
}

// Whether a fixed-point text of `value` at `places` decimals is below zero (a value that
// rounds to zero shows no sign).
bool negative_at_places(const Decimal& value, int places) {
    if (!value.negative() || value.is_zero()) return false;
    if (value.scale() <= places) return true;
    const unsigned __int128 divisor = pow10_u128(value.scale() - places);
    const unsigned __int128 mantissa = value.mantissa();
    // This is the rounding test of append_fixed, so the sign agrees with the digits shown. At two
    // places -0.004 leaves 4 * 2 < 10 and has no sign, while -0.005 reaches 10 and counts as below
    // zero.
    return mantissa / divisor != 0 || (mantissa % divisor) * 2 >= divisor;
}

void append_decimal_text(std::string& out, const Decimal& value) {
    // Infinity is handled before append_scaled, which works on a mantissa and a scale and has no
    // notion of it.
    if (value.is_infinite()) {
        if (value.negative()) out += '-';
        out += kInfinityText;
        return;
    }
    append_scaled(out, value.mantissa(), value.scale(), value.negative(), true, 0);
}

void append_format_decimal(std::string& out, const Decimal& value) {
    const size_t start = out.size();
    append_decimal_text(out, value);
    if (value.is_infinite()) return;
    // Searching from `start` ignores points in text that was already in the buffer. The added .0
    // keeps a whole decimal apart from an integer: 5 reads 5.0.
    if (out.find('.', start) == std::string::npos) out += ".0";
}

void append_format_int(std::string& out, int64_t value) {
    // Written backwards into a local buffer (a sign, 19 digits and 6 commas), appended once.
    char buf[32];
    char* const end = buf + sizeof buf;
    char* first = end;
    // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
    // counterpart.
    uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Three digits at a time, then the leading one to three.
    while (rest >= 1000) {
        const auto group = static_cast<unsigned>(rest % 1000);
        rest /= 1000;
        // Each group is stored with its comma and its zeros: 1000 first writes ,000 and the loop
        // below then adds the 1. A comma can't end up in front, since `rest` is still at least 1
        // after the division.
        first -= 4;
        first[0] = ',';
        first[1] = static_cast<char>('0' + group / 100);
        first[2] = static_cast<char>('0' + group / 10 % 10);
        first[3] = static_cast<char>('0' + group % 10);
    }
    do {
        *--first = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--first = '-';
    out.append(first, static_cast<size_t>(end - first));
}

// Expects 0 to 99; there is no range check, and other values would give characters that aren't
// digits.
void append_two_digits(std::string& out, int64_t value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// Writes an amount below one second as a fraction without trailing zeros, and nothing at all for
// 0, not even the point. The sign is dropped. 120,000,000 gives .12 and 50,000 gives .00005.
void append_subsecond(std::string& out, int64_t nanos) {
    if (nanos == 0) return;
    char buf[9];
    uint64_t rest = static_cast<uint64_t>(nanos < 0 ? -nanos : nanos);
    for (int index = 8; index >= 0; --index) {
        buf[index] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    size_t length = 9;
    while (length > 0 && buf[length - 1] == '0') --length;
    out += '.';
    if (rest != 0) append_u128(out, rest);  // only for out-of-range input
    out.append(buf, length);
}


void append_date(std::string& out, int64_t days) {
    const CivilDate civil = civil_from_days(days);
    const int64_t year = civil.year;
    // Years outside 0 to 9999 carry a sign, which sets them apart from plain four-digit years:
    // 12345 gives +12345 and -5 gives -0005.
    if (year < 0 || year > 9999) out += year < 0 ? '-' : '+';
    const unsigned __int128 magnitude = year < 0 ? static_cast<unsigned __int128>(-year) : static_cast<unsigned __int128>(year);
    char buf[48];
    char* end = buf + sizeof buf;
    char* digits = write_u128_digits(magnitude, end);
    // The count is negative for years of more than four digits, hence the signed type; no zeros
    // are added then.
    for (ptrdiff_t pad = 4 - (end - digits); pad > 0; --pad) out += '0';
    out.append(digits, end);
    out += '-';
    append_two_digits(out, civil.month);
    out += '-';
    append_two_digits(out, civil.day);
}

// Splits nanoseconds of a day into days carried and the time of day.
std::pair<int64_t, int64_t> split_day(int64_t nanos) {
    constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
    int64_t carry = nanos / kNanosPerDay;
    int64_t rest = nanos % kNanosPerDay;
    // Division truncates toward zero, so a negative remainder is moved into the day before: -1 ns
    // gives a carry of -1 and the last nanosecond of a day. The time returned is thus at least 0
    // and less than one day.
    if (rest < 0) {
        rest += kNanosPerDay;
        --carry;
    }
    return {carry, rest};
}

// Expects a time within one day, as split_day returns it, which keeps the hours within the two
// digits written.
void append_clock(std::string& out, int64_t nanos_of_day, bool with_seconds) {
    const int64_t seconds = nanos_of_day / kNanosPerSecond;
    append_two_digits(out, seconds / 3600);
    out += ':';
    append_two_digits(out, seconds / 60 % 60);
    if (with_seconds) {
        out += ':';
        append_two_digits(out, seconds % 60);
    }
}

// The carried days are dropped, so 25 hours reads 01:00.
void append_time(std::string& out, int64_t nanos) {
    const int64_t of_day = split_day(nanos).second;
    const int64_t subsecond = of_day % kNanosPerSecond;
    const int64_t seconds = of_day / kNanosPerSecond;
    // Seconds appear when they or the subsecond part are nonzero, since a fraction needs seconds
    // in front of it: 09:30, 09:30:05 and 09:30:00.5.
    append_clock(out, of_day, subsecond != 0 || seconds % 60 != 0);
    append_subsecond(out, subsecond);
}

void append_datetime(std::string& out, const DateTime& value) {
    const auto [carry, of_day] = split_day(value.nanos);
    // Unlike in append_time, the carried days count here: 25 hours of nanoseconds show as 01:00:00
    // on the next day.
    append_date(out, value.days + carry);
    out += ' ';
    append_clock(out, of_day, true);
    append_subsecond(out, of_day % kNanosPerSecond);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void append_color(std::string& out, Color color) {
    const auto channel = [&](uint8_t value) {
        out += kUpperHex[value >> 4];
        out += kUpperHex[value & 15];
    };
    out += '#';
    channel(color.r);
    channel(color.g);
    channel(color.b);
    // An alpha of 255 is left out, so such a color has six hex digits and one with another alpha
    // has eight.
    if (color.a != 255) channel(color.a);
}

void append_char(std::string& out, uint32_t codepoint) {
    if (codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
        out += "\\u{";
        char buf[8];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, codepoint, 16);
        (void)ec;
        out.append(buf, end);
        out += '}';
        return;
    }
    append_utf8(out, codepoint);
}

void append_complex(std::string& out, const Decimal& real, const Decimal& imag) {
    // A zero imaginary part leaves the real number alone, so zero in both parts reads 0 and not an
    // empty text.
    if (imag.is_zero()) {
        append_decimal_text(out, real);
        return;
    }
    // The sign between the parts is written here and the imaginary part as its absolute value, so
    // 3 and -2 give 3-2i rather than 3+-2i. A zero real part is skipped, leaving -2i.
    if (!real.is_zero()) {
        append_decimal_text(out, real);
        out += imag.negative() ? '-' : '+';
    } else if (imag.negative()) {
        out += '-';
    }
    append_decimal_text(out, imag.abs());
    out += 'i';
}

// Accepts the bytes only if they split into whole UTF-8 characters: three of one byte, a one-byte
// and a two-byte one in either order, or a single one of three bytes. A four-byte character can't
// fit, so its lead byte ends in the last branch.
bool three_bytes_are_utf8(const char* bytes) {
    const auto byte = [&](int index) { return static_cast<uint8_t>(bytes[index]); };
    const auto continuation = [&](int index) { return (byte(index) & 0xC0) == 0x80; };
    int index = 0;
    while (index < 3) {
        const uint8_t lead = byte(index);
        if (lead < 0x80) {
            ++index;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // A two-byte lead in the last place has no room for its second byte; testing that
            // first keeps the read within the three bytes.
            if (index + 1 >= 3 || !continuation(index + 1)) return false;
            index += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && index == 0) {
            if (!continuation(1) || !continuation(2)) return false;
            const uint32_t c = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
            // Rejects three-byte forms of characters that fit in fewer bytes, and surrogates. E2
            // 82 AC decodes to 0x20AC and passes.
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return false;
            index = 3;
        } else {
            return false;
        }
    }
    return true;
}

void append_quantity(std::string& out, const Decimal& value, QuantityUnit unit) {
    switch (unit.kind) {
        case QuantityUnitKind::Currency:
            // The minus goes before the dollar sign, so append_fixed is told to write the
            // magnitude alone: -3.5 reads -$3.50, and -0.004 reads $0.00.
            if (negative_at_places(value, 2)) out += '-';
            out += '$';
            append_fixed(out, value, 2, false);
            return;
        case QuantityUnitKind::Money: {
            const int places = currency_minor_units(unit.code);
            out += currency_code_display(unit.code);
            out += ' ';
            // Here the minus follows the code and the space, and the number of places depends on
            // the currency. With two places the amount -12.5 reads -12.50 after the code.
            if (negative_at_places(value, places)) out += '-';
            append_fixed(out, value, places, false);
            return;
        }
        case QuantityUnitKind::Tonnage:
            append_fixed(out, value, 3, negative_at_places(value, 3));
            out += " t";
            return;
        case QuantityUnitKind::Percent:
            // The stored fraction times 100, by moving the point in the text: multiplying
            // could leave the decimal range.
            if (value.is_infinite()) {
                append_decimal_text(out, value);
            } else {
                // Lowering the scale by 2 moves the point two places to the right: 0.125 (mantissa
                // 125, scale 3) reads 12.5%, and 5 (scale 0) gets scale -2 and reads 500%.
                append_scaled(out, value.mantissa(), value.scale() - 2, value.negative(), true, 0);
            }
            out += '%';
            return;
    }
}

// Length and suffix of one duration unit. A size of 0 must not reach a division, so
// append_duration asks is_fixed_unit before it divides by a requested unit.
struct UnitInfo {
    __int128 size;  // nanoseconds; 0 for the calendar units
    std::string_view suffix;
};
constexpr __int128 kNs = 1;
constexpr __int128 kSecondNs = 1'000'000'000;
// Indexed by `DurationUnit`.
constexpr UnitInfo kUnitInfo[] = {
    {kNs, "ns"},
    {1'000 * kNs, "µs"},
    {1'000'000 * kNs, "ms"},
    {kSecondNs, "s"},
    {60 * kSecondNs, "min"},
    {3'600 * kSecondNs, "h"},
    {86'400 * kSecondNs, "d"},
    {604'800 * kSecondNs, "w"},
    {0, "mo"},
    {0, "y"},
};
// unit_info indexes the table by enum value without a bounds check; this ties the number of rows
// to Year as the last unit.
static_assert(std::size(kUnitInfo) == static_cast<size_t>(DurationUnit::Year) + 1);

// Listed from long to short, as each unit takes its share of what the longer ones left. Week isn't
// among them, so ten days without a requested unit read 10d.
constexpr DurationUnit kBreakdownUnits[] = {
    DurationUnit::Day,         DurationUnit::Hour,        DurationUnit::Minute,    DurationUnit::Second,
    DurationUnit::Millisecond, DurationUnit::Microsecond, DurationUnit::Nanosecond,
};

const UnitInfo& unit_info(DurationUnit unit) { return kUnitInfo[static_cast<size_t>(unit)]; }

// Months and years vary in length, so nanoseconds can't be divided into them; append_duration then
// falls back to the plain breakdown.
bool is_fixed_unit(DurationUnit unit) {
    switch (unit) {
        case DurationUnit::Nanosecond:
        case DurationUnit::Microsecond:
        case DurationUnit::Millisecond:
        case DurationUnit::Second:
        case DurationUnit::Minute:
        case DurationUnit::Hour:
        case DurationUnit::Day:
        case DurationUnit::Week:
            return true;
        case DurationUnit::Month:
        case DurationUnit::Year:
            return false;
    }
    return false;
}

// Writes months and nanoseconds as separate parts, as neither converts exactly into the other.
// Without a requested unit, 14 months and 90 minutes read 1y 2mo 1h 30min. `unit` changes how the
// amounts are split, not their total.
void append_duration(std::string& out, int64_t months, __int128 nanos, std::optional<DurationUnit> unit) {
    const size_t start = out.size();
    // Compares with `start` instead of testing for an empty string, because the buffer may hold
    // text from before this call.
    const auto begin_part = [&] {
        if (out.size() != start) out += ' ';
    };
    // Calendar part.
    if (unit == DurationUnit::Month) {
        if (months != 0) {
            append_i64(out, months);
            out += "mo";
        }
    } else {
        // Both parts take the sign of `months`, since division truncates toward zero: -14 gives
        // -1y -2mo. The Month branch above would write -14mo.
        const int64_t years = months / 12;
        const int64_t rest = months % 12;
        if (years != 0) {
            append_i64(out, years);
            out += 'y';
        }
        if (rest != 0) {
            begin_part();
            append_i64(out, rest);
            out += "mo";
        }
    }
    // Fixed unit, then the breakdown of what is left into shorter units.
    __int128 remaining = nanos;
    __int128 breakdown_limit = 0;  // units must be shorter than this; 0 for no limit
    if (unit && is_fixed_unit(*unit)) {
        const UnitInfo& info = unit_info(*unit);
        const __int128 count = nanos / info.size;
        remaining = nanos - count * info.size;
        // The count is written even when it is 0, so 30 minutes in hours read 0h 30min. It is left
        // out only when there are months but no nanoseconds, so one month in days reads 1mo and
        // not 1mo 0d.
        if (!(months != 0 && count == 0 && remaining == 0)) {
            begin_part();
            append_i128(out, count);
            out += info.suffix;
        }
        breakdown_limit = info.size;
    }
    for (DurationUnit part_unit : kBreakdownUnits) {
        const UnitInfo& info = unit_info(part_unit);
        if (breakdown_limit != 0 && info.size >= breakdown_limit) continue;
        const __int128 count = remaining / info.size;
        // Units with nothing to show are skipped, so an hour and five seconds read 1h 5s. Negative
        // amounts carry a minus on each part: -90 minutes give -1h -30min.
        if (count == 0) continue;
        begin_part();
        append_i128(out, count);
        out += info.suffix;
        remaining -= count * info.size;
    }
    // Nothing has been written only for a zero duration without a fixed unit, as a fixed unit has
    // already put its 0 above. The result is 0s without a unit, and 0mo or 0y for the calendar
    // units.
    if (out.size() == start) {
        out += '0';
        if (unit) {
            out += unit_info(*unit).suffix;
        } else {
            out += 's';
        }
    }
}

// Works for any list whose elements are Value. Each element goes back through append_value_text,
// so lists may be nested, and an empty list adds nothing.
template <class List>
void append_joined(std::string& out, const List& values) {
    bool first = true;
    for (const Value& element : values) {
        if (!first) out += ", ";
        first = false;
        append_value_text(out, element);
    }
}

// Counts code points by skipping UTF-8 continuation bytes, so a two-byte letter such as é counts
// once.
size_t char_count(std::string_view text) {
    size_t count = 0;
    for (char byte : text) {
        if ((static_cast<uint8_t>(byte) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// Text that already fills `width` is written whole and not cut; the test also keeps the
// subtraction from wrapping.
void pad_right(std::string& out, std::string_view text, size_t width) {
    out += text;
    const size_t chars = char_count(text);
    if (chars < width) out.append(width - chars, ' ');
}

void pad_left(std::string& out, std::string_view text, size_t width) {
    const size_t chars = char_count(text);
    if (chars < width) out.append(width - chars, ' ');
    out += text;
}

// A struct with the type name error shows just its first field, and that only if it holds text;
// further fields are left out. Others read like Point { x: 1, y: 2 }.
void append_struct(std::string& out, const StructPayload& payload) {
    if (payload.type_name == "error") {
        out += "error: ";
        if (!payload.fields.empty() && payload.fields.front().second.is(ValueKind::Text)) {
            out += payload.fields.front().second.as_text();
        }
        return;
    }
    out += payload.type_name;
    out += " { ";
    bool first = true;
    for (const auto& [name, field_value] : payload.fields) {
        if (!first) out += ", ";
        first = false;
        out += name;
        out += ": ";
        append_value_text(out, field_value);
    }
    out += " }";
}

// Describes the range and the number of transforms without running them. An absent end reads as
// infinity: start 1 with one transform gives <lazy 1..∞, 1 pending transform>.
void append_lazy(std::string& out, const LazyPayload& payload) {
    out += "<lazy ";
    append_i64(out, payload.start);
    out += "..";
    if (payload.end) {
        append_i64(out, *payload.end);
    } else {
        out += kInfinityText;
    }
    out += ", ";
    append_i64(out, static_cast<int64_t>(payload.transforms.size()));
    out += " pending transform";
    if (payload.transforms.size() != 1) out += 's';
    out += '>';
}

}  // namespace

// The switch has no default, so a kind added without a case of its own would append nothing.
void append_value_text(std::string& out, const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            if (value.is_int()) {
                append_format_int(out, value.as_int());
            } else {
                append_format_decimal(out, value.as_decimal());
            }
            return;
        case ValueKind::Bool:
            out += value.as_bool() ? "TRUE" : "FALSE";
            return;
        case ValueKind::Text:
            // Text goes out raw, without quotes or escapes, also inside arrays and structs, so an
            // element that contains a comma and a space looks like two.
            out += value.as_text();
            return;
        case ValueKind::Date:
            append_date(out, value.as_date().days);
            return;
        case ValueKind::DateTime:
            append_datetime(out, value.as_datetime());
            return;
        case ValueKind::Time:
            append_time(out, value.as_time().nanos);
            return;
        case ValueKind::Duration: {
            const Duration duration = value.as_duration();
            append_duration(out, duration.months, duration.nanos, duration.unit);
            return;
        }
        case ValueKind::Bitstring:
            out += "b\"";
            for (bool bit : value.as_bitstring()) out += bit ? '1' : '0';
            out += '"';
            return;
        case ValueKind::Fraction: {
            const Fraction fraction = value.as_fraction();
            // Both halves of a fraction are written without grouping commas, unlike plain
            // integers.
            append_i64(out, fraction.numerator);
            out += '/';
            append_i64(out, fraction.denominator);
            return;
        }
        case ValueKind::Blob:
            out += "x\"";
            append_hex_bytes(value.as_blob(), out);
            out += '"';
            return;
        case ValueKind::Color:
            append_color(out, value.as_color());
            return;
        case ValueKind::Quantity: {
            const Quantity quantity = value.as_quantity();
            append_quantity(out, quantity.value, quantity.unit);
            return;
        }
        case ValueKind::Complex: {
            const Complex& complex = value.as_complex();
            append_complex(out, complex.real, complex.imag);
            return;
        }
        case ValueKind::Blank:
            out += "blank";
            return;
        case ValueKind::Char:
            append_char(out, value.as_char());
            return;
        case ValueKind::Column: {
            const ColumnPayload& column = value.as_column();
            out += column.name;
            out += ": [";
            append_joined(out, column.elements);
            out += ']';
            return;
        }
        case ValueKind::Table:
            out += format_table_plain(value.as_table());
            return;
        case ValueKind::Array:
            out += '[';
            append_joined(out, value.as_array().elements);
            out += ']';
            return;
        case ValueKind::Matrix: {
            const MatrixPayload& matrix = value.as_matrix();
            out += format_matrix(matrix.element_type, matrix.rows);
            return;
        }
        case ValueKind::ContainerNumber: {
            // Joined without separators, the parts give the eleven-character form that
            // parse_container reads.
            const ContainerPayload& container = value.as_container();
            out += container.owner_code;
            out += container.equipment_category;
            out += container.serial_number;
            append_i64(out, container.check_digit);
            return;
        }
        case ValueKind::Type:
            out += fmt_type(value.as_type());
            return;
        case ValueKind::Struct:
            append_struct(out, value.as_struct());
            return;
        case ValueKind::Enum: {
            const EnumPayload& payload = value.as_enum();
            out += payload.type_name;
            out += "::";
            out += payload.variant;
            return;
        }
        case ValueKind::Function:
            out += "<closure ";
            out += fmt_type(value.as_function().function_type);
            out += '>';
            return;
        case ValueKind::Lazy:
            append_lazy(out, value.as_lazy());
            return;
    }
}

std::string format_value(const Value& value) {
    std::string out;
    append_value_text(out, value);
    return out;
}

std::string group_thousands(std::string_view text) {
    const size_t point = text.find('.');
    std::string_view integer = text.substr(0, point);
    std::string out;
    out.reserve(text.size() + text.size() / 3 + 1);
    // The sign is set aside before grouping; counted as a digit, it would turn -123 into -,123.
    if (!integer.empty() && integer.front() == '-') {
        out += '-';
        integer.remove_prefix(1);
    }
    append_grouped_digits(out, integer.data(), integer.size());
    // The fraction is copied with its point and gets no commas: -1234.5678 becomes -1,234.5678.
    if (point != std::string_view::npos) out += text.substr(point);
    return out;
}

std::string format_int(int64_t value) {
    std::string out;
    append_format_int(out, value);
    return out;
}

// Whole values carry no .0 here, unlike in format_decimal: 5 against 5.0.
std::string decimal_text(const Decimal& value) {
    std::string out;
    append_decimal_text(out, value);
    return out;
}

std::string format_decimal(const Decimal& value) {
    std::string out;
    append_format_decimal(out, value);
    return out;
}

std::string subsecond_text(int64_t nanos) {
    std::string out;
    append_subsecond(out, nanos);
    return out;
}

std::string format_complex(const Decimal& real, const Decimal& imag) {
    std::string out;
    append_complex(out, real, imag);
    return out;
}

std::string format_quantity(const Decimal& value, QuantityUnit unit) {
    std::string out;
    append_quantity(out, value, unit);
    return out;
}

std::string format_duration(int64_t months, __int128 nanos, std::optional<DurationUnit> unit) {
    std::string out;
    append_duration(out, months, nanos, unit);
    return out;
}

std::string format_date(Date date) {
    std::string out;
    append_date(out, date.days);
    return out;
}

std::string format_time(Time time) {
    std::string out;
    append_time(out, time.nanos);
    return out;
}

std::string format_datetime(DateTime date_time) {
    std::string out;
    append_datetime(out, date_time);
    return out;
}

std::string format_color(Color color) {
    std::string out;
    append_color(out, color);
    return out;
}

std::string format_char(uint32_t codepoint) {
    std::string out;
    append_char(out, codepoint);
    return out;
}

std::string format_array(const Elements& values) {
    std::string out = "[";
    append_joined(out, values);
    out += ']';
    return out;
}

std::string format_column(std::string_view name, const Elements& values) {
    std::string out(name);
    out += ": [";
    append_joined(out, values);
    out += ']';
    return out;
}

// Cells are formatted once and kept by column, because the widths must be known before the first
// line is written. Without rows the result is the heading and the rule, and the text doesn't end
// in a line break of its own.
std::string format_table_plain(const TablePayload& table) {
    if (table.schema.empty()) return "(empty table)";
    const std::vector<std::string> names = collect_column_names(table.schema);
    const size_t row_count = table.row_count();
    const size_t column_count = names.size();
    std::vector<std::vector<std::string>> cells(column_count);
    std::vector<size_t> widths(column_count);
    for (size_t column_index = 0; column_index < column_count; ++column_index) {
        // Widths are byte lengths, while pad_right counts code points. A text can't have more code
        // points than bytes, so each cell is filled up to the same width and the separators line
        // up.
        widths[column_index] = names[column_index].size();
        const Elements& values = table.columns[column_index];
        std::vector<std::string>& texts = cells[column_index];
        texts.reserve(row_count);
        for (size_t row = 0; row < row_count; ++row) {
            // A column shorter than the first (never built by the constructors) shows empty cells.
            texts.push_back(row < values.size() ? format_value(values.at(row)) : std::string());
            widths[column_index] = std::max(widths[column_index], texts.back().size());
        }
    }
    std::string out;
    for (size_t column_index = 0; column_index < column_count; ++column_index) {
        if (column_index != 0) out += " | ";
        pad_right(out, names[column_index], widths[column_index]);
    }
    out += '\n';
    for (size_t column_index = 0; column_index < column_count; ++column_index) {
        // The joint is as wide as the cell separator, which puts the plus under the bar.
        if (column_index != 0) out += "-+-";
        out.append(widths[column_index], '-');
    }
    for (size_t row = 0; row < row_count; ++row) {
        out += '\n';
        for (size_t column_index = 0; column_index < column_count; ++column_index) {
            if (column_index != 0) out += " | ";
            pad_right(out, cells[column_index][row], widths[column_index]);
        }
    }
    return out;
}

std::string format_matrix(Type element_type, const std::vector<ValueList>& rows) {
    // Returns before rows.front(), which needs at least one row.
    if (rows.empty()) return "[]\n" + fmt_type(element_type);
    const size_t column_count = rows.front().size();
    std::vector<std::vector<std::string>> cells(rows.size());
    std::vector<size_t> widths(column_count, 0);
    for (size_t row = 0; row < rows.size(); ++row) {
        cells[row].reserve(rows[row].size());
        for (size_t column_index = 0; column_index < rows[row].size(); ++column_index) {
            cells[row].push_back(format_value(rows[row][column_index]));
            // The first row sets how many columns are aligned. A longer row has cells without a
            // width entry, so this test and the one in the output loop keep the index in range,
            // and those cells are written unpadded.
            if (column_index < column_count) widths[column_index] = std::max(widths[column_index], cells[row].back().size());
        }
    }
    std::string out = "[";
    for (size_t row = 0; row < cells.size(); ++row) {
        if (row != 0) out += '\n';
        for (size_t column_index = 0; column_index < cells[row].size(); ++column_index) {
            if (column_index != 0) out += "  ";
            pad_left(out, cells[row][column_index], column_index < column_count ? widths[column_index] : 0);
        }
    }
    out += "]\n";
    out += fmt_type(element_type);
    return out;
}

std::string currency_code_display(CurrencyCode code) {
    if (!three_bytes_are_utf8(code.letters)) return "???";
    return std::string(code.text());
}

// The names keep the order of the schema, so format_table_plain can use one index for names and
// columns.
std::vector<std::string> collect_column_names(std::span<const std::pair<std::string, Type>> schema) {
    std::vector<std::string> names;
    names.reserve(schema.size());
    for (const auto& entry : schema) names.push_back(entry.first);
    return names;
}

void append_hex_bytes(std::span<const uint8_t> bytes, std::string& out) {
    // Two digits per byte are reserved at once, so the loop needn't grow the string. The bytes
    // 0x0F and 0xA0 give 0fa0.
    out.reserve(out.size() + bytes.size() * 2);
    for (uint8_t byte : bytes) {
        out += kLowerHex[byte >> 4];
        out += kLowerHex[byte & 15];
    }
}

}  // namespace yolt
