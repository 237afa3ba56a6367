#pragma once
// What the REPL's line editor asks while an entry is typed: completion of the word before
// the cursor, the remaining parameters of the innermost open call, whether an entry looks
// unfinished, and what Enter inserts to continue it. Each scans or lexes only the entry.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repl/editor_helper.hpp"

namespace yolt {

// Function name (plain, or alias "::" name) to its parameter descriptions ("x: decimal").
using SignatureMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// The start of the run of identifier characters (Unicode letters and digits, '_') that
// ends at `pos`; `pos` itself when the character before it is not one.
size_t word_start(std::string_view line, size_t pos);

// The names (sorted) that start with the word before `pos`, in their order.
CompletionAnswer repl_complete(std::string_view line, size_t pos, const std::vector<std::string>& names);

// " rest)" with the parameters still to come of the innermost open call; none unless `pos`
// is the end of the line. Builtin hints come first, then the learned signatures.
std::optional<std::string> repl_hint(std::string_view line, size_t pos, const SignatureMap& signatures);

// Open "(", "[" and "{" tokens less closing ones, at least 0; 0 when the text does not lex.
size_t open_bracket_depth(std::string_view text);
// An open bracket, or a last token that needs a right-hand side (an operator, ':', ',').
// An entry that does not lex is complete: it runs and its error is reported.
bool entry_is_incomplete(std::string_view text);
// The last line and the one before it are both blank.
bool input_is_closed(std::string_view input);

Validation repl_validate(std::string_view input);
// A line break and two blanks per open bracket for an unfinished entry that is not closed;
// none lets Enter accept the entry.
std::optional<std::string> repl_handle_enter(std::string_view input);

}  // namespace yolt
