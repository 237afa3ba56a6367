#pragma once
// The REPL's terminal texts: the `:help` and `:vars` panels, the prompt, the colouring of
// the input line and the basic styles of its notes, names, errors and hints. Every text
// has a plain form, used while colour is off.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "repl/streamed_cell.hpp"
#include "terminal/style.hpp"
#include "terminal/text_out.hpp"

namespace yolt {

inline constexpr std::string_view kReplPrompt = "❯ ";

// A text in basic SGR styles: note (dim italic), name (yellow), error (red), dim; plain
// when colour is off.
std::string styled_note(std::string_view text);
std::string paint_name(std::string_view text);
std::string paint_error_text(std::string_view text);
std::string paint_dim(std::string_view text);
// The hint colour, not bold.
std::string paint_hint(std::string_view text);

// Twelve rows of keys and what they do, then the note on binding and `_`.
std::string render_repl_help(bool colour);

struct VarsRow {
    std::string name;
    std::string value;
    std::string type;
};
// Headers "variable", "value", "type", one line per row in the given order.
std::string render_vars_table(const std::vector<VarsRow>& rows, bool colour);
// The same written to `out` line by line, one row per label. Each row's value text is
// written by `value_text` in pieces, twice (to measure, then to draw), so the panel never
// holds a value's text whole: a variable bound to a long table draws in little memory, and
// Ctrl-C stops it.
struct VarsLabels {
    std::string name;
    std::string type;
};
Status write_vars_table(const std::vector<VarsLabels>& labels, const CellPieces& value_text, bool colour,
                        TextOut& out);

// "❯ " with the mark bold in the accent colour when colour is on.
std::string render_prompt();

// The source with each token painted by its kind; unchanged when it does not lex, when
// colour is off, or when the tokens do not line up with the text.
std::string highlight_source(std::string_view text);
std::string highlight_source(std::string_view text, const Styling& styling);

}  // namespace yolt
