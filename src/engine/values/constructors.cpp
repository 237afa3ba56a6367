/*
 * Builds arrays, columns, matrices and tables after checking their input, and holds helpers for
 * column names and hexadecimal text. The array, column and matrix makers test element types
 * through check_elements or check_values, while the table maker compares only lengths. A failed
 * check returns an error before any value is built. The functions keep no state between calls.
 */
#include "engine/values/constructors.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "engine/ground/text_helpers.hpp"

namespace yolt {

namespace {

// Both checking paths take their message from here, so typed and untyped elements are refused in
// the same words.
ExpressionError element_mismatch(Type element_type, Type actual) {
    return error_new(fmt::format("Expected {}, got {}.", fmt_type(element_type), fmt_type(actual)));
}

// Stops at the first value that doesn't fit; an empty span passes.
Status check_values(Type element_type, std::span<const Value> values) {
    for (const Value& value : values) {
        Type actual = static_type_of(value);
        if (!type_accepts(element_type, actual)) return element_mismatch(element_type, actual);
    }
    return {};
}

// A typed layout has one type for its items and one for its blanks, so two tests decide for
// every element; the message names the first element that does not fit.
Status check_elements(Type element_type, const Elements& elements) {
    if (!elements.is_typed()) return check_values(element_type, elements.values());
    std::optional<size_t> first_item;
    std::optional<size_t> first_blank;
    // Tells the scan whether a blank is still worth waiting for: without blanks it can stop at the
    // first item. If every element is blank, it runs to the end.
    const bool any_blank = elements.blank_mask().any();
    for (size_t index = 0; index < elements.size() && !(first_item && (first_blank || !any_blank)); ++index) {
        if (!elements.is_blank(index)) {
            if (!first_item) first_item = index;
        } else if (!first_blank) {
            first_blank = index;
        }
    }
    // Blank is only a filler when there is no item; items_fail tests first_item before the type
    // matters.
    const Type item_type = first_item ? static_type_of(elements.at(*first_item)) : Type::blank();
    const bool items_fail = first_item && !type_accepts(element_type, item_type);
    const bool blanks_fail = first_blank && !type_accepts(element_type, Type::blank());
    // When both kinds fail, the earlier element is reported: with a blank at 0 and the first item
    // at 2, the message names the blank type. first_blank is read only once blanks_fail has shown
    // that it is set.
    if (items_fail && (!blanks_fail || *first_item < *first_blank)) return element_mismatch(element_type, item_type);
    if (blanks_fail) return element_mismatch(element_type, Type::blank());
    return {};
}

// UTF-8 needs at most four bytes per code point, which sets the buffer size; the returned length
// says how many were written.
void append_utf8(std::string& out, utf8proc_int32_t c) {
    utf8proc_uint8_t buffer[4];
    utf8proc_ssize_t length = utf8proc_encode_char(c, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// Full lower-case mapping: utf8proc's simple mapping plus the one unconditional expansion.
void append_lower(std::string& out, utf8proc_int32_t c) {
    if (c == 0x130) {  // capital I with dot above: "i" and a combining dot
        out += 'i';
        append_utf8(out, 0x307);
        return;
    }
    append_utf8(out, utf8proc_tolower(c));
}

// Enclosing marks count as well as nonspacing ones, but spacing combining marks don't.
bool is_nonspacing_mark(utf8proc_int32_t c) {
    const utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The character must already have passed is_hex_digit, because the last line takes anything left
// over for A..F.
uint8_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

}  // namespace

// The check has to come before the move, since it reads the elements that the new value takes
// over.
Result<Value> make_array(Elements elements, Type element_type) {
    TRY_STATUS(check_elements(element_type, elements));
    return Value::array(std::move(elements), element_type);
}

// Follows the same order as make_array; the name is passed on as given, without normalising it.
Result<Value> make_column(std::string name, Elements elements, Type element_type) {
    TRY_STATUS(check_elements(element_type, elements));
    return Value::column(std::move(name), std::move(elements), element_type);
}

Result<Value> make_matrix(Type element_type, std::vector<ValueList> rows) {
    // front() is evaluated only inside the loop, so a matrix without rows never touches it. Shape
    // is tested before types, so a ragged matrix reports its lengths even if an element is wrong
    // too.
    for (const ValueList& row : rows)
        if (row.size() != rows.front().size()) return error_new("All rows must have the same length.");
    for (const ValueList& row : rows) TRY_STATUS(check_values(element_type, row));
    return Value::matrix(element_type, std::move(rows));
}

// Compares the column lengths with each other and their number with the schema; unlike make_array,
// it doesn't test element types. No schema entries and no columns pass both tests. The new table
// starts without rules.
Result<Value> make_table(std::vector<std::pair<std::string, Type>> schema, std::vector<Elements> columns) {
    for (const Elements& column : columns)
        if (column.size() != columns.front().size()) return error_new("All columns must have the same length.");
    if (schema.size() != columns.size()) return error_new("Schema and columns must have the same length.");
    return Value::table(std::move(schema), std::move(columns), nullptr);
}

// The given table is only read, so it keeps its own rules and the result is a separate value. The
// argument must hold a table, as no kind test is made here.
Value table_with_rules(const Value& table, TableStyles rules) {
    const TablePayload& source = table.as_table();
    return Value::table(source.schema, source.columns, std::move(rules));
}

// Schema and columns come from the first table, rules from the second; their shapes aren't
// compared.
Value table_with_rules_of(const Value& table, const Value& other) {
    return table_with_rules(table, other.as_table().rules);
}

// The array must be static, because the returned span would otherwise refer to storage that ends
// with the call.
std::span<const std::string_view> column_type_words() {
    static constexpr std::string_view kWords[] = {"text",     "int",      "decimal",   "boolean", "duration", "date",
                                                  "datetime", "time",     "currency",  "tonnage", "percent",  "char",
                                                  "container", "complex", "bitstring", "blob"};
    return kWords;
}

// Lower-cases letters and digits and turns each run of other characters into one underscore, with
// none at either end: " Unit Price (%) " becomes "unit_price". Text with no letter or digit gives
// an empty name, which the caller must expect.
std::string normalize_column_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Starting as if a separator had just been seen drops leading separators, and also a mark with
    // no letter before it.
    bool after_separator = true;
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t offset = 0;
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    while (offset < size) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &c);
        if (length <= 0) {  // a malformed byte counts as a separator
            // utf8proc reports a malformed sequence with a negative length; stepping one byte
            // keeps the loop moving, and -1 fails both tests for c >= 0.
            length = 1;
            c = -1;
        }
        offset += length;
        if (c >= 0 && is_unicode_alphanumeric(static_cast<char32_t>(c))) {
            append_lower(out, c);
            after_separator = false;
        } else if (c >= 0 && !after_separator && is_nonspacing_mark(c)) {
            // A mark belongs to the letter before it: the combining dot that lower-casing "İ"
            // gives stays, so a name normalised again is the same name.
            append_utf8(out, c);
        } else if (!after_separator) {
            out += '_';
            after_separator = true;
        }
    }
    // A run of separators adds a single underscore, so removing one is enough.
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Checks the length, then every digit, and only then decodes, so hex_value sees nothing but hex
// digits. A prefix isn't skipped: "0x1F" is refused at position 1. Empty text gives an empty list.
Result<std::vector<uint8_t>> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return error_with(ErrorCategory::Value, "Hexadecimal input must contain an even number of digits.");
    // Every character before the first bad one is an ASCII digit, so its byte offset is also
    // its character position.
    for (size_t offset = 0; offset < text.size(); ++offset)
        if (!is_hex_digit(text[offset]))
            return error_with(ErrorCategory::Value, fmt::format("Invalid hexadecimal character at position {}.", offset));
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Each pair makes one byte, high digit first: "A0" gives 10 << 4 | 0 = 160. The even length
    // keeps offset + 1 inside the text.
    for (size_t offset = 0; offset < text.size(); offset += 2)
        bytes.push_back(static_cast<uint8_t>(hex_value(text[offset]) << 4 | hex_value(text[offset + 1])));
    return bytes;
}

}  // namespace yolt
