#pragma once
// What the REPL's line editor asks while an entry is typed: completion of the word before
// the cursor, the remaining parameters of the innermost open call, whether an entry looks
// unfinished, and what Enter inserts to continue it. Each scans or lexes only the entry.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repl/editor_helper.hpp"

namespace yolt {

enum class TokenKind : uint8_t;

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

// What the unfinished-entry rules read of an entry's tokens: whether it lexes, the open
// bracket depth and the last token. An entry that grows by whole lines is lexed a piece at a
// time: after a line break outside every token, the scanner's view of the text before it
// no longer matters, and the tokens before it cannot change once the text before lexed.
class EntryScan {
public:
    void scan(std::string_view text);
    // `piece` follows the text scanned so far; a piece that starts with a line break after
    // text that lexed is lexed alone, any other means a scan of `whole`, which ends in it.
    void extend(std::string_view whole, std::string_view piece);
    // Open "(", "[" and "{" tokens less closing ones, at least 0; 0 when the text does not lex.
    size_t open_depth() const;
    // An open bracket, or a last token that needs a right-hand side (an operator, ':', ',').
    // An entry that does not lex is complete: it runs and its error is reported.
    bool incomplete() const;

private:
    // False when a piece did not lex; the facts below are then not read.
    bool add_tokens(std::string_view piece);
    bool m_lexes = false;
    long m_depth = 0;
    std::optional<TokenKind> m_last_kind;  // absent before the first token
};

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
// The same for an entry whose tokens `scan` holds.
std::optional<std::string> repl_handle_enter(std::string_view input, const EntryScan& scan);

}  // namespace yolt
