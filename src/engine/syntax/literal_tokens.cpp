/*
 * Turns the text of one literal token into a value, or into an error that carries the token's
 * offset. `literal_token_value` picks a reader by kind, and the readers test what the scanner left
 * open, such as days a month has, integer range and digits that suit the base. They work on plain
 * text and repeat the length checks they need before indexing. Small helpers answer an empty
 * optional on failure, and the readers above them choose the message. Nothing is kept between
 * calls; the one side effect is the warning for a container literal.
 */
#include "engine/syntax/literal_tokens.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/token_classes.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/text_forms/container_code.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/calendar_utils.hpp"

namespace yolt {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Drops each '_' wherever it stands. Whether a separator sits between two digits has to be settled
// earlier, as the scanner does.
std::string without_underscores(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '_') out += c;
    }
    return out;
}

// The amount of a literal: the plain decimal text, else (with an exponent) scientific text.
std::optional<Decimal> read_decimal(std::string_view text) {
    const std::string plain = without_underscores(text);
    if (auto value = Decimal::parse(plain)) return value;
    // Only text with an exponent gets this second try. Other text that fails the plain reading has
    // no value, and the caller words the error.
    if (plain.find_first_of("eE") != std::string::npos) return Decimal::parse_scientific(plain);
    return std::nullopt;
}

// A fixed number of ASCII digits at `pos` as a number.
std::optional<int> fixed_digits(std::string_view text, size_t pos, size_t count) {
    // Tests the length itself, so callers may ask for digits beyond the end and get an empty
    // answer. Signs and blanks fail the digit test.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t k = 0; k < count; ++k) {
        const char c = text[pos + k];
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "%Y-%m-%d" over the whole text: days since 1970-01-01 of a date its month has.
std::optional<int64_t> read_date(std::string_view text) {
    // The length test must stay first, as it makes the two index reads valid.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = fixed_digits(text, 0, 4);
    const auto month = fixed_digits(text, 5, 2);
    const auto day = fixed_digits(text, 8, 2);
    if (!year || !month || !day) return std::nullopt;
    // The month range is tested before `days_in_month` is asked about it, and the day's lower
    // bound before the cast to unsigned. 2023-02-29 fails here, because that February has 28 days.
    if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)))
        return std::nullopt;
    return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

// "%H:%M:%S%.f" (with `seconds`) or "%H:%M" over the whole text: nanoseconds since midnight.
// A leap second (60) is no time of day: every value a `Time` holds lies below 24 hours.
std::optional<int64_t> read_time(std::string_view text, bool seconds) {
    const auto hour = fixed_digits(text, 0, 2);
    const auto minute = fixed_digits(text, 3, 2);
    // The length test stands before the read of `text[2]`. The digit reads above need no such
    // guard, since `fixed_digits` checks for itself.
    if (!hour || !minute || text.size() < 5 || text[2] != ':' || *hour > 23 || *minute > 59) return std::nullopt;
    // The `LL` factors lift the sum to 64 bits before it is scaled. 01:30 gives 5'400 seconds, or
    // 5'400'000'000'000 nanoseconds, far past 32 bits.
    int64_t nanos = (*hour * 3600LL + *minute * 60LL) * kNanosPerSecond;
    if (!seconds) {
        if (text.size() != 5) return std::nullopt;
        return nanos;
    }
    if (text.size() < 8 || text[5] != ':') return std::nullopt;
    const auto second = fixed_digits(text, 6, 2);
    if (!second || *second > 59) return std::nullopt;
    nanos += *second * kNanosPerSecond;
    if (text.size() == 8) return nanos;
    // The text has at least nine characters here, because lengths up to eight have already
    // returned. The start of the slice is therefore within range.
    const std::string_view fraction = text.substr(9);
    if (text[8] != '.' || fraction.empty() || fraction.size() > 9) return std::nullopt;
    int64_t fraction_nanos = 0;
    // Runs over nine places and fills missing ones with zeros, so the digits count as nanoseconds:
    // `.5` becomes 500'000'000.
    for (size_t k = 0; k < 9; ++k) {
        const char c = k < fraction.size() ? fraction[k] : '0';
        if (!is_ascii_digit(c)) return std::nullopt;
        fraction_nanos = fraction_nanos * 10 + (c - '0');
    }
    return nanos + fraction_nanos;
}

std::optional<int64_t> read_time_of_day(std::string_view text) {
    // At most one of the two forms can fit: the first needs eight or more characters, the second
    // exactly five.
    if (auto nanos = read_time(text, true)) return nanos;
    return read_time(text, false);
}

// The magnitude of a whole decimal, when it has one.
std::optional<unsigned __int128> whole_magnitude(const Decimal& value) {
    // The test makes the division below exact. A mantissa of 500 with scale 2 is 5, and no digits
    // other than zeros are cut off.
    if (!value.is_integer()) return std::nullopt;
    unsigned __int128 magnitude = value.mantissa();
    for (int k = 0; k < value.scale(); ++k) magnitude /= 10;
    return magnitude;
}

std::optional<Value> read_int(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Refuses digits the base doesn't have, such as 8 in octal or 2 in binary.
        if (digit >= base) return std::nullopt;
        // Tests for overflow before multiplying. With base 10 and 922337203685477580 read so far,
        // a 7 still fits and gives the int64 maximum, while for an 8 the quotient is one lower and
        // the number is refused.
        if (value > (kMax - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return Value::integer(static_cast<int64_t>(value));
}

// The text between the opening quote after the prefix letter and the closing quote.
std::string_view quoted_body(std::string_view text) {
    // Shorter text would make `size() - 3` wrap around. `b"01"` has five characters, so two are
    // taken from index 2; `b""` gives an empty body.
    if (text.size() < 3) return {};
    return text.substr(2, text.size() - 3);
}

// `failure` is the message for an amount that can't be read. An error from `make_quantity` keeps
// its own text and only gets the offset added.
Result<Value> make_amount(std::string_view amount_text, QuantityUnit unit, std::string_view failure, uint64_t offset) {
    const auto amount = read_decimal(amount_text);
    if (!amount) return error_new(std::string(failure), offset);
    auto quantity = make_quantity(*amount, unit);
    if (!quantity.ok()) return std::move(quantity.error()).at(offset);
    return Value::quantity(*quantity);
}

// Cuts one byte, which fits the suffixes it is used for: `t`, `%` and `i`.
std::string_view drop_last(std::string_view text) { return text.empty() ? text : text.substr(0, text.size() - 1); }

}  // namespace

ExpressionError invalid_decimal_literal_error(std::string_view token_text, uint64_t offset) {
    return error_new("Invalid decimal literal: " + quote_text(token_text), offset);
}

ExpressionError unknown_currency_code_error(std::string_view code, uint64_t offset) {
    return error_new(quote_text(code) + " isn't an ISO 4217 currency code.", offset);
}

ExpressionError bitstring_digits_error(uint64_t offset) {
    return error_new("A bitstring may contain only 0 and 1.", offset);
}

ExpressionError integer_out_of_range_error(std::string_view token_text, uint64_t offset) {
    return error_new(fmt::format("Integer literal {} is out of range.", token_text), offset);
}

ExpressionError invalid_datetime_error(std::string_view token_text, uint64_t offset) {
    return error_new(quote_text(token_text) + " is not a valid datetime.", offset);
}

// Only builds the text; `literal_token_value` is what pushes it as a warning.
std::string container_literal_warning(std::string_view token_text) {
    const std::string quoted = quote_text(token_text);
    return fmt::format(
        "The container literal {} is deprecated; write shipping::container({}) after 'import \"shipping\" as "
        "shipping' (or {}::CONTAINER).",
        token_text, quoted, quoted);
}

Result<Value> parse_datetime_literal(std::string_view text, uint64_t offset) {
    // Sixteen is the shortest form: ten for the date, one blank, five for hours and minutes. The
    // test also guards the read of `text[10]`.
    if (text.size() >= 16 && text[10] == ' ') {
        const auto days = read_date(text.substr(0, 10));
        const auto nanos = read_time_of_day(text.substr(11));
        if (days && nanos) return Value::datetime(DateTime{*days, *nanos});
    }
    return invalid_datetime_error(text, offset);
}

Result<Value> parse_date_literal(std::string_view text, uint64_t offset) {
    if (const auto days = read_date(text)) return Value::date(Date{*days});
    return error_new(quote_text(text) + " is not a valid date.", offset);
}

Result<Value> parse_time_literal(std::string_view text, uint64_t offset) {
    if (const auto nanos = read_time_of_day(text)) return Value::time(Time{*nanos});
    return error_new(quote_text(text) + " is not a valid time.", offset);
}

Result<Value> parse_duration_literal(std::string_view text, uint64_t offset) {
    // Months and nanoseconds are summed apart, because a month has no fixed length. `1y 2mo 3d`
    // gives 14 months and 259'200'000'000'000 nanoseconds.
    int64_t months = 0;
    // Needs 128 bits: `16000w` is about 9.68e18 nanoseconds, more than int64 can hold.
    __int128 nanos = 0;
    std::optional<DurationUnit> unit;
    size_t group_count = 0;
    size_t pos = 0;
    while (true) {
        // The length of what remains after trimming gives the new position. Trailing white space
        // leaves nothing, which ends the loop.
        pos = text.size() - trim_white_space_start(text.substr(pos)).size();
        if (pos >= text.size()) break;
        size_t end = pos;
        // Steps by whole characters up to the next white space. `1h30min`, passed in as one text,
        // is therefore a single group with the suffix `h30min`.
        while (end < text.size()) {
            size_t next = end;
            if (is_unicode_white_space(decode_utf8_at(text, next))) break;
            end = next;
        }
        const std::string_view group = text.substr(pos, end - pos);
        pos = end;
        ++group_count;

        size_t split = 0;
        while (split < group.size() && (is_ascii_digit(group[split]) || group[split] == '.' || group[split] == '_')) ++split;
        // A group made up of digits, points and underscores alone has no unit, as with `30`.
        if (split == group.size()) return error_new("Invalid duration: " + quote_text(text) + ".", offset);
        const std::string_view number = group.substr(0, split);
        const std::string_view suffix = group.substr(split);
        const auto group_unit = duration_unit_from_suffix(suffix);
        if (!group_unit) return error_new("Unknown duration unit " + quote_text(suffix) + ".", offset);
        const auto amount = Decimal::parse(without_underscores(number));
        if (!amount) return error_new("Invalid duration amount: " + quote_text(number) + ".", offset);

        // Months and years are counted in months, the other units in nanoseconds. The factor below
        // converts to whichever applies.
        const bool calendar = *group_unit == DurationUnit::Month || *group_unit == DurationUnit::Year;
        int64_t factor = 1;
        switch (*group_unit) {
            case DurationUnit::Nanosecond: factor = 1; break;
            case DurationUnit::Microsecond: factor = 1'000; break;
            case DurationUnit::Millisecond: factor = 1'000'000; break;
            case DurationUnit::Second: factor = kNanosPerSecond; break;
            case DurationUnit::Minute: factor = 60 * kNanosPerSecond; break;
            case DurationUnit::Hour: factor = 3'600 * kNanosPerSecond; break;
            case DurationUnit::Day: factor = 86'400 * kNanosPerSecond; break;
            case DurationUnit::Week: factor = 604'800 * kNanosPerSecond; break;
            case DurationUnit::Month: factor = 1; break;
            case DurationUnit::Year: factor = 12; break;
        }
        // Scaling comes before the test for a whole number, so fractions are fine when they come
        // out even. `1.5h` and `0.5y` (6 months) pass, `0.5mo` doesn't.
        const auto product = Decimal::mul(*amount, Decimal::from_int(factor));
        if (!product) return overflow_error(offset);
        const auto magnitude = whole_magnitude(*product);
        if (!magnitude) {
            return error_with(ErrorCategory::Type,
                              fmt::format("{} is not a whole number of {}.", group, calendar ? "months" : "nanoseconds"),
                              offset);
        }
        if (calendar) {
            int64_t count = 0;
            // The comparison must come before the cast to int64, which would cut off the high
            // bits. The sum with earlier groups is checked separately.
            if (*magnitude > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) ||
                __builtin_add_overflow(months, static_cast<int64_t>(*magnitude), &count))
                return overflow_error(offset);
            months = count;
        } else {
            // A 96-bit magnitude always fits in 128 signed bits.
            __int128 sum = 0;
            if (__builtin_add_overflow(nanos, static_cast<__int128>(*magnitude), &sum)) return overflow_error(offset);
            nanos = sum;
        }
        unit = *group_unit;
    }
    // Empty or blank text is an error, not a duration of zero.
    if (group_count == 0) return error_new("Invalid duration: " + quote_text(text) + ".", offset);
    Duration duration;
    duration.months = months;
    duration.nanos = nanos;
    // The unit is kept only for a single group: `90min` remembers minutes, while `1h 30min` has no
    // one unit to remember.
    if (group_count == 1) duration.unit = unit;
    return Value::duration(duration);
}

Result<Value> parse_currency_literal(std::string_view text, uint64_t offset) {
    if (text.starts_with('$')) return make_amount(text.substr(1), QuantityUnit::currency(), "Invalid currency amount.", offset);
    // The last blank parts amount and code. Without one the code is empty and the size test below
    // returns, so `blank` is a real position by the time the amount is cut.
    const size_t blank = text.find_last_of(" \t");
    const std::string_view code = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    if (code.size() != 3 || !is_currency_code(code)) return unknown_currency_code_error(code, offset);
    CurrencyCode currency;
    for (size_t k = 0; k < 3; ++k) currency.letters[k] = code[k];
    // Trimming removes further blanks, since the scanner allows several between amount and code.
    return make_amount(trim_white_space(text.substr(0, blank)), quantity_unit_for_code(currency),
                       "Invalid currency amount.", offset);
}

Result<Value> parse_number_literal(std::string_view text, uint64_t offset) {
    const std::string digits = without_underscores(text);
    // A point or an exponent makes a decimal even when the value is whole, as in `5.` or `1e3`.
    // Plain digits make an integer, and one too large is an error, not a decimal.
    if (digits.find_first_of(".eE") != std::string::npos) {
        if (const auto value = read_decimal(digits)) return Value::decimal(*value);
        return invalid_decimal_literal_error(text, offset);
    }
    if (auto value = read_int(digits, 10)) return *value;
    return integer_out_of_range_error(text, offset);
}

Result<Value> parse_radix_literal(std::string_view text, uint64_t offset) {
    // Octal is what remains when the second character is neither the binary nor the hex letter;
    // the `o` itself isn't tested.
    int base = 8;
    if (text.size() > 1 && (text[1] == 'b' || text[1] == 'B')) base = 2;
    if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) base = 16;
    // Text with nothing after the prefix gives empty digits, which `read_int` refuses, so it ends
    // in the same range error.
    if (auto value = read_int(without_underscores(text.size() > 2 ? text.substr(2) : std::string_view{}), base))
        return *value;
    return integer_out_of_range_error(text, offset);
}

// Stops at the first character that isn't a bit. `bad` is only ever set, not cleared, so the
// caller must start it as false and ignore the bits once it is true.
std::vector<bool> collect_bit_digits(std::string_view text, bool& bad) {
    std::vector<bool> bits;
    bits.reserve(text.size());
    for (char c : text) {
        if (c != '0' && c != '1') {
            bad = true;
            break;
        }
        bits.push_back(c == '1');
    }
    return bits;
}

Result<Value> parse_bitstring_literal(std::string_view text, uint64_t offset) {
    bool bad = false;
    std::vector<bool> bits = collect_bit_digits(quoted_body(text), bad);
    if (bad) return bitstring_digits_error(offset);
    return Value::bitstring(std::move(bits));
}

Result<Value> parse_blob_literal(std::string_view text, uint64_t offset) {
    auto bytes = decode_hex(quoted_body(text));
    // Keeps the decoder's message but places the error at the start of the token.
    if (!bytes.ok()) return error_new(std::move(bytes.error().message), offset);
    return Value::blob(std::move(*bytes));
}

Result<Value> parse_container_literal(std::string_view text, uint64_t offset) {
    // The scanner accepts lower-case letters too, so the copy is raised to upper case before it is
    // split.
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Guards the fixed slices below as well as the last digit. `ABCU1234567` splits into ABC, U,
    // 123456 and the check digit 7.
    if (upper.size() != 11 || !is_ascii_digit(upper[10])) return error_new("Invalid container check digit.", offset);
    auto value = parse_container_number(std::string_view(upper).substr(0, 3), std::string_view(upper).substr(3, 1),
                                        std::string_view(upper).substr(4, 6), static_cast<uint32_t>(upper[10] - '0'));
    if (!value.ok()) return error_new(std::move(value.error().message), offset);
    return std::move(*value);
}

Result<Value> literal_token_value(const Token& token) {
    const std::string_view text = token.text;
    const uint64_t offset = token.offset;
    // String and Char lie in the range of `is_literal_kind` but have no case below, so a caller
    // must not rely on that test before coming here.
    if (!is_value_literal_token(token.kind)) YOLT_FAULT("literal_token_value called on a token that is no literal");
    // Every value literal kind has its case below; the token classes keep the other kinds out.
    switch (token.kind) {
        case TokenKind::DateTime: return parse_datetime_literal(text, offset);
        case TokenKind::Date: return parse_date_literal(text, offset);
        case TokenKind::Time: return parse_time_literal(text, offset);
        case TokenKind::Duration: return parse_duration_literal(text, offset);
        case TokenKind::Currency: return parse_currency_literal(text, offset);
        case TokenKind::Tonnage:
            return make_amount(drop_last(text), QuantityUnit::tonnage(), "Invalid tonnage amount.", offset);
        case TokenKind::PercentLiteral: {
            const auto amount = read_decimal(drop_last(text));
            if (!amount) return error_new("Invalid percentage.", offset);
            // Percentages are stored as a fraction: `5%` becomes 0.05 with the percent unit.
            const auto fraction = Decimal::div(*amount, Decimal::from_int(100));
            if (!fraction) return overflow_error(offset);
            auto quantity = make_quantity(*fraction, QuantityUnit::percent());
            if (!quantity.ok()) return std::move(quantity.error()).at(offset);
            return Value::quantity(*quantity);
        }
        case TokenKind::Imaginary: {
            const auto amount = read_decimal(drop_last(text));
            if (!amount) return error_new("Invalid imaginary literal.", offset);
            return Value::complex(Decimal(), *amount);
        }
        case TokenKind::Infinity: return Value::decimal(Decimal::infinity(false));
        case TokenKind::RadixInt: return parse_radix_literal(text, offset);
        case TokenKind::Bytes: return parse_bitstring_literal(text, offset);
        case TokenKind::HexBytes: return parse_blob_literal(text, offset);
        case TokenKind::Number: return parse_number_literal(text, offset);
        case TokenKind::Container: {
            // A failed parse returns from here, so the deprecation warning is pushed only for a
            // container number that was accepted.
            Value value = TRY(parse_container_literal(text, offset));
            push_warning(container_literal_warning(text));
            return value;
        }
        default:
            break;
    }
    YOLT_FAULT("a value literal kind without its reader");
}

}  // namespace yolt
