/*
 * Parses a script, gathers text edits from what the parser recorded about old forms, and applies
 * them to the original bytes rather than printing the program anew. migrate_source works on text
 * alone; run_migrate_command wraps it with reading, the optional write and one report per file.
 * Comparisons and dayname calls feed a single edit list, whose offsets all refer to the source as
 * it was parsed.
 */
#include "commands/migrate.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

#include "engine/syntax/parser.hpp"
#include "files/saving/file_write.hpp"
#include "commands/script_files.hpp"

namespace yolt {

namespace {

// Replaces the bytes from `start` up to but not including `end`; equal offsets make it a pure
// insertion.
struct Edit {
    size_t start = 0;
    size_t end = 0;
    std::string replacement;
};

// Edits for one `dayname`/`dayname_ph` call; answers whether the call counts as a rewrite.
bool dayname_edits(const DaynameCall& call, std::string_view source, std::vector<Edit>& edits) {
    bool has_style = false;
    bool edited = false;
    for (const auto& [offset, value] : call.text_args) {
        if (value == "full" || value == "abbreviated") {
            has_style = true;
        } else if (value == "%a" || value == "%A") {
            // Only a literal spelled exactly so in the source is replaced, since the edit's length
            // comes from `written`: "%a" with its quotes covers four bytes. The size test keeps
            // substr within the source.
            const std::string written = "\"" + value + "\"";
            if (offset + written.size() <= source.size() && source.substr(offset, written.size()) == written) {
                edits.push_back({offset, offset + written.size(), value == "%a" ? "\"abbreviated\"" : "\"full\""});
                has_style = true;
                edited = true;
            }
        }
    }
    // For `dayname(d)` the insertion at offset 9 gives `dayname(d, "abbreviated")`; a call without
    // arguments gets no comma.
    const std::string separator = call.has_args ? ", " : "";
    const size_t close = call.close_offset;
    if (call.name.text == "dayname") {
        if (has_style) return edited;
        edits.push_back({close, close, separator + "\"abbreviated\""});
        return true;
    }
    const size_t name_start = call.name.offset;
    edits.push_back({name_start, name_start + call.name.text.size(), "dayname"});
    edits.push_back({close, close, separator + "\"abbreviated\", true"});
    return true;
}

}  // namespace

Result<MigratedSource> migrate_source(std::string_view source) {
    Parser parser = TRY(new_parser(source));
    if (parser.tokens.size() == 1) return MigratedSource{std::string(source), 0};
    TRY(parse_program(parser));

    std::vector<Edit> edits;
    size_t rewrites = 0;
    // Sorting puts tokens recorded twice at the same offset side by side, so the loop below edits
    // and counts each site once; a second edit there would corrupt the text.
    std::vector<Token> comparisons = parser.deprecated_comparisons;
    std::stable_sort(comparisons.begin(), comparisons.end(),
                     [](const Token& a, const Token& b) { return a.offset < b.offset; });
    for (size_t index = 0; index < comparisons.size(); ++index) {
        const Token& site = comparisons[index];
        if (index > 0 && comparisons[index - 1].offset == site.offset) continue;
        edits.push_back({site.offset, site.offset + site.text.size(), site.text == "=" ? "==" : "!="});
        ++rewrites;
    }
    for (const DaynameCall& call : parser.dayname_calls) {
        if (dayname_edits(call, source, edits)) ++rewrites;
    }

    // From the end backwards, so the offsets of the edits still to apply stay valid.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string text(source);
    // In `a = 1 and b = 2` the sign at 12 is replaced first; starting with the one at 2 would
    // shift it to 13.
    for (const Edit& edit : edits) text.replace(edit.start, edit.end - edit.start, edit.replacement);
    return MigratedSource{std::move(text), rewrites};
}

int run_migrate_command(const std::vector<std::string>& files, bool write, std::ostream& out, std::ostream& err) {
    bool failed = false;
    for (const std::string& file : files) {
        bool byte_order_mark = false;
        Result<std::string> source = read_script_file(file, file, &byte_order_mark);
        if (!source.ok()) {
            err << "error: " << source.error().message << "\n";
            failed = true;
            continue;
        }
        Result<MigratedSource> migrated = migrate_source(*source);
        clear_warnings();
        if (!migrated.ok()) {
            err << "error: " << file << ": " << migrated.error().message << "\n";
            failed = true;
            continue;
        }
        // The conditions are tried in order and the write happens inside the last one, so a file
        // without rewrites, or a run without `write`, leaves the disk alone. The byte-order mark
        // dropped on reading is put back there.
        if (migrated->rewrites == 0) {
            out << file << ": nothing to change\n";
        } else if (!write) {
            out << file << ": " << migrated->rewrites << " comparison(s) to rewrite (pass --write)\n";
        } else if (auto problem = write_file_atomically(
                       file, byte_order_mark ? std::string(kByteOrderMark) + migrated->text : migrated->text)) {
            err << "error: couldn't write " << file << ": " << *problem << "\n";
            failed = true;
        } else {
            out << file << ": rewrote " << migrated->rewrites << " comparison(s)\n";
        }
    }
    return failed ? 1 : 0;
}

}  // namespace yolt
