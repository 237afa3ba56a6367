/*
 * Turns source text into a vector of tokens in one pass from left to right. At each position a
 * line comment is tried first, then white space, then the numeric or the other token shapes,
 * chosen by the first byte. The shape helpers only look at the source: they take a start index and
 * answer the index just past the match, so a failed try costs nothing and the next one starts at
 * the same place. The order of the tries decides which token wins where shapes overlap. Token
 * texts are copies with their byte offset, the first error ends the scan, and a good result closes
 * with an End token.
 */
#include "engine/syntax/lexer.hpp"

#include <array>
#include <iterator>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {

namespace {

// Follows the order of `TokenKind`.
constexpr std::array<std::string_view, kTokenKindCount> kTokenKindNames = {
    "Comment",     "Whitespace",   "DateTime", "Date",      "Time",        "Duration",     "Currency",
    "Tonnage",     "PercentLiteral", "Imaginary", "Infinity", "String",      "Char",         "RadixInt",
    "Bytes",       "HexBytes",     "Number",   "Caret",     "ColonColon",  "Colon",        "Arrow",
    "FatArrow",    "PipeForward",  "Bar",      "DotDotEq",  "DotDot",      "At",           "Bang",
    "SlashSlash",  "LessEqual",    "GreaterEqual", "NotEqual", "Less",     "Greater",      "Equal",
    "Plus",        "Minus",        "Star",     "Slash",     "PercentSign", "LParen",       "RParen",
    "LBracket",    "RBracket",     "LBrace",   "RBrace",    "Comma",       "Semicolon",    "Question",
    "Container",   "Ident",        "End",
};
// Ties the count to the last enumerator, so a kind added to the enum forces the count to change.
// The name table isn't checked: with too few names its last entries would be empty.
static_assert(static_cast<int>(TokenKind::End) + 1 == kTokenKindCount);

// The largest size_t, which can't be an index into the source. Helpers for optional runs, such as
// `whitespace_end` and `digit_run`, answer their start position instead.
constexpr size_t kNoMatch = static_cast<size_t>(-1);

constexpr std::string_view kSeparatorMessage = "A '_' separator must sit between two digits.";

// These tests take an int because `byte` answers -1 past the end of the source. That value fails
// all of them, so loops built on them stop at the end without a bounds check.
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_binary_digit(int c) { return c == '0' || c == '1'; }
bool is_octal_digit(int c) { return c >= '0' && c <= '7'; }

// The scanner reproduces a priority-ordered table of anchored patterns: at each position the
// first entry whose shape matches (and whose extra test accepts) gives the token. Digits are
// ASCII only; white space is Unicode White_Space.
class Scanner {
public:
    // Only a view of the source is held, so the text must outlive the scanner.
    Scanner(std::string_view source, bool keep_comments) : m_src(source), m_keep_comments(keep_comments) {}

    Result<std::vector<Token>> run() {
        std::vector<Token> tokens;
        // A guess of one token per four bytes, plus the End token. It only sizes the first
        // allocation; the vector still grows when needed.
        tokens.reserve(m_src.size() / 4 + 1);
        size_t pos = 0;
        while (pos < m_src.size()) {
            const int c = byte(pos);
            // Must come before `scan_other`, which would read the same two slashes as the
            // SlashSlash operator. In `a; // b` the slashes open a comment, in `a // b` they are
            // the operator.
            if (c == ' ' || c == '\t' || c == '/') {
                if (const size_t end = comment_end(pos); end != kNoMatch) {
                    if (m_keep_comments) {
                        // The match may include leading blanks. They are skipped here so that the
                        // text and offset of a kept comment begin at its slashes.
                        size_t start = pos;
                        while (byte(start) == ' ' || byte(start) == '\t') ++start;
                        tokens.push_back(Token{std::string(m_src.substr(start, end - start)), start, TokenKind::Comment});
                    }
                    pos = end;
                    continue;
                }
            }
            // White space gives no token. An answer equal to `pos` means there was none, and the
            // scan goes on to the token shapes.
            if (const size_t end = whitespace_end(pos); end != pos) {
                pos = end;
                continue;
            }
            // The scan functions set both values on a match and leave both alone otherwise, so
            // `end` still being kNoMatch is the one sign of failure.
            TokenKind kind = TokenKind::End;
            size_t end = kNoMatch;
            // A point goes this way too, for `.5`, `..` and `..=`. A lone point matches none of
            // the numeric entries and ends as an error.
            if (is_ascii_digit(c) || c == '.') {
                scan_numeric(pos, kind, end);
            } else {
                scan_other(pos, kind, end);
            }
            if (end == kNoMatch) {
                // Decodes the whole code point so that the message doesn't quote half a character.
                // Decoding moves `at`, while the error keeps `pos`. An unclosed string also ends
                // here, reported by its opening quote.
                size_t at = pos;
                const char32_t bad = decode_utf8_at(m_src, at);
                return error_new("Unexpected character " + quote_char(bad) + ".", pos);
            }
            // Separator test: a '_' may only stand between two digits.
            if ((kind == TokenKind::Currency || kind == TokenKind::RadixInt || kind == TokenKind::Number) &&
                byte(end) == '_')
                return error_new(std::string(kSeparatorMessage), end);
            tokens.push_back(Token{std::string(m_src.substr(pos, end - pos)), pos, kind});
            pos = end;
        }
        // Pushed for an empty source as well, so the result of a successful run has at least one
        // token. Its offset is the source length.
        tokens.push_back(Token{std::string(), m_src.size(), TokenKind::End});
        return tokens;
    }

private:
    // The cast keeps bytes from 0x80 up positive (128 to 255), which keeps them apart from the -1
    // that stands for the end.
    int byte(size_t index) const { return index < m_src.size() ? static_cast<uint8_t>(m_src[index]) : -1; }
    bool digit_at(size_t index) const { return is_ascii_digit(byte(index)); }
    bool starts_with_at(size_t index, std::string_view text) const {
        // The size test comes first because `substr` throws when its start lies past the end.
        return m_src.size() >= index && m_src.substr(index).starts_with(text);
    }

    // A line comment may start where only blanks and tabs stand between `pos` and the start of
    // the source, a line feed or a semicolon. Answers the end of the comment or kNoMatch.
    size_t comment_end(size_t pos) const {
        // Looks back because `run` may already have skipped the line feed and the indent as white
        // space. `pos` then stands on the first slash, and this walk finds the line feed again.
        size_t back = pos;
        while (back > 0 && (m_src[back - 1] == ' ' || m_src[back - 1] == '\t')) --back;
        if (back > 0 && m_src[back - 1] != '\n' && m_src[back - 1] != ';') return kNoMatch;
        size_t index = pos;
        while (byte(index) == ' ' || byte(index) == '\t') ++index;
        if (byte(index) != '/' || byte(index + 1) != '/') return kNoMatch;
        // Stops before the line end and leaves it unread; the next turn of `run` skips it as white
        // space.
        index += 2;
        while (index < m_src.size() && m_src[index] != '\n' && m_src[index] != '\r') ++index;
        return index;
    }

    size_t whitespace_end(size_t pos) const {
        while (pos < m_src.size()) {
            const int c = byte(pos);
            // ASCII is settled without decoding: the space and the range 0x09 to 0x0D, which
            // includes tab, line feed and carriage return. Other ASCII bytes end the run.
            if (c < 0x80) {
                if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
                    ++pos;
                    continue;
                }
                break;
            }
            // Decoding moves `next` past the character. `pos` follows only once the character
            // proves to be white space, so a rejected one stays unread.
            size_t next = pos;
            if (!is_unicode_white_space(decode_utf8_at(m_src, next))) break;
            pos = next;
        }
        return pos;
    }

    // \d+(?:_\d+)*: the end of the run, or `pos` when no digit starts there.
    size_t digit_run(size_t pos) const {
        if (!digit_at(pos)) return pos;
        while (digit_at(pos)) ++pos;
        // A '_' is taken only together with the digit behind it. `1_000` is one run, while `1__0`
        // ends after the 1, and `run` then reports the '_' that follows the number.
        while (byte(pos) == '_' && digit_at(pos + 1)) {
            pos += 2;
            while (digit_at(pos)) ++pos;
        }
        return pos;
    }

    // The amount of currency, tonnage, percent and imaginary literals: digits with an optional
    // point and fraction (a trailing point allowed), or a fraction alone.
    size_t amount_end(size_t pos) const {
        if (digit_at(pos)) {
            size_t end = digit_run(pos);
            // When no digit follows the point, `digit_run` answers its own start, which is just
            // past the point. That is how `5.` gets its trailing point, and `5.t` becomes a
            // tonnage.
            if (byte(end) == '.') end = digit_run(end + 1);
            return end;
        }
        if (byte(pos) == '.' && digit_at(pos + 1)) return digit_run(pos + 1);
        return kNoMatch;
    }

    // The amount of a duration group: as `amount_end`, but without a trailing point.
    size_t duration_amount_end(size_t pos) const {
        if (digit_at(pos)) {
            size_t end = digit_run(pos);
            // The point is taken only with a digit behind it. So `5.s` is no duration: it lexes as
            // the number `5.` and the identifier `s`.
            if (byte(end) == '.' && digit_at(end + 1)) end = digit_run(end + 1);
            return end;
        }
        if (byte(pos) == '.' && digit_at(pos + 1)) return digit_run(pos + 1);
        return kNoMatch;
    }

    // A duration unit, alternatives in priority order; 0 when none.
    size_t duration_unit_length(size_t pos) const {
        // Lengths are in bytes, so the micro sign spelled in UTF-8 makes its unit three long. A
        // bare `m` is no unit, which leaves `5m` as a number and an identifier.
        static constexpr std::string_view kUnits[] = {"min", "mo", "ms", "ns", "us", "\xC2\xB5s"};
        for (std::string_view unit : kUnits) {
            if (starts_with_at(pos, unit)) return unit.size();
        }
        switch (byte(pos)) {
            case 'd': case 'h': case 'w': case 's': case 'y': return 1;
            default: return 0;
        }
    }

    size_t duration_group_end(size_t pos) const {
        const size_t amount = duration_amount_end(pos);
        if (amount == kNoMatch) return kNoMatch;
        // The unit must touch its amount: `5 s` has a blank where the unit should start and fails
        // here.
        const size_t unit = duration_unit_length(amount);
        return unit == 0 ? kNoMatch : amount + unit;
    }

    size_t duration_end(size_t pos) const {
        // The first group is required, later ones are optional. `1h 30min` is one token, while `1h
        // 30` ends after `1h` because 30 has no unit; the blank is then left unread too.
        size_t end = duration_group_end(pos);
        if (end == kNoMatch) return kNoMatch;
        for (;;) {
            size_t next = end;
            while (byte(next) == ' ' || byte(next) == '\t') ++next;
            // Groups must be parted by at least one blank or tab. `1h30min` therefore gives two
            // duration tokens, and a line feed also ends the duration.
            if (next == end) return end;
            const size_t group = duration_group_end(next);
            if (group == kNoMatch) return end;
            end = group;
        }
    }

    bool two_digits(size_t pos) const { return digit_at(pos) && digit_at(pos + 1); }

    // `pos` at ':' of the seconds, `with_range` for the range-checked date-time form.
    size_t optional_seconds(size_t pos, bool with_range) const {
        // Missing or misshapen seconds are no failure: the answer is `pos`, and the token ends
        // after the minutes. Without the range test `12:30:75` is still one Time token, which
        // `parse_time_literal` later refuses.
        if (byte(pos) != ':') return pos;
        if (with_range ? !(byte(pos + 1) >= '0' && byte(pos + 1) <= '5' && digit_at(pos + 2)) : !two_digits(pos + 1))
            return pos;
        size_t end = pos + 3;
        // Takes at most nine fraction digits, the limit `read_time` has as well. `fraction - end`
        // is 1 at the first digit and 9 at the ninth; a tenth digit would start the next token.
        if (byte(end) == '.' && digit_at(end + 1)) {
            size_t fraction = end + 1;
            while (fraction - end <= 9 && digit_at(fraction)) ++fraction;
            end = fraction;
        }
        return end;
    }

    size_t date_end(size_t pos) const {
        // Checks the shape only. `2024-13-01` is a Date token, and `read_date` refuses the month
        // when the literal is read.
        if (!(two_digits(pos) && two_digits(pos + 2) && byte(pos + 4) == '-' && two_digits(pos + 5) &&
              byte(pos + 7) == '-' && two_digits(pos + 8)))
            return kNoMatch;
        return pos + 10;
    }

    size_t datetime_end(size_t pos) const {
        // Once the date shape has matched, the month and day bytes below are known to be digits,
        // so testing their upper bounds as characters is enough.
        if (date_end(pos) == kNoMatch) return kNoMatch;
        const int m0 = byte(pos + 5), m1 = byte(pos + 6), d0 = byte(pos + 8), d1 = byte(pos + 9);
        const bool month_ok = (m0 == '0' && m1 >= '1') || (m0 == '1' && m1 <= '2');
        // Allows days 01 to 31 in every month, so `2024-02-31 10:00` is still a DateTime token and
        // its reader rejects it. A failed range here leaves the text to the Date entry instead.
        const bool day_ok = (d0 == '0' && d1 >= '1') || d0 == '1' || d0 == '2' || (d0 == '3' && d1 <= '1');
        if (!month_ok || !day_ok || byte(pos + 10) != ' ') return kNoMatch;
        const size_t t = pos + 11;
        if (!two_digits(t) || byte(t + 2) != ':' || !two_digits(t + 3)) return kNoMatch;
        const int h0 = byte(t), h1 = byte(t + 1);
        if (!(h0 == '0' || h0 == '1' || (h0 == '2' && h1 <= '3'))) return kNoMatch;
        if (byte(t + 3) > '5') return kNoMatch;
        return optional_seconds(t + 5, true);
    }

    size_t time_end(size_t pos) const {
        // No range test on purpose of the shape: `25:99` is a Time token, and `read_time` turns it
        // down.
        if (!two_digits(pos) || byte(pos + 2) != ':' || !two_digits(pos + 3)) return kNoMatch;
        return optional_seconds(pos + 5, false);
    }

    // Amount, blanks or tabs, then an upper-case code not followed by a word character, and the
    // code listed in the ISO 4217 table.
    size_t coded_currency_end(size_t amount) const {
        size_t index = amount;
        while (byte(index) == ' ' || byte(index) == '\t') ++index;
        // At least one blank is required, so `5USD` is a number and an identifier, while `5 USD`
        // is one token.
        if (index == amount) return kNoMatch;
        for (size_t k = 0; k < 3; ++k) {
            const int c = byte(index + k);
            if (!(c >= 'A' && c <= 'Z')) return kNoMatch;
        }
        // Keeps a longer word from being cut: `5 USDX` must not give a currency and a stray X. At
        // the end of the source `after` is -1, which passes.
        const int after = byte(index + 3);
        if (is_ascii_letter(after) || is_ascii_digit(after) || after == '_') return kNoMatch;
        // A code outside the table is no error here. The entry just fails, and the text becomes a
        // number followed by an identifier.
        if (!is_currency_code(m_src.substr(index, 3))) return kNoMatch;
        return index + 3;
    }

    size_t radix_end(size_t pos) const {
        if (byte(pos) != '0') return kNoMatch;
        // The prefix letter picks the digit test, and the rest of the function is shared by the
        // three bases.
        bool (*is_radix_digit)(int) = nullptr;
        switch (byte(pos + 1)) {
            case 'x': case 'X': is_radix_digit = is_hex_digit; break;
            case 'b': case 'B': is_radix_digit = is_binary_digit; break;
            case 'o': case 'O': is_radix_digit = is_octal_digit; break;
            default: return kNoMatch;
        }
        size_t end = pos + 2;
        // A prefix without a digit is no radix literal: `0x` alone falls back to the number 0 and
        // the identifier `x`.
        if (!is_radix_digit(byte(end))) return kNoMatch;
        while (is_radix_digit(byte(end))) ++end;
        while (byte(end) == '_' && is_radix_digit(byte(end + 1))) {
            end += 2;
            while (is_radix_digit(byte(end))) ++end;
        }
        return end;
    }

    // Forms 1.5, .5, 5. and 5, each with an optional exponent.
    size_t number_end(size_t pos) const {
        size_t end = kNoMatch;
        if (digit_at(pos)) {
            end = digit_run(pos);
            if (byte(end) == '.') end = digit_run(end + 1);
        } else if (byte(pos) == '.' && digit_at(pos + 1)) {
            end = digit_run(pos + 1);
        } else {
            return kNoMatch;
        }
        // The exponent counts only when a digit follows the optional sign, so `2e` is the number 2
        // and an identifier. Its digits take no '_': `1e1_0` stops before it, and `run` reports
        // the separator.
        if (byte(end) == 'e' || byte(end) == 'E') {
            size_t exponent = end + 1;
            if (byte(exponent) == '+' || byte(exponent) == '-') ++exponent;
            if (digit_at(exponent)) {
                while (digit_at(exponent)) ++exponent;
                end = exponent;
            }
        }
        return end;
    }

    // Entries that may start with a digit or a point, in priority order.
    void scan_numeric(size_t pos, TokenKind& kind, size_t& end) const {
        const auto accept = [&](TokenKind k, size_t e) {
            kind = k;
            end = e;
        };
        // The longer shapes go first. A date is the start of a date-time, and both begin with
        // digits that would otherwise become a plain number followed by Minus.
        if (digit_at(pos)) {
            if (size_t e = datetime_end(pos); e != kNoMatch) return accept(TokenKind::DateTime, e);
            if (size_t e = date_end(pos); e != kNoMatch) return accept(TokenKind::Date, e);
            if (size_t e = time_end(pos); e != kNoMatch) return accept(TokenKind::Time, e);
        }
        if (size_t e = duration_end(pos); e != kNoMatch) return accept(TokenKind::Duration, e);
        // One amount serves four kinds, told apart by what follows it. They come before the plain
        // number, which would take the digits and leave the suffix behind as a token of its own.
        if (const size_t amount = amount_end(pos); amount != kNoMatch) {
            if (size_t e = coded_currency_end(amount); e != kNoMatch) return accept(TokenKind::Currency, e);
            switch (byte(amount)) {
                case 't': return accept(TokenKind::Tonnage, amount + 1);
                case '%': return accept(TokenKind::PercentLiteral, amount + 1);
                case 'i': return accept(TokenKind::Imaginary, amount + 1);
                default: break;
            }
        }
        // Must come before the number entry, which would read `0x1F` as 0 and leave `x1F` to be an
        // identifier.
        if (size_t e = radix_end(pos); e != kNoMatch) return accept(TokenKind::RadixInt, e);
        if (size_t e = number_end(pos); e != kNoMatch) {
            // Back-off: `1..5` is 1, `..`, 5.
            if (m_src[e - 1] == '.' && byte(e) == '.') --e;
            return accept(TokenKind::Number, e);
        }
        // The longer operator is tried first, since `..` would also match the start of `..=`.
        if (starts_with_at(pos, "..=")) return accept(TokenKind::DotDotEq, pos + 3);
        if (starts_with_at(pos, "..")) return accept(TokenKind::DotDot, pos + 2);
    }

    // A quoted form `b"..."` or `x"..."` on one line.
    size_t quoted_line_end(size_t pos) const {
        // Only the extent is found here, without escapes. `b"012"` is a Bytes token, and its
        // digits are judged by `parse_bitstring_literal`.
        if (byte(pos + 1) != '"') return kNoMatch;
        for (size_t index = pos + 2; index < m_src.size(); ++index) {
            if (m_src[index] == '"') return index + 1;
            if (m_src[index] == '\n') return kNoMatch;
        }
        return kNoMatch;
    }

    size_t string_end(size_t pos) const {
        size_t index = pos + 1;
        while (index < m_src.size()) {
            const char c = m_src[index];
            if (c == '"') return index + 1;
            // An escape skips two bytes, so `\"` doesn't close the string. Landing inside a
            // multi-byte character does no harm, as its later bytes never equal a quote or a
            // backslash. Plain line feeds are allowed; one right after a backslash is not.
            if (c == '\\') {
                if (index + 1 >= m_src.size() || m_src[index + 1] == '\n') return kNoMatch;
                index += 2;
                continue;
            }
            ++index;
        }
        return kNoMatch;
    }

    // One character (a code point), a \u{...} escape or a backslash and one character that is
    // not a line feed, between single quotes.
    size_t char_end(size_t pos) const {
        const size_t body = pos + 1;
        if (body >= m_src.size()) return kNoMatch;
        const int c = byte(body);
        if (c == '\'') return kNoMatch;
        if (c != '\\') {
            size_t next = body;
            decode_utf8_at(m_src, next);
            return byte(next) == '\'' ? next + 1 : kNoMatch;
        }
        if (byte(body + 1) == 'u' && byte(body + 2) == '{') {
            size_t index = body + 3;
            while (index - (body + 3) < 6 && is_hex_digit(byte(index))) ++index;
            if (index > body + 3 && byte(index) == '}' && byte(index + 1) == '\'') return index + 2;
        }
        if (body + 1 >= m_src.size() || byte(body + 1) == '\n') return kNoMatch;
        size_t next = body + 1;
        decode_utf8_at(m_src, next);
        return byte(next) == '\'' ? next + 1 : kNoMatch;
    }

    size_t container_end(size_t pos) const {
        // The shape is eleven bytes: three letters, one of U, J or Z in either case, and seven
        // digits, as in `ABCU1234567`. Whether the last digit fits is left to
        // `parse_container_literal`.
        for (size_t k = 0; k < 3; ++k) {
            if (!is_ascii_letter(byte(pos + k))) return kNoMatch;
        }
        switch (byte(pos + 3)) {
            case 'U': case 'u': case 'J': case 'j': case 'Z': case 'z': break;
            default: return kNoMatch;
        }
        for (size_t k = 4; k < 11; ++k) {
            if (!digit_at(pos + k)) return kNoMatch;
        }
        const size_t end = pos + 11;
        // A twelfth word character makes the whole text an ordinary identifier, as with
        // `ABCU12345678`.
        if (end < m_src.size()) {
            if (byte(end) == '_') return kNoMatch;
            size_t next = end;
            // Beyond ASCII this only decides which token precedes a character that fails to
            // lex anyway, so the approximate Alphabetic test never changes a result.
            if (is_unicode_alphanumeric(decode_utf8_at(m_src, next))) return kNoMatch;
        }
        return end;
    }

    size_t ident_end(size_t pos) const {
        // Starts at the second byte because `scan_other` has already tested the first, which can't
        // be a digit.
        size_t end = pos + 1;
        while (is_ascii_letter(byte(end)) || digit_at(end) || byte(end) == '_') ++end;
        return end;
    }

    // Entries for every other first character, in priority order.
    void scan_other(size_t pos, TokenKind& kind, size_t& end) const {
        // Takes a length, unlike the `accept` in `scan_numeric`, which takes an end index.
        const auto accept = [&](TokenKind k, size_t length) {
            kind = k;
            end = pos + length;
        };
        const auto next_is = [&](char c) { return byte(pos + 1) == c; };
        const int c = byte(pos);
        switch (c) {
            case '$':
                // The amount must follow the sign directly. A `$` without one leaves `end` unset
                // and is reported as an unexpected character.
                if (const size_t amount = amount_end(pos + 1); amount != kNoMatch) {
                    kind = TokenKind::Currency;
                    end = amount;
                }
                return;
            case '"':
                if (const size_t e = string_end(pos); e != kNoMatch) {
                    kind = TokenKind::String;
                    end = e;
                }
                return;
            case '\'':
                if (const size_t e = char_end(pos); e != kNoMatch) {
                    kind = TokenKind::Char;
                    end = e;
                }
                return;
            case '|': return next_is('>') ? accept(TokenKind::PipeForward, 2) : accept(TokenKind::Bar, 1);
            case '@': return accept(TokenKind::At, 1);
            case '!': return next_is('=') ? accept(TokenKind::NotEqual, 2) : accept(TokenKind::Bang, 1);
            case '^': return accept(TokenKind::Caret, 1);
            case ':': return next_is(':') ? accept(TokenKind::ColonColon, 2) : accept(TokenKind::Colon, 1);
            case '/': return next_is('/') ? accept(TokenKind::SlashSlash, 2) : accept(TokenKind::Slash, 1);
            case '=':
                if (next_is('>')) return accept(TokenKind::FatArrow, 2);
                // `=` and `==` share one kind, as do `!=` and `<>`. Only the token text still
                // shows which was written.
                return next_is('=') ? accept(TokenKind::Equal, 2) : accept(TokenKind::Equal, 1);
            case '<':
                if (next_is('=')) return accept(TokenKind::LessEqual, 2);
                return next_is('>') ? accept(TokenKind::NotEqual, 2) : accept(TokenKind::Less, 1);
            case '>': return next_is('=') ? accept(TokenKind::GreaterEqual, 2) : accept(TokenKind::Greater, 1);
            case '+': return accept(TokenKind::Plus, 1);
            case '-': return next_is('>') ? accept(TokenKind::Arrow, 2) : accept(TokenKind::Minus, 1);
            case '*': return accept(TokenKind::Star, 1);
            case '%': return accept(TokenKind::PercentSign, 1);
            case '(': return accept(TokenKind::LParen, 1);
            case ')': return accept(TokenKind::RParen, 1);
            case '[': return accept(TokenKind::LBracket, 1);
            case ']': return accept(TokenKind::RBracket, 1);
            case '{': return accept(TokenKind::LBrace, 1);
            case '}': return accept(TokenKind::RBrace, 1);
            case ',': return accept(TokenKind::Comma, 1);
            case ';': return accept(TokenKind::Semicolon, 1);
            case '?': return accept(TokenKind::Question, 1);
            default: break;
        }
        if (starts_with_at(pos, "\xE2\x88\x9E")) return accept(TokenKind::Infinity, 3);
        if (!(is_ascii_letter(c) || c == '_')) return;
        // Without a closing quote on the same line the letter falls through and becomes an
        // identifier, and the quote is scanned next as the start of a string.
        if (c == 'b' || c == 'x') {
            if (const size_t e = quoted_line_end(pos); e != kNoMatch) {
                kind = c == 'b' ? TokenKind::Bytes : TokenKind::HexBytes;
                end = e;
                return;
            }
        }
        // Must precede the identifier entry, which accepts every text of this shape as well.
        // Keywords get no kind of their own here and come out as Ident.
        if (const size_t e = container_end(pos); e != kNoMatch) {
            kind = TokenKind::Container;
            end = e;
            return;
        }
        kind = TokenKind::Ident;
        end = ident_end(pos);
    }

    std::string_view m_src;
    bool m_keep_comments;
};

}  // namespace

// Indexes without a range check, so `kind` must be a real enumerator. The view points at a string
// literal and stays valid.
std::string_view token_kind_name(TokenKind kind) { return kTokenKindNames[static_cast<size_t>(kind)]; }

// The source is needed only during the call, since the tokens own their texts.
Result<std::vector<Token>> tokenize(std::string_view source, bool keep_comments) {
    return Scanner(source, keep_comments).run();
}

}  // namespace yolt
