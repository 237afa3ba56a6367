/*
 * Answers the line editor by passing each question to the REPL's free functions, together with the
 * names and signatures the loop refreshes between reads. The checks for an unfinished entry let
 * colon commands through first. Only `continue_entry` changes state here: it keeps the entry's
 * scan from one line to the next.
 */
#include "repl/repl_helper.hpp"

#include "engine/ground/text_helpers.hpp"
#include "repl/repl_panels.hpp"

namespace yolt {

CompletionAnswer ReplHelper::complete(std::string_view line, size_t pos) {
    return repl_complete(line, pos, m_cells.names->get());
}

std::optional<std::string> ReplHelper::hint(std::string_view line, size_t pos) {
    return repl_hint(line, pos, *m_cells.signatures);
}

std::string ReplHelper::highlight(std::string_view line, size_t) {
    if (line.empty()) return std::string();
    return highlight_source(line);
}

std::string ReplHelper::highlight_prompt(std::string_view, bool) { return render_prompt(); }
std::string ReplHelper::highlight_hint(std::string_view hint) { return paint_hint(hint); }
// A colon command is never language, so it never waits for more lines (a lone ':' would
// otherwise look like an unfinished type annotation).
namespace {
// Leading blanks are skipped because the loop also trims an entry before testing for ':'.
bool is_command(std::string_view input) { return trim_white_space_start(input).starts_with(':'); }
}  // namespace

Validation ReplHelper::validate(std::string_view input) {
    return is_command(input) ? Validation::Valid : repl_validate(input);
}
std::optional<std::string> ReplHelper::handle_enter(std::string_view input) {
    if (is_command(input)) return std::nullopt;
    return repl_handle_enter(input);
}

std::optional<std::string> ReplHelper::continue_entry(std::string_view input, bool grown, std::string_view piece) {
    if (is_command(input)) return std::nullopt;
    // `piece` starts with the text inserted for the continuation, which the last scan has not
    // seen. The scan must be current before `repl_handle_enter` reads it.
    if (grown)
        m_scan.extend(input, piece);
    else
        m_scan.scan(input);
    return repl_handle_enter(input, m_scan);
}

}  // namespace yolt
