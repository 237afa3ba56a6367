#pragma once
// Terminal text written as it is rendered. Renderers append to `text()` and call `end_line`
// after each line; with a writer, the text is handed on in pieces of about 64 KiB, so a long
// print holds one piece (or its longest line) instead of the whole output. Without a writer
// the text is collected whole.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"

namespace yolt {

class TextOut {
public:
    using Writer = std::function<Status(std::string_view)>;

    // Collects the whole text in `text()`.
    TextOut() = default;
    explicit TextOut(Writer writer) : m_writer(std::move(writer)) {}

    std::string& text() { return m_text; }
    bool collects() const { return !m_writer; }

    // After line number `line` of a long run: hands a full piece on. While interrupts are
    // caught, Ctrl-C stops it with the interrupted error (the flag is read every few thousand
    // lines, and by the writer between its writes).
    Status end_line(size_t line);
    // Within a line (a long cell): hands a full piece on, true when it did; the writer polls
    // Ctrl-C. A line cut so is best ended and flushed before the next check point.
    Result<bool> hand_on();
    // Appends `count` copies of `unit` within a line, handing full pieces on as `hand_on` does.
    Result<bool> append_repeated(std::string_view unit, size_t count);
    // Hands on what is left.
    Status flush();

private:
    Writer m_writer;
    std::string m_text;
};

// Text for the process's standard output. Full pieces are written to its file straight after
// what stdio holds, a shorter text (a small print, a long one's tail) goes through stdio. A
// write that Ctrl-C stops ends the line it cut, so what follows starts a line of its own, and
// answers the interrupted error. A write that fails is recorded for `standard_output_failure`
// and answers an error.
TextOut standard_output_text();

// The error number of the first failed write of `standard_output_text`, if one failed.
std::optional<int> standard_output_failure();

}  // namespace yolt
