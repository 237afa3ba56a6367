// The scanner against the token table written as anchored regular expressions: the table is
// tried entry by entry in priority order, with the same extra tests, and both must agree on
// every token (kind, text, offset) and every error (message, offset).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/lexer.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

// Owns one compiled pattern together with the match data that match() fills. Copying is deleted
// because two owners would free the same PCRE2 objects. match() is const yet writes into that
// match data, so one Regex must not be used from two threads at once.
struct Regex {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    Regex() = default;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    // Leaves the source with null pointers, so its destructor frees nothing and each PCRE2 object
    // has a single owner. Growth of the vector in build_token_table() goes through this
    // constructor.
    Regex(Regex&& other) noexcept : code(other.code), data(other.data) { other.code = nullptr, other.data = nullptr; }
    ~Regex() {
        if (data) pcre2_match_data_free(data);
        if (code) pcre2_code_free(code);
    }
    // Length of the anchored match at the start of `text`, or -1.
    long match(std::string_view text) const {
        // The length is passed explicitly because a string_view need not end in a NUL.
        // PCRE2_NO_UTF_CHECK spares a validation of the whole remaining source on each call; in
        // return `text` must be valid UTF-8 that starts at a character boundary, or the behaviour
        // is undefined.
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                   PCRE2_NO_UTF_CHECK, data, nullptr);
        if (rc < 0) return -1;  // no match, or an engine error: both count as no match
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        // `\A` pins a match to offset 0, which is what lets the end offset serve as the length. A
        // pattern added without the anchor could match further on and would fail here.
        EXPECT_EQ(ovector[0], 0u);
        return static_cast<long>(ovector[1]);
    }
};

// The returned Regex has a non-null code in every case, since a pattern that does not compile ends
// the whole test program. match() relies on this and does not test the pointer.
Regex compile(const std::string& pattern) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    // Fixes what `.` refuses, which otherwise depends on how the library was built. With LF as the
    // newline, the `\\.` of the String and Char patterns accepts a backslash before \r but not
    // before \n, so a quote, a backslash and a line feed do not begin a string.
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    Regex regex;
    // UTF makes the patterns work on characters instead of bytes, and UCP extends `\s` to Unicode
    // white space such as U+00A0 and U+3000.
    regex.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                               &error_code, &error_offset, context);
    pcre2_compile_context_free(context);
    if (!regex.code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        ADD_FAILURE() << "pattern " << pattern << " fails to compile: " << reinterpret_cast<char*>(message);
        // A recorded failure alone would let the run go on with a null code, so the message is
        // reported first and the process stops here.
        std::abort();
    }
    regex.data = pcre2_match_data_create_from_pattern(regex.code, nullptr);
    return regex;
}

// The kind does not identify an entry: Currency and NotEqual both stand in the table twice.
// tokenize() therefore tells the two Currency forms apart by whether the text starts with `$`.
struct Entry {
    TokenKind kind;
    Regex regex;
};

// The 52 entries in priority order.
std::vector<Entry> build_token_table() {
    // A dot must have digits after it here, while `amount` below also takes a bare trailing dot.
    // That is why "5.t" is one Tonnage token but "1.h" is no Duration.
    const std::string duration_amount = R"((?:\d+(?:_\d+)*(?:\.\d+(?:_\d+)*)?|\.\d+(?:_\d+)*))";
    // There is no plain `m`, so "5m" falls through to Number "5" and Ident "m". Nothing requires a
    // word end after the unit either: "5mins" gives Duration "5min" and Ident "s".
    const std::string duration_unit = "(?:min|mo|ms|ns|us|\xC2\xB5s|[dhwsy])";
    const std::string amount = R"((?:\d+(?:_\d+)*(?:\.(?:\d+(?:_\d+)*)?)?|\.\d+(?:_\d+)*))";
    // An underscore is taken only with a digit on both sides. From "1__0" this matches just "1",
    // which leaves the first underscore for the separator check in tokenize().
    const std::string digits = R"(\d+(?:_\d+)*)";
    // Further groups join only when they are complete. In "5s 5min 5" the last blank and "5" have
    // no unit, so the match ends after "5min" and the "5" becomes a Number.
    const std::string duration =
        R"(\A)" + duration_amount + duration_unit + R"((?:[ \t]+)" + duration_amount + duration_unit + ")*";
    // Alternatives are tried from left to right, so the longer forms come first; with the bare
    // digits in front, "3.0" would stop at "3". The exponent is optional as a whole, which makes
    // "1e+" a Number "1", an Ident "e" and a Plus.
    const std::string number = R"(\A(?:)" + digits + R"(\.)" + digits + R"(|\.)" + digits + "|" + digits + R"(\.|)" +
                               digits + R"()(?:[eE][+-]?\d+)?)";
    // The patterns are glued together from raw strings, where a misplaced parenthesis is hard to
    // spot. Comparing them with the written-out form also reveals an edit to one of the shared
    // pieces.
    EXPECT_EQ(duration,
              "\\A(?:\\d+(?:_\\d+)*(?:\\.\\d+(?:_\\d+)*)?|\\.\\d+(?:_\\d+)*)(?:min|mo|ms|ns|us|\xC2\xB5s|[dhwsy])"
              "(?:[ \\t]+(?:\\d+(?:_\\d+)*(?:\\.\\d+(?:_\\d+)*)?|\\.\\d+(?:_\\d+)*)(?:min|mo|ms|ns|us|\xC2\xB5s|[dhwsy]))*");
    EXPECT_EQ(number,
              "\\A(?:\\d+(?:_\\d+)*\\.\\d+(?:_\\d+)*|\\.\\d+(?:_\\d+)*|\\d+(?:_\\d+)*\\.|\\d+(?:_\\d+)*)(?:[eE][+-]?\\d+)?");
    // The first match wins, not the longest, so a form must stand before any shorter form that
    // begins the same way: RadixInt before Number, `..=` before `..`, HexBytes and Container
    // before Ident. Date and Time check the shape only. "2024-01-15 24:00" fails DateTime because
    // of the hour 24 and then becomes Date "2024-01-15" and Time "24:00".
    const std::vector<std::pair<TokenKind, std::string>> patterns = {
        {TokenKind::Whitespace, R"(\A\s+)"},
        {TokenKind::DateTime,
         R"(\A\d{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\d|3[01]) (?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d(?:\.\d{1,9})?)?)"},
        {TokenKind::Date, R"(\A\d{4}-\d{2}-\d{2})"},
        {TokenKind::Time, R"(\A\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?)"},
        {TokenKind::Duration, duration},
        {TokenKind::Currency, R"(\A\$)" + amount},
        {TokenKind::Currency, R"(\A)" + amount + R"([ \t]+[A-Z]{3}(?![A-Za-z0-9_]))"},
        {TokenKind::Tonnage, R"(\A)" + amount + "t"},
        {TokenKind::PercentLiteral, R"(\A)" + amount + "%"},
        {TokenKind::Imaginary, R"(\A)" + amount + "i"},
        {TokenKind::Infinity, "\\A\xE2\x88\x9E"},
        {TokenKind::String, R"(\A"(?:[^"\\]|\\.)*")"},
        {TokenKind::Char, R"(\A'(?:[^'\\]|\\u\{[0-9A-Fa-f]{1,6}\}|\\.)')"},
        {TokenKind::RadixInt, R"(\A0(?:[xX][0-9A-Fa-f]+(?:_[0-9A-Fa-f]+)*|[bB][01]+(?:_[01]+)*|[oO][0-7]+(?:_[0-7]+)*))"},
        {TokenKind::Number, number},
        {TokenKind::PipeForward, R"(\A\|>)"},
        {TokenKind::Bar, R"(\A\|)"},
        {TokenKind::DotDotEq, R"(\A\.\.=)"},
        {TokenKind::DotDot, R"(\A\.\.)"},
        {TokenKind::At, R"(\A@)"},
        {TokenKind::NotEqual, R"(\A!=)"},
        {TokenKind::Bang, R"(\A!)"},
        {TokenKind::Caret, R"(\A\^)"},
        {TokenKind::ColonColon, R"(\A::)"},
        {TokenKind::Colon, R"(\A:)"},
        {TokenKind::SlashSlash, R"(\A//)"},
        {TokenKind::FatArrow, R"(\A=>)"},
        {TokenKind::LessEqual, R"(\A<=)"},
        {TokenKind::GreaterEqual, R"(\A>=)"},
        {TokenKind::NotEqual, R"(\A<>)"},
        {TokenKind::Less, R"(\A<)"},
        {TokenKind::Greater, R"(\A>)"},
        {TokenKind::Equal, R"(\A==?)"},
        {TokenKind::Plus, R"(\A\+)"},
        {TokenKind::Arrow, R"(\A->)"},
        {TokenKind::Minus, R"(\A-)"},
        {TokenKind::Star, R"(\A\*)"},
        {TokenKind::Slash, R"(\A/)"},
        {TokenKind::PercentSign, R"(\A%)"},
        {TokenKind::LParen, R"(\A\()"},
        {TokenKind::RParen, R"(\A\))"},
        {TokenKind::LBracket, R"(\A\[)"},
        {TokenKind::RBracket, R"(\A\])"},
        {TokenKind::LBrace, R"(\A\{)"},
        {TokenKind::RBrace, R"(\A\})"},
        {TokenKind::Comma, R"(\A,)"},
        {TokenKind::Semicolon, R"(\A;)"},
        {TokenKind::Question, R"(\A\?)"},
        {TokenKind::Bytes, R"(\Ab"[^"\n]*")"},
        {TokenKind::HexBytes, R"(\Ax"[^"\n]*")"},
        {TokenKind::Container, R"(\A[A-Za-z]{3}[UuJjZz]\d{7})"},
        {TokenKind::Ident, R"(\A[A-Za-z_][A-Za-z0-9_]*)"},
    };
    // Catches an entry lost or added by accident; a changed order passes this check.
    EXPECT_EQ(patterns.size(), 52u);
    std::vector<Entry> table;
    for (const auto& [kind, pattern] : patterns) table.push_back(Entry{kind, compile(pattern)});
    return table;
}

// Reference scanner built on the table. Its regexes are compiled once with the object, and
// tokenize() keeps its own state in local variables apart from the match data inside each Regex.
struct Oracle {
    std::vector<Entry> table = build_token_table();
    // The match takes the blanks in front of the slashes and stops before \r or \n, so the line
    // end is left for the Whitespace entry.
    Regex comment = compile(R"(\A[ \t]*//[^\r\n]*)");
    Regex word_character = compile(R"(\A[_\p{Alphabetic}\p{Nd}\p{Nl}\p{No}])");

    // Each round either takes a comment or lets the first accepting entry take the text at `pos`.
    // Both consume at least one byte, so the loop ends. An error returns at once and drops the
    // tokens gathered so far.
    Result<std::vector<Token>> tokenize(std::string_view source, bool keep_comments) const {
        std::vector<Token> tokens;
        size_t pos = 0;
        while (pos < source.size()) {
            // Whether `//` opens a comment depends on what stands before it on the line.
            // Whitespace may already have consumed the line feed and the indentation together, as
            // in "x\n  // y", so the source is searched backwards instead of remembering the last
            // token.
            size_t back = pos;
            while (back > 0 && (source[back - 1] == ' ' || source[back - 1] == '\t')) --back;
            // A comment may begin at the start of the source, after a line feed or after a
            // semicolon, with blanks and tabs between. In "x // y" the search stops at "x", so the
            // slashes become a SlashSlash token.
            if (back == 0 || source[back - 1] == '\n' || source[back - 1] == ';') {
                if (const long length = comment.match(source.substr(pos)); length >= 0) {
                    std::string_view text = source.substr(pos, static_cast<size_t>(length));
                    // The pattern demands two slashes, so a character other than a blank is always
                    // found. The token's offset points at the slashes: "  // lead" gives offset 2.
                    const size_t blanks = text.find_first_not_of(" \t");
                    if (keep_comments)
                        tokens.push_back(Token{std::string(text.substr(blanks)), pos + blanks, TokenKind::Comment});
                    pos += static_cast<size_t>(length);
                    continue;
                }
            }
            const std::string_view rest = source.substr(pos);
            bool accepted = false;
            for (const Entry& entry : table) {
                long length = entry.regex.match(rest);
                if (length < 0) continue;
                // Yields '\0' at the end of the source. The result is compared only with '.' and
                // '_', so the end cannot be mistaken for either.
                const auto after = [&](long len) { return static_cast<size_t>(len) < rest.size() ? rest[len] : '\0'; };
                // The code form ends in three capitals, so the last three bytes are the currency
                // code. An unknown code rejects this entry only: "5 ABC" goes on to Number "5" and
                // Ident "ABC". The `$` test must come first, because "$5" has length 2 and the
                // subtraction would wrap.
                if (entry.kind == TokenKind::Currency && rest[0] != '$' &&
                    !is_currency_code(rest.substr(static_cast<size_t>(length) - 3, 3)))
                    continue;
                // Gives the dot back when it belongs to a range. In "1..5" the pattern takes "1."
                // with another dot behind it, so the length drops from 2 to 1 and DotDot can match
                // next.
                if (entry.kind == TokenKind::Number && rest[length - 1] == '.' && after(length) == '.') --length;
                // Runs after the shortening above, so it looks at the character behind the final
                // token. "1_" fails at offset 1, the underscore itself. Duration is left out on
                // purpose of the table: "5d_" is a Duration and an Ident.
                if ((entry.kind == TokenKind::Currency || entry.kind == TokenKind::RadixInt ||
                     entry.kind == TokenKind::Number) &&
                    static_cast<size_t>(length) < rest.size() && after(length) == '_')
                    return error_new("A '_' separator must sit between two digits.", pos + static_cast<size_t>(length));
                // A container number must not run on into a longer word. "TQNU1234562x" is passed
                // on to Ident, which takes all of it. Before an "é" Ident takes only the ASCII
                // part, and the "é" then becomes the error.
                if (entry.kind == TokenKind::Container && static_cast<size_t>(length) < rest.size() &&
                    word_character.match(rest.substr(static_cast<size_t>(length))) >= 0)
                    continue;
                if (entry.kind != TokenKind::Whitespace)
                    tokens.push_back(Token{std::string(rest.substr(0, static_cast<size_t>(length))), pos, entry.kind});
                pos += static_cast<size_t>(length);
                accepted = true;
                break;
            }
            // The message shows the whole decoded character, while the position is that of its
            // first byte.
            if (!accepted) {
                size_t at = pos;
                return error_new("Unexpected character " + quote_char(decode_utf8_at(source, at)) + ".", pos);
            }
        }
        // Every successful result ends with this token, even for an empty source.
        tokens.push_back(Token{std::string(), source.size(), TokenKind::End});
        return tokens;
    }
};

// Built on first use and then shared, so that 54 patterns are not compiled again for each source.
// The expectations inside build_token_table() therefore run within whichever test calls this
// first.
const Oracle& oracle() {
    static const Oracle instance;
    return instance;
}

// Turns tokens or an error into one text, so a single comparison covers kind, offset, text,
// message and success or failure. A missing error position prints as SIZE_MAX and cannot pass for
// offset 0.
std::string describe(const Result<std::vector<Token>>& result) {
    if (!result.ok()) {
        return "error at " + std::to_string(result.error().position.value_or(SIZE_MAX)) + ": " + result.error().message;
    }
    std::string out;
    for (const Token& token : *result) {
        out += std::string(token_kind_name(token.kind)) + "@" + std::to_string(token.offset) + " " + quote_text(token.text) +
               "\n";
    }
    return out;
}

// A mismatch leaves only this function, because ASSERT_EQ returns from the function it stands in.
// Callers that want to stop have to ask HasFatalFailure().
void expect_agreement(std::string_view source) {
    for (bool keep_comments : {false, true}) {
        const auto expected = oracle().tokenize(source, keep_comments);
        const auto actual = tokenize(source, keep_comments);
        ASSERT_EQ(describe(actual), describe(expected))
            << "source " << quote_text(source) << (keep_comments ? " (comments kept)" : "");
        if (!actual.ok()) {
            EXPECT_FALSE(actual.error().category.has_value());
            // Keeping comments changes neither the positions nor the error, so a second pass over
            // a failing source would add nothing.
            break;
        }
    }
}

TEST(LexerOracle, Corpus) {
    // Comparison ends at the first error of a source: "1_000 1_ 1__0" stops at offset 7, so a case
    // that must be reached needs a string of its own. Some literals are split because a hex escape
    // would swallow a following letter such as "b".
    const char* const corpus[] = {
        "",
        "   \n\t ",
        "1..5 1...5 5. .5 1.5e3 1.e5 1e+ 1E-7 3.0",
        "1_000 1_ 1__0",
        "$5 $1_000.25 $.5 $5.",
        "$5_",
        "$",
        "5 USD 5 USDX 5 ABC 5\tEUR 5.5  JPY .5 GBP 5 usd 5 EURé",
        "5t 5% 5i 5s 5min 1h 30min 5m 5 % 3 5%3 5.t 5times 5in",
        "1h\t30min 2.5h 1.h 5ms 5mo 5mins 7y 2w 3d 4us 9ns 1\xC2\xB5s 1_000ms 5d_",
        "0xFF 0x_1 0b102 0o17 0XAB_CD 0B1_0 0o8 0x 0xFFg",
        "0x1_",
        "a != b; a <> b; a = b; a == b; a => b; a -> b; a |> f; a | b",
        "x..=y x..y @ ! ^ :: : // / <= >= < > + - * % ( ) [ ] { } , ; ?",
        "// note\n  // indented\nx; // after\nx // y\n",
        "x;// tight\n\t// tabbed",
        "2024-01-15 10:30 2024-01-15 24:00 2024-02-30 2024-01-15 10:30:15.123456789 2024-01-15 10:30:15.1234567891",
        "2024-13-01 10:30 2024-12-32 10:30 2024-00-10 10:30 2024-01-15  10:30 12:30 99:99:99.5 1:30",
        "TQNU1234562 tqnu1234562 TQNU12345620 TQNU1234562x TQNU1234562_ TQNU1234562\xC3\xA9 TQNU1234562.",
        "b\"0101\" x\"00FF\" b\"\" b\"01\n\" xs b\"a",
        "\"plain\" \"esc \\\" \\\\ \\n\" \"multi\nline\" \"${x}\" \"unterminated",
        "'a' '\\'' '\\u{41}' '\\u{1234567}' '\\u' 'ab' '\xC3\xA9' ''",
        "'\\u{41'",
        ".",
        "#",
        "\xC3\xA9",
        "\xE2\x88\x9E + -\xE2\x88\x9E",
        "let x = 5\nfn f(a: int) -> int = a * 2\nf(x) |> g",
        "\xC2\xA0" "x\xE3\x80\x80y\xE2\x80\xA8z",
        "x\xE2\x80\x8B",
        "'\n' \"\\\n\"",
        "TQNU1234562\xE0\xA4\xBF TQNU1234562\xCC\x81",
        "a\xC2\x85" "b\xE2\x80\xA9" "c\xE1\x9A\x80" "d\xE2\x80\x8A" "e\xE2\x81\x9F" "f\x0B\x0C" "g",
    };
    // No fatal-failure check here, so one disagreeing source does not hide the others.
    for (const char* source : corpus) expect_agreement(source);
}

// Random sources built from fragments that exercise the entries' edges.
TEST(LexerOracle, RandomSources) {
    // Many fragments are only parts of a token and are joined without a separator. "TQNU" followed
    // by "1234562" makes a container number, and "1" followed by "_0" makes "1_0".
    const std::vector<std::string> fragments = {
        "0", "1", "7", "12", "2024", "-", ":", ".", "..", "_", "e", "E", "+", " ", "  ", "\t", "\n", ";",
        "$", "%", "t", "i", "h", "min", "mo", "ms", "m", "s", "d", "w", "y", "ns", "us", "\xC2\xB5s", "x",
        "b", "o", "X", "B", "O", "F", "a", "z", "USD", "EUR", "ABC", "JPY", "U", "TQNU", "1234562", "\"",
        "'", "\\", "u{41}", "{", "}", "//", "/", "=", "!", "<", ">", "|", "@", "^", "*", "(", ")", "[", "]",
        ",", "?", "\xE2\x88\x9E", "\xC3\xA9", "\xC2\xA0", "\xE3\x80\x80", "#", "\r", "2024-01-15", "10:30",
        ":59", ".5", "5.", "_0", "0x", "0b", "\xE0\xA4\xBF", "\xCC\x81", "\xE2\x80\x8B", "23:59:60",
        "\xC2\x85", "'\\u{", "1e5", "0o", "7_", "$1", "EURO", "GBP", "x\"", "b\"", "\"\\$", "10:30:15.5",
    };
    // The fixed seed makes a failure repeatable with the same standard library. Changing the
    // fragments or their order changes all the sources drawn from it.
    std::mt19937_64 random(20240115);
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    for (int round = 0; round < 60000; ++round) {
        std::string source;
        const int count = length(random);
        for (int k = 0; k < count; ++k) source += fragments[pick(random)];
        expect_agreement(source);
        // Stops at the first disagreement instead of reporting up to 60000 of them.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Long sources of whole tokens, so that offsets are compared over many tokens.
TEST(LexerOracle, RandomPrograms) {
    // Unlike the fragments above, these can be scanned on their own, which lets a source run long
    // before an error could end it.
    const std::vector<std::string> words = {
        "let", "x", "=", "1_000", "2.5", "1.5e3", "$5", "5 USD", "100 EUR", "3t", "12.5%", "2i", "1h 30min", "5ms",
        "2024-01-15", "2024-01-15 10:30", "10:30:15", "0xFF", "0b1010", "\"text ${x}\"", "'c'", "b\"01\"",
        "x\"0f\"", "TQNU1234562", "\xE2\x88\x9E", "(", ")", "[", "]", "{", "}", ",", ";", "|>", "..", "..=",
        "->", "=>", "==", "!=", "<>", "<=", ">=", "<", ">", "+", "-", "*", "/", "//", "%", "^", "@", "!", "?",
        "::", ":", "|", "\n", "\n// comment\n", "; // after\n", "\t",
    };
    std::mt19937_64 random(6346);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    // One join in four gets no blank, so neighbours can merge: "<" and "=" become "<=", "2.5" and
    // "3t" become "2.53t". A blank can merge words too, as "1h 30min" and "5ms" form one Duration.
    std::uniform_int_distribution<int> separator(0, 3);
    for (int round = 0; round < 2000; ++round) {
        std::string source;
        for (int k = 0; k < 200; ++k) {
            source += words[pick(random)];
            if (separator(random) != 0) source += ' ';
        }
        expect_agreement(source);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace yolt
