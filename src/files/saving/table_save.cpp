/*
 * Chooses an output format from the path's extension and passes the table to the matching writer,
 * and reads a table file back into a table. The delimited and JSON lines branches share one
 * template, which streams header and rows through a spill inside the atomic write. Workbooks and
 * table files go to writers of their own. Loading runs the other way: the file is read into an
 * editor state, and the table is built from that.
 */
#include "files/saving/table_save.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "files/loading/computed_table.hpp"
#include "files/formats/delimited/writer.hpp"
#include "files/formats/json_lines/writer.hpp"
#include "files/formats/table_file/table_file.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/row_pieces.hpp"

namespace yolt {
namespace {

// The file name's extension without its dot, ASCII letters lower-cased; empty when there is none.
std::string lower_extension(const std::string& path) {
    // "Data.CSV" gives "csv" and "a.csv.bak" gives "bak". A bare ".csv" counts as a name without
    // extension, so it gives "".
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// The header (when the records have one) and the rows, written in pieces made on the workers.
template <class Records>
Status write_records(const std::string& path, const Records& records, size_t rows) {
    // `append_rows` may run on several threads at once, so `records` must bear concurrent const
    // calls. With no rows, only the header is written.
    std::optional<std::string> failure = write_file_atomically_from(path, [&](FileSpill& spill) -> std::optional<std::string> {
        if constexpr (requires { records.append_header(spill.text()); }) records.append_header(spill.text());
        return spill_rows_in_pieces(spill, rows, [&](std::string& out, size_t begin, size_t end) {
            return records.append_rows(out, begin, end);
        });
    });
    if (failure) return error_new(*failure);
    return {};
}

}  // namespace

Status save_table_file(const Value& table, const std::string& path) {
    const std::string extension = lower_extension(path);
    if (extension == "csv" || extension == "tsv") {
        const TablePayload& payload = table.as_table();
        return write_records(path, DelimitedRecords(payload, extension == "csv" ? ',' : '\t'), payload.row_count());
    }
    if (extension == "xlsx") return save_workbook(table, path);
    // Refused before a file is opened, so one already at `path` stays as it is.
    if (extension == "xls" || extension == "ods" || extension == "xlsm" || extension == "xlsb") {
        return error_new(fmt::format("yolt writes .xlsx workbooks, not .{}.", extension));
    }
    if (extension == "jsonl" || extension == "ndjson") {
        const TablePayload& payload = table.as_table();
        return write_records(path, JsonLinesRecords(payload), payload.row_count());
    }
    return write_table_file(table, path);
}

Result<Value> open_table_file(const std::string& path) {
    const TableEditorState state = TRY(read_table_file(path));
    ComputedTable built = build_computed_table(state);
    // The problems matter only when no table came out.
    if (built.table) return std::move(*built.table);
    std::string message = fmt::format("{} has {} problem(s):", path, built.problems.size());
    for (const TableFileProblem& problem : built.problems) message += "\n  - " + problem.text();
    return error_new(std::move(message));
}

}  // namespace yolt
