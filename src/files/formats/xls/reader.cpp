// The reader of legacy Excel workbooks (.xls): BIFF8 records in the "Workbook" stream of a
// compound file, or alone in the file. A record is a little-endian type and size (two bytes
// each), then that many bytes; a record too long for one continues in CONTINUE records. The
// stream holds the workbook globals (sheets, shared strings, formats, date system) and then one
// substream per sheet, each opened by a BOF record and closed by an EOF record.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <span>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/xls/compound_file.hpp"
#include "files/loading/input/raw_table.hpp"
#include "files/formats/workbook/file.hpp"

namespace yolt {
namespace {

// Record types.
enum : uint16_t {
    kFormula = 0x0006,
    kEndOfFile = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRichString = 0x00D6,
    kCellFormat = 0x00E0,
    kSharedStrings = 0x00FC,
    kLabelShared = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kFormulaString = 0x0207,
    kArray = 0x0221,
    kTable = 0x0236,
    kRk = 0x027E,
    kSharedFormula = 0x04BC,
    kNumberFormat = 0x041E,
    kBeginOfFile = 0x0809,
};
// The BOF records of Excel 2, 3 and 4, whose files are a stream of records of their own.
constexpr uint16_t kOldBeginsOfFile[] = {0x0009, 0x0209, 0x0409};
constexpr uint16_t kBiff8Version = 0x0600;
constexpr uint16_t kBiff5Version = 0x0500;
constexpr uint8_t kChartSheet = 2;
constexpr uint8_t kVbaModuleSheet = 6;
// The kind of substream a BOF record opens.
constexpr uint16_t kChartSubstream = 0x0020;

struct Record {
    uint16_t type = 0;
    std::string_view body;
};

// Reads the records of the workbook stream one by one, from a given offset.
class RecordReader {
public:
    RecordReader(std::string_view stream, size_t offset) : m_stream(stream), m_pos(offset) {}
    // False at the end of the stream; sets `broken` when the stream ends inside a record.
    bool next(Record& record) {
        if (m_pos >= m_stream.size()) return false;
        if (m_stream.size() - m_pos < 4) {
            broken = true;
            return false;
        }
        const auto byte = [&](size_t k) { return static_cast<uint16_t>(static_cast<uint8_t>(m_stream[m_pos + k])); };
        const uint16_t type = static_cast<uint16_t>(byte(0) | byte(1) << 8);
        const size_t size = static_cast<size_t>(byte(2) | byte(3) << 8);
        if (m_stream.size() - m_pos - 4 < size) {
            broken = true;
            return false;
        }
        record.type = type;
        record.body = m_stream.substr(m_pos + 4, size);
        m_pos += 4 + size;
        return true;
    }
    // Appends the bodies of the CONTINUE records that follow the current record.
    void take_continues(std::vector<std::string_view>& parts) {
        Record record;
        for (RecordReader ahead = *this; ahead.next(record) && record.type == kContinue;) {
            parts.push_back(record.body);
            *this = ahead;
        }
    }
    bool broken = false;

private:
    std::string_view m_stream;
    size_t m_pos;
};

// Little-endian fields of a record and of its CONTINUE records, read as one run of bytes
// except for the characters of a text: where those cross into a CONTINUE record, it starts with
// a new flags byte that says whether they go on as one byte or two. Reading past the end sets
// `broken`.
class Fields {
public:
    explicit Fields(std::span<const std::string_view> parts) : m_parts(parts) {}
    uint8_t u8() { return static_cast<uint8_t>(unsigned_bytes(1)); }
    uint16_t u16() { return static_cast<uint16_t>(unsigned_bytes(2)); }
    uint32_t u32() { return static_cast<uint32_t>(unsigned_bytes(4)); }
    double f64() {
        const uint64_t bits = unsigned_bytes(8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void skip(uint64_t count) {
        while (count > 0 && !broken) {
            if (!room()) return;
            const size_t step = static_cast<size_t>(std::min<uint64_t>(count, m_parts[m_part].size() - m_pos));
            m_pos += step;
            count -= step;
        }
    }
    bool at_end() {
        while (m_part < m_parts.size() && m_pos == m_parts[m_part].size()) next_part();
        return m_part >= m_parts.size();
    }
    // A text: a character count of `count_bytes` bytes, a flags byte, then the characters (a
    // text of no characters may end at its count, without the flags byte). `extras` reads the
    // rich-text runs and phonetic data of a shared string.
    std::string text(size_t count_bytes, bool extras = false) {
        const uint32_t count = static_cast<uint32_t>(unsigned_bytes(count_bytes));
        if (count == 0 && at_end()) return std::string();
        const uint8_t flags = u8();
        const uint16_t runs = extras && (flags & 0x08) ? u16() : 0;
        const uint32_t phonetic = extras && (flags & 0x04) ? u32() : 0;
        std::string out = characters(count, (flags & 0x01) != 0);
        skip(4 * static_cast<uint64_t>(runs) + phonetic);
        return out;
    }
    // A text in one record whose count may claim more characters than the record holds (some
    // writers count a format code's characters one too many): the characters it holds.
    std::string text_in_record(size_t count_bytes) {
        const uint32_t count = static_cast<uint32_t>(unsigned_bytes(count_bytes));
        if (count == 0 && at_end()) return std::string();
        const bool wide = (u8() & 0x01) != 0;
        const size_t held = m_part < m_parts.size() ? (m_parts[m_part].size() - m_pos) / (wide ? 2 : 1) : 0;
        return characters(static_cast<uint32_t>(std::min<size_t>(count, held)), wide);
    }
    bool broken = false;

private:
    void next_part() {
        ++m_part;
        m_pos = 0;
    }
    // Whether a byte is left, moving on to the next part when this one is used up.
    bool room() {
        if (at_end()) {
            broken = true;
            return false;
        }
        return true;
    }
    uint64_t unsigned_bytes(size_t count) {
        uint64_t value = 0;
        for (size_t k = 0; k < count && room(); ++k) {
            value |= static_cast<uint64_t>(static_cast<uint8_t>(m_parts[m_part][m_pos++])) << (8 * k);
        }
        return broken ? 0 : value;
    }
    // Latin-1 bytes or UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
    std::string characters(uint32_t count, bool wide) {
        std::string out;
        char32_t high = 0;
        auto put = [&](char32_t unit) {
            if (high != 0) {
                if (unit >= 0xDC00 && unit < 0xE000) {
                    append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    high = 0;
                    return;
                }
                append_utf8(out, 0xFFFD);
                high = 0;
            }
            if (unit >= 0xD800 && unit < 0xDC00) high = unit;
            else append_utf8(out, unit >= 0xDC00 && unit < 0xE000 ? 0xFFFD : unit);
        };
        for (uint32_t k = 0; k < count && !broken; ++k) {
            // The characters go on in the next CONTINUE record, behind its own flags byte; a
            // record may hold that byte alone, and then the next one starts with another. A
            // character never spans two records: a byte left over where a two-byte one does not
            // fit is passed over, as LibreOffice passes it.
            while (!broken && m_part < m_parts.size() && m_parts[m_part].size() - m_pos < (wide ? 2U : 1U)) {
                next_part();
                wide = (u8() & 0x01) != 0;
            }
            put(static_cast<char32_t>(unsigned_bytes(wide ? 2 : 1)));
        }
        if (high != 0) append_utf8(out, 0xFFFD);
        return out;
    }
    std::span<const std::string_view> m_parts;
    size_t m_part = 0;
    size_t m_pos = 0;
};

ExpressionError broken_records() { return xls_damaged_error("its records are broken"); }
ExpressionError no_excel_workbook() { return error_new("the file holds no Excel workbook"); }
ExpressionError text_past_record() { return xls_damaged_error("a text runs past its record"); }

// The file in pieces, looking at the interrupt flag between them (and never clearing the whole
// buffer first, which would take as long as reading it).
Result<std::string> read_whole_file(const std::string& path) {
    constexpr std::streamoff kPiece = std::streamoff{4} << 20;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return error_new(std::strerror(errno ? errno : ENOENT));
    const std::streamoff size = in.tellg();
    if (size < 0) return xls_truncated_error();
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    std::string piece(static_cast<size_t>(std::min(kPiece, size)), '\0');
    in.seekg(0);
    for (std::streamoff at = 0; at < size; at += kPiece) {
        TRY_STATUS(check_interrupt());
        const std::streamoff count = std::min(kPiece, size - at);
        if (!in.read(piece.data(), count)) return xls_truncated_error();
        bytes.append(piece.data(), static_cast<size_t>(count));
    }
    return bytes;
}

class XlsWorkbook : public WorkbookFile {
public:
    Status load(const std::string& path);
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    Status read_globals();
    Status read_shared_strings(const Record& record, RecordReader& reader);
    const SerialFormat& cell_format(uint16_t xf) const {
        static const SerialFormat plain;
        return xf < m_cell_formats.size() ? m_cell_formats[xf] : plain;
    }

    std::string m_stream;
    std::vector<uint32_t> m_sheet_offsets;
    std::vector<bool> m_chart_sheets;
    std::vector<std::string> m_shared_strings;
    std::vector<SerialFormat> m_cell_formats;
    bool m_date1904 = false;
};

Status XlsWorkbook::load(const std::string& path) {
    std::string bytes = TRY(read_whole_file(path));
    bool old_name = false;
    if (is_compound_file(bytes)) {
        const CompoundFile file = TRY(CompoundFile::open(std::move(bytes)));
        std::optional<std::string> stream = TRY(file.root_stream("Workbook"));
        old_name = !stream;
        if (old_name) stream = TRY(file.root_stream("Book"));
        if (!stream) {
            // A password-protected .xlsx or .xlsb is its package encrypted inside a compound file.
            if (TRY(file.has_root_stream("EncryptedPackage"))) return password_protected_workbook();
            return no_excel_workbook();
        }
        m_stream = std::move(*stream);
    } else {
        // Excel 2 to 4 wrote the records alone, without a compound file around them (and so do
        // some writers of the later formats).
        m_stream = std::move(bytes);
    }
    RecordReader reader(m_stream, 0);
    Record first;
    if (!reader.next(first)) return no_excel_workbook();
    const bool older = std::ranges::find(kOldBeginsOfFile, first.type) != std::end(kOldBeginsOfFile);
    if (!older && (first.type != kBeginOfFile || first.body.size() < 2)) return no_excel_workbook();
    const std::string_view parts[] = {first.body};
    const uint16_t version = Fields(parts).u16();
    if (older || version == kBiff5Version || (old_name && version != kBiff8Version)) {
        return error_new("the workbook is in the format of Excel 95 or older; yolt reads .xls files of Excel 97 and later");
    }
    return read_globals();
}

Status XlsWorkbook::read_globals() {
    RecordReader reader(m_stream, 0);
    Record record;
    reader.next(record);  // the BOF record, checked by `load`
    std::map<uint16_t, std::string> codes;
    std::vector<uint16_t> format_ids;
    while (reader.next(record) && record.type != kEndOfFile) {
        const std::string_view parts[] = {record.body};
        Fields fields(parts);
        switch (record.type) {
            case kFilePass: return error_new("the .xls workbook is encrypted; yolt reads only workbooks saved without a password");
            case kDateMode: m_date1904 = fields.u16() == 1; break;
            case kNumberFormat: {
                const uint16_t id = fields.u16();
                std::string code = fields.text_in_record(2);
                if (fields.broken) return broken_records();
                codes[id] = std::move(code);
                break;
            }
            case kCellFormat:
                fields.u16();  // font
                format_ids.push_back(fields.u16());
                break;
            case kBoundSheet: {
                const uint32_t offset = fields.u32();
                fields.u8();  // visibility: hidden sheets are listed too
                const uint8_t kind = fields.u8();
                std::string name = fields.text(1);
                if (fields.broken) return text_past_record();
                if (kind == kVbaModuleSheet) break;
                m_sheet_names.push_back(std::move(name));
                m_sheet_offsets.push_back(offset);
                m_chart_sheets.push_back(kind == kChartSheet);
                break;
            }
            case kSharedStrings: TRY_STATUS(read_shared_strings(record, reader)); break;
            default: break;
        }
        if (fields.broken) return broken_records();
    }
    if (reader.broken) return broken_records();
    m_cell_formats.reserve(format_ids.size());
    for (uint16_t id : format_ids) {
        auto code = codes.find(id);
        m_cell_formats.push_back(classify_number_format(id, code == codes.end() ? std::string_view() : code->second));
    }
    return Status();
}

Status XlsWorkbook::read_shared_strings(const Record& record, RecordReader& reader) {
    std::vector<std::string_view> parts = {record.body};
    reader.take_continues(parts);
    size_t total = 0;
    for (std::string_view part : parts) total += part.size();
    Fields fields(parts);
    m_shared_strings.clear();
    fields.u32();  // the count of cells that use them
    const uint32_t count = fields.u32();
    if (fields.broken) return broken_records();
    // Each string takes three bytes at least: the declared count reserves no more than that.
    m_shared_strings.reserve(std::min<size_t>(count, total / 3));
    for (uint32_t index = 0; index < count && !fields.at_end(); ++index) {
        TRY_STATUS(check_interrupt_at(index));
        m_shared_strings.push_back(fields.text(2, true));
        if (fields.broken) return text_past_record();
    }
    return Status();
}

Result<SheetCells> XlsWorkbook::read_sheet(size_t index) const {
    const std::string& name = m_sheet_names[index];
    RecordReader reader(m_stream, m_sheet_offsets[index]);
    Record record;
    if (!reader.next(record) || record.type != kBeginOfFile) {
        return xls_damaged_error(fmt::format("sheet {} is not where the workbook says", quote_text(name)));
    }
    // A chart sheet's records are its chart's, the cached values of its series among them.
    const std::string_view begin_parts[] = {record.body};
    Fields begin(begin_parts);
    begin.u16();  // the version
    if (m_chart_sheets[index] || begin.u16() == kChartSubstream) {
        return error_new(fmt::format("sheet {} is a chart and holds no cells", quote_text(name)));
    }
    SheetCells cells;
    uint64_t text_bytes = 0;
    auto add = [&](uint32_t row, uint32_t column, const WorkbookCell& cell) -> Status {
        if (column >= kSheetColumnLimit) return broken_records();
        text_bytes += cell.text.size();
        if (text_bytes > kMaxRawTableBytes) return error_new(file_too_large_message());
        cells.add(row, column, cell);
        return Status();
    };
    // A formula whose text follows in a STRING record.
    std::optional<std::pair<uint16_t, uint16_t>> string_formula;
    std::vector<std::string_view> parts;
    // Charts embedded in the sheet bring substreams of their own.
    int depth = 0;
    for (size_t records = 0; reader.next(record); ++records) {
        TRY_STATUS(check_interrupt_at(records));
        if (record.type == kBeginOfFile) {
            ++depth;
            continue;
        }
        if (record.type == kEndOfFile) {
            if (depth-- == 0) break;
            continue;
        }
        if (depth > 0) continue;
        parts.assign(1, record.body);
        if (record.type == kFormulaString) {
            reader.take_continues(parts);
            Fields fields(parts);
            std::string text = fields.text(2);
            if (fields.broken) return text_past_record();
            if (string_formula) TRY_STATUS(add(string_formula->first, string_formula->second, WorkbookCell::of_text(std::move(text))));
            string_formula.reset();
            continue;
        }
        // A STRING record follows its formula, with at most the formula's shared parts between.
        if (record.type != kSharedFormula && record.type != kArray && record.type != kTable) string_formula.reset();
        Fields fields(parts);
        const uint16_t row = fields.u16();
        const uint16_t column = fields.u16();
        const uint16_t xf = fields.u16();
        switch (record.type) {
            case kNumber: {
                const double value = fields.f64();
                if (fields.broken) return broken_records();
                TRY_STATUS(add(row, column, serial_cell(value, cell_format(xf), m_date1904)));
                break;
            }
            case kRk: {
                const uint32_t rk = fields.u32();
                if (fields.broken) return broken_records();
                TRY_STATUS(add(row, column, serial_cell(rk_number(rk), cell_format(xf), m_date1904)));
                break;
            }
            case kMulRk: {
                // Pairs of a format and an RK number, then the last column.
                if (record.body.size() < 6 || (record.body.size() - 6) % 6 != 0) return broken_records();
                const size_t count = (record.body.size() - 6) / 6;
                for (size_t k = 0; k < count; ++k) {
                    const uint16_t pair_xf = k == 0 ? xf : fields.u16();
                    const uint32_t rk = fields.u32();
                    TRY_STATUS(add(row, static_cast<uint32_t>(column + k), serial_cell(rk_number(rk), cell_format(pair_xf), m_date1904)));
                }
                break;
            }
            case kLabel:
            case kRichString: {
                std::string text = fields.text(2);
                if (fields.broken) return text_past_record();
                TRY_STATUS(add(row, column, WorkbookCell::of_text(std::move(text))));
                break;
            }
            case kLabelShared: {
                const uint32_t item = fields.u32();
                if (fields.broken) return broken_records();
                if (item >= m_shared_strings.size()) return xls_damaged_error(fmt::format("shared string {} is missing", item));
                TRY_STATUS(add(row, column, WorkbookCell::of_text(m_shared_strings[item])));
                break;
            }
            case kBoolErr: {
                const uint8_t value = fields.u8();
                const bool error = fields.u8() != 0;
                if (fields.broken) return broken_records();
                WorkbookCell cell = WorkbookCell::of_kind(error ? WorkbookCell::Kind::Error : WorkbookCell::Kind::Boolean);
                cell.boolean = value != 0;
                TRY_STATUS(add(row, column, cell));
                break;
            }
            case kFormula: {
                // The cached value: a double, or a kind in the first byte under 0xFFFF in the last two.
                uint8_t value[8];
                for (uint8_t& byte : value) byte = fields.u8();
                if (fields.broken) return broken_records();
                if (value[6] != 0xFF || value[7] != 0xFF) {
                    double number = 0;
                    std::memcpy(&number, value, sizeof number);
                    TRY_STATUS(add(row, column, serial_cell(number, cell_format(xf), m_date1904)));
                    break;
                }
                switch (value[0]) {
                    case 0: string_formula.emplace(row, column); break;
                    case 1: {
                        WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
                        cell.boolean = value[2] != 0;
                        TRY_STATUS(add(row, column, cell));
                        break;
                    }
                    case 2: TRY_STATUS(add(row, column, WorkbookCell::of_kind(WorkbookCell::Kind::Error))); break;
                    case 3: TRY_STATUS(add(row, column, WorkbookCell::of_text(std::string()))); break;
                    default: break;
                }
                break;
            }
            default: break;
        }
    }
    if (reader.broken) return broken_records();
    cells.sort();
    return cells;
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_xls_workbook(const std::string& path) {
    auto workbook = std::make_unique<XlsWorkbook>();
    TRY_STATUS(workbook->load(path));
    return std::unique_ptr<WorkbookFile>(std::move(workbook));
}

}  // namespace yolt
