#include "files/formats/delimited/reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// A byte that may start or end white space: ASCII space and controls, or a byte of a non-ASCII
// character (a few Unicode spaces).
bool may_be_white_space(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x80;
}

// The positions of the delimiter and line-end bytes (`structural`) and of the double quotes in
// the 64 bytes at `p`, one bit per byte.
struct ChunkMasks {
    uint64_t structural = 0;
    uint64_t quotes = 0;
};

ChunkMasks chunk_masks(const char* p, char delimiter) {
    ChunkMasks masks;
#if defined(__SSE2__)
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i line_feeds = _mm_set1_epi8('\n');
    const __m128i returns = _mm_set1_epi8('\r');
    const __m128i quotes = _mm_set1_epi8('"');
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const __m128i structural = _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiters),
                                                _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feeds), _mm_cmpeq_epi8(bytes, returns)));
        masks.structural |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(structural))) << (16 * part);
        masks.quotes |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quotes))))
                        << (16 * part);
    }
#else
    for (int index = 0; index < 64; ++index) {
        const char c = p[index];
        if (c == delimiter || is_line_end(c)) masks.structural |= uint64_t{1} << index;
        if (c == '"') masks.quotes |= uint64_t{1} << index;
    }
#endif
    return masks;
}

// The reader's state over one buffer. Fields without quotes are cut 64 bytes at a time from the
// bit masks of the structural bytes; a stretch holding a quote is read field by field.
// After this many records the cell lists are sized for the whole file.
constexpr size_t kSampleRecords = 64;

class DelimitedParser {
public:
    DelimitedParser(ByteBuffer& bytes, char delimiter, RawTable& table)
        : m_data(bytes.data()), m_size(bytes.size()), m_delimiter(delimiter), m_table(table) {}

    Status run();

private:
    // Reads the header record into the table's header.
    Status read_header();
    // Cuts fields from `m_pos` while no quote is near, leaving `m_pos` where a quoted stretch
    // starts or at the end.
    Status read_unquoted_fields();
    // Reads one field at `m_pos` with the full rules, then the delimiter or line end after it.
    Status read_one_field();
    Status read_field(CellSpan& cell);
    Status read_quoted_field(size_t quote, CellSpan& cell);
    void consume_line_end();
    void start_record(size_t offset) {
        m_in_record = true;
        m_record_start = offset;
    }
    void add_field(CellSpan cell) {
        if (m_index < m_width) {
            m_table.columns[m_index].push_back(cell);
        } else if (cell.length > 0) {
            m_extra_text = true;
        }
        ++m_index;
    }
    // Ends the record; `next` is the offset after it.
    Status end_record(size_t next);
    // Room for as many more records as the rest of the file holds at the length of the first
    // ones.
    void reserve_for_the_rest(size_t next) {
        const size_t sampled = std::max<size_t>(1, next - m_data_start);
        const size_t estimate = (m_size - m_data_start) / sampled * kSampleRecords;
        for (auto& column : m_table.columns) column.reserve(estimate + estimate / 16 + 16);
    }
    CellSpan trimmed(size_t begin, size_t end) const {
        if (end > begin && (may_be_white_space(m_data[begin]) || may_be_white_space(m_data[end - 1]))) {
            const std::string_view text = trim_white_space(std::string_view(m_data + begin, end - begin));
            begin = static_cast<size_t>(text.data() - m_data);
            end = begin + text.size();
        }
        return CellSpan{static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)};
    }
    // The line (from 1) at a byte offset; a line ends at LF, CR LF or a lone CR.
    size_t line_at(size_t offset) const {
        size_t line = 1;
        for (size_t index = 0; index < offset && index < m_size; ++index) {
            if (m_data[index] == '\n' || (m_data[index] == '\r' && m_data[index + 1] != '\n')) ++line;
        }
        return line;
    }
    bool at_end() const { return m_pos >= m_size; }

    char* m_data;
    size_t m_size;
    char m_delimiter;
    RawTable& m_table;
    size_t m_width = 0;
    size_t m_pos = 0;
    size_t m_data_start = 0;
    // The record being read.
    bool m_in_record = false;
    size_t m_record_start = 0;
    size_t m_index = 0;
    bool m_extra_text = false;
};

void DelimitedParser::consume_line_end() {
    if (at_end()) return;
    if (m_data[m_pos] == '\r') {
        ++m_pos;
        if (!at_end() && m_data[m_pos] == '\n') ++m_pos;
    } else if (m_data[m_pos] == '\n') {
        ++m_pos;
    }
}

Status DelimitedParser::read_field(CellSpan& cell) {
    const size_t start = m_pos;
    size_t quote = start;
    while (quote < m_size && (m_data[quote] == ' ' || m_data[quote] == '\t') && m_data[quote] != m_delimiter) ++quote;
    if (quote < m_size && m_data[quote] == '"') return read_quoted_field(quote, cell);
    while (!at_end() && m_data[m_pos] != m_delimiter && !is_line_end(m_data[m_pos])) ++m_pos;
    cell = trimmed(start, m_pos);
    return {};
}

Status DelimitedParser::read_quoted_field(size_t quote, CellSpan& cell) {
    const size_t content = quote + 1;
    size_t read = content;
    size_t write = content;
    while (true) {
        const void* found = read < m_size ? std::memchr(m_data + read, '"', m_size - read) : nullptr;
        if (!found) return error_new(fmt::format("line {}: a quoted field has no closing quote", line_at(quote)));
        const size_t close = static_cast<size_t>(static_cast<const char*>(found) - m_data);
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
        return error_new(fmt::format(
            "line {}: text follows the closing quote of a field (a quote inside a quoted field is written twice)",
            line_at(read)));
    }
    m_pos = read;
    cell = trimmed(content, write);
    return {};
}

Status DelimitedParser::end_record(size_t next) {
    if (m_extra_text) {
        return error_new(fmt::format("line {} has {} fields, but the header has {}", line_at(m_record_start), m_index, m_width));
    }
    for (; m_index < m_width; ++m_index) m_table.columns[m_index].push_back(CellSpan{});
    m_index = 0;
    m_in_record = false;
    ++m_table.row_count;
    if (m_table.row_count == kSampleRecords) reserve_for_the_rest(next);
    return check_interrupt_at(m_table.row_count);
}

Status DelimitedParser::read_header() {
    std::vector<CellSpan> cells;
    while (true) {
        CellSpan cell;
        TRY_STATUS(read_field(cell));
        cells.push_back(cell);
        if (!at_end() && m_data[m_pos] == m_delimiter) {
            ++m_pos;
            continue;
        }
        consume_line_end();
        break;
    }
    for (const CellSpan& cell : cells) m_table.header.emplace_back(m_data + cell.offset, cell.length);
    m_width = cells.size();
    m_table.columns.resize(m_width);
    return {};
}

Status DelimitedParser::read_one_field() {
    if (!m_in_record) start_record(m_pos);
    CellSpan cell;
    TRY_STATUS(read_field(cell));
    add_field(cell);
    if (!at_end() && m_data[m_pos] == m_delimiter) {
        ++m_pos;
        // A delimiter as the file's last byte leaves one empty field.
        if (at_end()) add_field(CellSpan{static_cast<uint32_t>(m_size), 0});
        return {};
    }
    consume_line_end();
    return end_record(m_pos);
}

Status DelimitedParser::read_unquoted_fields() {
    size_t field_start = m_pos;
    size_t base = m_pos;
    while (true) {
        const ChunkMasks masks = chunk_masks(m_data + base, m_delimiter);
        uint64_t structural = masks.structural;
        // Only the fields that end before the chunk's first quote are cut here.
        const bool quoted = masks.quotes != 0;
        if (quoted) structural &= (masks.quotes & -masks.quotes) - 1;
        for (; structural != 0; structural &= structural - 1) {
            const size_t end = base + static_cast<size_t>(__builtin_ctzll(structural));
            if (end >= m_size) {
                // The padding past the end: the last record has no line end.
                if (m_in_record || field_start < m_size) {
                    if (!m_in_record) start_record(field_start);
                    add_field(trimmed(field_start, m_size));
                    TRY_STATUS(end_record(m_size));
                }
                m_pos = m_size;
                return {};
            }
            if (!m_in_record) {
                // An empty line, or the line feed of a CR LF.
                if (end == field_start && m_data[end] != m_delimiter) {
                    ++field_start;
                    continue;
                }
                start_record(field_start);
            }
            add_field(trimmed(field_start, end));
            if (m_data[end] != m_delimiter) TRY_STATUS(end_record(end + 1));
            field_start = end + 1;
        }
        if (quoted) {
            m_pos = field_start;
            return {};
        }
        base += 64;
    }
}

Status DelimitedParser::run() {
    if (std::string_view(m_data, m_size).starts_with(kUtf8Mark)) m_pos = kUtf8Mark.size();
    // Empty lines before the header are skipped like those between records.
    while (!at_end() && is_line_end(m_data[m_pos])) consume_line_end();
    if (at_end()) return {};
    TRY_STATUS(read_header());
    m_data_start = m_pos;
    while (!at_end()) {
        TRY_STATUS(read_unquoted_fields());
        if (at_end()) break;
        if (!m_in_record && is_line_end(m_data[m_pos])) {
            consume_line_end();
            continue;
        }
        TRY_STATUS(read_one_field());
    }
    if (m_in_record) TRY_STATUS(end_record(m_size));
    return {};
}

}  // namespace

Result<RawTable> parse_delimited_text(ByteBuffer bytes, char delimiter) {
    if (bytes.size() > kMaxRawTableBytes) return error_new(file_too_large_message());
    if (starts_with_utf16_mark(bytes.view())) return error_new("the file is UTF-16 text; save it as UTF-8");
    if (std::optional<TextFault> fault = find_text_fault(bytes.view())) {
        return error_new(text_fault_message(bytes.view(), *fault));
    }
    RawTable table;
    DelimitedParser parser(bytes, delimiter, table);
    TRY_STATUS(parser.run());
    table.bytes = std::move(bytes);
    return table;
}

Result<RawTable> read_delimited_rows(const std::string& path, char delimiter) {
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    Result<RawTable> table = parse_delimited_text(std::move(file->bytes), delimiter);
    if (!table.ok()) return error_new(fmt::format("{}: {}", path, table.error().message));
    return table;
}

}  // namespace yolt
