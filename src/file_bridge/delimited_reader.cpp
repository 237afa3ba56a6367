/*
 * Turns delimited text into a table whose cells are offsets and lengths into the file's own bytes,
 * so cell text is not copied out. parse_delimited_text() turns away unfit bytes, runs one
 * DelimitedParser over the buffer, then moves the buffer into the finished table. Inside the
 * parser, run() alternates read_field() and consume_line_end(), which share m_pos and m_line; each
 * leaves m_pos on the first byte it did not use. Quoted fields are unescaped in place, so the
 * buffer is altered by parsing.
 */
#include "file_bridge/delimited_reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// A byte that may start or end white space: ASCII space and controls, or a non-ASCII lead or
// continuation byte (a few Unicode spaces).
bool may_be_white_space(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x80;
}

// Good for one run() per buffer, since the position carries on and quoted fields are rewritten. It
// keeps a bare pointer, so the buffer must stay where it is until run() returns.
class DelimitedParser {
public:
    DelimitedParser(ByteBuffer& bytes, char delimiter)
        : m_data(bytes.data()), m_size(bytes.size()), m_delimiter(delimiter) {}

    Result<RawTable> run(RawTable table);

private:
    // Reads the field at `m_pos`, leaving `m_pos` at the delimiter, line end or end after it.
    bool read_field(CellSpan& cell);
    bool read_quoted_field(size_t quote, CellSpan& cell);
    // The first delimiter or line-end byte at or after `pos` (the padding past the end holds
    // line feeds, so the search always stops; a result past the end means the end).
    size_t find_field_end(size_t pos) const;
    // Steps over the line end at `m_pos` (CR LF, LF or a lone CR), if any.
    void consume_line_end();
    CellSpan trimmed(size_t begin, size_t end) const;
    bool at_end() const { return m_pos >= m_size; }
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    char* m_data;
    size_t m_size;
    char m_delimiter;
    size_t m_pos = 0;
    // One-based and used for messages; line feeds inside quoted fields advance it too.
    size_t m_line = 1;
    std::string m_error;
};

// Tests 16 bytes at a time where SSE2 is present, otherwise one by one. Neither loop checks
// m_size, so the caller has to clamp the result.
size_t DelimitedParser::find_field_end(size_t pos) const {
#if defined(__SSE2__)
    const __m128i delimiter = _mm_set1_epi8(m_delimiter);
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    while (true) {
        // The load needs no alignment, but it can reach beyond m_size, so the padding must be
        // readable that far.
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_data + pos));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, delimiter),
                                          _mm_or_si128(_mm_cmpeq_epi8(chunk, line_feed), _mm_cmpeq_epi8(chunk, carriage_return)));
        const int mask = _mm_movemask_epi8(hits);
        // Bit i of the mask stands for byte pos + i, so the lowest set bit is the first hit: a
        // mask of binary 101000 gives pos + 3.
        if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        pos += 16;
    }
#else
    while (m_data[pos] != m_delimiter && !is_line_end(m_data[pos])) ++pos;
    return pos;
#endif
}

CellSpan DelimitedParser::trimmed(size_t begin, size_t end) const {
    // Looking at the two outer bytes first spares most plain cells the full trim. A hit proves
    // nothing by itself, as any non-ASCII letter also passes.
    if (end > begin && (may_be_white_space(m_data[begin]) || may_be_white_space(m_data[end - 1]))) {
        const std::string_view text = trim_white_space(std::string_view(m_data + begin, end - begin));
        begin = static_cast<size_t>(text.data() - m_data);
        end = begin + text.size();
    }
    // Spans are 32 bits wide, so offsets are narrowed here and the buffer must not outgrow that
    // range.
    return CellSpan{static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)};
}

void DelimitedParser::consume_line_end() {
    if (at_end()) return;
    if (m_data[m_pos] == '\r') {
        ++m_pos;
        // CR LF is taken as a pair and counts as one line; otherwise its LF would look like
        // another, empty line.
        if (!at_end() && m_data[m_pos] == '\n') ++m_pos;
        ++m_line;
    } else if (m_data[m_pos] == '\n') {
        ++m_pos;
        ++m_line;
    }
}

bool DelimitedParser::read_field(CellSpan& cell) {
    const size_t start = m_pos;
    // After a delimiter that ends the file, start equals m_size and this reads the padding. The
    // field then comes out empty, so "a," has two fields.
    const char first = m_data[start];
    if (first == '"' || first == ' ' || first == '\t') {
        // Blanks before an opening quote are skipped, but not a blank that is itself the
        // delimiter: in tab-separated text a tab here ends an empty field.
        size_t quote = start;
        while (quote < m_size && (m_data[quote] == ' ' || m_data[quote] == '\t') && m_data[quote] != m_delimiter) ++quote;
        if (quote < m_size && m_data[quote] == '"') return read_quoted_field(quote, cell);
    }
    m_pos = std::min(find_field_end(start), m_size);
    cell = trimmed(start, m_pos);
    return true;
}

// Closes the gaps left by doubled quotes by moving later text down, with write never ahead of
// read. For "a""b" starting at offset 0, the first piece ends with write at 2, a quote is stored
// there, b moves from 4 to 3, and the cell is offset 1, length 3.
bool DelimitedParser::read_quoted_field(size_t quote, CellSpan& cell) {
    // Kept because m_line may have moved on by the time the closing quote proves to be absent.
    const size_t open_line = m_line;
    const size_t content = quote + 1;
    size_t read = content;
    size_t write = content;
    while (true) {
        const void* found = read < m_size ? std::memchr(m_data + read, '"', m_size - read) : nullptr;
        if (!found) return fail(fmt::format("line {}: a quoted field has no closing quote", open_line));
        const size_t close = static_cast<size_t>(static_cast<const char*>(found) - m_data);
        // Must come before the memmove, which can overwrite part of the range being counted.
        m_line += static_cast<size_t>(std::count(m_data + read, m_data + close, '\n'));
        if (write != read) std::memmove(m_data + write, m_data + read, close - read);
        write += close - read;
        if (close + 1 < m_size && m_data[close + 1] == '"') {
            m_data[write++] = '"';
            read = close + 2;
            continue;
        }
        read = close + 1;
        break;
    }
    while (read < m_size && (m_data[read] == ' ' || m_data[read] == '\t') && m_data[read] != m_delimiter) ++read;
    if (read < m_size && m_data[read] != m_delimiter && !is_line_end(m_data[read])) {
        return fail(fmt::format(
            "line {}: text follows the closing quote of a field (a quote inside a quoted field is written twice)", m_line));
    }
    m_pos = read;
    // Quoted content is trimmed like any other, so quotes do not preserve outer spaces.
    cell = trimmed(content, write);
    return true;
}

Result<RawTable> DelimitedParser::run(RawTable table) {
    if (std::string_view(m_data, m_size).starts_with(kUtf8Mark)) m_pos = kUtf8Mark.size();
    // Empty lines before the header are skipped like those between records.
    while (!at_end() && is_line_end(m_data[m_pos])) consume_line_end();
    if (at_end()) return table;
    std::vector<CellSpan> header_cells;
    while (true) {
        CellSpan cell;
        if (!read_field(cell)) return error_new(std::move(m_error));
        header_cells.push_back(cell);
        if (!at_end() && m_data[m_pos] == m_delimiter) {
            ++m_pos;
            continue;
        }
        consume_line_end();
        break;
    }
    for (const CellSpan& cell : header_cells) table.header.emplace_back(m_data + cell.offset, cell.length);
    const size_t width = table.header.size();
    table.columns.resize(width);
    const size_t data_start = m_pos;
    bool reserved = false;
    while (!at_end()) {
        if (is_line_end(m_data[m_pos])) {
            consume_line_end();
            continue;
        }
        // The record's first line is saved for the message below, since reading the record
        // advances m_line.
        const size_t record_line = m_line;
        const size_t record_start = m_pos;
        size_t index = 0;
        bool extra_text = false;
        while (true) {
            CellSpan cell;
            if (!read_field(cell)) return error_new(std::move(m_error));
            if (index < width) {
                table.columns[index].push_back(cell);
            } else if (cell.length > 0) {
                extra_text = true;
            }
            ++index;
            if (!at_end() && m_data[m_pos] == m_delimiter) {
                ++m_pos;
                continue;
            }
            consume_line_end();
            break;
        }
        if (extra_text) {
            return error_new(fmt::format("line {} has {} fields, but the header has {}", record_line, index, width));
        }
        // Short records are filled with empty cells, which keeps every column exactly row_count
        // long.
        for (; index < width; ++index) table.columns[index].push_back(CellSpan{});
        ++table.row_count;
        if (!reserved) {
            // Room for as many records as long as the first one as the rest of the file holds.
            reserved = true;
            const size_t record_bytes = std::max<size_t>(1, m_pos - record_start);
            // With 1,000,000 bytes of data and a first record of 50 bytes this gives 20,016, and
            // the reserve below adds an eighth for 22,518 cells per column. A low guess only costs
            // regrowth.
            const size_t estimate = (m_size - data_start) / record_bytes + 16;
            for (auto& column : table.columns) column.reserve(estimate + estimate / 8);
        }
    }
    return table;
}

}  // namespace

Result<RawTable> parse_delimited_text(ByteBuffer bytes, char delimiter) {
    // These checks come before parsing because the parser changes the bytes and relies on the size
    // limit.
    if (bytes.size() > kMaxRawTableBytes) return error_new(file_too_large_message());
    if (starts_with_utf16_mark(bytes.view())) return error_new("the file is UTF-16 text; save it as UTF-8");
    if (std::optional<TextFault> fault = find_text_fault(bytes.view())) {
        return error_new(text_fault_message(bytes.view(), *fault));
    }
    RawTable table;
    DelimitedParser parser(bytes, delimiter);
    Result<RawTable> parsed = parser.run(std::move(table));
    if (!parsed.ok()) return parsed;
    // The cells are offsets, so they stay valid after the move, but they mean nothing without this
    // buffer.
    parsed->bytes = std::move(bytes);
    return parsed;
}

Result<RawTable> read_delimited_rows(const std::string& path, char delimiter) {
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    Result<RawTable> table = parse_delimited_text(std::move(file->bytes), delimiter);
    if (!table.ok()) return error_new(fmt::format("{}: {}", path, table.error().message));
    return table;
}

}  // namespace yolt
