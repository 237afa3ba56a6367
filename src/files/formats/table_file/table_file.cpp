/*
 * Reads a table's JSON document into editor state and writes it back from editor state or from a
 * table value. Reading is one forward pass: nested callbacks take values from a single
 * `JsonReader`, and the version is compared after the whole document has parsed. Writing has two
 * routes, one building a string from editor texts, the other spilling rows in pieces straight from
 * typed columns. Both put the same head before the rows and the same tail after them, so a layout
 * change in one row writer has to be made in the other too.
 */
#include "files/formats/table_file/table_file.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/functions/collection.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/cell_text.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/formats/json_lines/json_text.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/row_pieces.hpp"

namespace yolt {
namespace {

// ---- Reading ----

// The value found where another was expected, as the reader's messages show it.
std::string found_value(JsonKind kind, std::string_view cell) {
    switch (kind) {
        case JsonKind::Null: return "null";
        case JsonKind::Boolean: return fmt::format("boolean `{}`", cell);
        case JsonKind::Number:
            // The number's own spelling decides the word: `12` is an integer, while `12.0` and
            // `1e3` are floating point, whatever their value.
            return fmt::format("{} `{}`", cell.find_first_of(".eE") == std::string_view::npos ? "integer" : "floating point", cell);
        case JsonKind::String: {
            std::string quoted;
            // Escaped again as JSON, so quotes and control characters in the value can't garble
            // the message.
            append_json_string(quoted, cell);
            return "string " + quoted;
        }
        case JsonKind::Array: return "sequence";
        case JsonKind::Object: return "map";
    }
    return "null";
}

// A record's keys in the order an array form lists them; the first `required` must be given.
struct RecordShape {
    // Put into "expected ..." messages as it stands, so changing it changes what users read.
    std::string_view name;
    // The position of a key here is the index handed to the `field` callback, in the object form
    // as well as the array form. Reordering keys therefore changes which value each callback
    // branch receives.
    std::span<const std::string_view> keys;
    size_t required = 0;
};

// `DocumentReader::document` relies on this order: index 0 is the version, the other index the
// state.
constexpr std::array<std::string_view, 2> kDocumentKeys = {"version", "state"};
constexpr std::array<std::string_view, 2> kStateKeys = {"schema", "rows"};
// Both directions depend on this order: the switch in `DocumentReader::state` and the `values`
// array in `write_document_head` are indexed by it.
constexpr std::array<std::string_view, 3> kColumnKeys = {"name", "type", "formula"};
constexpr RecordShape kDocumentShape{"struct TablePayload", kDocumentKeys, 2};
// With nothing required, `{}` and `[]` both read as a state without columns and rows.
constexpr RecordShape kStateShape{"struct TableEditorState", kStateKeys, 0};
// The name and type must be given; a column that leaves out its formula keeps the empty one.
constexpr RecordShape kColumnShape{"struct ColumnSpec", kColumnKeys, 2};

// Each reading method consumes one whole value and leaves the reader just after it, which is what
// lets `record` and `sequence` nest freely. The first failure travels up through the callbacks and
// ends the read.
class DocumentReader {
public:
    explicit DocumentReader(std::string_view text) : m_reader(text) {}

    Result<TableFileDocument> document() {
        TableFileDocument document;
        TRY_STATUS(record(kDocumentShape, [&](size_t field) -> Status {
            return field == 0 ? version(document.version) : state(document.state);
        }));
        // Without this, text after the closing bracket of a complete document would go unnoticed.
        TRY_STATUS(m_reader.expect_end());
        return document;
    }

private:
    // Needs the text of the offending value, so callers read that value first and then build the
    // error.
    ExpressionError invalid_type(JsonKind kind, std::string_view cell, std::string_view expected) {
        return m_reader.problem(fmt::format("invalid type: {}, expected {}", found_value(kind, cell), expected));
    }

    // A record written as an object or as an array of its values in key order; `field(index)`
    // reads the value of key `index`.
    Status record(const RecordShape& shape, const std::function<Status(size_t)>& field) {
        // The kind is looked at before anything is consumed, because the object and array forms
        // are read by different calls.
        const JsonKind kind = TRY(m_reader.next_kind());
        if (kind == JsonKind::Object) {
            // One flag per key serves two checks: a second use of a key during the read, and a
            // required key still unset after it.
            std::vector<bool> seen(shape.keys.size(), false);
            TRY_STATUS(m_reader.read_members([&](const std::string& key) -> Status {
                for (size_t index = 0; index < shape.keys.size(); ++index) {
                    if (shape.keys[index] != key) continue;
                    // Tested before `field` runs, so a repeated key can't overwrite or extend what
                    // the first one stored.
                    if (seen[index]) return m_reader.problem(fmt::format("duplicate field `{}`", key));
                    seen[index] = true;
                    return field(index);
                }
                // The value of an unknown key still has to be consumed, or the reader would not
                // stand at the next member.
                return m_reader.skip_value();
            }));
            // Keys may come in any order, so this waits until the object has ended. The first gap
            // in key order is reported: a column given as `{"formula": ""}` fails with "missing
            // field `name`".
            for (size_t index = 0; index < shape.required; ++index) {
                if (!seen[index]) return m_reader.problem(fmt::format("missing field `{}`", shape.keys[index]));
            }
            return {};
        }
        if (kind == JsonKind::Array) {
            size_t count = 0;
            TRY_STATUS(m_reader.read_elements([&]() -> Status {
                // Reached when an element follows the last key: for a column with four values,
                // `count` is 3 when the fourth begins, and it is refused unread.
                if (count == shape.keys.size()) return m_reader.problem("trailing characters");
                // The old count is the key index and the new one the number of elements begun,
                // which the length check below uses.
                return field(count++);
            }));
            // An array can leave out trailing keys alone. `["price"]` as a column stops at 1 of 2
            // required and gives "invalid length 1, expected struct ColumnSpec with 3 elements".
            if (count < shape.required) {
                return m_reader.problem(
                    fmt::format("invalid length {}, expected {} with {} elements", count, shape.name, shape.keys.size()));
            }
            return {};
        }
        std::string cell;
        JsonKind found;
        // Neither form fits; the value is read just to be quoted in the message.
        TRY_STATUS(m_reader.read_value(cell, found));
        return invalid_type(found, cell, shape.name);
    }

    // Parses the digits by hand so that a value outside 32 bits is reported with its original
    // spelling instead of wrapping.
    Status version(uint32_t& out) {
        std::string cell;
        JsonKind kind;
        TRY_STATUS(m_reader.read_value(cell, kind));
        // `2.0` and `2e0` are refused here as floating point, though they equal a whole number.
        if (kind != JsonKind::Number || cell.find_first_of(".eE") != std::string::npos) return invalid_type(kind, cell, "u32");
        const bool negative = cell.front() == '-';
        const std::string_view digits = std::string_view(cell).substr(negative ? 1 : 0);
        uint64_t value = 0;
        // 4294967295, the largest value accepted, has ten digits. Ten digits reach at most
        // 9999999999, so the 64-bit sum below can't overflow.
        bool fits = digits.size() <= 10;
        // With too many digits the sum stays 0 and `fits` already carries the refusal.
        for (char digit : digits) value = fits ? value * 10 + static_cast<uint64_t>(digit - '0') : value;
        // 4294967296 passes the digit count but fails here. `-0` is accepted as 0, while `-1` is
        // refused.
        fits = fits && value <= UINT32_MAX && !(negative && value != 0);
        if (!fits) return m_reader.problem(fmt::format("invalid value: integer `{}`, expected u32", cell));
        out = static_cast<uint32_t>(value);
        return {};
    }

    // Reads directly into the caller's string, which then doubles as the quoted value if the kind
    // is wrong. After a failure `out` may thus hold the text of a number or boolean.
    Status text(std::string& out) {
        out.clear();
        JsonKind kind;
        TRY_STATUS(m_reader.read_value(out, kind));
        if (kind != JsonKind::String) return invalid_type(kind, out, "a string");
        return {};
    }

    // A sequence whose elements `element()` reads.
    Status sequence(const std::function<Status()>& element) {
        // Checked before `read_elements`, so that a value of another kind gets the "expected a
        // sequence" message.
        const JsonKind kind = TRY(m_reader.next_kind());
        if (kind != JsonKind::Array) {
            std::string cell;
            JsonKind found;
            TRY_STATUS(m_reader.read_value(cell, found));
            return invalid_type(found, cell, "a sequence");
        }
        return m_reader.read_elements(element);
    }

    // Index 0 is the schema and the other index the rows. Either may be missing or come first, so
    // neither branch relies on the other having run.
    Status state(TableEditorState& out) {
        return record(kStateShape, [&](size_t field) -> Status {
            if (field == 0) {
                out.schema.clear();
                return sequence([&]() -> Status {
                    // The reference stays good while the record is read, since the next
                    // `emplace_back` on the schema comes only after this element is finished. The
                    // rows below follow the same pattern.
                    ColumnSpec& spec = out.schema.emplace_back();
                    return record(kColumnShape, [&](size_t column_field) -> Status {
                        switch (column_field) {
                            case 0: return text(spec.name);
                            case 1: return text(spec.type);
                            // `record` passes indexes below the three column keys, so this branch
                            // is index 2, the formula.
                            default: return text(spec.formula);
                        }
                    });
                });
            }
            out.rows.clear();
            return sequence([&]() -> Status {
                std::vector<std::string>& row = out.rows.emplace_back();
                // A row takes as many texts as its array holds; its length is not compared with
                // the schema here.
                return sequence([&]() -> Status { return text(row.emplace_back()); });
            });
        });
    }

    // The position in the text is kept here and shared by the nested callbacks, so values must be
    // read in document order.
    JsonReader m_reader;
};

// ---- Writing ----

void indent(std::string& out, size_t level) { out.append(level * 2, ' '); }

// `count` items, one a line at `level` + 1 between the brackets, each written by `item(index)`.
void write_list(std::string& out, size_t level, size_t count, char open, char close,
                const std::function<void(size_t)>& item) {
    // An empty list closes on the same line, as `[]` or `{}`. Otherwise the separator goes before
    // each item, which leaves no comma after the last.
    out += open;
    if (count == 0) {
        out += close;
        return;
    }
    for (size_t index = 0; index < count; ++index) {
        out += index == 0 ? "\n" : ",\n";
        indent(out, level + 1);
        item(index);
    }
    out += '\n';
    indent(out, level);
    out += close;
}

// Leaves the text just after the colon and space; the caller must append the value next.
void write_member(std::string& out, std::string_view key) {
    append_json_string(out, key);
    out += ": ";
}

}  // namespace

Result<TableEditorState> parse_table_file(std::string_view text) {
    Result<TableFileDocument> document = DocumentReader(text).document();
    if (!document.ok()) return error_new("Invalid table file: " + document.error().message);
    // Compared after a complete parse, so a malformed document reports its parse problem even if
    // its version is another one.
    if (document->version != kTableFileVersion) {
        return error_new(fmt::format("Unsupported table file version {}.", document->version));
    }
    return std::move(document->state);
}

Result<TableEditorState> read_table_file(const std::string& path) {
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    // A view into the bytes owned by `file`, which has to stay alive until the parse has returned.
    // The resulting state owns its strings and outlives it.
    const std::string_view text = file->bytes.view();
    // Checked ahead of the parse, so bad bytes are reported as an encoding failure and not as a
    // JSON problem.
    if (!is_valid_utf8(text)) return error_new(fmt::format("{}: stream did not contain valid UTF-8", path));
    Result<TableEditorState> state = parse_table_file(text);
    if (!state.ok()) return error_new(fmt::format("{}: {}", path, state.error().message));
    return state;
}

namespace {

// The document up to the rows' opening bracket.
void write_document_head(std::string& out, const std::vector<ColumnSpec>& schema) {
    // Opens the root object, the state object and the rows array and leaves them open;
    // `write_document_tail` closes the three.
    out += "{\n  ";
    write_member(out, "version");
    out += std::to_string(kTableFileVersion);
    out += ",\n  ";
    write_member(out, "state");
    out += "{\n    ";
    write_member(out, "schema");
    // At level 2 the column objects are indented by six spaces and, through the nested call at
    // level 3, their members by eight.
    write_list(out, 2, schema.size(), '[', ']', [&](size_t index) {
        const ColumnSpec& spec = schema[index];
        // Must list the values in the order of `kColumnKeys`. The views point into `schema`, which
        // outlives the nested call.
        const std::string_view values[] = {spec.name, spec.type, spec.formula};
        write_list(out, 3, std::size(kColumnKeys), '{', '}', [&](size_t field) {
            write_member(out, kColumnKeys[field]);
            append_json_string(out, values[field]);
        });
    });
    out += ",\n    ";
    write_member(out, "rows");
    // No line feed follows, since each row brings its own; with no rows the tail's bracket lands
    // right here and makes `[]`.
    out += '[';
}

// One row of `cells` texts at its place in the rows list (`first` for the first row); each
// cell is written by `cell(index)`, which appends its JSON string.
template <typename CellWriter>
void write_row(std::string& out, bool first, size_t cells, CellWriter cell) {
    // Separators and indents must match the constants in `TableFileCells::append_rows`, the other
    // writer of rows.
    out += first ? "\n" : ",\n";
    indent(out, 3);
    if (cells == 0) {
        out += "[]";
        return;
    }
    out += '[';
    for (size_t index = 0; index < cells; ++index) {
        out += index == 0 ? "\n" : ",\n";
        indent(out, 4);
        cell(index);
    }
    out += '\n';
    indent(out, 3);
    out += ']';
}

// The rows' closing bracket and the end of the document.
void write_document_tail(std::string& out, size_t rows) {
    // `rows` must be the number of rows written: the line break belongs after the last row, and
    // without rows it would split the `[]`.
    if (rows != 0) {
        out += '\n';
        indent(out, 2);
    }
    out += "]\n  }\n}";
}

// The schema items of a table's columns, or the message for a column a file can't store.
Result<std::vector<ColumnSpec>> editor_schema(const TablePayload& payload) {
    std::vector<ColumnSpec> schema;
    schema.reserve(payload.schema.size());
    for (const auto& [name, type] : payload.schema) {
        // A type with fields is refused whatever its name, and a plain one must have a name the
        // column type words include. The same name is then stored unchanged.
        if (type.has_fields() || !parse_column_type_word(type.name())) {
            return error_new(fmt::format("column {} has type {}, which a workbench file can't store", name,
                                         fmt_type(type)));
        }
        schema.push_back(ColumnSpec{name, type.name(), ""});
    }
    return schema;
}

// Appends the cell text of one element, with the column named in a failure.
Status append_table_cell(std::string& out, const TablePayload& payload, size_t column, size_t row) {
    const Elements& cells = payload.columns[column];
    // A blank is caught before the append and gets the error made for an empty `Value`, so it is
    // refused instead of becoming an empty text.
    Status written =
        cells.is_blank(row) ? Status(unwritable_cell_error(Value())) : append_element_cell_text(out, cells, row);
    if (!written.ok()) {
        return error_new(fmt::format("column {}: {}", payload.schema[column].first, written.error().message));
    }
    return {};
}

// The cells of a table's rows as the file writes them: each column's JSON strings made by a
// writer chosen once for its layout, typed items written without a value or a text between.
class TableFileCells {
public:
    // Keeps a reference to the payload and pointers to its columns, so the payload must outlive
    // this object and its columns must stay in place. The layout decisions are made once here,
    // leaving `append_rows` to read them without changing the object.
    explicit TableFileCells(const TablePayload& payload) : m_payload(payload) {
        for (const Elements& cells : payload.columns) {
            Column column;
            column.cells = &cells;
            column.layout = cells.layout();
            column.blanks = cells.has_blanks();
            if (column.layout == ElementLayout::Text) {
                column.texts = cells.texts();
                // Coded texts: each entry's JSON string once.
                if (column.texts.is_coded() && column.texts.dictionary().size() <= column.texts.size()) {
                    const TextSpan entries = column.texts.dictionary();
                    // The extra last slot holds `""`, so a code equal to the dictionary's size
                    // finds an empty text there.
                    column.quoted_entries.resize(entries.size() + 1);
                    for (size_t entry = 0; entry < entries.size(); ++entry) append_json_string(column.quoted_entries[entry], entries[entry]);
                    column.quoted_entries.back() = "\"\"";
                    // Set only together with `quoted_entries`; a non-empty `codes` is how
                    // `append_rows` knows to look texts up there.
                    column.codes = column.texts.codes();
                }
            }
            m_columns.push_back(std::move(column));
        }
    }

    // Rows [begin, end) at their places in the rows list.
    Status append_rows(std::string& out, size_t begin, size_t end) const {
        // Six spaces are indent level 3 and eight are level 4, as in `write_row`. The first row
        // and the first cell drop the leading comma with `substr(1)`.
        static constexpr std::string_view kRowStart = ",\n      [";
        static constexpr std::string_view kCellStart = ",\n        ";
        static constexpr std::string_view kRowEnd = "\n      ]";
        const size_t count = m_columns.size();
        TextCursor cursor(out);
        std::vector<std::string> texts(count);  // cells of other layouts, as JSON strings
        for (size_t row = begin; row < end; ++row) {
            // Room for the row at the most each cell can take.
            size_t bound = kRowStart.size() + kRowEnd.size() + 2;
            // First pass over the row: find failures and add up the space, before a byte of this
            // row is written. The fixed part is 9 + 8 + 2 = 19 bytes; two coded cells whose quoted
            // texts take 5 and 4 bytes bring it to 19 + 15 + 14 = 48.
            for (size_t index = 0; index < count; ++index) {
                const Column& column = m_columns[index];
                if (column.blanks && column.cells->is_blank(row)) return cell_failure(index, unwritable_cell_error(Value()));
                bound += kCellStart.size();
                if (column.layout == ElementLayout::Text) {
                    // Quoted entries have a known size; for a plain text the bound must cover its
                    // worst-case escaping.
                    bound += column.codes.empty() ? json_string_bound(column.texts[row]) : column.quoted_entries[column.codes[row]].size();
                } else if (is_typed_layout(column.layout)) {
                    // The 2 is for the quotes put around the cell below.
                    bound += kTypedCellTextBound + 2;
                } else {
                    // The length of these cells is known only once they are made, so the finished
                    // JSON string is kept here for the second pass.
                    std::string& text = texts[index];
                    text.clear();
                    std::string cell;
                    const Status written = append_element_cell_text(cell, *column.cells, row);
                    if (!written.ok()) return cell_failure(index, written.error());
                    append_json_string(text, cell);
                    bound += text.size();
                }
            }
            // The writes below go through a raw pointer without checks. A change to what the
            // second pass writes needs the same change in `bound`.
            char* at = cursor.room(bound);
            // Tests for row 0 of the table, not for `begin`: a later piece continues the list and
            // needs its comma.
            at = put(at, row == 0 ? kRowStart.substr(1) : kRowStart);
            // `kRowStart` already ended in `[`, so one bracket completes the `[]` that `write_row`
            // gives a row without cells.
            if (count == 0) {
                *at++ = ']';
                cursor.done(at);
                continue;
            }
            for (size_t index = 0; index < count; ++index) {
                const Column& column = m_columns[index];
                at = put(at, index == 0 ? kCellStart.substr(1) : kCellStart);
                if (column.layout == ElementLayout::Text) {
                    // Must branch on the same condition as the first pass, or the space counted
                    // would be for another text.
                    at = column.codes.empty() ? write_json_string(at, column.texts[row]) : put(at, column.quoted_entries[column.codes[row]]);
                } else if (!is_typed_layout(column.layout)) {
                    at = put(at, texts[index]);
                } else {
                    // Digits, signs, points, dashes and letters: nothing to escape.
                    *at++ = '"';
                    at = write_typed_cell(at, *column.cells, row);
                    *at++ = '"';
                }
            }
            at = put(at, kRowEnd);
            // Hands back the real end of the row, which may lie short of the bound.
            cursor.done(at);
        }
        return {};
    }

private:
    struct Column {
        const Elements* cells = nullptr;
        ElementLayout layout = ElementLayout::Boxed;
        // Remembered so that columns without blanks skip the test on every row.
        bool blanks = false;
        TextSpan texts;
        CodeSpan codes;                           // coded texts whose entries are quoted below
        std::vector<std::string> quoted_entries;  // by code
    };

    // Layouts whose text fits `kTypedCellTextBound` and needs no escaping. One added here must
    // satisfy both.
    static bool is_typed_layout(ElementLayout layout) {
        return layout == ElementLayout::Int || layout == ElementLayout::Decimal || layout == ElementLayout::Bool ||
               layout == ElementLayout::Date;
    }
    // A typed cell's text: a decimal or date past the quick writers' reach has one of at most
    // 32 bytes too.
    static char* write_typed_cell(char* at, const Elements& cells, size_t row) {
        // A null result means the quick writer can't form this value, and the general text is made
        // instead.
        if (char* end = write_typed_cell_text(at, cells, row)) return end;
        std::string text;
        (void)append_element_cell_text(text, cells, row);
        // The cut keeps the copy within the space that the first pass counted for a typed cell.
        return put(at, std::string_view(text).substr(0, kTypedCellTextBound));
    }
    // Checks no capacity; the caller must already have made room. Returns the position after the
    // copied bytes.
    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }

    ExpressionError cell_failure(size_t column, const ExpressionError& error) const {
        return error_new(fmt::format("column {}: {}", m_payload.schema[column].first, error.message));
    }

    const TablePayload& m_payload;
    std::vector<Column> m_columns;
};

}  // namespace

std::string table_file_json(const TableEditorState& state) {
    std::string out;
    size_t cells = 0;
    for (const std::vector<std::string>& row : state.rows) {
        // A cell without escapes takes its own size plus 12: comma, line feed, eight spaces and
        // two quotes.
        for (const std::string& cell : row) cells += cell.size() + 12;
    }
    // An estimate that saves regrowth. Escapes or row brackets beyond it just make the string
    // grow.
    out.reserve(cells + state.schema.size() * 80 + 64);
    write_document_head(out, state.schema);
    for (size_t row = 0; row < state.rows.size(); ++row) {
        const std::vector<std::string>& texts = state.rows[row];
        write_row(out, row == 0, texts.size(), [&](size_t cell) { append_json_string(out, texts[cell]); });
    }
    write_document_tail(out, state.rows.size());
    return out;
}

Status write_table_file_json(const TableEditorState& state, const std::string& path) {
    if (std::optional<std::string> failure = write_file_atomically(path, table_file_json(state))) return error_new(*failure);
    return {};
}

Status write_table_file(const Value& table, const std::string& path) {
    const TablePayload& payload = table.as_table();
    // Done before the write begins, so a column type that can't be stored fails without starting a
    // file.
    const std::vector<ColumnSpec> schema = TRY(editor_schema(payload));
    const size_t rows = payload.row_count();
    const TableFileCells cells(payload);
    std::optional<std::string> failure = write_file_atomically_from(path, [&](FileSpill& spill) -> std::optional<std::string> {
        write_document_head(spill.text(), schema);
        // Pieces are asked for as row ranges. `append_rows` depends on its range and the
        // unchanging `cells` alone, so where the pieces are cut doesn't show in the text.
        if (std::optional<std::string> rows_failure = spill_rows_in_pieces(
                spill, rows, [&](std::string& out, size_t begin, size_t end) { return cells.append_rows(out, begin, end); }))
            return rows_failure;
        // Written once the rows have succeeded; a failure returns earlier and hands its message to
        // the atomic write.
        write_document_tail(spill.text(), rows);
        return std::nullopt;
    });
    if (failure) return error_new(*failure);
    return {};
}

Result<TableEditorState> table_to_editor_state(const Value& table) {
    const TablePayload& payload = table.as_table();
    TableEditorState state;
    state.schema = TRY(editor_schema(payload));
    const size_t rows = payload.row_count();
    // Sized by the row count alone, so a table without columns still yields that many empty rows.
    state.rows.resize(rows);
    for (size_t row = 0; row < rows; ++row) {
        std::vector<std::string>& texts = state.rows[row];
        texts.resize(payload.columns.size());
        for (size_t column = 0; column < payload.columns.size(); ++column) {
            // Cells are visited row by row, so with several unwritable cells the one in the
            // earliest row is named, as in `append_rows`.
            TRY_STATUS(append_table_cell(texts[column], payload, column, row));
        }
    }
    return state;
}

}  // namespace yolt
