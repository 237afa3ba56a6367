/*
 * Recognises workbook paths by their extension and answers both reading calls with a failure built
 * from the path, so no file is opened here.
 */
#include "file_bridge/workbook_source.hpp"

#include <fmt/format.h>

#include "file_bridge/data_file_reader.hpp"

namespace yolt {
namespace {

ExpressionError workbook_reader_missing(const std::string& path) {
    return error_new(fmt::format("{}: reading .{} workbooks is not available yet in this build of yolt", path,
                                 data_file_extension(path)));
}

}  // namespace

bool is_workbook_path(const std::string& path) {
    const std::string extension = data_file_extension(path);
    return extension == "xlsx" || extension == "xlsm" || extension == "xlsb" || extension == "xls" || extension == "ods";
}

// A path with another extension gets its own message first, so the caller learns that the file
// type is the problem.
Result<std::vector<std::string>> list_workbook_sheets(const std::string& path) {
    if (!is_workbook_path(path)) {
        return error_new(fmt::format("{}: not a spreadsheet workbook (.xlsx, .xlsm, .xlsb, .xls or .ods)", path));
    }
    return workbook_reader_missing(path);
}

// Does not test the extension; the message names whichever one the path has.
Result<RawTable> read_workbook_rows(const std::string& path, const std::optional<std::string>&) {
    return workbook_reader_missing(path);
}

}  // namespace yolt
