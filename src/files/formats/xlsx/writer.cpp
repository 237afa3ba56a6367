// The .xlsx writer over libxlsxwriter: the workbook is assembled in a private temporary
// folder and its bytes then replace the destination atomically.
#include <stdlib.h>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/color.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/loading/file_bytes.hpp"
#include "files/formats/workbook/sheet_values.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/formats/xlsx/sheet_styles.hpp"
#include "files/saving/file_write.hpp"

namespace yolt {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSheetRows = 1'048'576;
constexpr size_t kMaxSheetColumns = 16'384;
// Below this many cells the widths are measured on the calling thread.
constexpr size_t kParallelWidthCells = 200'000;

std::string limits_message() { return "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384)."; }

std::string writer_error_text(lxw_error error) {
    if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) return limits_message();
    return lxw_strerror(error);
}

// A private folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "yolt_xlsx_XXXXXX").string();
        if (make_temporary_folder(pattern, m_pending)) m_path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    std::optional<PendingRemoval> m_pending;
};

// The widths of every column, measured on the worker threads for a big table.
std::vector<size_t> measure_column_widths(const TablePayload& table, size_t columns) {
    std::vector<size_t> widths(columns);
    const size_t workers = columns * table.row_count() < kParallelWidthCells ? 1 : worker_count();
    parallel_for(columns, workers, [&](size_t column, size_t) {
        widths[column] = workbook_column_width(table.schema[column].first, table.columns[column]);
    });
    return widths;
}

// Cell formats by number format and colours, made once each.
class FormatCache {
public:
    explicit FormatCache(lxw_workbook* workbook) : m_workbook(workbook) {}
    // Null when the cell needs no format at all.
    lxw_format* get(const std::string& number_format, std::optional<Color> fill, std::optional<Color> font) {
        if (number_format.empty() && !fill) return nullptr;
        const auto key = std::make_tuple(number_format, fill ? int64_t{workbook_rgb(*fill)} : -1, font ? int64_t{workbook_rgb(*font)} : -1);
        auto found = m_formats.find(key);
        if (found != m_formats.end()) return found->second;
        lxw_format* format = workbook_add_format(m_workbook);
        if (!number_format.empty()) format_set_num_format(format, number_format.c_str());
        if (fill) format_set_bg_color(format, workbook_rgb(*fill));
        if (font) format_set_font_color(format, workbook_rgb(*font));
        m_formats.emplace(key, format);
        return format;
    }

private:
    lxw_workbook* m_workbook;
    std::map<std::tuple<std::string, int64_t, int64_t>, lxw_format*> m_formats;
};

class WorkbookBuilder {
public:
    // Rows go out to the package as they are written (the writer's constant-memory mode, its
    // temporary files in `folder`), so a big table is not held twice.
    WorkbookBuilder(const Value& table, const std::string& file, std::string folder)
        : m_value(table), m_table(table.as_table()), m_folder(std::move(folder)), m_workbook(open_workbook(file)),
          m_formats(m_workbook) {}
    ~WorkbookBuilder() {
        if (m_workbook) lxw_workbook_free(m_workbook);
    }

    std::optional<std::string> build_and_close();

private:
    std::optional<std::string> write_header();
    std::optional<std::string> write_rows(size_t columns, const CellFills& fills);
    std::optional<std::string> write_cell(lxw_row_t row, lxw_col_t column, const Value& value,
                                          const std::string& column_format, lxw_format* plain_format,
                                          std::optional<CellFill> fill);
    lxw_workbook* open_workbook(const std::string& file) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_folder.data();
        return workbook_new_opt(file.c_str(), &options);
    }

    const Value& m_value;
    const TablePayload& m_table;
    std::string m_folder;
    lxw_workbook* m_workbook;
    lxw_worksheet* m_sheet = nullptr;
    FormatCache m_formats;
};

std::optional<std::string> WorkbookBuilder::write_header() {
    lxw_format* bold = workbook_add_format(m_workbook);
    format_set_bold(bold);
    for (size_t column = 0; column < m_table.schema.size(); ++column) {
        lxw_error error = worksheet_write_string(m_sheet, 0, static_cast<lxw_col_t>(column),
                                                 m_table.schema[column].first.c_str(), bold);
        if (error != LXW_NO_ERROR) return writer_error_text(error);
    }
    worksheet_freeze_panes(m_sheet, 1, 0);
    return std::nullopt;
}

std::optional<std::string> WorkbookBuilder::write_cell(lxw_row_t row, lxw_col_t column, const Value& value,
                                                       const std::string& column_format, lxw_format* plain_format,
                                                       std::optional<CellFill> fill) {
    std::string money_format;
    const bool money = value.is(ValueKind::Quantity) && value.as_quantity().unit.kind == QuantityUnitKind::Money;
    if (money) money_format = money_number_format(value.as_quantity().unit.code);
    const std::string& number_format = money ? money_format : column_format;
    if (value.is(ValueKind::Color)) fill = CellFill{value.as_color(), contrast_text_color(value.as_color())};
    lxw_format* format = fill    ? m_formats.get(number_format, fill->fill, fill->text)
                         : money ? m_formats.get(number_format, {}, {})
                                 : plain_format;

    lxw_error error = LXW_NO_ERROR;
    auto number = [&](double x) { error = worksheet_write_number(m_sheet, row, column, x, format); };
    auto text = [&](const std::string& s) { error = worksheet_write_string(m_sheet, row, column, s.c_str(), format); };
    switch (value.kind()) {
        case ValueKind::Number:
            number(value.is_int() ? static_cast<double>(value.as_int()) : value.as_decimal().to_double());
            break;
        case ValueKind::Bool: error = worksheet_write_boolean(m_sheet, row, column, value.as_bool() ? 1 : 0, format); break;
        case ValueKind::Text: {
            const std::string& s = value.as_text();
            // A C string ends at NUL: such a text would be cut short without a word.
            if (std::memchr(s.data(), '\0', s.size())) return "a text cell holds a NUL character, which a workbook cannot store.";
            text(s);
            break;
        }
        case ValueKind::Date: number(date_serial(value.as_date())); break;
        case ValueKind::DateTime: number(datetime_serial(value.as_datetime())); break;
        case ValueKind::Time: number(time_serial(value.as_time())); break;
        case ValueKind::Duration: {
            const Duration duration = value.as_duration();
            if (duration.months == 0) {
                number(duration_days(duration));
            } else {
                text(format_value(value));
            }
            break;
        }
        case ValueKind::Fraction: {
            const Fraction fraction = value.as_fraction();
            number(static_cast<double>(fraction.numerator) / static_cast<double>(fraction.denominator));
            break;
        }
        case ValueKind::Quantity: number(value.as_quantity().value.to_double()); break;
        case ValueKind::Blank:
            if (format) error = worksheet_write_blank(m_sheet, row, column, format);
            break;
        default: text(format_value(value)); break;
    }
    if (error != LXW_NO_ERROR) return writer_error_text(error);
    return std::nullopt;
}

std::optional<std::string> WorkbookBuilder::write_rows(size_t columns, const CellFills& fills) {
    std::vector<std::string> formats(columns);
    std::vector<lxw_format*> plain(columns);
    for (size_t column = 0; column < columns; ++column) {
        formats[column] = column_number_format(m_table.schema[column].second).value_or(std::string());
        plain[column] = m_formats.get(formats[column], {}, {});
    }
    const size_t rows = m_table.row_count();
    for (size_t row = 0; row < rows; ++row) {
        if (interrupt_requested_at(row)) return std::string(kInterruptedMessage);
        for (size_t column = 0; column < columns; ++column) {
            const Elements& values = m_table.columns[column];
            if (row >= values.size()) continue;
            std::optional<std::string> failed = write_cell(static_cast<lxw_row_t>(row + 1), static_cast<lxw_col_t>(column),
                                                           values.at(row), formats[column], plain[column], fills.at(column, row));
            if (failed) return failed;
        }
    }
    return std::nullopt;
}

std::optional<std::string> WorkbookBuilder::build_and_close() {
    if (!m_workbook) return lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE);
    const size_t columns = std::min(m_table.schema.size(), m_table.columns.size());
    if (m_table.row_count() >= kMaxSheetRows || m_table.schema.size() > kMaxSheetColumns) return limits_message();
    m_sheet = workbook_add_worksheet(m_workbook, nullptr);
    if (!m_sheet) return lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED);
    if (auto failed = write_header()) return failed;

    const CellFills fills = add_sheet_styles(m_value, m_workbook, m_sheet);
    if (fills.failure) return fills.failure;

    const std::vector<size_t> widths = measure_column_widths(m_table, columns);
    if (auto failed = write_rows(columns, fills)) return failed;
    for (size_t column = 0; column < columns; ++column) {
        const double width = static_cast<double>(widths[column]);
        lxw_error error = worksheet_set_column(m_sheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                               width, nullptr);
        if (error != LXW_NO_ERROR) return writer_error_text(error);
    }
    lxw_error error = workbook_close(m_workbook);
    m_workbook = nullptr;
    if (error != LXW_NO_ERROR) return writer_error_text(error);
    return std::nullopt;
}

}  // namespace

Status save_workbook(const Value& table, const std::string& path) {
    TemporaryFolder folder;
    if (folder.path().empty()) return error_new(std::strerror(errno));
    const std::string file = (folder.path() / "book.xlsx").string();
    const PendingRemoval pending(file);
    {
        WorkbookBuilder builder(table, file, folder.path().string());
        if (std::optional<std::string> failed = builder.build_and_close()) return error_new(std::move(*failed));
    }
    Result<FileBytes> bytes = read_file_bytes(file);
    if (!bytes.ok()) return bytes.take_failure();
    if (std::optional<std::string> failed =
            write_file_atomically(path, std::string_view(bytes->bytes.data(), bytes->bytes.size()))) {
        return error_new(std::move(*failed));
    }
    return Status();
}

}  // namespace yolt
