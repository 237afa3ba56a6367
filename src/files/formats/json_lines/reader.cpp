/*
 * Turns JSON-lines bytes into a raw table in one pass. parse_json_lines checks the encoding of the
 * whole buffer, cuts it into lines and hands each line to a JsonReader, whose callback passes
 * every member to JsonLinesBuilder::add_member. After a line has been read to its end as an
 * object, end_row closes the row, and finish gives up the table once the lines run out. The first
 * failure ends the parse, so a half-filled row never reaches a caller.
 */
#include "files/formats/json_lines/reader.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/json_lines/json_text.hpp"

namespace yolt {
namespace {

// Together with std::equal_to<> this lets m_index be searched by a string_view, so a std::string
// is built only for a key not met before.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

class JsonLinesBuilder {
public:
    // Adds one object's member; a key given twice in one line is refused.
    Status add_member(std::string_view key, std::string_view cell) {
        auto found = m_index.find(key);
        size_t column = 0;
        if (found == m_index.end()) {
            column = m_table.header.size();
            m_index.emplace(std::string(key), column);
            m_table.header.emplace_back(key);
            // A column that first appears late is filled with empty cells for the rows already
            // ended. After {"a":1}, the line {"b":2} starts b with one empty cell, then adds 2,
            // and end_row gives a its empty cell.
            m_table.columns.emplace_back(m_table.row_count, CellSpan{});
            m_seen.push_back(false);
        } else {
            column = found->second;
        }
        if (m_seen[column]) return error_new(fmt::format("duplicate field `{}`", key));
        m_seen[column] = true;
        if (cell.size() > m_max_cell) [[unlikely]] {
            m_too_long = cell_too_long_message(fmt::format("the value of {}", key));
            return error_new(*m_too_long);
        }
        // Checked before the narrowing below, which relies on this limit fitting in 32 bits.
        if (m_table.bytes.size() + cell.size() > kMaxRawTableBytes) return error_new(file_too_large_message());
        const CellSpan span{static_cast<uint32_t>(m_table.bytes.size()), static_cast<uint32_t>(cell.size())};
        m_table.bytes.append(cell);
        m_table.columns[column].push_back(span);
        return {};
    }
    // Ends a row: the keys it lacks get empty cells.
    void end_row() {
        for (size_t column = 0; column < m_seen.size(); ++column) {
            if (!m_seen[column]) m_table.columns[column].push_back(CellSpan{});
            // Cleared for the next line, or its first use of the key would count as a duplicate.
            m_seen[column] = false;
        }
        ++m_table.row_count;
    }
    RawTable finish() { return std::move(m_table); }
    // The message of a value longer than a cell holds, which ended the line's reading.
    const std::optional<std::string>& too_long() const { return m_too_long; }

private:
    RawTable m_table;
    size_t m_max_cell = max_cell_bytes();
    std::optional<std::string> m_too_long;
    // Maps a key to its position, which is the same in m_table.header, m_table.columns and m_seen;
    // the three grow together.
    std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> m_index;
    std::vector<bool> m_seen;
};

}  // namespace

Result<RawTable> parse_json_lines(const ByteBuffer& buffer) {
    const std::string_view bytes = buffer.view();
    if (starts_with_utf16_mark(bytes)) return error_new("the file is UTF-16 text; save it as UTF-8");
    if (std::optional<TextFault> fault = find_text_fault(bytes)) return error_new(text_fault_message(bytes, *fault));
    size_t pos = bytes.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0;
    JsonLinesBuilder builder;
    size_t line_number = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        // For a last line without a line break this is one past the size, which also ends the
        // loop.
        pos = end + 1;
        // Blank lines are counted too, so messages give the line's place in the file.
        ++line_number;
        TRY_STATUS(check_interrupt_at(line_number));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (trim_white_space(line).empty()) continue;
        JsonReader reader(line);
        bool was_object = true;
        Status read = reader.read_object(
            [&builder](std::string_view key, std::string_view cell, JsonKind) { return builder.add_member(key, cell); },
            was_object);
        if (read.ok()) read = reader.expect_end();
        if (!read.ok()) return error_new(fmt::format("line {}: {}", line_number, builder.too_long().value_or(read.error().message)));
        if (!was_object) return error_new(fmt::format("line {}: each line must be a JSON object", line_number));
        // An object without members still makes a row, with every cell empty.
        builder.end_row();
    }
    return builder.finish();
}

Result<RawTable> read_json_lines(const std::string& path) {
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    Result<RawTable> table = parse_json_lines(file->bytes);
    if (!table.ok()) return error_new(fmt::format("{}: {}", path, table.error().message));
    return table;
}

}  // namespace yolt
