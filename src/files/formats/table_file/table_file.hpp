#pragma once
// The table file: yolt's own file of one table, a pretty-printed JSON document
//
//     {"version": 2, "state": {"schema": [{"name", "type", "formula"}, ...],
//                              "rows": [["cell text", ...], ...]}}
//
// A column with an empty formula is an input column whose cells are stored as texts; any other
// is computed from its formula when the file is opened (computed_table.hpp). save writes one
// for every extension no other writer claims; open reads one. Messages call it a "workbench
// file".
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

inline constexpr uint32_t kTableFileVersion = 2;

// One schema item: the column's name, its type word (optionally with "?") and its formula
// (empty for an input column).
struct ColumnSpec {
    std::string name;
    std::string type;
    std::string formula;
};

// The table: its columns and its rows, one text per schema item in schema order.
struct TableEditorState {
    std::vector<ColumnSpec> schema;
    std::vector<std::vector<std::string>> rows;
};

// The whole document.
struct TableFileDocument {
    uint32_t version = kTableFileVersion;
    TableEditorState state;
};

// Reads a table file's text. A record may be an object (keys in any order, unknown keys
// skipped, a key given twice refused) or an array of its values in key order. Failures are
// "Invalid table file: {problem} at line {} column {}", and, once the document has parsed,
// "Unsupported table file version {}." for any version but 2.
Result<TableEditorState> parse_table_file(std::string_view text);
// Reads the file at `path`. Every failure starts with the path and ": ": then the system's
// description of a failed read, "stream did not contain valid UTF-8", or a message of
// `parse_table_file`.
Result<TableEditorState> read_table_file(const std::string& path);

// The document's text: two spaces of indent per level, one member or element a line, `[]` for
// an empty array, no line feed after the closing brace.
std::string table_file_json(const TableEditorState& state);
// Writes the document through a temporary file and a rename; a failure is the system's text.
Status write_table_file_json(const TableEditorState& state, const std::string& path);

// Writes a table value as the file, row by row without the whole text in memory; fails as
// `table_to_editor_state` or the write does, leaving any old file as it was.
Status write_table_file(const Value& table, const std::string& path);
// A table value as the file's contents: input columns only, every cell as its cell text.
// Fails with "column {} has type {}, which a workbench file can't store" for a column whose
// type is not one of the column type words (an optional column included), and with
// "column {}: {}" for a cell that has no text (a blank among them).
Result<TableEditorState> table_to_editor_state(const Value& table);

}  // namespace yolt
