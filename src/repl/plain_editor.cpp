// The line editor without a terminal: one line per read, joined into one entry while the
// helper finds it unfinished, exactly as Enter would continue it on a terminal.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "repl/line_editor.hpp"

namespace yolt {
namespace {

class PlainEditor final : public LineEditor {
public:
    PlainEditor(EditorHelper& helper, FILE* input, FILE* prompt_output)
        : LineEditor(helper), m_input(input), m_prompt_output(prompt_output) {}
    ~PlainEditor() override { std::free(m_line); }

    ReadResult read(std::string_view prompt) override {
        std::fflush(stdout);
        std::fflush(stderr);
        if (m_prompt_output) {
            std::fwrite(prompt.data(), 1, prompt.size(), m_prompt_output);
            std::fflush(m_prompt_output);
        }
        std::string entry;
        bool any = false;
        size_t continued_at = 0;  // where the text added since the last question starts
        while (true) {
            errno = 0;
            ssize_t length = getline(&m_line, &m_capacity, m_input);
            if (length < 0) {
                if (std::ferror(m_input)) {
                    int code = errno;
                    std::clearerr(m_input);
                    return {ReadStatus::Failed, std::strerror(code)};
                }
                if (!any) return {ReadStatus::EndOfInput, {}};
                return {ReadStatus::Entry, std::move(entry)};
            }
            std::string_view line(m_line, static_cast<size_t>(length));
            if (line.ends_with('\n')) line.remove_suffix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // The helper is told what each line added, so an entry of many lines costs
            // time in proportion to its length.
            const bool grown = any;
            entry += line;
            any = true;
            std::string_view piece = std::string_view(entry).substr(grown ? continued_at : 0);
            if (std::optional<std::string> insert = m_helper.continue_entry(entry, grown, piece)) {
                continued_at = entry.size();
                entry += *insert;
                continue;
            }
            return {ReadStatus::Entry, std::move(entry)};
        }
    }

private:
    FILE* m_input;
    FILE* m_prompt_output;
    char* m_line = nullptr;
    size_t m_capacity = 0;
};

bool is_dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

}  // namespace

std::unique_ptr<LineEditor> open_plain_editor(EditorHelper& helper, FILE* input, FILE* prompt_output) {
    return std::make_unique<PlainEditor>(helper, input, prompt_output);
}

std::unique_ptr<LineEditor> open_line_editor(EditorHelper& helper, std::string& error) {
    const bool terminals = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
    if (terminals && !is_dumb_terminal()) return open_terminal_editor(helper, STDIN_FILENO, STDOUT_FILENO, error);
    // Without echo of its own, a prompt is only shown where the terminal echoes the input.
    return open_plain_editor(helper, stdin, terminals ? stdout : nullptr);
}

}  // namespace yolt
