#pragma once
// The REPL's line editor: reads one entry at a time, with the prompt, editing keys, an
// in-memory history, list-style completion, a hint after the cursor, colouring and
// multi-line entries, all driven by an `EditorHelper`. On a terminal it edits in raw mode;
// otherwise it reads plain lines, continuing an entry the helper finds unfinished.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "repl/editor_helper.hpp"
#include "repl/history.hpp"

namespace yolt {

enum class ReadStatus {
    Entry,        // `text` holds the entry, its lines joined by "\n"
    Interrupted,  // Ctrl-C: the entry in progress is abandoned
    EndOfInput,
    Failed,       // `text` holds the reason
};

struct ReadResult {
    ReadStatus status = ReadStatus::Entry;
    std::string text;
};

class LineEditor {
public:
    virtual ~LineEditor() = default;
    virtual ReadResult read(std::string_view prompt) = 0;
    // False when the entry was not added (the same as the last one).
    bool add_history(std::string entry) { return m_history.add(std::move(entry)); }
    const History& history() const { return m_history; }

protected:
    explicit LineEditor(EditorHelper& helper) : m_helper(helper) {}
    EditorHelper& m_helper;
    History m_history;
};

// The editor for standard input and output: terminal editing when both are terminals (and
// TERM is not "dumb"), plain lines otherwise. Null with `error` set when the terminal
// cannot be set up.
std::unique_ptr<LineEditor> open_line_editor(EditorHelper& helper, std::string& error);

// Plain lines from `input`; the prompt is written to `prompt_output` unless that is null.
std::unique_ptr<LineEditor> open_plain_editor(EditorHelper& helper, FILE* input, FILE* prompt_output);

// Raw-mode editing on a terminal.
std::unique_ptr<LineEditor> open_terminal_editor(EditorHelper& helper, int input_fd, int output_fd,
                                                 std::string& error);

}  // namespace yolt
