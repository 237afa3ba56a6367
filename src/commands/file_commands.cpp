/*
 * Runs three commands that take their arguments already parsed, print results to `out` and
 * problems to `err`, and return 0 or 1 as the exit status. Two of them collect script files from
 * the given paths and handle them one by one; a file that can't be read or processed is reported
 * and skipped, and the status remembers it. Formatting finishes each file before the next is read,
 * while documentation is held until every file has been rendered, so that clashing output names
 * are found before the first write. The third looks up a name in a table and touches no files.
 */
#include "commands/file_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <system_error>
#include <utility>

#include "terminal/report.hpp"
#include "engine/tools/docs.hpp"
#include "engine/tools/excel_map.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/tools/format_source.hpp"
#include "files/saving/file_write.hpp"
#include "commands/script_files.hpp"

namespace yolt {

namespace fs = std::filesystem;

namespace {

void report_error(std::ostream& err, const std::string& display, std::string_view source,
                  const ExpressionError& error) {
    err << render_error_report(display, source, error) << "\n";
}

// Kept until all sources are read. `source` is the display path, used to name both sides of a name
// clash.
struct RenderedDoc {
    std::string name;  // the output file's stem
    std::string source;
    std::string markdown;
};

// The file's stem as text, or "module" for a path without a file name.
std::string document_name(const fs::path& path) {
    // "lib/" has no file name and gives "module"; "lib/rates.txt" gives "rates".
    if (!path.has_filename()) return "module";
    return path.stem().string();
}

}  // namespace

// Returns 1 if a path was missing, a file failed, or `check` found a file that formatting would
// change.
int run_fmt_command(const std::vector<std::string>& paths, bool check, std::ostream& out, std::ostream& err) {
    bool failed = false;
    bool unformatted = false;
    const ScriptFileList list = collect_all_script_files(paths);
    failed = report_missing_paths(list, err);
    for (const fs::path& file : list.files) {
        const std::string display = file.string();
        // Set by the read and needed again at the write, where the mark is put back in front of
        // the formatted text; without it, formatting would drop the mark from the file.
        bool byte_order_mark = false;
        Result<std::string> source = read_script_file(file, display, &byte_order_mark);
        if (!source.ok()) {
            err << "error: " << source.error().message << "\n";
            failed = true;
            continue;
        }
        Result<std::string> formatted = format_source(*source);
        if (!formatted.ok()) {
            ExpressionError& error = formatted.error();
            // The lexer leaves its errors without a category; in a report they are syntax errors.
            if (!error.category && error.message != kFormatRefusedMessage) error.category = ErrorCategory::Syntax;
            report_error(err, display, *source, error);
            failed = true;
            continue;
        }
        // A file already in format is neither rewritten nor mentioned, in both modes.
        if (*formatted == *source) continue;
        if (check) {
            out << display << ": not formatted\n";
            unformatted = true;
        } else if (auto problem = write_file_atomically(
                       file, byte_order_mark ? std::string(kByteOrderMark) + *formatted : *formatted)) {
            err << "error: couldn't write " << display << ": " << *problem << "\n";
            failed = true;
        } else {
            out << display << ": formatted\n";
        }
    }
    return failed || unformatted ? 1 : 0;
}

int run_doc_command(const std::vector<std::string>& paths, const std::optional<std::string>& out_dir,
                    std::ostream& out, std::ostream& err) {
    std::vector<RenderedDoc> documents;
    const ScriptFileList list = collect_all_script_files(paths);
    bool failed = report_missing_paths(list, err);
    for (const fs::path& file : list.files) {
        const std::string display = file.string();
        Result<std::string> source = read_script_file(file, display);
        if (!source.ok()) {
            err << "error: " << source.error().message << "\n";
            failed = true;
            continue;
        }
        Result<ModuleDocs> docs = extract_docs(*source);
        if (!docs.ok()) {
            report_error(err, display, *source, docs.error());
            failed = true;
            continue;
        }
        // A file with nothing documented yields no output, so its stem can't clash with another's
        // either.
        if (docs->module_doc.empty() && docs->items.empty()) continue;
        std::string name = document_name(file);
        // Rendering must come before the next line, which moves `name` away.
        std::string document = render_docs_markdown(name, *docs);
        documents.push_back({std::move(name), display, std::move(document)});
    }

    if (!out_dir) {
        std::string joined;
        for (size_t index = 0; index < documents.size(); ++index) {
            // The blank separator goes between documents only; with no documents at all, the
            // output is a single newline.
            if (index > 0) joined += "\n";
            joined += documents[index].markdown;
        }
        out << joined << "\n";
        return failed ? 1 : 0;
    }

    const fs::path folder(*out_dir);
    // Two sources with one stem would write one file: refuse before anything is written.
    std::map<std::string, const RenderedDoc*> by_name;
    for (const RenderedDoc& doc : documents) {
        // For a/rates and b/rates the second `emplace` inserts nothing and `place` still points at
        // the first, so the message can name both. The map holds pointers into `documents`, which
        // must not grow from here on.
        auto [place, fresh] = by_name.emplace(doc.name, &doc);
        if (fresh) continue;
        err << "error: " << place->second->source << " and " << doc.source << " would both be written to "
            << (folder / (doc.name + ".md")).string() << "\n";
        return 1;
    }
    std::error_code error;
    fs::create_directories(folder, error);
    // A path that exists but is no folder becomes an error here, even if `create_directories`
    // reported none.
    if (!error && !fs::is_directory(folder, error)) error = std::make_error_code(std::errc::file_exists);
    if (error) {
        err << "error: couldn't create " << folder.string() << ": " << system_error_text(error.value()) << "\n";
        return 1;
    }
    // One failed write doesn't stop the rest; `out` lists just the files written.
    for (const RenderedDoc& doc : documents) {
        const fs::path target = folder / (doc.name + ".md");
        if (auto problem = write_file_atomically(target, doc.markdown)) {
            err << "error: couldn't write " << target.string() << ": " << *problem << "\n";
            failed = true;
        } else {
            out << target.string() << "\n";
        }
    }
    return failed ? 1 : 0;
}

int run_excel_command(const std::string& name, std::ostream& out, std::ostream& err) {
    // An empty or blank name prints the whole table instead of looking anything up.
    if (trim_white_space(name).empty()) {
        out << render_excel_map_markdown();
        return 0;
    }
    const std::vector<ExcelEquivalent> rows = lookup_excel_equivalent(name);
    if (rows.empty()) {
        err << "No yolt equivalent is recorded for Excel's " << upper_case_full(name) << ".\n";
        return 1;
    }
    for (const ExcelEquivalent& row : rows) {
        out << row.excel << " → " << row.equivalent;
        if (!row.note.empty()) out << "  (" << row.note << ")";
        out << "\n";
    }
    return 0;
}

}  // namespace yolt
