/*
 * Writes values as the plain text of file cells. Values go through `append_cell_text`, and column
 * elements through `append_element_cell_text`, which handles common layouts directly and falls
 * back to the former. The `write_` functions put bytes into a caller's buffer and answer the new
 * end, or null when they can't write the element; the appending functions for decimals and dates
 * try them first and then use a slower general form.
 */
#include "files/formats/cell_text.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "engine/values/calendar_utils.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

void append_int(std::string& out, int64_t value) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
    // can't run out of room.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

// "-" below zero, then the prefix, the absolute amount normalised and the suffix.
void append_signed_amount(std::string& out, const Decimal& amount, std::string_view prefix, std::string_view suffix) {
    // The sign goes before the prefix and the amount is written without it, so -12.50 with "$"
    // gives -$12.5 and not $-12.5.
    if (amount.sign() < 0) out += '-';
    out += prefix;
    append_normalized_decimal(out, amount.abs());
    out += suffix;
}

Status append_quantity(std::string& out, const Quantity& quantity) {
    switch (quantity.unit.kind) {
        case QuantityUnitKind::Currency: append_signed_amount(out, quantity.value, "$", ""); return {};
        case QuantityUnitKind::Money:
            append_signed_amount(out, quantity.value, "", "");
            out += ' ';
            out += currency_code_display(quantity.unit.code);
            return {};
        case QuantityUnitKind::Tonnage: append_signed_amount(out, quantity.value, "", "t"); return {};
        case QuantityUnitKind::Percent: {
            // A stored 0.25 is 25%.
            const std::optional<Decimal> hundredfold = Decimal::mul(quantity.value.abs(), Decimal::from_int(100));
            if (!hundredfold) return error_new("The result is too large to represent.");
            if (quantity.value.sign() < 0) out += '-';
            append_normalized_decimal(out, *hundredfold);
            out += '%';
            return {};
        }
    }
    return {};
}

}  // namespace

// Writes exactly ten bytes with no terminating null. Years are padded to four digits, so 9 March
// 476 gives 0476-03-09; the range test comes first because a fifth digit or a sign has no place in
// this layout.
char* write_date_text(char* into, Date date) {
    const CivilDate civil = civil_from_days(date.days);
    if (civil.year < 0 || civil.year > 9999) return nullptr;
    const auto year = static_cast<unsigned>(civil.year);
    const char text[10] = {static_cast<char>('0' + year / 1000),       static_cast<char>('0' + year / 100 % 10),
                           static_cast<char>('0' + year / 10 % 10),    static_cast<char>('0' + year % 10),
                           '-',
                           static_cast<char>('0' + civil.month / 10), static_cast<char>('0' + civil.month % 10),
                           '-',
                           static_cast<char>('0' + civil.day / 10),   static_cast<char>('0' + civil.day % 10)};
    std::memcpy(into, text, sizeof text);
    return into + sizeof text;
}

namespace {

void append_date_text(std::string& out, Date date) {
    char text[16];
    if (const char* end = write_date_text(text, date)) {
        out.append(text, static_cast<size_t>(end - text));
    } else {
        // Years outside 0 to 9999 take the general form.
        out += format_date(date);
    }
}

}  // namespace

char* write_normalized_decimal(char* into, const Decimal& value) {
    const unsigned __int128 mantissa = value.mantissa();
    // Tested before trailing zeros are removed, so a wide mantissa gives null even if its
    // normalised digits would fit in 64 bits. Nothing has been written at that point.
    if ((mantissa >> 64) != 0) return nullptr;
    // The mantissa without its trailing zeros, the point placed among its digits.
    uint64_t digits = static_cast<uint64_t>(mantissa);
    // Zero returns before the sign is looked at, so it is never written as -0, and its scale is
    // dropped: 0.00 gives 0.
    if (digits == 0) {
        *into++ = '0';
        return into;
    }
    size_t scale = static_cast<size_t>(value.scale());
    // Only zeros after the point are removed: 2.50 is 250 at scale 2 and becomes 25 at scale 1,
    // while 300 at scale 0 keeps its zeros.
    while (scale > 0 && digits % 10 == 0) {
        digits /= 10;
        --scale;
    }
    char buffer[24];
    const size_t count = static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, digits).ptr - buffer);
    if (value.negative()) *into++ = '-';
    // With no digits left of the point, a leading 0 and filling zeros are needed. For 0.05 the
    // digits are 5 at scale 2, so one zero goes between the point and the 5. This branch writes
    // scale + 2 bytes besides the sign.
    if (count <= scale) {
        *into++ = '0';
        *into++ = '.';
        std::memset(into, '0', scale - count);
        into += scale - count;
        std::memcpy(into, buffer, count);
        return into + count;
    }
    // The last `scale` digits go after the point: 25 at scale 1 is split into 2 and 5, giving 2.5.
    std::memcpy(into, buffer, count - scale);
    into += count - scale;
    if (scale == 0) return into;
    *into++ = '.';
    std::memcpy(into, buffer + count - scale, scale);
    return into + scale;
}

void append_normalized_decimal(std::string& out, const Decimal& value) {
    char text[kTypedCellTextBound];
    if (const char* end = write_normalized_decimal(text, value)) {
        out.append(text, static_cast<size_t>(end - text));
    } else {
        out += value.normalized().to_plain_string();
    }
}

// Doesn't test for blanks, so the caller must have done so. Null means nothing usable was written
// and the caller has to take the text from `append_element_cell_text`; texts, boxed values and the
// remaining layouts end there.
char* write_typed_cell_text(char* into, const Elements& column, size_t row) {
    switch (column.layout()) {
        case ElementLayout::Int: return std::to_chars(into, into + kTypedCellTextBound, column.ints()[row]).ptr;
        case ElementLayout::Decimal: return write_normalized_decimal(into, column.decimals()[row]);
        case ElementLayout::Date: return write_date_text(into, column.dates()[row]);
        case ElementLayout::Bool: {
            const std::string_view text = column.bools()[row] != 0 ? "true" : "false";
            std::memcpy(into, text.data(), text.size());
            return into + text.size();
        }
        default: return nullptr;
    }
}

ExpressionError unwritable_cell_error(const Value& value) {
    return error_new(fmt::format("can't write a {} value to a workbench file", fmt_type(static_type_of(value))));
}

// Appends after whatever `out` already holds. Kinds that can't be written fail without appending.
Status append_cell_text(std::string& out, const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            if (value.is_int()) {
                append_int(out, value.as_int());
            } else {
                append_normalized_decimal(out, value.as_decimal());
            }
            return {};
        case ValueKind::Bool: out += value.as_bool() ? "true" : "false"; return {};
        case ValueKind::Text: out += value.as_text(); return {};
        case ValueKind::Bitstring:
            // One character per bit, in the bitstring's own order.
            for (bool bit : value.as_bitstring()) out += bit ? '1' : '0';
            return {};
        case ValueKind::Quantity: return append_quantity(out, value.as_quantity());
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
        case ValueKind::Blob:
        case ValueKind::Color:
        case ValueKind::Complex:
        case ValueKind::Char:
        // These kinds share the display form of the value.
        case ValueKind::ContainerNumber: append_value_text(out, value); return {};
        case ValueKind::Fraction:
        case ValueKind::Blank:
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::Type:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy: return unwritable_cell_error(value);
    }
    return unwritable_cell_error(value);
}

// A failure returns the error alone, without a partial text.
Result<std::string> render_table_file_cell(const Value& value) {
    std::string out;
    TRY_STATUS(append_cell_text(out, value));
    return out;
}

Status append_element_cell_text(std::string& out, const Elements& column, size_t row) {
    switch (column.layout()) {
        case ElementLayout::Int: append_int(out, column.ints()[row]); return {};
        case ElementLayout::Decimal: append_normalized_decimal(out, column.decimals()[row]); return {};
        case ElementLayout::Text: out += column.texts()[row]; return {};
        case ElementLayout::Bool: out += column.bools()[row] != 0 ? "true" : "false"; return {};
        case ElementLayout::Date: append_date_text(out, column.dates()[row]); return {};
        // Boxed elements are values already, so they go straight to the general function, which
        // can also refuse them.
        case ElementLayout::Boxed: return append_cell_text(out, column.values()[row]);
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        // These layouts have no direct writer here: `at` makes a value of the element, and its
        // kind then picks the text.
        case ElementLayout::Char: return append_cell_text(out, column.at(row));
    }
    return append_cell_text(out, column.at(row));
}

}  // namespace yolt
