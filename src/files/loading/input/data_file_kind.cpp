/*
 * Chooses a data file's reader from its path alone, without opening the file: data_file_extension
 * normalises the suffix and the other functions build on its result, so case and odd names are
 * handled in one place.
 */
#include "files/loading/input/data_file_kind.hpp"

#include <filesystem>

#include "engine/ground/text_helpers.hpp"

namespace yolt {

DataFileKind data_file_kind(const std::string& path) {
    const std::string extension = data_file_extension(path);
    if (extension == "tsv") return DataFileKind::Tab;
    if (extension == "jsonl" || extension == "ndjson") return DataFileKind::JsonLines;
    if (is_workbook_path(path)) return DataFileKind::Workbook;
    return DataFileKind::Comma;
}

std::string data_file_extension(const std::string& path) {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    const std::string extension = name.extension().string();
    // The dot is still included here, so `report.` yields just `.` and counts as no extension. A
    // name like `.tsv` has none either under std::filesystem, so both are read as comma-separated.
    if (extension.size() < 2 || !is_valid_utf8(extension)) return std::string();
    std::string lowered = extension.substr(1);
    for (char& c : lowered) {
        // Lowers ASCII letters only, whatever the locale: `A.TSV` gives `tsv`.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool is_workbook_path(const std::string& path) {
    const std::string extension = data_file_extension(path);
    return extension == "xlsx" || extension == "xlsm" || extension == "xlsb" || extension == "xls" || extension == "ods";
}

std::optional<char> data_file_delimiter(const std::string& path) {
    switch (data_file_kind(path)) {
        case DataFileKind::Comma: return ',';
        case DataFileKind::Tab: return '\t';
        case DataFileKind::JsonLines:
        case DataFileKind::Workbook: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace yolt
