// The .xlsx writer: the package is written straight into the temporary file that then
// replaces the destination. The worksheet's rows are made into XML a piece at a time on the
// workers, each piece deflated there on its own, and the pieces joined in order into the
// sheet's member, so the sheet never lies whole in memory and its compression runs on every
// core. The pieces' cuts depend on the table alone, so every number of workers writes the same
// bytes.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/tables/workers.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/formats/workbook/sheet_values.hpp"
#include "files/formats/xlsx/formula.hpp"
#include "files/formats/xlsx/package_parts.hpp"
#include "files/formats/xlsx/sheet_cells.hpp"
#include "files/formats/xlsx/sheet_styles.hpp"
#include "files/formats/xlsx/style_sheet.hpp"
#include "files/formats/xlsx/xml_text.hpp"
#include "files/saving/deflate_pieces.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/row_pieces.hpp"
#include "files/saving/zip_writer.hpp"

namespace yolt {
namespace {

constexpr size_t kMaxSheetRows = 1'048'576;
constexpr size_t kMaxSheetColumns = 16'384;
// About this many cells go into a piece: a few hundred KB of XML, enough for deflate to lose
// next to nothing by starting afresh in each.
constexpr size_t kPieceCells = 12'288;

std::string limits_message() { return "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384)."; }

// The widths of every column and the bytes of its display texts, measured in ranges of rows on
// the workers.
struct ColumnMeasures {
    std::vector<size_t> widths;
    std::vector<uint64_t> text_bytes;
};
ColumnMeasures measure_columns(const TablePayload& table, size_t columns) {
    const size_t rows = table.row_count();
    const size_t workers = table_workers(rows * std::max<size_t>(columns, 1));
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    std::vector<size_t> widths(columns * ranges.size());
    std::vector<uint64_t> bytes(columns * ranges.size());
    parallel_for(widths.size(), workers, [&](size_t task, size_t) {
        const size_t column = task / ranges.size();
        const RowRange range = ranges[task % ranges.size()];
        const Elements& values = table.columns[column];
        const size_t end = std::min(range.end, values.size());
        const size_t begin = std::min(range.begin, end);
        const Elements part = begin == 0 && end == values.size() ? values : values.slice(begin, end - begin);
        widths[task] = workbook_column_width(table.schema[column].first, part, &bytes[task]);
    });
    ColumnMeasures measures{std::vector<size_t>(columns), std::vector<uint64_t>(columns)};
    for (size_t column = 0; column < columns; ++column) {
        const size_t first = column * ranges.size();
        measures.widths[column] = *std::max_element(widths.begin() + first, widths.begin() + first + ranges.size());
        for (size_t range = 0; range < ranges.size(); ++range) measures.text_bytes[column] += bytes[first + range];
    }
    return measures;
}

// At least the bytes a sheet member of `unpacked` bytes deflates to in `pieces` pieces: deflate
// adds a few bytes a stored block of up to 64 KiB, and each piece ends on an empty one.
uint64_t most_deflated_bytes(uint64_t unpacked, size_t pieces) { return unpacked + unpacked / 256 + 64 * (pieces + 1); }
constexpr uint64_t kZip32Limit = 0xFFFFFFFF;

// A width in characters as the sheet stores it: the pixels of that many digits (7 each) and
// the cell's padding (5), in 256ths of a digit.
double stored_width(size_t characters) {
    const double pixels = static_cast<double>(characters * 7 + 5);
    return std::floor(pixels / 7 * 256) / 256;
}

std::string sheet_head(size_t columns, size_t rows, const std::vector<size_t>& widths) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    out += columns == 0 ? std::string("<dimension ref=\"A1\"/>")
                        : fmt::format("<dimension ref=\"A1:{}{}\"/>", excel_column_letters(columns - 1), rows + 1);
    out += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
           "activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/></sheetView></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/>";
    if (columns > 0) {
        out += "<cols>";
        char width[32];
        for (size_t column = 0; column < columns; ++column) {
            const std::string_view text(width, static_cast<size_t>(put_double(width, stored_width(widths[column])) - width));
            out += fmt::format("<col min=\"{0}\" max=\"{0}\" width=\"{1}\" customWidth=\"1\"/>", column + 1, text);
        }
        out += "</cols>";
    }
    return out + "<sheetData>";
}

std::string sheet_tail(const SheetRules& rules) {
    std::string out = "</sheetData>" + rules.formats +
                      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
    if (!rules.extensions.empty()) out += "<extLst>" + rules.extensions + "</extLst>";
    return out + "</worksheet>";
}

// What each worker keeps from piece to piece.
struct PieceScratch {
    std::string xml;
    std::unique_ptr<PieceDeflater> deflater;
};

// The CRC-32 and length of a piece's XML, made with it and read when it is packed.
struct PieceSums {
    uint32_t crc = 0;
    uint64_t length = 0;
};

class WorkbookWriter {
public:
    WorkbookWriter(const Value& table, size_t columns)
        : m_table(table.as_table()), m_columns(columns), m_rules(sheet_rules(table, m_styles)),
          m_cells(m_table, columns, m_rules.fills, m_styles) {}

    // Everything but the rows; fails where the header can't be written.
    Status prepare() {
        if (interrupt_requested()) return error_new(std::string(kInterruptedMessage));
        const ColumnMeasures measures = measure_columns(m_table, m_columns);
        if (interrupt_requested()) return error_new(std::string(kInterruptedMessage));
        m_head = sheet_head(m_columns, m_table.row_count(), measures.widths);
        TRY_STATUS(m_cells.append_header(m_head));
        m_tail = sheet_tail(m_rules);
        const size_t rows = m_table.row_count();
        m_piece_rows = std::clamp<size_t>(kPieceCells / std::max<size_t>(m_columns, 1), 1, row_piece_rows());
        m_pieces = std::max<size_t>(1, (rows + m_piece_rows - 1) / m_piece_rows);
        // Whether the sheet's member may pass 4 GiB, from a quick bound of its bytes, and when
        // that passes, from one with its texts looked at.
        const auto may_pass = [&](bool scan_texts) {
            const uint64_t most = m_head.size() + m_tail.size() + m_cells.most_rows_bytes(measures.text_bytes, scan_texts);
            return most_deflated_bytes(most, m_pieces) >= kZip32Limit;
        };
        m_large_sheet = may_pass(false) && may_pass(true);
        return {};
    }

    std::optional<std::string> write(FileSpill& spill) {
        ZipWriter zip(spill);
        for (const auto& [name, bytes] : package_parts(std::time(nullptr))) zip.add_member(name, bytes);
        zip.add_member(kStylesPart, m_styles.xml());
        zip.begin_member(kSheetPart, m_large_sheet);
        const size_t rows = m_table.row_count();
        const size_t piece_rows = m_piece_rows;
        const size_t pieces = m_pieces;
        const size_t workers = table_workers(rows * std::max<size_t>(m_columns, 1));
        std::vector<PieceScratch> scratch(std::min(workers, pieces));
        std::vector<PieceSums> sums(pieces);
        const auto make = [&](size_t piece, size_t worker, std::string& out) -> Status {
            PieceScratch& own = scratch[worker];
            own.xml.clear();
            if (piece == 0) own.xml += m_head;
            TRY_STATUS(m_cells.append_rows(own.xml, piece * piece_rows, std::min(rows, (piece + 1) * piece_rows)));
            const bool last = piece + 1 == pieces;
            if (last) own.xml += m_tail;
            if (!own.deflater) own.deflater = std::make_unique<PieceDeflater>();
            own.deflater->deflate_piece(own.xml, last, out);
            sums[piece] = PieceSums{crc32_of(own.xml), own.xml.size()};
            return {};
        };
        uint32_t crc = 0;
        uint64_t length = 0;
        size_t taken = 0;
        const auto take = [&](std::string_view deflated) {
            zip.write_member_part(deflated);
            crc = crc32_joined(crc, sums[taken].crc, sums[taken].length);
            length += sums[taken].length;
            ++taken;
        };
        if (std::optional<std::string> failed = make_pieces_in_order(pieces, workers, make, take)) return failed;
        zip.end_member(crc, length);
        zip.finish();
        return std::nullopt;
    }

private:
    const TablePayload& m_table;
    size_t m_columns;
    StyleSheet m_styles;
    SheetRules m_rules;
    SheetCellWriter m_cells;
    std::string m_head;
    std::string m_tail;
    size_t m_piece_rows = 1;
    size_t m_pieces = 1;
    bool m_large_sheet = false;  // its member's sizes may pass what 32 bits hold
};

}  // namespace

Status save_workbook(const Value& table, const std::string& path) {
    const TablePayload& payload = table.as_table();
    if (payload.row_count() >= kMaxSheetRows || payload.schema.size() > kMaxSheetColumns) return error_new(limits_message());
    const size_t columns = std::min(payload.schema.size(), payload.columns.size());
    // Refused before anything is written.
    TRY_STATUS(check_workbook_dates(payload, columns));
    WorkbookWriter writer(table, columns);
    TRY_STATUS(writer.prepare());
    if (std::optional<std::string> failed =
            write_file_atomically_from(path, [&](FileSpill& spill) { return writer.write(spill); })) {
        return error_new(std::move(*failed));
    }
    return Status();
}

}  // namespace yolt
