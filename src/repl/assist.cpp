/*
 * Answers the line editor's questions about the text being typed. Completion and hints scan the
 * raw characters of one line, while the tests for an unfinished entry lex it through EntryScan,
 * which keeps a running bracket balance and the kind of the last token. The free functions scan
 * their text anew; a caller that holds an EntryScan can extend it as lines arrive and pass it to
 * repl_handle_enter. Positions are byte offsets and have to lie on character boundaries.
 */
#include "repl/assist.hpp"

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/lexer.hpp"
#include "repl/param_hints.hpp"

namespace yolt {
namespace {

bool is_identifier_char(char32_t c) { return c == '_' || is_unicode_alphanumeric(c); }

// The character that ends at `pos` (> 0) and where it starts.
char32_t char_before(std::string_view text, size_t pos, size_t& start) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so stepping back over them finds its
    // first byte: for "é" (C3 A9) with `pos` 2, `start` becomes 0.
    start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t cursor = start;
    return decode_utf8_at(text, cursor);
}

// Steps back over characters that satisfy `keep`.
template <class Keep>
size_t run_start(std::string_view text, size_t pos, Keep keep) {
    while (pos > 0) {
        size_t start = 0;
        // The test comes before `pos` moves, so the refused character stays outside the run: for
        // identifier characters in "1+ab" from 4, the result is 2.
        if (!keep(char_before(text, pos, start))) break;
        pos = start;
    }
    return pos;
}

// The result can be negative: a piece such as "\n)" that closes a bracket of an earlier piece
// gives -1, and add_tokens sums the pieces. Kinds are not matched, so "(]" balances to 0.
long bracket_balance(const std::vector<Token>& tokens) {
    long depth = 0;
    for (const Token& token : tokens) {
        switch (token.kind) {
            case TokenKind::LParen:
            case TokenKind::LBracket:
            case TokenKind::LBrace:
                ++depth;
                break;
            case TokenKind::RParen:
            case TokenKind::RBracket:
            case TokenKind::RBrace:
                --depth;
                break;
            default:
                break;
        }
    }
    return depth;
}

// The operators from "^" to "%" (one run of the token numbering) but "|" and "!", and ",".
bool needs_right_side(TokenKind kind) {
    if (kind == TokenKind::Bar || kind == TokenKind::Bang) return false;
    // This compares enum values, so it depends on the order of TokenKind: a kind placed between
    // Caret and PercentSign counts as an operator here.
    return (kind >= TokenKind::Caret && kind <= TokenKind::PercentSign) || kind == TokenKind::Comma;
}

bool is_blank_line(std::string_view line) { return trim_white_space(line).empty(); }

// The position of the innermost '(' that is still open at the end of `line`; none when the
// innermost open bracket is a '[' or nothing is open.
std::optional<size_t> innermost_open_call(std::string_view line) {
    // Going backwards, `depth` counts the closing brackets that still wait for their opening one.
    // In "f(a, g(b), " the ')' raises it to 1, the '(' of g brings it back to 0, and the '(' of f
    // is then the open one, at 1.
    size_t depth = 0;
    for (size_t index = line.size(); index > 0; --index) {
        char byte = line[index - 1];
        if (byte == ')' || byte == ']') {
            ++depth;
        } else if (byte == '[') {
            if (depth == 0) return std::nullopt;
            --depth;
        } else if (byte == '(') {
            if (depth == 0) return index - 1;
            --depth;
        }
    }
    return std::nullopt;
}

// Commas at nesting depth 0 in `text`; quotes are not looked at.
size_t top_level_commas(std::string_view text) {
    size_t depth = 0;
    size_t commas = 0;
    for (char byte : text) {
        if (byte == '(' || byte == '[') {
            ++depth;
        } else if (byte == ')' || byte == ']') {
            if (depth > 0) --depth;
        } else if (byte == ',' && depth == 0) {
            ++commas;
        }
    }
    return commas;
}

// `index` is the number of commas typed, so the parameter being written is still included: "x",
// "y" with index 1 gives " y)". Past the end, a last text that ends in "…" stays on show however
// many arguments follow; otherwise there is no hint. An empty list gives none either.
template <class Texts>
std::optional<std::string> remaining_parameters(const Texts& params, size_t index) {
    std::string rest;
    if (index < params.size()) {
        for (size_t position = index; position < params.size(); ++position) {
            if (position > index) rest += ", ";
            rest += params[position];
        }
    } else if (!params.empty() && std::string_view(params.back()).ends_with("…")) {
        rest = params.back();
    } else {
        return std::nullopt;
    }
    return " " + rest + ")";
}

}  // namespace

size_t word_start(std::string_view line, size_t pos) { return run_start(line, pos, is_identifier_char); }

CompletionAnswer repl_complete(std::string_view line, size_t pos, const std::vector<std::string>& names) {
    CompletionAnswer answer;
    answer.start = word_start(line, pos);
    std::string_view word = line.substr(answer.start, pos - answer.start);
    // An empty word is a prefix of every name, so it is answered with no candidates rather than
    // the whole list.
    if (word.empty()) {
        answer.start = pos;
        return answer;
    }
    for (const std::string& name : names)
        if (std::string_view(name).starts_with(word)) answer.candidates.push_back(name);
    return answer;
}

std::optional<std::string> repl_hint(std::string_view line, size_t pos, const SignatureMap& signatures) {
    if (pos != line.size()) return std::nullopt;
    std::optional<size_t> open = innermost_open_call(line);
    if (!open) return std::nullopt;
    // ':' is kept as well, so a call through an alias such as "tax::rate(" is looked up under its
    // full key. A bracket with no name before it, as in "(1", gets no hint.
    size_t name_start = run_start(line, *open, [](char32_t c) { return c == ':' || is_identifier_char(c); });
    std::string_view name = line.substr(name_start, *open - name_start);
    if (name.empty()) return std::nullopt;
    const size_t index = top_level_commas(line.substr(*open + 1));
    // A builtin's texts win, even an empty list, over a learned signature of the same name.
    if (std::optional<std::span<const std::string_view>> builtin = param_hints(name))
        return remaining_parameters(*builtin, index);
    auto learned = signatures.find(name);
    if (learned == signatures.end()) return std::nullopt;
    return remaining_parameters(learned->second, index);
}

bool EntryScan::add_tokens(std::string_view piece) {
    Result<std::vector<Token>> tokens = tokenize(piece, false);
    if (!tokens.ok()) return false;
    // The balance adds to what earlier pieces left, which is why scan clears it first. A piece
    // whose only token is End leaves m_last_kind alone, so an operator before it still counts as
    // the last token.
    m_depth += bracket_balance(*tokens);
    // The last token is the End token.
    if (tokens->size() >= 2) m_last_kind = (*tokens)[tokens->size() - 2].kind;
    return true;
}

void EntryScan::scan(std::string_view text) {
    m_depth = 0;
    m_last_kind.reset();
    m_lexes = add_tokens(text);
}

void EntryScan::extend(std::string_view whole, std::string_view piece) {
    // After a failed piece the balance no longer covers the whole text, so lexing starts over.
    // That also lets added text turn an entry that did not lex into one that does.
    if (!m_lexes || !piece.starts_with('\n')) return scan(whole);
    m_lexes = add_tokens(piece);
}

size_t EntryScan::open_depth() const { return m_lexes && m_depth > 0 ? static_cast<size_t>(m_depth) : 0; }

bool EntryScan::incomplete() const {
    if (!m_lexes) return false;
    if (m_depth > 0) return true;
    return m_last_kind && needs_right_side(*m_last_kind);
}

size_t open_bracket_depth(std::string_view text) {
    EntryScan scan;
    scan.scan(text);
    return scan.open_depth();
}

bool entry_is_incomplete(std::string_view text) {
    EntryScan scan;
    scan.scan(text);
    return scan.incomplete();
}

// "a +\n\n" is closed, since its last two lines are empty; "a +\n" is not, as the line before the
// last still holds text. Lines of white space count as blank, so the indentation that Enter
// inserts does not stand in the way.
bool input_is_closed(std::string_view input) {
    size_t last_break = input.rfind('\n');
    if (last_break == std::string_view::npos) return false;
    std::string_view last = input.substr(last_break + 1);
    std::string_view before_all = input.substr(0, last_break);
    size_t previous_break = before_all.rfind('\n');
    std::string_view before = previous_break == std::string_view::npos ? before_all : before_all.substr(previous_break + 1);
    return is_blank_line(last) && is_blank_line(before);
}

Validation repl_validate(std::string_view input) {
    // Two blank lines end an entry even while a bracket is open, which gives the user a way out of
    // an unfinished one.
    return !input_is_closed(input) && entry_is_incomplete(input) ? Validation::Incomplete : Validation::Valid;
}

std::optional<std::string> repl_handle_enter(std::string_view input) {
    EntryScan scan;
    scan.scan(input);
    return repl_handle_enter(input, scan);
}

std::optional<std::string> repl_handle_enter(std::string_view input, const EntryScan& scan) {
    if (input_is_closed(input) || !scan.incomplete()) return std::nullopt;
    std::string insert = "\n";
    // "f([1," has two open brackets and gets four blanks; "a +" has none and gets the line break
    // alone.
    insert.append(2 * scan.open_depth(), ' ');
    return insert;
}

}  // namespace yolt
