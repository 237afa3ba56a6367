/*
 * Writes a table as the row elements of a worksheet, formatting each value straight into the
 * output string through a TextCursor. The constructor gathers what the rows share: each column's
 * items, blanks and letters, and the style indices, with plan_row_styles adding those of single
 * cells. After that append_header writes sheet row 1 and append_rows any range of data rows, data
 * row 0 being sheet row 2. most_rows_bytes gives an upper bound for what append_rows writes, so
 * the size constants here must change together with the markup in the put functions.
 */
#include "files/formats/xlsx/sheet_cells.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/color.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/formats/workbook/sheet_values.hpp"
#include "files/formats/xlsx/formula.hpp"
#include "files/formats/xlsx/sheet_styles.hpp"
#include "files/formats/xlsx/style_sheet.hpp"
#include "files/formats/xlsx/xml_text.hpp"
#include "files/saving/row_pieces.hpp"

namespace yolt {
namespace {

// What a byte of a cell's text asks for: nothing, an entity, or a look at what follows.
enum class ByteClass : uint8_t { Plain, Entity, Control, Underscore, Special };

// A tab and a newline are written as they are, but a carriage return stays Control and becomes
// _x000D_, since an XML parser would turn a raw one into a newline. A double quote is Plain
// because escaped text goes only between tags, not into an attribute.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[c] = ByteClass::Control;  // NUL too, as _x0000_
    classes['\t'] = classes['\n'] = ByteClass::Plain;
    classes['&'] = classes['<'] = classes['>'] = ByteClass::Entity;
    classes['_'] = ByteClass::Underscore;
    classes[0xEF] = ByteClass::Special;  // U+FFFE and U+FFFF start with it
    return classes;
}();

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Copies with no check of the space left: the caller has asked the cursor for enough room
// beforehand. It returns the place after the text, so that calls can follow one another.
char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Writes seven bytes, the four hex digits from the highest down: 0x0D gives _x000D_, and an
// underscore, 0x5F, gives _x005F_.
char* put_escape(char* at, unsigned code) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    at = put(at, "_x");
    for (int shift = 12; shift >= 0; shift -= 4) *at++ = kHex[(code >> shift) & 0xF];
    *at++ = '_';
    return at;
}

// Whether the writer writes the character at `at` as an escape, which starts with `_` (an `_`
// itself too, escaped or not).
bool written_from_underscore(const char* bytes, size_t at, size_t size) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    switch (kByteClasses[c]) {
        case ByteClass::Control:
        case ByteClass::Underscore: return true;
        case ByteClass::Special:
            // U+FFFE is the bytes EF BF BE and U+FFFF is EF BF BF, so leaving out the third byte's
            // lowest bit matches both. The size is tested first, so a text ending in EF is not
            // read past its end.
            return at + 2 < size && static_cast<unsigned char>(bytes[at + 1]) == 0xBF &&
                   (static_cast<unsigned char>(bytes[at + 2]) & 0xFE) == 0xBE;
        case ByteClass::Plain:
        case ByteClass::Entity: return false;
    }
    return false;
}

// The text escaped at `at` (room for 7 bytes a byte).
char* put_escaped(char* at, std::string_view text) {
    const char* bytes = text.data();
    const size_t size = text.size();
    for (size_t k = 0; k < size; ++k) {
        const unsigned char c = static_cast<unsigned char>(bytes[k]);
        switch (kByteClasses[c]) {
            case ByteClass::Plain: *at++ = static_cast<char>(c); break;
            case ByteClass::Entity: at = put(at, c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;"); break;
            case ByteClass::Control: at = put_escape(at, c); break;
            case ByteClass::Underscore:
                // "_x0041" followed by what is written from an "_" (an escape of its own
                // included) would read back as "A".
                if (k + 6 < size && bytes[k + 1] == 'x' && is_hex(bytes[k + 2]) && is_hex(bytes[k + 3]) &&
                    is_hex(bytes[k + 4]) && is_hex(bytes[k + 5]) && written_from_underscore(bytes, k + 6, size)) {
                    // The text _x0041_ is written as _x005F_x0041_: its first underscore is
                    // escaped, and its last one, with nothing after it, stays as it is.
                    at = put_escape(at, '_');
                } else {
                    *at++ = '_';
                }
                break;
            case ByteClass::Special:
                // Two characters that XML does not allow.
                if (written_from_underscore(bytes, k, size)) {
                    // The third byte's lowest bit tells the two apart: BE gives 0xFFFE and BF
                    // gives 0xFFFF. The escape stands for all three bytes, so the other two are
                    // skipped.
                    at = put_escape(at, 0xFFFE | (static_cast<unsigned char>(bytes[k + 2]) & 1));
                    k += 2;
                } else {
                    *at++ = static_cast<char>(c);
                }
                break;
        }
    }
    return at;
}

// The most bytes `put_escaped` writes for `text`: an entity five, an escape seven (an
// underscore's included), the three bytes of U+FFFE or U+FFFF seven.
uint64_t most_escaped_bytes(std::string_view text) {
    static constexpr std::array<uint8_t, 256> kMost = [] {
        std::array<uint8_t, 256> most{};
        for (int c = 0; c < 256; ++c) {
            switch (kByteClasses[c]) {
                case ByteClass::Plain: most[c] = 1; break;
                case ByteClass::Entity: most[c] = 5; break;
                case ByteClass::Control:
                case ByteClass::Underscore: most[c] = 7; break;
                case ByteClass::Special: most[c] = 5; break;  // and one for each byte after it
            }
        }
        return most;
    }();
    uint64_t most = 0;
    // Each byte is judged alone, without a look at what follows, so the sum can be too high but
    // not too low: a_b counts 9 and is written in 3 bytes.
    for (const char c : text) most += kMost[static_cast<unsigned char>(c)];
    return most;
}

// The most bytes of a cell, past its start: a number's value (32 characters at most), a
// boolean's, and a text's markup around the text.
constexpr uint64_t kMostNumberCell = sizeof("><v></v></c>") - 1 + 32;
constexpr uint64_t kMostBooleanCell = sizeof(" t=\"b\"><v>0</v></c>") - 1;
// At 56 bytes this is the longest of the three, so it also covers a boxed cell that turns out to
// be a number (44) or a boolean (19).
constexpr uint64_t kMostTextCell = sizeof(" t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c>") - 1;
// A row's markup but its number; a cell's start but its column's letters, its row's number and
// its style's digits.
constexpr uint64_t kRowMarkupBytes = sizeof("<row r=\"\"></row>") - 1;
constexpr uint64_t kCellStartBytes = sizeof("<c r=\"\"") - 1;
constexpr uint64_t kCellStyleBytes = sizeof(" s=\"\"") - 1;

uint64_t cell_number_digits(uint64_t value) {
    uint64_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

// The digits of the sheet rows of data rows [0, rows): 2 to rows + 1.
uint64_t row_number_digits(uint64_t rows) {
    // Counts one width of number at a time. For 10 rows, sheet rows 2 to 9 give 8 digits and rows
    // 10 and 11 give 4, so 12 in all; with no rows the sum stays 0.
    uint64_t digits = 0;
    for (uint64_t first = 1, width = 1; first <= rows + 1; first *= 10, ++width) {
        const uint64_t from = std::max<uint64_t>(first, 2);
        const uint64_t to = std::min<uint64_t>(first * 10 - 1, rows + 1);
        if (to >= from) digits += (to - from + 1) * width;
    }
    return digits;
}

Status text_too_long() { return error_new("String exceeds Excel's limit of 32,767 characters."); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A cell's opening up to its type: `<c r="B7" s="3"`.
struct CellStart {
    // Both views are borrowed, the row's digits from a buffer that append_rows overwrites for each
    // row, so a CellStart serves only while its row is being written.
    std::string_view letters;
    std::string_view row;
    // An index among the style sheet's cell styles; 0 is the default look and is written by
    // leaving the attribute out.
    uint32_t style;
    // Room for put_into alone: 12 bytes of markup, and with three letters, a seven-digit row and a
    // ten-digit style 32 in all. Callers add the room for what they write after it.
    static constexpr size_t kRoom = 48;
    char* put_into(char* at) const {
        at = put(at, "<c r=\"");
        at = put(at, letters);
        at = put(at, row);
        *at++ = '"';
        if (style != 0) {
            at = put(at, " s=\"");
            at = put_integer(at, style);
            *at++ = '"';
        }
        return at;
    }
};

void put_number_cell(TextCursor& cursor, const CellStart& start, double number) {
    // The 48 bytes beyond the start hold 12 of markup and the 32 that a number takes at most.
    char* at = start.put_into(cursor.room(CellStart::kRoom + 48));
    at = put(at, "><v>");
    at = put_double(at, number);
    cursor.done(put(at, "</v></c>"));
}

void put_boolean_cell(TextCursor& cursor, const CellStart& start, bool value) {
    char* at = start.put_into(cursor.room(CellStart::kRoom + 24));
    cursor.done(put(at, value ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>"));
}

Status put_text_cell(TextCursor& cursor, const CellStart& start, std::string_view text) {
    // A text has no more characters than bytes, so characters are counted only when the bytes
    // alone exceed the limit. A text over it is an error and is not cut short.
    if (text.size() > kMaxCellCharacters && count_chars(text) > kMaxCellCharacters) return text_too_long();
    // The room is asked for once, for the worst case: seven bytes for each byte of text, and 64
    // for the markup, which takes 56 at most.
    char* at = start.put_into(cursor.room(CellStart::kRoom + 64 + 7 * text.size()));
    // Excel drops white space at the ends of a text unless the element says to preserve it; white
    // space inside the text needs no such mark.
    const bool keep_spaces = !text.empty() && (is_space(text.front()) || is_space(text.back()));
    at = put(at, keep_spaces ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>");
    at = put_escaped(at, text);
    cursor.done(put(at, "</t></is></c>"));
    return {};
}

void put_blank_cell(TextCursor& cursor, const CellStart& start) {
    cursor.done(put(start.put_into(cursor.room(CellStart::kRoom + 4)), "/>"));
}

// A boxed value as its spreadsheet type.
Status put_value_cell(TextCursor& cursor, const CellStart& start, const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            // A worksheet number is a double, so an integer beyond 2^53 is rounded to the nearest
            // one that a double can hold.
            put_number_cell(cursor, start, value.is_int() ? static_cast<double>(value.as_int()) : value.as_decimal().to_double());
            return {};
        case ValueKind::Bool: put_boolean_cell(cursor, start, value.as_bool()); return {};
        case ValueKind::Text: return put_text_cell(cursor, start, value.as_text());
        case ValueKind::Date: put_number_cell(cursor, start, date_serial(value.as_date())); return {};
        case ValueKind::DateTime: put_number_cell(cursor, start, datetime_serial(value.as_datetime())); return {};
        case ValueKind::Time: put_number_cell(cursor, start, time_serial(value.as_time())); return {};
        case ValueKind::Duration:
            // A month has no fixed length in days, so a duration with months can only be written
            // as text.
            if (value.as_duration().months != 0) return put_text_cell(cursor, start, format_value(value));
            put_number_cell(cursor, start, duration_days(value.as_duration()));
            return {};
        case ValueKind::Fraction: {
            const Fraction fraction = value.as_fraction();
            put_number_cell(cursor, start, static_cast<double>(fraction.numerator) / static_cast<double>(fraction.denominator));
            return {};
        }
        // Only the amount goes into the cell; the currency of a money amount shows through the
        // number format of its style, which look_key and look_of choose.
        case ValueKind::Quantity: put_number_cell(cursor, start, value.as_quantity().value.to_double()); return {};
        case ValueKind::Blank: put_blank_cell(cursor, start); return {};
        // The remaining kinds, colours among them, have no spreadsheet type and appear as their
        // formatted text.
        default: return put_text_cell(cursor, start, format_value(value));
    }
}

// A cell's own part of its look: a money amount's format and a fill with its text colour.
struct LookKey {
    uint32_t money = 0;  // the code's letters, 0 for none
    int64_t fill = -1;   // 24-bit colour, -1 for none
    int64_t text = -1;
    friend bool operator==(const LookKey&, const LookKey&) = default;
};
struct LookKeyHash {
    size_t operator()(const LookKey& key) const {
        // The -1 of a missing colour becomes a number with all bits set, which is harmless: the
        // hash only spreads the keys, and the map compares them whole.
        return std::hash<uint64_t>()((uint64_t{key.money} << 32) ^ static_cast<uint64_t>(key.fill) * 0x9E3779B97F4A7C15ULL ^
                                     static_cast<uint64_t>(key.text));
    }
};

// Packs the colour into 24 bits: red 255, green 128, blue 0 gives 0xFF8000, or 16,744,448. Alpha
// is left out and colour_of sets it to 255, so colours that differ only in alpha share one look.
int64_t colour_number(Color colour) { return int64_t{colour.r} << 16 | int64_t{colour.g} << 8 | colour.b; }
Color colour_of(int64_t number) {
    return Color{static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), 255};
}

// The value is null for a cell of a column that is not boxed, where only the fill can differ from
// row to row.
LookKey look_key(const Value* value, std::optional<CellFill> fill) {
    LookKey key;
    if (value && value->is(ValueKind::Quantity) && value->as_quantity().unit.kind == QuantityUnitKind::Money) {
        const CurrencyCode code = value->as_quantity().unit.code;
        const char* letters = code.letters;
        // Packs the three letters into one number that look_of takes apart again: USD is 0x555344.
        // Letters never pack to 0, which stands for no money.
        key.money = uint32_t{static_cast<uint8_t>(letters[0])} << 16 | uint32_t{static_cast<uint8_t>(letters[1])} << 8 |
                    static_cast<uint8_t>(letters[2]);
    }
    // A colour fills its own cell, in place of a fill given for that cell, with a text colour
    // chosen to contrast with it.
    if (value && value->is(ValueKind::Color)) fill = CellFill{value->as_color(), contrast_text_color(value->as_color())};
    if (fill) {
        key.fill = colour_number(fill->fill);
        key.text = colour_number(fill->text);
    }
    return key;
}

CellLook look_of(const LookKey& key, const std::string& number_format) {
    CellLook look;
    if (key.money != 0) {
        const CurrencyCode code{{static_cast<char>(key.money >> 16), static_cast<char>(key.money >> 8), static_cast<char>(key.money)}};
        look.number_format = money_number_format(code);
    } else {
        look.number_format = number_format;
    }
    // look_key sets the fill and the text colour together, so testing the fill is enough for both.
    if (key.fill >= 0) {
        look.fill = colour_of(key.fill);
        look.text = colour_of(key.text);
    }
    return look;
}

// Whether some cell of a boxed column has a look of its own (a money amount or a colour).
bool has_own_looks(const Elements& values) {
    for (const Value& value : values.values()) {
        if (value.is(ValueKind::Color)) return true;
        if (value.is(ValueKind::Quantity) && value.as_quantity().unit.kind == QuantityUnitKind::Money) return true;
    }
    return false;
}

}  // namespace

// The columns keep pointers into the table, so it must outlive the writer. Styles are added in a
// fixed order, the bold header first, then the columns' formats, then the looks of single cells,
// so that equal input gives equal indices.
SheetCellWriter::SheetCellWriter(const TablePayload& table, size_t columns, const CellFills& fills, StyleSheet& styles)
    : m_table(table) {
    CellLook bold;
    bold.bold = true;
    m_header_style = styles.cell_style(bold);
    std::vector<std::string> number_formats(columns);
    m_columns.resize(columns);
    for (size_t index = 0; index < columns; ++index) {
        Column& column = m_columns[index];
        column.values = &table.columns[index];
        column.layout = column.values->layout();
        // (A run's items are written out here, once, rather than by the first worker to read them.)
        column.items = visit_elements(*column.values, [](const auto& items) -> const void* {
            if constexpr (requires { items.data(); }) {
                return items.data();
            } else {
                // Elements without an array to point at leave null here; a Text column's cells are
                // read through `texts` instead.
                return nullptr;
            }
        });
        if (column.layout == ElementLayout::Text) column.texts = column.values->texts();
        // A boxed column gets no mask; append_rows asks its values one by one whether they are
        // blank.
        if (column.layout != ElementLayout::Boxed) column.blanks = &column.values->blank_mask();
        column.has_blanks = column.values->has_blanks();
        column.letters = excel_column_letters(index);
        number_formats[index] = column_number_format(table.schema[index].second).value_or(std::string());
        if (!number_formats[index].empty()) column.style = styles.cell_style(CellLook{number_formats[index], false, {}, {}});
    }
    plan_row_styles(fills, number_formats, styles);
}

void SheetCellWriter::plan_row_styles(const CellFills& fills, const std::vector<std::string>& number_formats, StyleSheet& styles) {
    // Only columns whose cells may look different get a style for each row. The others keep
    // row_styles empty, which tells append_rows to use the column's one style.
    std::vector<size_t> varied;
    for (size_t index = 0; index < m_columns.size(); ++index) {
        const Column& column = m_columns[index];
        if (fills.any_in(index) || (column.layout == ElementLayout::Boxed && has_own_looks(*column.values))) {
            varied.push_back(index);
        }
    }
    if (varied.empty()) return;
    // Each column's distinct looks in the order of its rows, found on the workers; each row
    // holds the index of its look among them until they are added to the styles.
    std::vector<std::vector<LookKey>> distinct(varied.size());
    const size_t rows = m_table.row_count();
    // Each task writes only to its own column and its own list of looks, so no lock is needed. The
    // shared style sheet is left alone until the workers are done.
    parallel_for(varied.size(), table_workers(rows * varied.size()), [&](size_t task, size_t) {
        Column& column = m_columns[varied[task]];
        const size_t count = column.values->size();
        const Value* boxed = column.layout == ElementLayout::Boxed ? static_cast<const Value*>(column.items) : nullptr;
        std::unordered_map<LookKey, uint32_t, LookKeyHash> seen;
        column.row_styles.resize(count);
        for (size_t row = 0; row < count; ++row) {
            const LookKey key = look_key(boxed ? boxed + row : nullptr, fills.at(varied[task], row));
            // The index offered is the list's size before the look is added, so a new look gets
            // the next free place. Rows that are red, plain, red get 0, 1, 0.
            auto [found, added] = seen.try_emplace(key, static_cast<uint32_t>(distinct[task].size()));
            if (added) distinct[task].push_back(key);
            column.row_styles[row] = found->second;
        }
    });
    // Added in column order, so the styles never depend on the workers.
    for (size_t task = 0; task < varied.size(); ++task) {
        Column& column = m_columns[varied[task]];
        std::vector<uint32_t> styles_of(distinct[task].size());
        bool uniform = true;
        for (size_t look = 0; look < styles_of.size(); ++look) {
            // From here on the looks are indices into the style sheet; the column's number format
            // still applies to a look without money.
            styles_of[look] = styles.cell_style(look_of(distinct[task][look], number_formats[varied[task]]));
            uniform = uniform && styles_of[look] == column.style;
        }
        // If the looks all come out as the column's own style, as in a money column whose format
        // is already that currency's, the list is dropped and its memory released. A column with
        // no rows ends here too.
        if (uniform) {
            column.row_styles.clear();
            column.row_styles.shrink_to_fit();
            continue;
        }
        // Replaces each look's index by its style in place: with styles 7 and 3, the rows 0, 1, 0
        // become 7, 3, 7.
        for (uint32_t& style : column.row_styles) style = styles_of[style];
    }
}

// Bounds append_rows over the whole table, without the header; blank cells and rows left out count
// as if written in full. text_bytes gives a column's bytes of text before escaping and is read for
// Char and Boxed columns, and for Text columns unless scan_texts is set. Scanning costs a pass
// over the texts but gives a closer bound.
uint64_t SheetCellWriter::most_rows_bytes(const std::vector<uint64_t>& text_bytes, bool scan_texts) const {
    const uint64_t rows = m_table.row_count();
    const uint64_t row_digits = row_number_digits(rows);
    uint64_t most = rows * kRowMarkupBytes + row_digits;
    std::vector<size_t> scanned;
    for (size_t index = 0; index < m_columns.size(); ++index) {
        const Column& column = m_columns[index];
        const uint64_t count = column.values->size();
        uint64_t style = 0;
        if (!column.row_styles.empty()) {
            // The largest index has the most digits, so its width covers each cell of the column.
            style = kCellStyleBytes + cell_number_digits(*std::max_element(column.row_styles.begin(), column.row_styles.end()));
        } else if (column.style != 0) {
            style = kCellStyleBytes + cell_number_digits(column.style);
        }
        // The row's number is written again in each cell's reference, so its digits are counted
        // once more for the column, over the rows that the column really has.
        most += count * (kCellStartBytes + column.letters.size() + style) + row_number_digits(count);
        switch (column.layout) {
            case ElementLayout::Int:
            case ElementLayout::Decimal:
            case ElementLayout::Date:
            case ElementLayout::DateTime:
            case ElementLayout::Time: most += count * kMostNumberCell; break;
            case ElementLayout::Bool: most += count * kMostBooleanCell; break;
            case ElementLayout::Text:
                most += count * kMostTextCell;
                if (scan_texts) {
                    scanned.push_back(index);
                } else {
                    // Takes each byte at its worst, seven bytes once escaped, without reading the
                    // texts.
                    most += 7 * text_bytes[index];
                }
                break;
            case ElementLayout::Char:
            case ElementLayout::Boxed: most += count * kMostTextCell + 7 * text_bytes[index]; break;
        }
    }
    if (scanned.empty()) return most;
    const size_t workers = table_workers(rows * scanned.size());
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    // One sum for each pair of column and row range, so that workers do not share one. With 2
    // columns and 3 ranges, task 4 is column 1 and range 1.
    std::vector<uint64_t> escaped(scanned.size() * ranges.size());
    parallel_for(escaped.size(), workers, [&](size_t task, size_t) {
        const Column& column = m_columns[scanned[task / ranges.size()]];
        const RowRange range = ranges[task % ranges.size()];
        // A column may have fewer items than the table has rows, so the range is cut to what it
        // holds.
        const size_t end = std::min<size_t>(range.end, column.values->size());
        uint64_t bytes = 0;
        for (size_t row = range.begin; row < end; ++row) {
            if (!column.has_blanks || !column.blanks->test(row)) bytes += most_escaped_bytes(column.texts[row]);
        }
        escaped[task] = bytes;
    });
    for (const uint64_t bytes : escaped) most += bytes;
    return most;
}

Status SheetCellWriter::append_header(std::string& out) const {
    // A table without columns gets no header row at all.
    if (m_columns.empty()) return {};
    TextCursor cursor(out);
    char* at = cursor.room(16);
    cursor.done(put(at, "<row r=\"1\">"));
    for (size_t index = 0; index < m_columns.size(); ++index) {
        // Column names pass through the same escaping and length limit as texts, so a name that is
        // too long makes the header fail.
        TRY_STATUS(put_text_cell(cursor, CellStart{m_columns[index].letters, "1", m_header_style}, m_table.schema[index].first));
    }
    cursor.done(put(cursor.room(8), "</row>"));
    return {};
}

Status SheetCellWriter::append_rows(std::string& out, size_t begin, size_t end) const {
    TextCursor cursor(out);
    char row_text[24];
    for (size_t row = begin; row < end; ++row) {
        TRY_STATUS(check_interrupt_at(row));
        // Adds 2 because sheet rows count from 1 and the header takes the first: data row 0 is
        // written as 2. The view points into row_text and changes with the next row.
        const std::string_view number(row_text, static_cast<size_t>(put_integer(row_text, static_cast<int64_t>(row) + 2) - row_text));
        // Kept as an offset because asking for more room may move the string's bytes, which would
        // leave a pointer dangling.
        const size_t row_start = cursor.used();
        char* at = put(cursor.room(48), "<row r=\"");
        at = put(at, number);
        cursor.done(put(at, "\">"));
        bool written = false;
        for (const Column& column : m_columns) {
            const Elements& values = *column.values;
            // A column that ends early has no cell here, not even a blank one with its format.
            if (row >= values.size()) continue;
            const CellStart start{column.letters, number, column.row_styles.empty() ? column.style : column.row_styles[row]};
            // The mask or the value is looked at only when the column has blanks at all; a null
            // mask means a boxed column.
            const bool blank = column.has_blanks && (column.blanks ? column.blanks->test(row)
                                                                   : static_cast<const Value*>(column.items)[row].is_blank());
            if (blank) {
                // A blank cell is written only for its format.
                if (start.style == 0) continue;
                put_blank_cell(cursor, start);
                written = true;
                continue;
            }
            written = true;
            const void* items = column.items;
            // The layout says what type the untyped `items` points to, so each cast here must
            // match the layout that the constructor recorded with it.
            switch (column.layout) {
                case ElementLayout::Int:
                    put_number_cell(cursor, start, static_cast<double>(static_cast<const int64_t*>(items)[row]));
                    break;
                case ElementLayout::Decimal:
                    put_number_cell(cursor, start, static_cast<const Decimal*>(items)[row].to_double());
                    break;
                case ElementLayout::Bool: put_boolean_cell(cursor, start, static_cast<const uint8_t*>(items)[row] != 0); break;
                case ElementLayout::Date:
                    put_number_cell(cursor, start, date_serial(static_cast<const DateItem*>(items)[row]));
                    break;
                case ElementLayout::DateTime:
                    put_number_cell(cursor, start, datetime_serial(static_cast<const DateTime*>(items)[row]));
                    break;
                case ElementLayout::Time:
                    put_number_cell(cursor, start, time_serial(static_cast<const Time*>(items)[row]));
                    break;
                case ElementLayout::Char: {
                    // The item is a bare number, so it is made a Value first to get its text from
                    // format_value, as boxed values do.
                    const Value character = Value::character(static_cast<const uint32_t*>(items)[row]);
                    TRY_STATUS(put_text_cell(cursor, start, format_value(character)));
                    break;
                }
                case ElementLayout::Text: TRY_STATUS(put_text_cell(cursor, start, column.texts[row])); break;
                case ElementLayout::Boxed:
                    TRY_STATUS(put_value_cell(cursor, start, static_cast<const Value*>(items)[row]));
                    break;
            }
        }
        if (!written) {
            // Moves the cursor back to where the row began, so a row without cells leaves nothing
            // behind. Later rows keep their numbers, as these come from the data row and not from
            // a count of rows written.
            cursor.done(out.data() + row_start);
            continue;
        }
        cursor.done(put(cursor.room(8), "</row>"));
    }
    return {};
}

}  // namespace yolt
