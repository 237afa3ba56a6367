#include "files/formats/delimited/reader.hpp"

#include <algorithm>
#include <cstdint>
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
// the 64 bytes at `p`, one bit per byte. Always inline: the reader's loop calls it for every
// 64 bytes.
struct ChunkMasks {
    uint64_t structural = 0;
    uint64_t quotes = 0;
};

[[gnu::always_inline]] inline ChunkMasks chunk_masks(const char* p, char delimiter) {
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

// After this many records the cell lists are sized for the rest of the stretch.
constexpr size_t kSampleRecords = 64;

// How a step of the reader ended: done, waiting for bytes past the buffer, or a fault.
enum class Step : uint8_t { Done, Incomplete, Fault };

// The reader's state over one buffer. Fields without quotes are cut 64 bytes at a time from the
// bit masks of the structural bytes; a stretch holding a quote is read field by field.
class DelimitedParser {
public:
    DelimitedParser(const DelimitedBytes& bytes, size_t width, ChunkCells* cells)
        : m_data(bytes.data), m_size(bytes.size), m_at_end(bytes.at_end), m_delimiter(bytes.delimiter), m_width(width),
          m_cells(cells) {}

    DelimitedHeader read_header();
    ChunkRead read_records(size_t start, size_t stretch_end);

private:
    // Cuts fields from `m_pos` while no quote is near, leaving `m_pos` where a quoted stretch
    // starts, at the stretch's end (`m_stopped`) or at the end of the bytes. `kLong`: the bytes
    // are longer than a cell holds, so that a field may be too.
    template <bool kLong>
    Step read_unquoted_fields();
    // Reads one field at `m_pos` with the full rules, then the delimiter or line end after it.
    Step read_one_field();
    Step read_field(CellSpan& cell);
    Step read_quoted_field(size_t quote, CellSpan& cell);
    // Steps over the line end at `m_pos`.
    void consume_line_end();
    void start_record(size_t offset) {
        m_in_record = true;
        m_record_start = offset;
        m_side_mark = m_cells->side.size();
        if (m_cells->by_columns) return;
        CellList& spans = m_cells->spans;
        const size_t needed = (m_records + 1) * m_width;
        if (spans.size() < needed) spans.resize(std::max(needed, spans.size() * 2));
        m_record = spans.data() + m_records * m_width;
    }
    [[gnu::always_inline]] void add_field(CellSpan cell) {
        if (m_index < m_width) {
            if (m_cells->by_columns) [[unlikely]] {
                m_cells->columns[m_index].push_back(cell);
            } else {
                m_record[m_index] = cell;
            }
        } else if (cell.length > 0) {
            m_extra_text = true;
        }
        ++m_index;
    }
    // Ends the record; `next` is the offset after it.
    Step end_record(size_t next);
    // Takes back the fields of the record being read, which runs past the bytes.
    void drop_partial_record();
    // Room for as many more records as the stretch holds at the length of the first ones.
    void reserve_for_the_rest(size_t next) {
        const size_t sampled = std::max<size_t>(1, next - m_stretch_start);
        const size_t estimate = (std::min(m_stretch_end, m_size) - std::min(m_stretch_start, m_size)) / sampled * kSampleRecords;
        if (m_cells->by_columns) {
            for (CellList& column : m_cells->columns) {
                if (column.capacity() < estimate) column.reserve(estimate + estimate / 16 + 16);
            }
            return;
        }
        const size_t spans = (estimate + estimate / 16 + 16) * m_width;
        if (m_cells->spans.size() < spans) m_cells->spans.resize(spans);
    }
    template <bool kLong = true>
    CellSpan trimmed(size_t begin, size_t end) {
        const size_t field = begin;
        if (end > begin && (may_be_white_space(m_data[begin]) || may_be_white_space(m_data[end - 1]))) {
            const std::string_view text = trim_white_space(std::string_view(m_data + begin, end - begin));
            begin = static_cast<size_t>(text.data() - m_data);
            end = begin + text.size();
        }
        if (kLong && end - begin > m_max_cell) [[unlikely]] return too_long(field);
        return CellSpan{static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)};
    }
    // A field of doubled quotes undone, from `begin` of the side text.
    CellSpan trimmed_side(const std::string& side, size_t begin, size_t field) {
        const std::string_view text = trim_white_space(std::string_view(side).substr(begin));
        if (text.size() > m_max_cell) [[unlikely]] return too_long(field);
        return CellSpan{static_cast<uint32_t>(text.data() - side.data()), static_cast<uint32_t>(text.size()) | CellSpan::kSideBit};
    }
    // Notes the first field too long for a cell, which ends the reading as a fault once the
    // records before it are read (an empty cell holds its place meanwhile).
    CellSpan too_long(size_t field) {
        if (!m_too_long) m_too_long = field;
        return CellSpan{};
    }
    // The fault that ends the reading: the first of `m_fault` (when the reading stopped at it)
    // and a field too long.
    std::optional<DelimitedFault> first_fault(bool faulted) const {
        if (!faulted) {
            if (!m_too_long) return std::nullopt;
            return DelimitedFault{DelimitedFault::Kind::FieldTooLong, *m_too_long};
        }
        if (m_too_long && (!m_fault || *m_too_long < m_fault->offset)) {
            return DelimitedFault{DelimitedFault::Kind::FieldTooLong, *m_too_long};
        }
        return m_fault;
    }
    bool at_end() const { return m_pos >= m_size; }
    Step fault(DelimitedFault::Kind kind, size_t offset) {
        m_fault = DelimitedFault{kind, offset};
        return Step::Fault;
    }

    const char* m_data;
    size_t m_size;
    bool m_at_end;
    char m_delimiter;
    size_t m_width;
    ChunkCells* m_cells;
    size_t m_max_cell = max_cell_bytes();
    std::optional<size_t> m_too_long;
    std::vector<CellSpan> m_header_cells;
    std::string m_header_side;
    size_t m_pos = 0;
    size_t m_stretch_start = 0;
    size_t m_stretch_end = 0;
    size_t m_records = 0;
    bool m_stopped = false;
    // The record being read.
    bool m_in_record = false;
    size_t m_record_start = 0;
    size_t m_side_mark = 0;
    size_t m_index = 0;
    bool m_extra_text = false;
    CellSpan* m_record = nullptr;
    // The records whose extra fields held text, and where the first starts.
    size_t m_long_rows = 0;
    size_t m_first_long_row = 0;
    std::optional<DelimitedFault> m_fault;
};

void DelimitedParser::consume_line_end() {
    if (at_end()) return;
    if (m_data[m_pos] == '\r') {
        ++m_pos;
        // A line feed in later bytes reads as an empty line, the same records.
        if (!at_end() && m_data[m_pos] == '\n') ++m_pos;
    } else if (m_data[m_pos] == '\n') {
        ++m_pos;
    }
}

Step DelimitedParser::read_field(CellSpan& cell) {
    const size_t start = m_pos;
    // Only a quote as the field's first byte opens it; a later one is text.
    if (start < m_size && m_data[start] == '"') return read_quoted_field(start, cell);
    while (!at_end() && m_data[m_pos] != m_delimiter && !is_line_end(m_data[m_pos])) ++m_pos;
    if (at_end() && !m_at_end) return Step::Incomplete;
    cell = trimmed(start, m_pos);
    return Step::Done;
}

Step DelimitedParser::read_quoted_field(size_t quote, CellSpan& cell) {
    const size_t content = quote + 1;
    size_t read = content;
    // Set once a doubled quote is met: the field's text is then built in the side buffer.
    std::string* side = nullptr;
    size_t side_start = 0;
    while (true) {
        const void* found = read < m_size ? std::memchr(m_data + read, '"', m_size - read) : nullptr;
        if (!found) {
            if (!m_at_end) return Step::Incomplete;
            return fault(DelimitedFault::Kind::UnclosedQuote, quote);
        }
        const size_t close = static_cast<size_t>(static_cast<const char*>(found) - m_data);
        if (close + 1 >= m_size && !m_at_end) return Step::Incomplete;
        if (close + 1 < m_size && m_data[close + 1] == '"') {
            if (!side) {
                side = m_cells ? &m_cells->side : &m_header_side;
                side_start = side->size();
            }
            side->append(m_data + read, close + 1 - read);
            read = close + 2;
            continue;
        }
        if (side) side->append(m_data + read, close - read);
        read = close + 1;
        if (side) {
            // The header keeps its own side text: only its names are taken.
            cell = trimmed_side(*side, side_start, quote);
        } else {
            cell = trimmed(content, close);
        }
        break;
    }
    while (read < m_size && (m_data[read] == ' ' || m_data[read] == '\t') && m_data[read] != m_delimiter) ++read;
    if (read >= m_size && !m_at_end) return Step::Incomplete;
    if (read < m_size && m_data[read] != m_delimiter && !is_line_end(m_data[read])) {
        return fault(DelimitedFault::Kind::TextAfterQuote, read);
    }
    m_pos = read;
    return Step::Done;
}

Step DelimitedParser::end_record(size_t next) {
    if (m_extra_text) [[unlikely]] {
        if (m_long_rows++ == 0) m_first_long_row = m_record_start;
        m_extra_text = false;
    }
    if (m_cells->by_columns) {
        for (; m_index < m_width; ++m_index) m_cells->columns[m_index].push_back(CellSpan{});
    } else {
        for (; m_index < m_width; ++m_index) m_record[m_index] = CellSpan{};
    }
    m_index = 0;
    m_in_record = false;
    ++m_records;
    if (m_records == kSampleRecords) reserve_for_the_rest(next);
    if (interrupt_requested_at(m_records)) [[unlikely]] return fault(DelimitedFault::Kind::Interrupted, next);
    return Step::Done;
}

void DelimitedParser::drop_partial_record() {
    if (!m_in_record) return;
    if (m_cells->by_columns) {
        for (size_t index = 0; index < std::min(m_index, m_width); ++index) m_cells->columns[index].pop_back();
    }
    m_cells->side.resize(m_side_mark);
    m_index = 0;
    m_extra_text = false;
    m_in_record = false;
    m_pos = m_record_start;
}

Step DelimitedParser::read_one_field() {
    if (!m_in_record) start_record(m_pos);
    CellSpan cell;
    const Step step = read_field(cell);
    if (step != Step::Done) return step;
    add_field(cell);
    if (!at_end() && m_data[m_pos] == m_delimiter) {
        ++m_pos;
        if (at_end()) {
            if (!m_at_end) return Step::Incomplete;
            // A delimiter as the file's last byte leaves one empty field.
            add_field(CellSpan{static_cast<uint32_t>(m_size), 0});
        }
        return Step::Done;
    }
    consume_line_end();
    const Step ended = end_record(m_pos);
    if (ended == Step::Done && m_pos >= m_stretch_end) m_stopped = true;
    return ended;
}

template <bool kLong>
Step DelimitedParser::read_unquoted_fields() {
    size_t field_start = m_pos;
    size_t base = m_pos;
    while (true) {
        const ChunkMasks masks = chunk_masks(m_data + base, m_delimiter);
        uint64_t structural = masks.structural;
        uint64_t quotes = masks.quotes;
        // The structural byte after a quoted field cut here, whose text leaves out its quotes.
        size_t quoted_end = SIZE_MAX;
        while (true) {
            // The fields that end before the next quote.
            uint64_t ends = quotes != 0 ? structural & ((quotes & -quotes) - 1) : structural;
            structural &= ~ends;
            for (; ends != 0; ends &= ends - 1) {
                const size_t end = base + static_cast<size_t>(__builtin_ctzll(ends));
                if (!m_in_record && field_start >= m_stretch_end) {
                    m_pos = field_start;
                    m_stopped = true;
                    return Step::Done;
                }
                if (end >= m_size) {
                    // The padding past the end: the last record has no line end.
                    if (!m_at_end) {
                        m_pos = field_start;
                        return Step::Incomplete;
                    }
                    if (m_in_record || field_start < m_size) {
                        if (!m_in_record) start_record(field_start);
                        add_field(trimmed<kLong>(field_start, m_size));
                        const Step ended = end_record(m_size);
                        if (ended != Step::Done) return ended;
                    }
                    m_pos = m_size;
                    return Step::Done;
                }
                if (!m_in_record) {
                    // An empty line, or the line feed of a CR LF.
                    if (end == field_start && m_data[end] != m_delimiter) {
                        ++field_start;
                        continue;
                    }
                    start_record(field_start);
                }
                if (end == quoted_end) {
                    add_field(trimmed<kLong>(field_start + 1, end - 1));
                } else {
                    add_field(trimmed<kLong>(field_start, end));
                }
                field_start = end + 1;
                if (m_data[end] != m_delimiter) {
                    const Step ended = end_record(end + 1);
                    if (ended != Step::Done) return ended;
                    if (end + 1 >= m_stretch_end) {
                        // Past the stretch: the line feed of a CR LF still belongs to this record.
                        m_pos = end + 1;
                        if (m_data[end] == '\r' && m_pos < m_size && m_data[m_pos] == '\n') ++m_pos;
                        m_stopped = true;
                        return Step::Done;
                    }
                }
            }
            if (quotes == 0) break;
            const size_t quote = base + static_cast<size_t>(__builtin_ctzll(quotes));
            if (quote != field_start) {
                // A quote later in a field is text.
                quotes &= quotes - 1;
                continue;
            }
            // A field that starts with a quote is cut here when its closing quote is in the
            // chunk and a delimiter or line end follows it at once; any other is left to the
            // full rules.
            const uint64_t after = quotes & (quotes - 1);
            const size_t close = base + static_cast<size_t>(__builtin_ctzll(after | (uint64_t{1} << 63)));
            if (after == 0 || close + 1 >= base + 64 || close + 1 >= m_size || m_data[close + 1] == '"' ||
                ((structural >> (close + 1 - base)) & 1) == 0) {
                m_pos = field_start;
                return Step::Done;
            }
            structural &= ~((uint64_t{1} << (close + 1 - base)) - 1);
            quotes &= ~((uint64_t{2} << (close - base)) - 1);
            quoted_end = close + 1;
        }
        base += 64;
    }
}

ChunkRead DelimitedParser::read_records(size_t start, size_t stretch_end) {
    m_pos = start;
    m_stretch_start = start;
    m_stretch_end = stretch_end;
    ChunkRead read;
    Step step = Step::Done;
    while (step == Step::Done && !m_stopped && !at_end()) {
        step = m_size > m_max_cell ? read_unquoted_fields<true>() : read_unquoted_fields<false>();
        if (step != Step::Done || m_stopped || at_end()) break;
        if (!m_in_record && is_line_end(m_data[m_pos])) {
            // Empty lines, never past the stretch's end (the next stretch starts there).
            if (m_pos >= m_stretch_end) {
                m_stopped = true;
                break;
            }
            ++m_pos;
            continue;
        }
        if (!m_in_record && m_pos >= m_stretch_end) {
            m_stopped = true;
            break;
        }
        step = read_one_field();
    }
    if (step == Step::Done && !m_stopped && m_in_record) {
        // The bytes ended inside a record: the file's last record, or one that runs on.
        if (m_at_end) {
            step = end_record(m_size);
        } else {
            step = Step::Incomplete;
        }
    }
    if (step == Step::Fault) {
        read.end = m_pos;
    } else if (step == Step::Incomplete) {
        drop_partial_record();
        read.incomplete = true;
        read.end = m_pos;
        // A field of the record left for a later read is judged then.
        if (m_too_long && *m_too_long >= m_pos) m_too_long.reset();
    } else {
        read.end = std::min(m_pos, m_size);
    }
    read.fault = first_fault(step == Step::Fault);
    if (read.fault && step != Step::Fault) read.incomplete = false;
    m_cells->rows = m_records;
    read.long_rows = m_long_rows;
    read.first_long_row = m_first_long_row;
    return read;
}

DelimitedHeader DelimitedParser::read_header() {
    DelimitedHeader header;
    if (std::string_view(m_data, m_size).starts_with(kUtf8Mark)) m_pos = kUtf8Mark.size();
    // Empty lines before the header are skipped like those between records.
    while (!at_end() && is_line_end(m_data[m_pos])) ++m_pos;
    if (at_end()) {
        header.incomplete = !m_at_end;
        header.data_start = m_pos;
        return header;
    }
    std::vector<CellSpan> cells;
    while (true) {
        CellSpan cell;
        const Step step = read_field(cell);
        if (step == Step::Fault || (m_too_long && step != Step::Incomplete)) {
            header.fault = first_fault(step == Step::Fault);
            return header;
        }
        if (step == Step::Incomplete) {
            header.incomplete = true;
            return header;
        }
        cells.push_back(cell);
        if (!at_end() && m_data[m_pos] == m_delimiter) {
            ++m_pos;
            if (at_end() && !m_at_end) {
                header.incomplete = true;
                return header;
            }
            continue;
        }
        consume_line_end();
        break;
    }
    for (const CellSpan& cell : cells) {
        if (cell.length & CellSpan::kSideBit) {
            header.names.emplace_back(m_header_side.data() + cell.offset, cell.size());
        } else {
            header.names.emplace_back(m_data + cell.offset, cell.length);
        }
    }
    header.data_start = m_pos;
    return header;
}

}  // namespace

std::string delimited_fault_message(const DelimitedFault& fault, size_t line) {
    switch (fault.kind) {
        case DelimitedFault::Kind::UnclosedQuote: return fmt::format("line {}: a quoted field has no closing quote", line);
        case DelimitedFault::Kind::TextAfterQuote:
            return fmt::format(
                "line {}: text follows the closing quote of a field (a quote inside a quoted field is written twice)", line);
        case DelimitedFault::Kind::FieldTooLong: return fmt::format("line {}: {}", line, cell_too_long_message("a field"));
        case DelimitedFault::Kind::Interrupted: return std::string(kInterruptedMessage);
    }
    return std::string();
}

size_t count_record_line_ends(std::string_view bytes, bool& carried_return) {
    if (bytes.empty()) return 0;
    size_t count = 0;
    if (carried_return && bytes[0] != '\n') ++count;
    for (size_t index = 0; index < bytes.size(); ++index) {
        const char c = bytes[index];
        if (c == '\n') {
            ++count;
        } else if (c == '\r' && index + 1 < bytes.size() && bytes[index + 1] != '\n') {
            ++count;
        }
    }
    carried_return = bytes.back() == '\r';
    return count;
}

void ChunkCells::reset(size_t count) {
    width = count;
    side.clear();
    rows = 0;
    if (by_columns) {
        columns.resize(count);
        for (CellList& column : columns) column.clear();
    }
}

DelimitedHeader read_delimited_header(const DelimitedBytes& bytes) {
    DelimitedParser parser(bytes, 0, nullptr);
    return parser.read_header();
}

ChunkRead read_delimited_records(const DelimitedBytes& bytes, size_t width, size_t start, size_t stretch_end,
                                 ChunkCells& cells) {
    cells.reset(width);
    DelimitedParser parser(bytes, width, &cells);
    return parser.read_records(start, stretch_end);
}

namespace {

// The reader's line (from 1) at a byte offset of the buffer.
size_t record_line_at(std::string_view bytes, size_t offset) {
    bool carried = false;
    size_t lines = count_record_line_ends(bytes.substr(0, std::min(offset, bytes.size())), carried);
    // A carriage return just before the offset counts unless a line feed follows it.
    if (carried && offset < bytes.size() && bytes[offset] != '\n') ++lines;
    return lines + 1;
}

}  // namespace

Result<RawTable> parse_delimited_text(ByteBuffer bytes, char delimiter) {
    if (bytes.size() > kMaxRawTableBytes) return error_new(file_too_large_message());
    if (starts_with_utf16_mark(bytes.view())) return error_new("the file is UTF-16 text; save it as UTF-8");
    if (std::optional<TextFault> fault = find_text_fault(bytes.view())) {
        return error_new(text_fault_message(bytes.view(), *fault));
    }
    const DelimitedBytes view{bytes.data(), bytes.size(), true, delimiter};
    RawTable table;
    DelimitedHeader header = read_delimited_header(view);
    const auto line_at = [&bytes](size_t offset) { return record_line_at(bytes.view(), offset); };
    if (header.fault) return error_new(delimited_fault_message(*header.fault, line_at(header.fault->offset)));
    if (!header.names.empty()) {
        ChunkCells cells;
        cells.by_columns = true;
        const ChunkRead read = read_delimited_records(view, header.names.size(), header.data_start, bytes.size(), cells);
        if (read.fault && read.fault->kind == DelimitedFault::Kind::Interrupted) return interrupted_error();
        if (read.fault) return error_new(delimited_fault_message(*read.fault, line_at(read.fault->offset)));
        if (read.long_rows > 0) table.long_rows = LongRows{read.long_rows, line_at(read.first_long_row)};
        table.columns = std::move(cells.columns);
        table.side = std::move(cells.side);
        table.row_count = cells.rows;
    }
    table.header = std::move(header.names);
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
