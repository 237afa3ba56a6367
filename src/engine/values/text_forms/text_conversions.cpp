/*
 * Turns a text value into a value of another kind. Each cast takes the text out of its argument,
 * parses it whole and answers either the new value or an error. Numbers, booleans, calendar values
 * and amounts are trimmed first, while the error still quotes the text as it was given; the other
 * casts work on the untrimmed text. Calendar parsing runs through one reader whose position moves
 * forward only, so a caller that wants to try a second pattern starts again with a new reader. The
 * calendar parsers accept a text only when the reader has used it up.
 */
#include "engine/values/text_forms/text_conversions.hpp"

#include <fmt/format.h>

#include <string>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/text_forms/radix_text.hpp"
#include "engine/values/text_forms/thousands_commas.hpp"
#include "engine/values/text_forms/container_code.hpp"
#include "engine/values/color.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/calendar_utils.hpp"

namespace yolt {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A left-to-right reader for the fixed calendar patterns. Field widths follow the calendar
// library's parser: a year is 1-4 digits, or more after a sign (as a year outside 0 to 9999 is
// written: +10000, -0001), the other fields 1-2 digits.
class PatternReader {
public:
    explicit PatternReader(std::string_view text) : m_text(text) {}

    bool done() const { return m_pos == m_text.size(); }
    // Moves on only when the character matches, so a caller can test for one character and then
    // another at the same place, as `year` does with its signs.
    bool literal(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Takes as many digits as it can up to `max_count` and leaves the rest unread. In 2024-123-01
    // the month reads 12, and the date then fails because a 3 stands where the "-" should be.
    // `max_count` must stay at 9 or below, or the int could overflow.
    std::optional<int> digits(size_t min_count, size_t max_count) {
        size_t count = 0;
        int value = 0;
        while (count < max_count && m_pos < m_text.size() && is_digit(m_text[m_pos])) {
            value = value * 10 + (m_text[m_pos] - '0');
            ++m_pos;
            ++count;
        }
        if (count < min_count) return std::nullopt;
        return value;
    }
    std::optional<int> year() {
        const bool negative = literal('-');
        // After a "-" the "+" is not tried, so "-+5" fails for want of a digit.
        const bool sign = negative || literal('+');
        // Nine digits at most, so the value fits; the date's range is checked after.
        const auto value = digits(1, sign ? 9 : 4);
        if (!value) return std::nullopt;
        return negative ? -*value : *value;
    }
    // "%.f": nothing, or a point and one or more digits; digits beyond nanoseconds are read
    // and dropped.
    std::optional<int64_t> fraction() {
        // No point means a fraction of zero, which is a success; a point with no digit after it
        // fails below.
        if (!literal('.')) return 0;
        int64_t nanos = 0;
        size_t count = 0;
        while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
            if (count < 9) nanos = nanos * 10 + (m_text[m_pos] - '0');
            ++m_pos;
            ++count;
        }
        if (count == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" holds 5 after one digit and is
        // multiplied by ten eight times, giving 500,000,000. With nine or more digits the loop
        // does nothing.
        for (size_t pad = count; pad < 9; ++pad) nanos *= 10;
        return nanos;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Reads year, month and day and leaves the reader just behind the day, so that a date can stand
// alone or be followed by a time. It does not check for the end of the text; the callers do.
std::optional<Date> read_date(PatternReader& reader) {
    const auto year = reader.year();
    if (!year || *year < kMinSupportedYear || *year > kMaxSupportedYear || !reader.literal('-')) return std::nullopt;
    const auto month = reader.digits(1, 2);
    if (!month || !reader.literal('-')) return std::nullopt;
    const auto day = reader.digits(1, 2);
    if (!day) return std::nullopt;
    // The order of the tests matters: the month must be known to lie in 1 to 12 before it is used
    // to look up the month's length.
    if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)))
        return std::nullopt;
    return Date{days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day))};
}

// "%H:%M", then ":%S%.f" when `seconds` says so (required or optional).
enum class Seconds : uint8_t { Required, Absent };

// Answers nanoseconds since midnight, from 0 to 86,399,999,999,999. 01:30 gives 5400 seconds, so
// 5,400,000,000,000. A second of 60 is refused.
std::optional<int64_t> read_time_of_day(PatternReader& reader, Seconds seconds) {
    const auto hour = reader.digits(1, 2);
    if (!hour || *hour > 23 || !reader.literal(':')) return std::nullopt;
    const auto minute = reader.digits(1, 2);
    if (!minute || *minute > 59) return std::nullopt;
    // Widened to 64 bits before multiplying, since the nanoseconds of even a few seconds overflow
    // an int.
    int64_t total = (static_cast<int64_t>(*hour) * 3600 + static_cast<int64_t>(*minute) * 60) * kNanosPerSecond;
    // Stops behind the minutes without looking further; any seconds that follow stay unread and
    // make the caller's `done` test fail.
    if (seconds == Seconds::Absent) return total;
    if (!reader.literal(':')) return std::nullopt;
    const auto second = reader.digits(1, 2);
    if (!second || *second > 59) return std::nullopt;
    const auto fraction = reader.fraction();
    if (!fraction) return std::nullopt;
    return total + static_cast<int64_t>(*second) * kNanosPerSecond + *fraction;
}

std::optional<DateTime> read_datetime(std::string_view text, char separator) {
    PatternReader reader(text);
    const auto day = read_date(reader);
    if (!day || !reader.literal(separator)) return std::nullopt;
    const auto nanos = read_time_of_day(reader, Seconds::Required);
    // The whole text must be used up, so a trailing zone such as "Z" makes the text no datetime.
    if (!nanos || !reader.done()) return std::nullopt;
    return DateTime{day->days, *nanos};
}

std::optional<Time> read_time(std::string_view text, Seconds seconds) {
    PatternReader reader(text);
    const auto nanos = read_time_of_day(reader, seconds);
    if (!nanos || !reader.done()) return std::nullopt;
    return Time{*nanos};
}

ExpressionError expected_text() { return error_new("Expected text"); }

// The text of a `Text` value, or nothing for any other value.
const std::string* text_of(const Value& value) { return value.is(ValueKind::Text) ? &value.as_text() : nullptr; }

// The words of a text split at runs of white space, up to three (enough to tell "exactly two").
size_t split_words(std::string_view text, std::string_view (&words)[3]) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size() && count < 3) {
        // Decoding moves `cursor`, and `pos` follows only once the character is known to belong to
        // the current run, so a word ends exactly before the white space.
        size_t cursor = pos;
        if (is_unicode_white_space(decode_utf8_at(text, cursor))) {
            pos = cursor;
            continue;
        }
        const size_t start = pos;
        while (pos < text.size()) {
            cursor = pos;
            if (is_unicode_white_space(decode_utf8_at(text, cursor))) break;
            pos = cursor;
        }
        words[count++] = text.substr(start, pos - start);
    }
    return count;
}

std::optional<CurrencyCode> currency_code_of(std::string_view word) {
    // The length is tested first because the three bytes are then read by index.
    if (word.size() != 3 || !is_currency_code(word)) return std::nullopt;
    return CurrencyCode{{word[0], word[1], word[2]}};
}

}  // namespace

// Tries the plain form first and falls back to the scientific one only when that fails and the
// text has an exponent letter.
std::optional<Decimal> parse_decimal_text(std::string_view text) {
    std::optional<Decimal> plain;
    const size_t first_digit = text.find_first_of("0123456789.");
    if (first_digit != std::string_view::npos && text.find('_', first_digit) != std::string_view::npos) {
        std::string without;
        without.reserve(text.size());
        for (size_t index = 0; index < text.size(); ++index) {
            // Underscores go only from behind the first digit or point: "1_000" becomes "1000",
            // while one in front, as in "_1", is left for the parser to see.
            if (index <= first_digit || text[index] != '_') without += text[index];
        }
        plain = Decimal::parse(without);
    } else {
        plain = Decimal::parse(text);
    }
    if (plain) return plain;
    if (text.find_first_of("eE") == std::string_view::npos) return std::nullopt;
    return Decimal::parse_scientific(text);
}

std::optional<Date> parse_date_text(std::string_view text) {
    PatternReader reader(text);
    const auto day = read_date(reader);
    if (!day || !reader.done()) return std::nullopt;
    return day;
}

std::optional<DateTime> parse_datetime_text(std::string_view text) {
    // Both tries start at the beginning of the text; the separator is the only difference, so at
    // most one of them can succeed.
    if (auto with_t = read_datetime(text, 'T')) return with_t;
    return read_datetime(text, ' ');
}

std::optional<Time> parse_time_text(std::string_view text) {
    // The two forms never overlap: 12:30 fails here for want of a second colon, and 12:30:15 would
    // fail the short form because of its unread rest.
    if (auto with_seconds = read_time(text, Seconds::Required)) return with_seconds;
    return read_time(text, Seconds::Absent);
}

Result<Value> cast_text_to_decimal(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    if (const auto parsed = parse_decimal_text(trim_white_space(*text))) return Value::decimal(*parsed);
    return error_new(fmt::format("{} is not a valid decimal number.", *text));
}

Result<Value> cast_text_to_int(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    // Unlike the decimal parse, this one drops no underscores, so "1_000" is a decimal but no
    // integer.
    if (const auto parsed = parse_int_radix(trim_white_space(*text), 10)) return Value::integer(*parsed);
    return error_new(fmt::format("{} is not a valid integer.", *text));
}

// Outside ASCII only U+0130 and U+212A lower-case to ASCII letters (i and k), neither of
// which spells "true" or "false", so an ASCII comparison ignoring case decides exactly what
// the full lower-case mapping would.
Result<Value> cast_text_to_boolean(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    const std::string_view trimmed = trim_white_space(*text);
    if (equals_ignoring_ascii_case(trimmed, "true")) return Value::boolean(true);
    if (equals_ignoring_ascii_case(trimmed, "false")) return Value::boolean(false);
    return error_new(fmt::format("{} is not a valid boolean (use 'true' or 'false').", *text));
}

Result<Value> cast_text_to_date(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    if (const auto parsed = parse_date_text(trim_white_space(*text))) return Value::date(*parsed);
    return error_new(fmt::format("{} is not a valid date.", *text));
}

Result<Value> cast_text_to_datetime(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    if (const auto parsed = parse_datetime_text(trim_white_space(*text))) return Value::datetime(*parsed);
    return error_new(fmt::format("{} is not a valid datetime.", *text));
}

Result<Value> cast_text_to_time(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    if (const auto parsed = parse_time_text(trim_white_space(*text))) return Value::time(*parsed);
    return error_new(fmt::format("{} is not a valid time.", *text));
}

// Accepts "$" in front of the amount, or an amount and a currency code as two words in either
// order. For "-$1,234.50" the minus is noted and removed, "$" picks the default currency unit, the
// commas pass the grouping rule, "1234.50" is parsed and the result is negated.
Result<Value> cast_text_to_currency(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    const auto not_an_amount = [&] {
        return error_with(ErrorCategory::Cast,
                          fmt::format("{} isn't an amount like \"$12.50\" or \"250.00 AED\".", *text));
    };
    std::string_view rest = trim_white_space(*text);
    bool negative = false;
    if (!rest.empty() && rest.front() == '-') {
        negative = true;
        rest = trim_white_space_start(rest.substr(1));
    }
    std::string_view amount_text;
    QuantityUnit unit = QuantityUnit::currency();
    if (!rest.empty() && rest.front() == '$') {
        amount_text = rest.substr(1);
    } else {
        std::string_view words[3];
        if (split_words(rest, words) != 2) return not_an_amount();
        // The second word is tried as the code first, as in "250.00 AED"; only if it is none does
        // the first word get its turn, as in "AED 250.00".
        std::optional<CurrencyCode> code = currency_code_of(words[1]);
        amount_text = words[0];
        if (!code) {
            code = currency_code_of(words[0]);
            amount_text = words[1];
        }
        if (!code) return not_an_amount();
        unit = quantity_unit_for_code(*code);
    }
    if (!amount_text.empty() && amount_text.front() == '-') {
        // A minus may stand before the whole or directly before the amount. "$-5" is negative, and
        // "-$-5" cancels out to a positive 5.
        negative = !negative;
        amount_text.remove_prefix(1);
    }
    // A comma is a thousands separator or the text is no amount: 12,50 EUR is never 1250.
    if (!commas_group_thousands(amount_text)) return not_an_amount();
    std::string digits;
    digits.reserve(amount_text.size());
    // Must come after the grouping test, since without its commas 12,50 could no longer be told
    // from 1250.
    for (char c : amount_text) {
        if (c != ',' && c != '_') digits += c;
    }
    auto amount = parse_decimal_text(digits);
    if (!amount) return not_an_amount();
    if (negative) amount = amount->negated();
    // An amount that `make_quantity` refuses leaves with that function's own error, not with the
    // "isn't an amount" message.
    const Quantity quantity = TRY(make_quantity(*amount, unit));
    return Value::quantity(quantity);
}

Result<Value> cast_text_to_bitstring(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    std::vector<bool> bits;
    bits.reserve(text->size());
    // Nothing is trimmed, so a space fails like any other character, and an empty text gives a
    // bitstring without bits.
    for (char c : *text) {
        if (c != '0' && c != '1') return error_with(ErrorCategory::Cast, "A bitstring may contain only 0 and 1.");
        bits.push_back(c == '1');
    }
    return Value::bitstring(std::move(bits));
}

Result<Value> cast_text_to_char(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    const std::vector<char32_t> chars = collect_chars(*text);
    // Untrimmed too, so a single space is a valid character, while an empty text fails and reports
    // 0.
    if (chars.size() != 1) {
        return error_new(fmt::format("{} is not a single character (has {}).", *text, chars.size()));
    }
    return Value::character(static_cast<uint32_t>(chars.front()));
}

Result<Value> cast_text_to_color(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    const Color color = TRY(parse_color(*text));
    return Value::color(color);
}

Result<Value> cast_text_to_blob(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    // The bytes of the text are copied as they stand: "é" in UTF-8 becomes the two bytes C3 A9,
    // and hexadecimal digits are not decoded.
    return Value::blob(std::vector<uint8_t>(text->begin(), text->end()));
}

Result<Value> cast_text_to_container(const Value& value) {
    const std::string* text = text_of(value);
    if (!text) return expected_text();
    return parse_container(*text);
}

}  // namespace yolt
