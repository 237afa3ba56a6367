#include "files/formats/json_lines/chunk_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/json_lines/json_text.hpp"
#include "files/loading/input/file_bytes.hpp"

namespace yolt {

std::optional<uint32_t> JsonKeys::find(std::string_view key) const {
    const auto found = m_columns.find(key);
    if (found == m_columns.end()) return std::nullopt;
    return found->second;
}

uint32_t JsonKeys::add(std::string_view key) {
    if (const std::optional<uint32_t> known = find(key)) return *known;
    const auto column = static_cast<uint32_t>(m_names.size());
    m_names.emplace_back(key);
    m_columns.emplace(std::string(key), column);
    return column;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Numbers longer than this are left to the strict reader.
constexpr size_t kFastNumberBytes = 64;

// JSON's white space but the line feed, which ends a line.
constexpr std::array<bool, 256> kLineBlanks = [] {
    std::array<bool, 256> blanks{};
    blanks[' '] = blanks['\t'] = blanks['\r'] = true;
    return blanks;
}();

// Keys longer than this are looked up (a predicted key is compared with 16 bytes at most).
constexpr size_t kFastKeyBytes = 16;

// Whether the `count` bytes (at most 16) at `a` and `b` are the same, by loads of eight bytes
// (both have 16 bytes readable).
inline bool same_bytes(const char* a, const char* b, size_t count) {
    uint64_t a1, b1;
    std::memcpy(&a1, a, 8);
    std::memcpy(&b1, b, 8);
    if (count <= 8) {
        const uint64_t kept = count == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
        return ((a1 ^ b1) & kept) == 0;
    }
    uint64_t a2, b2;
    std::memcpy(&a2, a + count - 8, 8);
    std::memcpy(&b2, b + count - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// The first byte from `p` that a string without escapes cannot hold: a quote, a backslash or a
// control character (a line feed among them), or `end`. Reads up to 15 bytes past `end`, which
// the buffer's padding holds.
inline const char* plain_string_end(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i controls = _mm_set1_epi8(0x1F);
    while (p < end) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                           _mm_cmpeq_epi8(_mm_min_epu8(bytes, controls), bytes));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return std::min(end, p + __builtin_ctz(mask));
        p += 16;
    }
    return end;
#else
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
#endif
}

// The reading of one chunk's lines.
class ChunkReader {
public:
    ChunkReader(std::string_view bytes, const JsonKeys& keys, JsonChunk& chunk)
        : m_bytes(bytes), m_keys(keys), m_chunk(chunk), m_width(keys.size()), m_max_cell(max_cell_bytes()) {
        m_seen.assign(m_width, 0);
    }

    void read(size_t start, size_t stretch_end, bool first_in_file);

private:
    // A member's key as the row before had it at the same place.
    struct Predicted {
        const char* key = nullptr;
        size_t length = 0;
        uint32_t column = 0;
    };

    // The row being read: every known column empty.
    void start_row() {
        CellList& spans = m_chunk.cells.spans;
        const size_t needed = (m_rows + 1) * m_width;
        if (spans.size() < needed) spans.resize(std::max(needed, spans.size() * 2 + 64));
        m_row = spans.data() + m_rows * m_width;
        std::fill(m_row, m_row + m_width, CellSpan{});
        m_extras_mark = m_chunk.extras.size();
        ++m_stamp;
    }
    // Takes back what a row's reading stored, to read it again.
    void clear_row() {
        std::fill(m_row, m_row + m_width, CellSpan{});
        m_chunk.extras.resize(m_extras_mark);
        ++m_stamp;
    }
    // The column of a key (a new one for a key never met), or the column `predicted` names.
    uint32_t column_of(std::string_view key) {
        if (const std::optional<uint32_t> known = m_keys.find(key)) return *known;
        const auto found = m_new.find(key);
        if (found != m_new.end()) return found->second;
        const auto column = static_cast<uint32_t>(m_width + m_chunk.new_keys.size());
        m_chunk.new_keys.emplace_back(key);
        m_new.emplace(std::string(key), column);
        m_seen.push_back(0);
        return column;
    }
    // Stores a cell of the row; false when its column already has one in this row.
    __attribute__((always_inline)) bool store(uint32_t column, CellSpan cell) {
        if (m_seen[column] == m_stamp) return false;
        m_seen[column] = m_stamp;
        if (column < m_width) {
            m_row[column] = cell;
        } else {
            m_chunk.extras.push_back(JsonChunk::Extra{static_cast<uint32_t>(m_rows), static_cast<uint32_t>(column - m_width), cell});
        }
        return true;
    }
    CellSpan view(const char* begin, const char* end) const {
        return CellSpan{static_cast<uint32_t>(begin - m_bytes.data()), static_cast<uint32_t>(end - begin)};
    }
    // How the fast scanner read a line: a row, a line of white space, or one it leaves to the
    // strict reader.
    enum class Fast : uint8_t { Row, Blank, Strict };
    // The line at `p`, with `next` the start of the line after it when read.
    Fast fast_line(const char* p, const char*& next);
    // The same by the strict reader; false (with the chunk's fault) for a line that fails.
    bool strict_line(std::string_view line, size_t offset);

    std::string_view m_bytes;
    const JsonKeys& m_keys;
    JsonChunk& m_chunk;
    size_t m_width;
    size_t m_max_cell;
    JsonKeyColumns m_new;
    std::vector<Predicted> m_predicted;
    std::vector<size_t> m_seen;  // the stamp of the row that last stored each column
    size_t m_stamp = 0;
    size_t m_rows = 0;
    CellSpan* m_row = nullptr;
    size_t m_extras_mark = 0;
};

ChunkReader::Fast ChunkReader::fast_line(const char* p, const char*& next) {
    // The bytes end in line feeds (the buffer's padding): every scan below stops at one, so only
    // the end of a line needs a look at the end of the bytes.
    const char* const end = m_bytes.data() + m_bytes.size();
    // JSON's white space within a line (a line feed ends the line): mostly none or one blank.
    const auto skip_space = [&p]() __attribute__((always_inline)) {
        while (kLineBlanks[static_cast<unsigned char>(*p)]) ++p;
    };
    const auto line_done = [&p, &next, end]() __attribute__((always_inline)) {
        if (*p != '\n') return false;
        next = std::min(p + 1, end);
        return true;
    };
    skip_space();
    if (line_done()) return Fast::Blank;
    if (*p != '{') return Fast::Strict;
    ++p;
    skip_space();
    if (*p == '}') {
        ++p;
        skip_space();
        return line_done() ? Fast::Row : Fast::Strict;
    }
    for (size_t member = 0;; ++member) {
        if (*p != '"') return Fast::Strict;
        ++p;
        uint32_t column = 0;
        // The key of the row before at this place, with its closing quote, is this key.
        if (member < m_predicted.size() && m_predicted[member].length < kFastKeyBytes &&
            same_bytes(p, m_predicted[member].key, m_predicted[member].length + 1)) [[likely]] {
            column = m_predicted[member].column;
            p += m_predicted[member].length + 1;
        } else {
            const char* key = p;
            p = plain_string_end(p, end);
            if (*p != '"') return Fast::Strict;
            const size_t key_length = static_cast<size_t>(p - key);
            ++p;
            column = column_of(std::string_view(key, key_length));
            if (member >= m_predicted.size()) m_predicted.resize(member + 1);
            m_predicted[member] = Predicted{key, key_length, column};
        }
        skip_space();
        if (*p != ':') return Fast::Strict;
        ++p;
        skip_space();
        CellSpan cell;
        const char c = *p;
        if (c == '"') {
            const char* text = ++p;
            p = plain_string_end(p, end);
            if (*p != '"') return Fast::Strict;
            if (static_cast<size_t>(p - text) > m_max_cell) return Fast::Strict;
            cell = view(text, p);
            ++p;
        } else if (c == 't') {
            if (std::memcmp(p, "true", 4) != 0) return Fast::Strict;
            cell = view(p, p + 4);
            p += 4;
        } else if (c == 'f') {
            if (std::memcmp(p, "false", 5) != 0) return Fast::Strict;
            cell = view(p, p + 5);
            p += 5;
        } else if (c == 'n') {
            if (std::memcmp(p, "null", 4) != 0) return Fast::Strict;
            p += 4;
        } else if (c == '-' || is_digit(c)) {
            // -?(0|[1-9][0-9]*)(.[0-9]+)? as written: a fraction only when its text is the
            // reader's (no trailing zero past the first fraction digit); no exponent.
            const char* number = p;
            if (*p == '-') ++p;
            if (!is_digit(*p)) return Fast::Strict;
            if (*p == '0') {
                ++p;
                if (is_digit(*p)) return Fast::Strict;
            } else {
                while (is_digit(*p)) ++p;
            }
            if (*p == '.') {
                const char* fraction = ++p;
                while (is_digit(*p)) ++p;
                if (p == fraction) return Fast::Strict;
                if (p - fraction > 1 && p[-1] == '0') return Fast::Strict;
            }
            if (*p == 'e' || *p == 'E' || static_cast<size_t>(p - number) > kFastNumberBytes) return Fast::Strict;
            cell = view(number, p);
        } else {
            return Fast::Strict;
        }
        if (!store(column, cell)) return Fast::Strict;
        skip_space();
        if (*p == ',') {
            ++p;
            skip_space();
            continue;
        }
        if (*p != '}') return Fast::Strict;
        ++p;
        skip_space();
        return line_done() ? Fast::Row : Fast::Strict;
    }
}

bool ChunkReader::strict_line(std::string_view line, size_t offset) {
    std::string& side = m_chunk.cells.side;
    std::optional<std::string> too_long;
    JsonReader reader(line);
    bool was_object = true;
    Status read = reader.read_object(
        [&](std::string_view key, std::string_view text, JsonKind) -> Status {
            if (text.size() > m_max_cell) [[unlikely]] {
                too_long = cell_too_long_message(fmt::format("the value of {}", key));
                return error_new(*too_long);
            }
            CellSpan cell;
            if (!text.empty()) {
                cell = CellSpan{static_cast<uint32_t>(side.size()), static_cast<uint32_t>(text.size()) | CellSpan::kSideBit};
                side.append(text);
            }
            if (!store(column_of(key), cell)) return error_new(fmt::format("duplicate field `{}`", key));
            return {};
        },
        was_object);
    if (read.ok()) read = reader.expect_end();
    if (!read.ok()) {
        m_chunk.fault = JsonLineFault{offset, too_long.value_or(read.error().message)};
        return false;
    }
    if (!was_object) {
        m_chunk.fault = JsonLineFault{offset, "each line must be a JSON object"};
        return false;
    }
    return true;
}

void ChunkReader::read(size_t start, size_t stretch_end, bool first_in_file) {
    ChunkCells& cells = m_chunk.cells;
    cells.reset(m_width);
    m_chunk.new_keys.clear();
    m_chunk.extras.clear();
    m_chunk.fault.reset();
    m_chunk.interrupted = false;
    size_t pos = start;
    if (first_in_file && m_bytes.substr(pos).starts_with(kUtf8Mark)) pos += kUtf8Mark.size();
    const char* const data = m_bytes.data();
    while (pos < stretch_end) {
        start_row();
        const char* next = nullptr;
        const Fast read = fast_line(data + pos, next);
        if (read == Fast::Strict) {
            // The line as the whole file's reader cuts it, read by the strict reader.
            clear_row();
            const void* found = std::memchr(data + pos, '\n', m_bytes.size() - pos);
            const size_t line_end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : m_bytes.size();
            next = found ? data + line_end + 1 : data + line_end;
            std::string_view line(data + pos, line_end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (trim_white_space(line).empty()) {
                pos = static_cast<size_t>(next - data);
                continue;
            }
            if (!strict_line(line, pos)) {
                m_chunk.end = pos;
                cells.rows = m_rows;
                return;
            }
        } else if (read == Fast::Blank) {
            pos = static_cast<size_t>(next - data);
            continue;
        }
        pos = static_cast<size_t>(next - data);
        ++m_rows;
        if (interrupt_requested_at(m_rows)) [[unlikely]] {
            m_chunk.interrupted = true;
            break;
        }
    }
    m_chunk.end = std::min(pos, m_bytes.size());
    cells.rows = m_rows;
}

}  // namespace

void read_json_chunk(std::string_view bytes, size_t start, size_t stretch_end, bool first_in_file, const JsonKeys& keys,
                     JsonChunk& chunk) {
    ChunkReader reader(bytes, keys, chunk);
    reader.read(start, stretch_end, first_in_file);
}

void widen_json_chunk(JsonChunk& chunk, size_t width, const std::vector<uint32_t>& new_columns) {
    ChunkCells& cells = chunk.cells;
    const size_t old_width = cells.width;
    if (width > old_width) {
        CellList spans(cells.rows * width, CellSpan{});
        for (size_t row = 0; row < cells.rows; ++row) {
            std::copy_n(cells.spans.data() + row * old_width, old_width, spans.data() + row * width);
        }
        cells.spans = std::move(spans);
        cells.width = width;
    }
    for (const JsonChunk::Extra& extra : chunk.extras) cells.spans[extra.row * cells.width + new_columns[extra.key]] = extra.cell;
    chunk.extras.clear();
    chunk.new_keys.clear();
}

}  // namespace yolt
