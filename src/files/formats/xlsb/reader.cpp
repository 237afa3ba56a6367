// The reader of binary Excel workbooks (.xlsb): the same package as .xlsx, with the workbook,
// shared strings, styles and sheets stored as binary records. A record is a type and a size,
// each a little-endian base-128 number (7 bits per byte, high bit set on all but the last),
// then that many bytes.
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/file.hpp"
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

class XlsbWorkbook : public WorkbookFile {
public:
    explicit XlsbWorkbook(ZipArchive archive) : m_archive(std::move(archive)) {}
    Status load();
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    Status load_styles(const std::string& name);
    Status load_shared_strings(const std::string& name);

    ZipArchive m_archive;
    std::vector<std::string> m_sheet_parts;
    std::vector<std::string> m_shared_strings;
    std::vector<SerialFormat> m_cell_formats;
    bool m_date1904 = false;
};

Status XlsbWorkbook::load() {
    const std::string workbook_part = "xl/workbook.bin";
    WorkbookRelations relations = TRY(read_workbook_relations(m_archive, "xl/_rels/workbook.bin.rels", "xl/",
                                                              {{}, "xl/styles.bin", "xl/sharedStrings.bin"}));
    const std::string bytes = TRY(required_part(m_archive, workbook_part));
    RecordReader reader(bytes);
    Record record;
    while (reader.next(record)) {
        Fields fields(record.body);
        if (record.type == kWorkbookProperties) {
            m_date1904 = (fields.u32() & 1) != 0;
        } else if (record.type == kSheetBundle) {
            fields.u32();  // visibility
            fields.u32();  // tab id
            const std::optional<std::string> relation = fields.wide_string();
            const std::optional<std::string> name = fields.wide_string();
            if (fields.broken || !name) return error_new(damaged(workbook_part));
            m_sheet_names.push_back(*name);
            auto found = relation ? relations.targets.find(*relation) : relations.targets.end();
            m_sheet_parts.push_back(found == relations.targets.end() ? std::string() : found->second);
        }
    }
    if (reader.broken) return error_new(damaged(workbook_part));
    TRY_STATUS(load_styles(relations.styles));
    return load_shared_strings(relations.strings);
}

Status XlsbWorkbook::load_styles(const std::string& name) {
    Result<std::optional<std::string>> bytes = m_archive.read(name);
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
        m_cell_formats.push_back(classify_number_format(id, code == codes.end() ? std::string_view() : code->second));
    }
    return Status();
}

Status XlsbWorkbook::load_shared_strings(const std::string& name) {
    Result<std::optional<std::string>> bytes = m_archive.read(name);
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
        m_shared_strings.push_back(std::move(*text));
    }
    if (reader.broken) return error_new(damaged(name));
    return Status();
}

Result<SheetCells> XlsbWorkbook::read_sheet(size_t index) const {
    SheetCells cells;
    const std::string& part = m_sheet_parts[index];
    if (part.empty()) return cells;
    const std::string bytes = TRY(required_part(m_archive, part));
    RecordReader reader(bytes);
    Record record;
    uint32_t row = 0;
    while (reader.next(record)) {
        Fields fields(record.body);
        if (record.type == kRowHeader) {
            row = fields.u32();
            if (fields.broken || row >= kSheetRowLimit) return error_new(damaged(part));
            continue;
        }
        if (record.type < kCellBlank || record.type > kFormulaError) continue;
        const uint32_t column = fields.u32();
        const uint32_t style = fields.u32() & 0xFFFFFF;
        if (fields.broken || column >= kSheetColumnLimit) return error_new(damaged(part));
        const SerialFormat format = style < m_cell_formats.size() ? m_cell_formats[style] : SerialFormat{};
        WorkbookCell cell;
        // NaN and the infinities are no values of a sheet.
        const auto number_cell = [&](double value) -> Result<WorkbookCell> {
            if (!std::isfinite(value))
                return refused_cell(m_sheet_names[index], row, column, fmt::format("{} is not a finite number", value));
            return serial_cell(value, format, m_date1904);
        };
        switch (record.type) {
            case kCellBlank: continue;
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
            case kCellSharedString: {
                const uint32_t item = fields.u32();
                if (!fields.broken && item >= m_shared_strings.size()) {
                    return error_new(fmt::format("{}: shared string {} is missing", part, item));
                }
                if (!fields.broken) cell = WorkbookCell::of_text(m_shared_strings[item]);
                break;
            }
            default: continue;
        }
        if (fields.broken) return error_new(damaged(part));
        cells.add(row, column, cell);
    }
    if (reader.broken) return error_new(damaged(part));
    cells.sort();
    return cells;
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_xlsb_workbook(ZipArchive archive) {
    auto workbook = std::make_unique<XlsbWorkbook>(std::move(archive));
    TRY_STATUS(workbook->load());
    return std::unique_ptr<WorkbookFile>(std::move(workbook));
}

}  // namespace yolt
