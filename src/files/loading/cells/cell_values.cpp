/*
 * Turns the text of one cell into a value of a given column type. A switch on the type's kind
 * picks the route. Integers, decimals, dates, date-times and times try quick readers on the
 * trimmed text and fall back to the cast table's conversion, which gets the text untrimmed.
 * Booleans, currencies and several others go straight to that conversion, while blobs, tonnages,
 * percents, durations and complex numbers have readers of their own here. No state is kept between
 * cells, so they can be converted in any order.
 */
#include "files/loading/cells/cell_values.hpp"

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/text_forms/radix_text.hpp"
#include "engine/values/text_forms/text_conversions.hpp"
#include "files/loading/cells/cell_literals.hpp"
#include "files/loading/cells/cell_scanners.hpp"

namespace yolt {
namespace {

// The conversion's own message for a cell the fast path did not read.
Result<Value> through_cast(std::string_view text, Result<Value> (*convert)(const Value&)) {
    return convert(Value::text(std::string(text)));
}

// The type name appears twice, but a percent column's second mention becomes "percentage", as in
// "Cannot cast text to percent: abc is not a percentage, such as 25%."
ExpressionError literal_failure(std::string_view type_name, std::string_view text, std::string_view example) {
    return error_new(fmt::format("Cannot cast text to {}: {} is not a {}, such as {}.", type_name, text,
                                 type_name == "percent" ? "percentage" : type_name, example));
}

// A cell of a type without a text conversion: one literal of the language, of the column's
// type. A complex column also takes a real number, the form a complex value without an
// imaginary part is written in.
Result<Value> literal_cell(std::string_view text, Type type, std::string_view example) {
    std::optional<Value> literal = cell_literal(text);
    if (!literal) return literal_failure(fmt_type(type), text, example);
    const Type literal_type = static_type_of(*literal);
    if (literal_type.is(type.kind())) return std::move(*literal);
    // An integer literal is widened first, because both parts are passed as decimals: 12 becomes a
    // real part of 12 beside a default imaginary part.
    if (type.is(TypeKind::Complex) && literal->is_int()) return Value::complex(Decimal::from_int(literal->as_int()), Decimal());
    if (type.is(TypeKind::Complex) && literal->is_decimal()) return Value::complex(literal->as_decimal(), Decimal());
    // Reached when the text is a well-formed literal of the wrong type, so the message can name
    // both types.
    return error_new(fmt::format("Expected {}, got {}.", fmt_type(type), fmt_type(literal_type)));
}

// A tonnage or percent cell: the amount as type inference takes it (a plain or scientific
// decimal, then the suffix; white space allowed before "t" only), else a literal.
Result<Value> suffixed_amount(std::string_view text, char suffix, QuantityUnit unit, Type type,
                              std::string_view example) {
    const std::string_view trimmed = trimmed_cell(text);
    // Two characters are the least that leave an amount before the suffix; a bare "t" or "%" goes
    // to the literal reader.
    if (trimmed.size() >= 2 && trimmed.back() == suffix) {
        std::string_view amount_text = trimmed.substr(0, trimmed.size() - 1);
        // "12.5 t" is cut to "12.5 " and trimmed to "12.5". "25 %" keeps its space, so the scan
        // refuses it and the literal reader decides.
        if (suffix == 't') amount_text = trim_white_space(amount_text);
        if (scan_decimal(amount_text)) {
            std::optional<Decimal> amount = Decimal::parse(amount_text);
            // The plain parse is tried first; an exponent form such as 1e3 is left to the
            // scientific one.
            if (!amount) amount = Decimal::parse_scientific(amount_text);
            // A percent is held as a fraction: "25%" becomes 0.25. An empty result of the division
            // ends in the overflow error below.
            if (amount && suffix == '%') amount = Decimal::div(*amount, Decimal::from_int(100));
            if (!amount) return overflow_error();
            Result<Quantity> quantity = make_quantity(*amount, unit);
            if (!quantity.ok()) return quantity.take_failure();
            return Value::quantity(*quantity);
        }
    }
    return literal_cell(text, type, example);
}

// A blob: x"hex" or bare hexadecimal digits.
Result<Value> blob_cell(std::string_view text) {
    std::string_view part = text;
    // The shortest match is x"", an empty blob. Without the length test, the two characters x"
    // would match with one quote serving as both ends, and size() - 3 would wrap around.
    if (text.size() >= 3 && text[0] == 'x' && text[1] == '"' && text.back() == '"') part = text.substr(2, text.size() - 3);
    Result<std::vector<uint8_t>> bytes = decode_hex(trim_white_space(part));
    if (!bytes.ok()) return bytes.take_failure();
    return Value::blob(std::move(*bytes));
}

// Hours and minutes after the date, which the date-time conversion does not read but
// inference offers as a date-time.
std::optional<DateTime> minutes_datetime(std::string_view text) {
    // Passing the scan means a date and a space start the text, so both cuts below are in range.
    // For "2024-05-01 09:30" the length is 10: the first ten characters are the day, and the clock
    // is read from position 11.
    if (!scan_datetime(text)) return std::nullopt;
    const size_t length = datetime_cell_date_length(text);
    const std::optional<Date> day = read_date_cell(text.substr(0, length));
    const std::optional<Time> clock = parse_time_text(text.substr(length + 1));
    if (!day || !clock) return std::nullopt;
    return DateTime{day->days, clock->nanos};
}

}  // namespace

// A quick reader that gives nothing is not yet a failure: the conversion still decides, and it
// words the message.
Result<Value> parse_cell_as_type(std::string_view text, Type type) {
    switch (type.kind()) {
        // Text is kept exactly as it stands, white space included.
        case TypeKind::Text: return Value::text(std::string(text));
        case TypeKind::Int: {
            if (std::optional<int64_t> parsed = parse_int_radix(trimmed_cell(text), 10)) return Value::integer(*parsed);
            return through_cast(text, cast_text_to_int);
        }
        case TypeKind::Decimal: {
            const std::string_view trimmed = trimmed_cell(text);
            // Takes at most 19 characters after the sign, as with 12.50 (mantissa 1250, scale 2);
            // longer texts and exponents go on to the next parser.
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
        case TypeKind::Tonnage: return suffixed_amount(text, 't', QuantityUnit::tonnage(), type, "12.5t");
        case TypeKind::Percent: return suffixed_amount(text, '%', QuantityUnit::percent(), type, "25%");
        case TypeKind::Duration: return literal_cell(text, type, "3d or 1h 30min");
        case TypeKind::Complex: return literal_cell(text, type, "3+4i");
        default: break;
    }
    return error_new(fmt::format("Cannot cast text to {}: the type has no cell form.", fmt_type(type)));
}

}  // namespace yolt
