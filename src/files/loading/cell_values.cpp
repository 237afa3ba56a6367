/*
 * Turns one cell's text into a value of a given type. parse_cell_as_type picks the way by the
 * type's kind: quick parsers with a text cast as the last resort, a cast alone, or one of the
 * local literal readers. The readers for amounts, durations and complex numbers share a tokenizing
 * step that splits off a leading minus, so each of them has to put the sign back on the value it
 * builds. A cell that can't be read comes back as an error with its message.
 */
#include "files/loading/cell_values.hpp"

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/lexer.hpp"
#include "engine/syntax/literal_tokens.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/text_forms/radix_text.hpp"
#include "engine/values/text_forms/text_conversions.hpp"
#include "files/loading/cell_scanners.hpp"

namespace yolt {
namespace {

// The conversion's own message for a cell the fast path did not read.
Result<Value> through_cast(std::string_view text, Result<Value> (*convert)(const Value&)) {
    // The conversion gets the whole cell, not the trimmed text the quick parsers saw, and its
    // answer is returned as it stands, value or failure.
    return convert(Value::text(std::string(text)));
}

// The type name is used twice, and "percent" becomes "percentage" the second time: "Cannot cast
// text to percent: abc is not a percentage, such as 25%."
ExpressionError literal_failure(std::string_view type_name, std::string_view text, std::string_view example) {
    return error_new(fmt::format("Cannot cast text to {}: {} is not a {}, such as {}.", type_name, text,
                                 type_name == "percent" ? "percentage" : type_name, example));
}

// The tokens of a cell read as literals: an optional leading minus, then the literal tokens,
// or nothing when the text holds anything else.
struct CellLiteral {
    // Set when a leading minus was taken off. The tokens then hold the unsigned literal, so the
    // caller must apply the sign.
    bool negative = false;
    std::vector<Token> tokens;
};
std::optional<CellLiteral> cell_literal_tokens(std::string_view text) {
    Result<std::vector<Token>> lexed = tokenize(text, false);
    // The list must close with an End token, which is dropped below so that callers can count the
    // literal tokens alone.
    if (!lexed.ok() || lexed->empty() || lexed->back().kind != TokenKind::End) return std::nullopt;
    CellLiteral literal;
    literal.tokens = std::move(*lexed);
    literal.tokens.pop_back();
    // A lone "-" leaves an empty list with the flag set; callers refuse it by their own checks of
    // the token count.
    if (!literal.tokens.empty() && literal.tokens.front().kind == TokenKind::Minus) {
        literal.negative = true;
        literal.tokens.erase(literal.tokens.begin());
    }
    return literal;
}

// One literal token of the kind, after an optional minus.
std::optional<Value> single_literal(std::string_view text, TokenKind kind, bool& negative) {
    // `negative` is written on success alone, and the value returned is still unsigned.
    std::optional<CellLiteral> literal = cell_literal_tokens(text);
    if (!literal || literal->tokens.size() != 1 || literal->tokens[0].kind != kind) return std::nullopt;
    Result<Value> value = literal_token_value(literal->tokens[0]);
    if (!value.ok()) return std::nullopt;
    negative = literal->negative;
    return std::move(*value);
}

Value negated_quantity(const Value& value, bool negative) {
    if (!negative) return value;
    // The sign is changed on a copy, which keeps the unit.
    Quantity quantity = value.as_quantity();
    quantity.value = quantity.value.negated();
    return Value::quantity(quantity);
}

// An amount with a suffix: the decimal before it (white space allowed before "t" only).
Result<Value> suffixed_amount(std::string_view text, char suffix, QuantityUnit unit, std::string_view type_name,
                              std::string_view example, TokenKind token_kind) {
    const std::string_view trimmed = trimmed_cell(text);
    // At least two characters are needed, so a bare suffix isn't taken for an amount.
    if (trimmed.size() >= 2 && trimmed.back() == suffix) {
        std::string_view amount_text = trimmed.substr(0, trimmed.size() - 1);
        if (suffix == 't') amount_text = trim_white_space(amount_text);
        // The scan admits a leading minus, so -5% is settled here without the separate sign flag
        // used further down.
        if (scan_decimal(amount_text)) {
            std::optional<Decimal> amount = Decimal::parse(amount_text);
            // Text with an exponent, such as 1e3t, may need the second parser.
            if (!amount) amount = Decimal::parse_scientific(amount_text);
            // A percentage is held as a fraction: 25% becomes 25 / 100 = 0.25.
            if (amount && suffix == '%') amount = Decimal::div(*amount, Decimal::from_int(100));
            // The text had the shape of a number, so a missing amount is reported as an overflow
            // and not as a malformed literal.
            if (!amount) return overflow_error();
            Result<Quantity> quantity = make_quantity(*amount, unit);
            if (!quantity.ok()) return quantity.take_failure();
            return Value::quantity(*quantity);
        }
    }
    // Text the scan refuses may still be one literal token of this kind. Its minus is a token of
    // its own and is applied afterwards.
    bool negative = false;
    if (std::optional<Value> literal = single_literal(trimmed, token_kind, negative)) return negated_quantity(*literal, negative);
    return literal_failure(type_name, text, example);
}

Result<Value> duration_cell(std::string_view text) {
    bool negative = false;
    std::optional<Value> literal = single_literal(trimmed_cell(text), TokenKind::Duration, negative);
    if (!literal) return literal_failure("duration", text, "3d or 1h 30min");
    if (!negative) return *literal;
    Duration duration = literal->as_duration();
    // Months and nanoseconds are separate counts, so both must change sign for the minus to cover
    // the whole duration.
    duration.months = -duration.months;
    duration.nanos = -duration.nanos;
    return Value::duration(duration);
}

// A complex number as it is displayed: a real part, an imaginary part, or both joined by "+"
// or "-" (3+4i, -2.5i, 1-1i), each an optional minus and a number.
Result<Value> complex_cell(std::string_view text) {
    std::optional<CellLiteral> literal = cell_literal_tokens(trimmed_cell(text));
    const auto failure = [&] { return literal_failure("complex", text, "3+4i"); };
    // Two tokens pass this check and are turned away below, where the joined form requires exactly
    // three.
    if (!literal || literal->tokens.empty() || literal->tokens.size() > 3) return failure();
    // Brings whole and decimal literals to Decimal, and takes the imaginary part out of an
    // imaginary token, so that both parts end up in one type.
    const auto amount = [](const Token& token) -> std::optional<Decimal> {
        Result<Value> value = literal_token_value(token);
        if (!value.ok()) return std::nullopt;
        if (token.kind == TokenKind::Imaginary) return value->as_complex().imag;
        if (value->is_int()) return Decimal::from_int(value->as_int());
        if (value->is_decimal()) return value->as_decimal();
        return std::nullopt;
    };
    const std::vector<Token>& tokens = literal->tokens;
    // With a single token, the part that isn't given keeps this default: -2.5i sets `imag` to -2.5
    // and leaves `real` alone.
    Decimal real;
    Decimal imag;
    if (tokens.size() == 1) {
        if (tokens[0].kind != TokenKind::Number && tokens[0].kind != TokenKind::Imaginary) return failure();
        std::optional<Decimal> part = amount(tokens[0]);
        if (!part) return failure();
        (tokens[0].kind == TokenKind::Imaginary ? imag : real) = literal->negative ? part->negated() : *part;
    } else {
        if (tokens.size() != 3 || tokens[0].kind != TokenKind::Number || tokens[2].kind != TokenKind::Imaginary ||
            (tokens[1].kind != TokenKind::Plus && tokens[1].kind != TokenKind::Minus))
            return failure();
        std::optional<Decimal> real_part = amount(tokens[0]);
        std::optional<Decimal> imag_part = amount(tokens[2]);
        if (!real_part || !imag_part) return failure();
        // The leading minus belongs to the real part and the joining sign to the imaginary one:
        // -3-4i gives -3 and -4.
        real = literal->negative ? real_part->negated() : *real_part;
        imag = tokens[1].kind == TokenKind::Minus ? imag_part->negated() : *imag_part;
    }
    return Value::complex(real, imag);
}

// A blob: x"hex" or bare hexadecimal digits.
Result<Value> blob_cell(std::string_view text) {
    std::string_view part = text;
    // x"" is the shortest quoted form and leaves 3 - 3 = 0 digits; x"4142" leaves 7 - 3 = 4.
    // Without the length check, x" alone would pass the other tests and the subtraction would wrap
    // round.
    if (text.size() >= 3 && text[0] == 'x' && text[1] == '"' && text.back() == '"') part = text.substr(2, text.size() - 3);
    Result<std::vector<uint8_t>> bytes = decode_hex(trim_white_space(part));
    if (!bytes.ok()) return bytes.take_failure();
    return Value::blob(std::move(*bytes));
}

// Hours and minutes after the date, which the date-time conversion does not read but
// inference offers as a date-time.
std::optional<DateTime> minutes_datetime(std::string_view text) {
    // The scan turns away text too short for the cuts below. In 2024-03-05 9:30 the space is at
    // index 10, so the clock starts at 11.
    if (!scan_datetime(text)) return std::nullopt;
    const std::optional<Date> day = read_date_cell(text.substr(0, 10));
    const std::optional<Time> clock = parse_time_text(text.substr(11));
    if (!day || !clock) return std::nullopt;
    return DateTime{day->days, clock->nanos};
}

}  // namespace

Result<Value> parse_cell_as_type(std::string_view text, Type type) {
    switch (type.kind()) {
        // Text keeps its surrounding white space; nothing is trimmed.
        case TypeKind::Text: return Value::text(std::string(text));
        case TypeKind::Int: {
            // A miss here isn't a failure yet, as the cast has the last word.
            if (std::optional<int64_t> parsed = parse_int_radix(trimmed_cell(text), 10)) return Value::integer(*parsed);
            return through_cast(text, cast_text_to_int);
        }
        case TypeKind::Decimal: {
            const std::string_view trimmed = trimmed_cell(text);
            // The plain reader goes first as the quick way; the second parser gets what it leaves,
            // such as a number with an exponent.
            if (std::optional<Decimal> quick = read_plain_decimal(trimmed)) return Value::decimal(*quick);
            if (std::optional<Decimal> parsed = parse_decimal_text(trimmed)) return Value::decimal(*parsed);
            return through_cast(text, cast_text_to_decimal);
        }
        case TypeKind::Boolean: return through_cast(text, cast_text_to_boolean);
        case TypeKind::Date: {
            const std::string_view trimmed = trimmed_cell(text);
            if (std::optional<Date> quick = read_date_cell(trimmed)) return Value::date(*quick);
            if (std::optional<Date> parsed = parse_date_text(trimmed)) return Value::date(*parsed);
            return through_cast(text, cast_text_to_date);
        }
        case TypeKind::DateTime: {
            const std::string_view trimmed = trimmed_cell(text);
            if (std::optional<DateTime> parsed = parse_datetime_text(trimmed)) return Value::datetime(*parsed);
            // Tried after the fuller conversion, so a cell which that one reads doesn't get here.
            if (std::optional<DateTime> minutes = minutes_datetime(trimmed)) return Value::datetime(*minutes);
            return through_cast(text, cast_text_to_datetime);
        }
        case TypeKind::Time: {
            if (std::optional<Time> parsed = parse_time_text(trimmed_cell(text))) return Value::time(*parsed);
            return through_cast(text, cast_text_to_time);
        }
        case TypeKind::Currency: return through_cast(text, cast_text_to_currency);
        case TypeKind::Char: return through_cast(text, cast_text_to_char);
        case TypeKind::Container: return through_cast(text, cast_text_to_container);
        case TypeKind::Bitstring: return through_cast(text, cast_text_to_bitstring);
        case TypeKind::Blob: return blob_cell(text);
        // The suffix, unit and token kind must all belong to the same type: the first two serve
        // the direct scan, the token kind its fallback.
        case TypeKind::Tonnage: return suffixed_amount(text, 't', QuantityUnit::tonnage(), "tonnage", "12.5t", TokenKind::Tonnage);
        case TypeKind::Percent:
            return suffixed_amount(text, '%', QuantityUnit::percent(), "percent", "25%", TokenKind::PercentLiteral);
        case TypeKind::Duration: return duration_cell(text);
        case TypeKind::Complex: return complex_cell(text);
        default: break;
    }
    // A kind without a case above ends here as an error, so a new column type needs its own case.
    return error_new(fmt::format("Cannot cast text to {}: the type has no cell form.", fmt_type(type)));
}

}  // namespace yolt
