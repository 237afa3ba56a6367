// The reader of legacy Excel workbooks (.xls, BIFF in a compound file), over freexl.
#include <freexl.h>

#include <fmt/format.h>

#include "files/formats/workbook/file.hpp"

namespace yolt {
namespace {

std::string freexl_error_text(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND: return "No such file or directory";
        case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory to read the workbook";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
        case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "not a valid .xls compound file";
        case FREEXL_CFBF_READ_ERROR:
        case FREEXL_CFBF_SEEK_ERROR: return "the .xls file is truncated or cannot be read";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no Excel workbook";
        case FREEXL_UNSUPPORTED_CHARSET:
        case FREEXL_INVALID_CHARACTER: return "the workbook's text is in an unsupported character set";
        default: return fmt::format("the .xls file is damaged (freexl error {})", code);
    }
}

class XlsWorkbook : public WorkbookFile {
public:
    ~XlsWorkbook() override {
        if (m_handle) freexl_close(m_handle);
    }
    Status load(const std::string& path);
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    const void* m_handle = nullptr;
};

Status XlsWorkbook::load(const std::string& path) {
    const int opened = freexl_open(path.c_str(), &m_handle);
    if (opened != FREEXL_OK) {
        if (m_handle) freexl_close(m_handle);
        m_handle = nullptr;
        return error_new(freexl_error_text(opened));
    }
    unsigned int count = 0;
    if (int failed = freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &count); failed != FREEXL_OK) {
        return error_new(freexl_error_text(failed));
    }
    for (unsigned int index = 0; index < count && index <= UINT16_MAX; ++index) {
        const char* name = nullptr;
        if (int failed = freexl_get_worksheet_name(m_handle, static_cast<unsigned short>(index), &name); failed != FREEXL_OK) {
            return error_new(freexl_error_text(failed));
        }
        m_sheet_names.emplace_back(name ? name : "");
    }
    return Status();
}

Result<SheetCells> XlsWorkbook::read_sheet(size_t index) const {
    if (int failed = freexl_select_active_worksheet(m_handle, static_cast<unsigned short>(index)); failed != FREEXL_OK) {
        return error_new(freexl_error_text(failed));
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (int failed = freexl_worksheet_dimensions(m_handle, &rows, &columns); failed != FREEXL_OK) {
        return error_new(freexl_error_text(failed));
    }
    SheetCells cells;
    for (unsigned int row = 0; row < rows; ++row) {
        for (unsigned short column = 0; column < columns; ++column) {
            FreeXL_CellValue value;
            if (int failed = freexl_get_cell_value(m_handle, row, column, &value); failed != FREEXL_OK) {
                return error_new(freexl_error_text(failed));
            }
            switch (value.type) {
                case FREEXL_CELL_INT: {
                    WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::Integer);
                    cell.integer = value.value.int_value;
                    cells.add(row, column, cell);
                    break;
                }
                case FREEXL_CELL_DOUBLE: cells.add(row, column, WorkbookCell::of_number(value.value.double_value)); break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    cells.add(row, column, WorkbookCell::of_text(value.value.text_value ? value.value.text_value : ""));
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME: {
                    // freexl gives these as "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" and "HH:MM:SS";
                    // a date-time at midnight shows its date alone, as in the other formats.
                    std::string text = value.value.text_value ? value.value.text_value : "";
                    if (value.type == FREEXL_CELL_DATETIME && text.ends_with(" 00:00:00")) text.resize(text.size() - 9);
                    WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::IsoDateTime);
                    cell.text = std::move(text);
                    cells.add(row, column, cell);
                    break;
                }
                default: break;
            }
        }
    }
    return cells;
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_xls_workbook(const std::string& path) {
    auto workbook = std::make_unique<XlsWorkbook>();
    TRY_STATUS(workbook->load(path));
    return std::unique_ptr<WorkbookFile>(std::move(workbook));
}

}  // namespace yolt
