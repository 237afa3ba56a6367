// The reader of OpenDocument spreadsheets (.ods): the tables of content.xml, parsed with
// pugixml. Repeated rows and cells are expanded only where they hold a value.
#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "files/formats/ods/cells.hpp"
#include "files/formats/ods/manifest.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/zip_archive.hpp"

namespace yolt {
namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;
// Repeated cells that hold a value are stored one by one; a sheet that claims more of them is
// refused rather than grown without bound.
constexpr uint64_t kMaxStoredCells = 200'000'000;

class OdsWorkbook : public WorkbookFile {
public:
    Status load(const ZipArchive& archive);
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    std::vector<OdsColumnStyle> column_styles(const pugi::xml_node& table) const;

    pugi::xml_document m_content;
    std::vector<pugi::xml_node> m_tables;
    CellStyles m_styles;
};

// A part that fails to read or parse: encrypted, when the manifest says so (its bytes are then
// no XML), else damaged as the failure says.
ExpressionError ods_unreadable_part(const ZipArchive& archive, std::string_view part, ExpressionError failure) {
    return ods_part_encrypted(archive, part) ? password_protected_workbook() : std::move(failure);
}

Status OdsWorkbook::load(const ZipArchive& archive) {
    Result<std::optional<std::string>> bytes = archive.read("content.xml");
    if (!bytes.ok()) return ods_unreadable_part(archive, "content.xml", std::move(bytes.error()));
    if (!*bytes) return error_new("the package has no part content.xml");
    const std::string& text = **bytes;
    pugi::xml_parse_result parsed = m_content.load_buffer(text.data(), text.size(), kParseFlags);
    if (!parsed) {
        return ods_unreadable_part(archive, "content.xml",
                                   error_new(fmt::format("content.xml: {} at byte {}", parsed.description(), parsed.offset)));
    }
    // Data styles live in styles.xml (named styles) and in content.xml (automatic ones); a
    // damaged styles.xml is refused like content.xml, never read as a workbook without them.
    Result<std::optional<std::string>> style_bytes = archive.read("styles.xml");
    if (!style_bytes.ok()) return ods_unreadable_part(archive, "styles.xml", std::move(style_bytes.error()));
    if (*style_bytes) {
        pugi::xml_document styles;
        parsed = styles.load_buffer((*style_bytes)->data(), (*style_bytes)->size(), kParseFlags);
        if (!parsed) {
            return ods_unreadable_part(archive, "styles.xml",
                                       error_new(fmt::format("styles.xml: {} at byte {}", parsed.description(), parsed.offset)));
        }
        m_styles.read(styles.child("office:document-styles"));
    }
    const pugi::xml_node root = m_content.child("office:document-content");
    m_styles.read(root);
    pugi::xml_node spreadsheet = root.child("office:body").child("office:spreadsheet");
    for (pugi::xml_node table : spreadsheet.children("table:table")) {
        m_sheet_names.push_back(table.attribute("table:name").value());
        m_tables.push_back(table);
    }
    return Status();
}

// Rows may sit directly in the table or inside row groups and header rows, nested to any depth.
template <class Visit>
void for_each_row(const pugi::xml_node& table, Visit&& visit) {
    for (pugi::xml_node node = table.first_child(); node;) {
        if (ods_named(node, "table:table-row") && !visit(node)) return;
        const bool group = ods_named(node, "table:table-row-group") || ods_named(node, "table:table-header-rows") ||
                           ods_named(node, "table:table-rows");
        node = ods_next_node(node, table, group);
    }
}

std::vector<OdsColumnStyle> OdsWorkbook::column_styles(const pugi::xml_node& table) const {
    std::vector<OdsColumnStyle> runs;
    uint64_t column = 0;
    for (pugi::xml_node node = table.first_child(); node && column < kSheetColumnLimit;) {
        const bool group = ods_named(node, "table:table-column-group") || ods_named(node, "table:table-header-columns") ||
                           ods_named(node, "table:table-columns");
        if (ods_named(node, "table:table-column")) {
            const uint64_t repeat = ods_repeat(node, "table:number-columns-repeated", kSheetColumnLimit - column);
            const SerialFormat format = m_styles.format_of(node.attribute("table:default-cell-style-name").value());
            if (format.kind != SerialFormat::Kind::Number) runs.push_back(OdsColumnStyle{column, repeat, format});
            column += repeat;
        }
        node = ods_next_node(node, table, group);
    }
    return runs;
}

Result<SheetCells> OdsWorkbook::read_sheet(size_t index) const {
    const std::vector<OdsColumnStyle> columns = column_styles(m_tables[index]);
    // A run of repeated cells of one value, stored once and then referred to.
    struct CellRun {
        uint64_t column;
        uint64_t count;
        WorkbookCell value;
    };
    SheetCells cells;
    uint64_t row = 0;
    uint64_t stored = 0;
    uint64_t values = 0;  // value cells as the file writes them, a repeat once
    uint64_t widest = 0;
    std::optional<ExpressionError> failure;
    for_each_row(m_tables[index], [&](const pugi::xml_node& row_node) {
        const uint64_t row_repeat = ods_repeat(row_node, "table:number-rows-repeated", kSheetRowLimit);
        uint64_t column = 0;
        std::vector<CellRun> runs;
        for (pugi::xml_node cell : row_node.children()) {
            if (!ods_named(cell, "table:table-cell") && !ods_named(cell, "table:covered-table-cell")) continue;
            const uint64_t repeat = ods_repeat(cell, "table:number-columns-repeated", kSheetColumnLimit);
            if (row < kSheetRowLimit && column < kSheetColumnLimit) {
                Result<WorkbookCell> value = ods_cell_value(cell, ods_cell_format(m_styles, columns, cell, column));
                if (!value.ok()) {
                    failure = refused_cell(m_sheet_names[index], static_cast<uint32_t>(row), static_cast<uint32_t>(column),
                                           value.error().message);
                    return false;
                }
                if (value->kind != WorkbookCell::Kind::Empty) {
                    runs.push_back(CellRun{column, std::min<uint64_t>(repeat, kSheetColumnLimit - column), std::move(*value)});
                }
            }
            column += repeat;
        }
        if (runs.empty()) {
            row += row_repeat;
            return true;
        }
        std::vector<size_t> first_entry(runs.size(), SIZE_MAX);
        // Repeats that would make far more cells than the file writes values are refused before
        // any is made.
        values += runs.size();
        uint64_t row_cells = 0;
        for (const CellRun& run : runs) {
            row_cells += run.count;
            widest = std::max(widest, run.column + run.count);
        }
        const uint64_t repeats = std::min<uint64_t>(row_repeat, kSheetRowLimit - row);
        if (too_sparse(stored + row_cells * repeats, values)) {
            failure = too_sparse_sheet(m_sheet_names[index], row + repeats, widest, values);
            return false;
        }
        for (uint64_t k = 0; k < row_repeat && row < kSheetRowLimit; ++k, ++row) {
            for (size_t run = 0; run < runs.size(); ++run) {
                stored += runs[run].count;
                if (stored > kMaxStoredCells) {
                    failure = error_new("the sheet holds more cells than yolt reads");
                    return false;
                }
                for (uint64_t at = runs[run].column; at < runs[run].column + runs[run].count; ++at) {
                    if (first_entry[run] == SIZE_MAX) {
                        cells.add(static_cast<uint32_t>(row), static_cast<uint32_t>(at), runs[run].value);
                        first_entry[run] = cells.entries().size() - 1;
                    } else {
                        cells.add_copy(static_cast<uint32_t>(row), static_cast<uint32_t>(at), first_entry[run]);
                    }
                }
            }
        }
        return row < kSheetRowLimit;
    });
    if (failure) return std::move(*failure);
    cells.sort();
    return cells;
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_ods_workbook(ZipArchive archive) {
    auto workbook = std::make_unique<OdsWorkbook>();
    TRY_STATUS(workbook->load(archive));
    return std::unique_ptr<WorkbookFile>(std::move(workbook));
}

}  // namespace yolt
