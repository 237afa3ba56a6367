// The reader of binary Excel workbooks (.xlsb): the same package as .xlsx, with the workbook,
// shared strings, styles and sheets stored as binary records. A record is a type and a size,
// each a little-endian base-128 number (7 bits per byte, high bit set on all but the last),
// then that many bytes.
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/shared_texts.hpp"
#include "files/formats/workbook/zip_archive.hpp"

namespace yolt {
namespace {

// Record types.
enum : uint32_t {
    kRowHeader = 0,
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellString = 6,
    kCellSharedString = 7,
    kFormulaString = 8,
    kFormulaNumber = 9,
    kFormulaBool = 10,
    kFormulaError = 11,
    kStringItem = 19,
    kCellRichString = 62,
    kNumberFormat = 44,
    kCellFormat = 47,
    kWorkbookProperties = 153,
    kSheetBundle = 156,
    kBeginCellFormats = 617,
    kEndCellFormats = 618,
};

struct Record {
    uint32_t type = 0;
    std::string_view body;
};

bool is_cell_record(uint32_t type) { return (type >= kCellBlank && type <= kFormulaError) || type == kCellRichString; }

// Reads the records of a part one by one.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : m_bytes(bytes) {}
    // False at the end; sets `broken` when the part ends inside a record.
    bool next(Record& record) {
        if (m_pos >= m_bytes.size()) return false;
        uint32_t type = 0;
        uint32_t size = 0;
        if (!number(type, 2) || !number(size, 4) || size > m_bytes.size() - m_pos) {
            broken = true;
            return false;
        }
        record.type = type;
        record.body = m_bytes.substr(m_pos, size);
        m_pos += size;
        return true;
    }
    bool broken = false;

private:
    bool number(uint32_t& out, int max_bytes) {
        out = 0;
        for (int k = 0; k < max_bytes; ++k) {
            if (m_pos >= m_bytes.size()) return false;
            const uint8_t byte = static_cast<uint8_t>(m_bytes[m_pos++]);
            out |= static_cast<uint32_t>(byte & 0x7F) << (7 * k);
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    std::string_view m_bytes;
    size_t m_pos = 0;
};

// Little-endian fields of a record body; reading past the end sets `broken`.
class Fields {
public:
    explicit Fields(std::string_view body) : m_body(body) {}
    uint32_t u32() { return static_cast<uint32_t>(unsigned_bytes(4)); }
    uint16_t u16() { return static_cast<uint16_t>(unsigned_bytes(2)); }
    uint8_t u8() { return static_cast<uint8_t>(unsigned_bytes(1)); }
    double f64() {
        const uint64_t bits = unsigned_bytes(8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A count of UTF-16 units and the units; nullopt for the null string (count 0xFFFFFFFF).
    std::optional<std::string> wide_string() {
        const uint32_t count = u32();
        if (broken || count == 0xFFFFFFFF) return std::nullopt;
        if (count > (m_body.size() - m_pos) / 2) {
            broken = true;
            return std::nullopt;
        }
        std::string out;
        out.reserve(count);
        for (uint32_t k = 0; k < count; ++k) {
            char32_t unit = u16();
            if (unit >= 0xD800 && unit < 0xDC00 && k + 1 < count) {
                const char32_t low = u16();
                ++k;
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    append_utf8(out, 0xFFFD);
                    unit = low;
                }
            }
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
            append_utf8(out, unit);
        }
        return out;
    }
    bool broken = false;

private:
    uint64_t unsigned_bytes(size_t count) {
        if (m_body.size() - m_pos < count || m_pos > m_body.size()) {
            broken = true;
            m_pos = m_body.size();
            return 0;
        }
        uint64_t value = 0;
        for (size_t k = 0; k < count; ++k) value |= static_cast<uint64_t>(static_cast<uint8_t>(m_body[m_pos + k])) << (8 * k);
        m_pos += count;
        return value;
    }
    std::string_view m_body;
    size_t m_pos = 0;
};

Result<std::string> required_part(const ZipArchive& archive, const std::string& name) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) return error_new(fmt::format("the package has no part {}", name));
    return std::move(**bytes);
}

std::string damaged(const std::string& part) { return fmt::format("{}: the binary records are damaged", part); }

// What the parts of a binary workbook say, read once.
struct XlsbBook {
    std::vector<std::string> sheet_names;  // made valid UTF-8
    std::vector<std::string> sheet_parts;
    std::vector<SerialFormat> cell_formats;
    SharedTexts shared_strings;
    bool date1904 = false;
};

Status read_styles(const ZipArchive& archive, const std::string& name, XlsbBook& book) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) return Status();
    std::map<uint32_t, std::string> codes;
    std::vector<uint32_t> format_ids;
    RecordReader reader(**bytes);
    Record record;
    bool in_cell_formats = false;
    while (reader.next(record)) {
        Fields fields(record.body);
        if (record.type == kNumberFormat) {
            const uint16_t id = fields.u16();
            if (std::optional<std::string> code = fields.wide_string()) codes[id] = *code;
        } else if (record.type == kBeginCellFormats) {
            in_cell_formats = true;
        } else if (record.type == kEndCellFormats) {
            in_cell_formats = false;
        } else if (record.type == kCellFormat && in_cell_formats) {
            fields.u16();  // parent
            format_ids.push_back(fields.u16());
        }
    }
    if (reader.broken) return error_new(damaged(name));
    for (uint32_t id : format_ids) {
        auto code = codes.find(id);
        book.cell_formats.push_back(classify_number_format(id, code == codes.end() ? std::string_view() : code->second));
    }
    return Status();
}

Status read_shared_strings(const ZipArchive& archive, const std::string& name, XlsbBook& book) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) return Status();
    RecordReader reader(**bytes);
    Record record;
    while (reader.next(record)) {
        if (record.type != kStringItem) continue;
        Fields fields(record.body);
        fields.u8();  // rich-text and phonetic flags; the runs follow the text
        std::optional<std::string> text = fields.wide_string();
        if (fields.broken || !text) return error_new(damaged(name));
        book.shared_strings.add(*text);
    }
    if (reader.broken) return error_new(damaged(name));
    return Status();
}

Result<std::shared_ptr<const XlsbBook>> read_xlsb_book(const ZipArchive& archive) {
    auto book = std::make_shared<XlsbBook>();
    const WorkbookPart part = TRY(find_workbook_part(archive, "xl/workbook.bin"));
    const std::string& workbook_part = part.part;
    WorkbookRelations relations = TRY(read_workbook_relations(archive, part.relations, part.folder,
                                                              {{}, part.folder + "styles.bin", part.folder + "sharedStrings.bin"}));
    const std::string bytes = TRY(required_part(archive, workbook_part));
    RecordReader reader(bytes);
    Record record;
    while (reader.next(record)) {
        Fields fields(record.body);
        if (record.type == kWorkbookProperties) {
            book->date1904 = (fields.u32() & 1) != 0;
        } else if (record.type == kSheetBundle) {
            fields.u32();  // visibility
            fields.u32();  // tab id
            const std::optional<std::string> relation = fields.wide_string();
            const std::optional<std::string> name = fields.wide_string();
            if (fields.broken || !name) return error_new(damaged(workbook_part));
            book->sheet_names.push_back(is_valid_utf8(*name) ? *name : valid_workbook_text(*name));
            auto found = relation ? relations.targets.find(*relation) : relations.targets.end();
            book->sheet_parts.push_back(found == relations.targets.end() ? std::string() : found->second);
        }
    }
    if (reader.broken) return error_new(damaged(workbook_part));
    TRY_STATUS(read_styles(archive, relations.styles, *book));
    TRY_STATUS(read_shared_strings(archive, relations.strings, *book));
    return std::shared_ptr<const XlsbBook>(std::move(book));
}

// The cell of a record of row `row` (nothing for a record that is no cell).
Status read_record_cell(const XlsbBook& book, const std::string& part, std::string_view sheet, const Record& record,
                        uint32_t row, RowCells& out) {
    if (!is_cell_record(record.type)) return Status();
    Fields fields(record.body);
    const uint32_t column = fields.u32();
    const uint32_t style = fields.u32() & 0xFFFFFF;
    if (fields.broken || column >= kSheetColumnLimit) return error_new(damaged(part));
    const SerialFormat format = style < book.cell_formats.size() ? book.cell_formats[style] : SerialFormat{};
    WorkbookCell cell;
    // NaN and the infinities are no values of a sheet.
    const auto number_cell = [&](double value) -> Result<WorkbookCell> {
        if (!std::isfinite(value)) return refused_cell(sheet, row, column, fmt::format("{} is not a finite number", value));
        return serial_cell(value, format, book.date1904);
    };
    switch (record.type) {
        case kCellBlank: return Status();
        case kCellRk: cell = TRY(number_cell(rk_number(fields.u32()))); break;
        case kCellReal:
        case kFormulaNumber: cell = TRY(number_cell(fields.f64())); break;
        case kCellError:
        case kFormulaError: cell = WorkbookCell::of_kind(WorkbookCell::Kind::Error); break;
        case kCellBool:
        case kFormulaBool:
            cell = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
            cell.boolean = fields.u8() != 0;
            break;
        case kCellString:
        case kFormulaString: {
            std::optional<std::string> text = fields.wide_string();
            cell = WorkbookCell::of_text(text.value_or(std::string()));
            break;
        }
        case kCellRichString: {
            // Rich-text and phonetic flags, then the whole text; its runs and phonetic text follow.
            fields.u8();
            std::optional<std::string> text = fields.wide_string();
            cell = WorkbookCell::of_text(text.value_or(std::string()));
            break;
        }
        case kCellSharedString: {
            const uint32_t item = fields.u32();
            if (!fields.broken && item >= book.shared_strings.size()) {
                return error_new(fmt::format("{}: shared string {} is missing", part, item));
            }
            if (!fields.broken) cell = WorkbookCell::of_text(std::string(book.shared_strings[item]));
            break;
        }
        default: return Status();
    }
    if (fields.broken) return error_new(damaged(part));
    add_workbook_cell(out, row, false, column, cell);
    return Status();
}

// The records of a worksheet part cut into rows a window at a time as they are inflated: each
// row from its row header record up to the next one (the records before the first header are a
// row of their own). A part that ends inside a record ends its last row there.
class XlsbRowCutter {
public:
    XlsbRowCutter(ZipArchive::Member member, std::string part) : m_member(std::move(member)), m_part(std::move(part)) {}

    Result<bool> next(SheetWindow& window, size_t want) {
        window.rows.clear();
        window.bytes.clear();
        window.bytes.append(m_carry);
        window.offset = m_offset;
        WindowBytes& bytes = window.bytes;
        size_t unit = 0;  // where the row being read starts
        size_t at = 0;
        size_t cut = std::string::npos;
        while (!m_done && cut == std::string::npos) {
            uint32_t type = 0;
            size_t length = 0;
            const Header header = record_header(bytes.view(), at, type, length);
            if (header == Header::More && !m_eof) {
                TRY(read_more(bytes));
                continue;
            }
            if (header != Header::Whole) {
                // The part's end, or a record cut short there: the last row runs to the end.
                m_done = true;
                break;
            }
            if (type == kRowHeader && at > unit) {
                window.rows.push_back(SheetWindow::RowBytes{unit, at});
                unit = at;
                if (at >= want) cut = at;
            }
            at += length;
        }
        if (cut == std::string::npos) {
            if (bytes.size() > unit) window.rows.push_back(SheetWindow::RowBytes{unit, bytes.size()});
            cut = bytes.size();
        }
        m_carry.assign(bytes.view().substr(cut));
        bytes.shrink(cut);
        m_offset += cut;
        return !window.rows.empty();
    }
    const std::string& part() const { return m_part; }

private:
    enum class Header : uint8_t { Whole, More, Broken };
    // The record at `at`: its type and its whole length, header included.
    Header record_header(std::string_view bytes, size_t at, uint32_t& type, size_t& length) const {
        size_t pos = at;
        const auto number = [&](uint32_t& out, int max_bytes) -> Header {
            out = 0;
            for (int k = 0; k < max_bytes; ++k) {
                if (pos >= bytes.size()) return Header::More;
                const uint8_t byte = static_cast<uint8_t>(bytes[pos++]);
                out |= static_cast<uint32_t>(byte & 0x7F) << (7 * k);
                if ((byte & 0x80) == 0) return Header::Whole;
            }
            return Header::Broken;
        };
        if (at >= bytes.size()) return Header::More;
        uint32_t size = 0;
        if (const Header got = number(type, 2); got != Header::Whole) return got;
        if (const Header got = number(size, 4); got != Header::Whole) return got;
        if (size > bytes.size() - pos) return Header::More;
        length = pos - at + size;
        return Header::Whole;
    }
    Result<bool> read_more(WindowBytes& bytes) {
        constexpr size_t kReadBytes = size_t{1} << 20;
        const size_t got = TRY(m_member.read(bytes.room(kReadBytes), kReadBytes));
        bytes.added(got);
        if (got == 0) m_eof = true;
        return got > 0;
    }

    ZipArchive::Member m_member;
    std::string m_part;
    std::string m_carry;
    uint64_t m_offset = 0;
    bool m_eof = false;
    bool m_done = false;
};

// The cells of one row of records: its row header's number (the row before any header is 0).
template <class Begin>
Status read_record_row(const XlsbBook& book, const std::string& part, std::string_view sheet, std::string_view bytes,
                       uint32_t& row, RowCells& out, Begin&& begin) {
    RecordReader reader(bytes);
    Record record;
    bool first = true;
    while (reader.next(record)) {
        if (record.type == kRowHeader) {
            Fields fields(record.body);
            row = fields.u32();
            if (fields.broken || row >= kSheetRowLimit) return error_new(damaged(part));
            if (first) begin(row, true);
        } else if (is_cell_record(record.type) && first) {
            begin(row, false);
        }
        if (is_cell_record(record.type)) first = false;
        if (record.type == kRowHeader) first = false;
        TRY_STATUS(read_record_cell(book, part, sheet, record, row, out));
    }
    if (reader.broken) return error_new(damaged(part));
    return Status();
}

class XlsbWorkbook : public WorkbookFile {
public:
    XlsbWorkbook(ZipArchive archive, std::shared_ptr<const XlsbBook> book) : m_archive(std::move(archive)), m_book(std::move(book)) {
        m_sheet_names = m_book->sheet_names;
    }
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    ZipArchive m_archive;
    std::shared_ptr<const XlsbBook> m_book;
};

Result<SheetCells> XlsbWorkbook::read_sheet(size_t index) const {
    SheetCells cells;
    const std::string& part = m_book->sheet_parts[index];
    if (part.empty()) return cells;
    std::optional<ZipArchive::Member> member = TRY(m_archive.open_member(part));
    if (!member) return error_new(fmt::format("the package has no part {}", part));
    XlsbRowCutter cutter(std::move(*member), part);
    StoredCells out(cells);
    SheetWindow window;
    uint32_t row = 0;
    size_t rows = 0;
    while (TRY(cutter.next(window, size_t{4} << 20))) {
        for (const SheetWindow::RowBytes& bytes : window.rows) {
            TRY_STATUS(check_interrupt_at(rows++));
            TRY_STATUS(read_record_row(*m_book, part, m_sheet_names[index],
                                       window.bytes.view().substr(bytes.begin, bytes.end - bytes.begin), row, out,
                                       [](uint32_t, bool) {}));
        }
    }
    cells.sort();
    return cells;
}

// A sheet's rows of records for the pass over them.
class XlsbSheetRows final : public SheetRows {
public:
    XlsbSheetRows(std::shared_ptr<const XlsbBook> book, XlsbRowCutter cutter, std::string sheet, uint64_t size)
        : m_book(std::move(book)), m_cutter(std::move(cutter)), m_sheet(std::move(sheet)), m_size(size) {}
    Result<bool> next(SheetWindow& window, size_t want) override { return m_cutter.next(window, want); }
    uint64_t size_hint() const override { return m_size; }
    void parse(SheetWindow& window, size_t first, size_t end, SheetChunk& chunk) const override {
        ChunkRowCells out(chunk);
        for (size_t index = first; index < end; ++index) {
            if ((index - first) % kInterruptStride == 0 && interrupt_requested()) {
                chunk.failure = interrupted_error();
                return;
            }
            const SheetWindow::RowBytes& bytes = window.rows[index];
            // Every row but the sheet's first starts with its header, which gives its number.
            uint32_t row = 0;
            const Status read = read_record_row(*m_book, m_cutter.part(), m_sheet,
                                                window.bytes.view().substr(bytes.begin, bytes.end - bytes.begin), row, out,
                                                [&](uint32_t number, bool) {
                                                    SheetChunk::Row& added = chunk.add_row();
                                                    added.numbered = true;
                                                    added.number = number;
                                                });
            if (!read.ok()) {
                chunk.failure = read.error();
                return;
            }
        }
    }

private:
    std::shared_ptr<const XlsbBook> m_book;
    XlsbRowCutter m_cutter;
    std::string m_sheet;
    uint64_t m_size;
};

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_xlsb_workbook(ZipArchive archive) {
    std::shared_ptr<const XlsbBook> book = TRY(read_xlsb_book(archive));
    return std::unique_ptr<WorkbookFile>(std::make_unique<XlsbWorkbook>(std::move(archive), std::move(book)));
}

Result<std::optional<SheetRowsOpener>> open_xlsb_sheet_rows(const std::string& path, const ZipArchive& archive,
                                                           const std::optional<std::string>& sheet) {
    std::shared_ptr<const XlsbBook> book = TRY(read_xlsb_book(archive));
    const std::optional<size_t> index = choose_sheet(book->sheet_names, sheet);
    if (!index || book->sheet_parts[*index].empty() || !archive.has(book->sheet_parts[*index])) return std::optional<SheetRowsOpener>();
    const std::string part = book->sheet_parts[*index];
    const std::string name = book->sheet_names[*index];
    const uint64_t size = archive.unpacked_size(part);
    SheetRowsOpener open = package_rows_opener(path, part, [book, part, name, size](ZipArchive::Member member) -> Result<std::unique_ptr<SheetRows>> {
        return std::unique_ptr<SheetRows>(std::make_unique<XlsbSheetRows>(book, XlsbRowCutter(std::move(member), part), name, size));
    });
    return std::optional<SheetRowsOpener>(std::move(open));
}

}  // namespace yolt
