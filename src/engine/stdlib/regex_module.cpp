/*
 * Builds the regex functions on PCRE2: an evaluation checks its arguments, compiles the pattern
 * into a `CompiledPattern` and hands both to `run_operation`. Matching and finding ask `search`
 * once; finding all, replacing and splitting pass a visitor to `for_each_match`, which repeats
 * `search` over the text. The match data inside the pattern is shared state that the next search
 * overwrites, so a visitor must read its groups before it returns. Two checks stand beside this
 * path: one on argument types, one that compiles a constant pattern only to report its errors.
 */
#include "engine/stdlib/regex_module.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// The backtracking budget of one search; a search that needs more fails instead of running on.
constexpr uint32_t kMatchLimit = 1'000'000;

// The PCRE2 objects come from a C interface, so each needs its own free function; through these
// deleters `unique_ptr` releases them on every return path and lets `CompiledPattern` be moved.
struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// PCRE2 returns a negative length when it doesn't know the code or the text doesn't fit the
// buffer; the bare number is reported then.
std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// Serves failed searches, the exhausted match limit among them, and a failed compile of the
// lenient code.
ExpressionError run_failure(int code) { return error_new(fmt::format("The regex failed to run: {}", engine_message(code))); }

// UTF makes pattern and subject count as UTF-8 characters instead of bytes; UCP makes classes such
// as `\w` and `\d` follow Unicode properties. Both codes of a pattern are compiled with these, so
// they differ only in how they treat malformed text.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP;

// Byte offsets into the subject, `end` exclusive. Spans built by `search` and `group` keep `start
// <= end`, which callers rely on when they subtract the two unsigned values.
struct MatchSpan {
    size_t start = 0;
    size_t end = 0;
};

// A compiled pattern with its match data, owned by one call.
class CompiledPattern {
public:
    // The compiled pattern; none with the engine's description of what is wrong with it.
    static std::optional<CompiledPattern> compile(std::string_view pattern, std::string& problem);

    // The leftmost match at or after `start` (none when there is none); the groups of the last
    // successful search stay readable through `group`.
    Result<std::optional<MatchSpan>> search(std::string_view text, size_t start) {
        const pcre2_code* code = TRY(code_for(text));
        // A well-formed subject is checked once, by `code_for`, not again by every search (which
        // made the searches of one long text quadratic).
        const uint32_t options = code == m_code.get() ? PCRE2_NO_UTF_CHECK : 0;
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options,
                                   m_data.get(), m_context.get());
        // Finding nothing is a successful result holding no span; only the other negative codes
        // become errors.
        if (rc == PCRE2_ERROR_NOMATCH) return std::optional<MatchSpan>();
        if (rc < 0) return run_failure(rc);
        // The return value is one more than the highest group that took part. Matching
        // `(a)|(b)|(c)` against "b" gives 3: groups 0 to 2 can be read, group 1 is unset and group
        // 3 lies beyond the count.
        m_group_count = static_cast<uint32_t>(rc);
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data.get());
        // `\K` may put the reported start after the end; the match then counts as empty there.
        MatchSpan span{ovector[0], std::max(ovector[0], ovector[1])};
        return std::optional<MatchSpan>(span);
    }

    // A group of the last match; none when it did not take part (or does not exist).
    std::optional<MatchSpan> group(uint32_t number) const {
        // The count starts at 0, so nothing can be read before the first successful search.
        if (number >= m_group_count) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data.get());
        if (ovector[2 * number] == PCRE2_UNSET) return std::nullopt;
        // Group 0 is the whole match, so its start can also lie past its end; the same clamp as in
        // `search` keeps the length from wrapping around.
        return MatchSpan{ovector[2 * number], std::max(ovector[2 * number], ovector[2 * number + 1])};
    }

    // The number of the named group; none when the pattern has no group of that name.
    std::optional<uint32_t> group_number(const std::string& name) const {
        // PCRE2 reads the name up to its terminating zero, hence the `std::string` parameter
        // instead of a view.
        const int number = pcre2_substring_number_from_name(m_code.get(), reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (number < 0) return std::nullopt;
        return static_cast<uint32_t>(number);
    }

private:
    // The strict code for well-formed subjects; a subject with malformed UTF-8 goes to a second
    // code, compiled on first need, in which malformed sequences match nothing.
    Result<const pcre2_code*> code_for(std::string_view text) {
        // The subject is recognised by address and size, not by content, so the text must stay
        // alive and unchanged while this pattern searches it. Another text at another address is
        // validated afresh.
        if (text.data() != m_subject || text.size() != m_subject_size) {
            m_subject = text.data();
            m_subject_size = text.size();
            m_subject_valid = is_valid_utf8(text);
        }
        if (m_subject_valid) return static_cast<const pcre2_code*>(m_code.get());
        if (!m_lenient_code) {
            int error_code = 0;
            PCRE2_SIZE error_offset = 0;
            // The pattern already compiled once with the strict options; this second compile adds
            // only the tolerance for malformed subjects. A failure here is therefore reported as a
            // failed run, not as an invalid pattern.
            m_lenient_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_pattern.data()), m_pattern.size(),
                                               kCompileOptions | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                                               nullptr));
            if (!m_lenient_code) return run_failure(error_code);
        }
        return static_cast<const pcre2_code*>(m_lenient_code.get());
    }

    // An own copy, because `code_for` may need to compile the pattern again long after `compile`
    // was given its view.
    std::string m_pattern;
    std::unique_ptr<pcre2_code, CodeDeleter> m_code;
    std::unique_ptr<pcre2_code, CodeDeleter> m_lenient_code;
    const char* m_subject = nullptr;
    size_t m_subject_size = 0;
    bool m_subject_valid = false;
    // Sized from the strict code, and used with the lenient one too: both come from the same
    // pattern and so have the same groups.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> m_data;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> m_context;
    uint32_t m_group_count = 0;
};

std::optional<CompiledPattern> CompiledPattern::compile(std::string_view pattern, std::string& problem) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     kCompileOptions, &error_code, &error_offset,
                                     nullptr);
    if (!code) {
        // The offset counts bytes, not characters, since the library works in 8-bit units here.
        problem = fmt::format("{} at offset {}", engine_message(error_code), error_offset);
        return std::nullopt;
    }
    CompiledPattern compiled;
    compiled.m_pattern = std::string(pattern);
    compiled.m_code.reset(code);
    compiled.m_data.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    compiled.m_context.reset(pcre2_match_context_create(nullptr));
    // Both creators return null when memory runs out.
    YOLT_CHECK(compiled.m_data && compiled.m_context);
    pcre2_set_match_limit(compiled.m_context.get(), kMatchLimit);
    return compiled;
}

// Steps over one whole UTF-8 character by skipping continuation bytes (those of the form
// 10xxxxxx). In "éa", offset 0 moves to 1, a continuation byte, and then to 2. Stopping inside a
// character would break the promise `search` makes with `PCRE2_NO_UTF_CHECK`, which covers the
// start offset as well.
size_t next_char_offset(std::string_view text, size_t offset) {
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    return offset;
}

// Calls `visit(match)` for each non-overlapping match, left to right. An empty match right
// where the previous match ended is skipped, and after an empty match the search resumes one
// character further. One search is bounded by the match limit; an interrupt is read between
// searches.
template <class Visit>
Status for_each_match(CompiledPattern& pattern, std::string_view text, Visit&& visit) {
    size_t position = 0;
    // Only visited matches set this. With `a*` on "baac", the empty match at 0 is visited, then
    // "aa" from 1 to 3; the empty match at 3 touches the end of "aa" and is skipped, and the one
    // at 4 is visited.
    std::optional<size_t> last_end;
    // The bound includes the size itself, so that an empty text, or the end of a text, can still
    // yield an empty match.
    while (position <= text.size()) {
        TRY_STATUS(check_interrupt());
        const std::optional<MatchSpan> found = TRY(pattern.search(text, position));
        if (!found) break;
        const bool empty = found->start == found->end;
        if (!(empty && last_end == found->end)) {
            TRY_STATUS(visit(*found));
            last_end = found->end;
        }
        if (!empty) {
            position = found->end;
        } else {
            // No character is left to step over, so an empty match at the end of the text is the
            // last one.
            if (found->end >= text.size()) break;
            position = next_char_offset(text, found->end);
        }
    }
    return {};
}

// A replacement text read once: literal pieces and group references.
struct ReplacementPiece {
    // A piece is either literal text or a reference, whose `literal` stays empty. A reference to
    // an unknown name has neither and expands to nothing.
    std::string literal;
    std::optional<uint32_t> group;  // a group reference; none for a name the pattern lacks
};

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `$N`, `$name`, `${N}` and `${name}` refer to groups (a name is the longest run of letters,
// digits and underscores), `$$` is one dollar sign, and any other `$` stands for itself.
std::vector<ReplacementPiece> parse_replacement(std::string_view replacement, const CompiledPattern& pattern) {
    // The last piece is always a literal one, ready to be appended to: each reference is followed
    // by a new empty piece. `a$1b` becomes "a", group 1, "b".
    std::vector<ReplacementPiece> pieces(1);
    for (size_t index = 0; index < replacement.size();) {
        const char c = replacement[index];
        if (c != '$' || index + 1 >= replacement.size()) {
            pieces.back().literal += c;
            ++index;
            continue;
        }
        if (replacement[index + 1] == '$') {
            pieces.back().literal += '$';
            index += 2;
            continue;
        }
        std::string_view name;
        size_t after = index + 1;
        if (replacement[after] == '{') {
            const size_t close = replacement.find('}', after + 1);
            // Without a closing brace the name stays empty, and the dollar sign is then kept as
            // plain text. `${}` ends the same way.
            if (close != std::string_view::npos) {
                name = replacement.substr(after + 1, close - after - 1);
                after = close + 1;
            }
        } else {
            while (after < replacement.size() && is_name_char(replacement[after])) ++after;
            // The longest run wins, so `$1a` asks for a group named "1a", not for group 1 followed
            // by "a"; `${1}a` gives the latter.
            name = replacement.substr(index + 1, after - index - 1);
        }
        if (name.empty()) {
            pieces.back().literal += '$';
            ++index;
            continue;
        }
        ReplacementPiece reference;
        // Nine digits reach at most 999,999,999, which fits `uint32_t` and keeps `std::stoul` from
        // throwing. A longer number is looked up as a name.
        bool digits = name.size() <= 9;
        for (const char d : name) digits = digits && d >= '0' && d <= '9';
        if (digits) {
            reference.group = static_cast<uint32_t>(std::stoul(std::string(name)));
        } else {
            reference.group = pattern.group_number(std::string(name));
        }
        pieces.push_back(std::move(reference));
        pieces.emplace_back();
        index = after;
    }
    return pieces;
}

// Reads the groups of the latest search, so it has to run inside the visitor, before the next
// search. A group that took no part adds nothing.
void append_expansion(std::string& out, std::string_view text, const std::vector<ReplacementPiece>& pieces,
                      const CompiledPattern& pattern) {
    for (const ReplacementPiece& piece : pieces) {
        out += piece.literal;
        if (!piece.group) continue;
        if (std::optional<MatchSpan> group = pattern.group(*piece.group))
            out.append(text.substr(group->start, group->end - group->start));
    }
}

enum class RegexOp : uint8_t { Matches, Find, FindAll, Replace, Split };

Value text_array(std::vector<std::string> texts) { return Value::array(texts_to_values(std::move(texts)), Type::text()); }

// `args` is needed for the replacement alone; the text and the compiled pattern arrive separately.
Result<Value> run_operation(RegexOp op, std::string_view text, CompiledPattern& pattern, std::span<Value> args) {
    switch (op) {
        case RegexOp::Matches: {
            const std::optional<MatchSpan> found = TRY(pattern.search(text, 0));
            return Value::boolean(found.has_value());
        }
        case RegexOp::Find: {
            const std::optional<MatchSpan> found = TRY(pattern.search(text, 0));
            if (!found) return Value::blank();
            return Value::text(std::string(text.substr(found->start, found->end - found->start)));
        }
        case RegexOp::FindAll: {
            std::vector<std::string> matches;
            TRY_STATUS(for_each_match(pattern, text, [&](MatchSpan span) -> Status {
                matches.emplace_back(text.substr(span.start, span.end - span.start));
                return {};
            }));
            return text_array(std::move(matches));
        }
        case RegexOp::Replace: {
            // `regex_evaluate` checks only the first two arguments, so the third is checked here.
            if (!args[2].is(ValueKind::Text)) return error_new("regex replace() takes text.");
            const std::string& replacement = args[2].as_text();
            // A replacement without `$` needs no parsing and is appended as it is for each match.
            const bool expands = replacement.find('$') != std::string::npos;
            std::vector<ReplacementPiece> pieces;
            if (expands) pieces = parse_replacement(replacement, pattern);
            std::string out;
            // The end of the previous match. For `\d+` replaced by "#" in "a1b22", "a" and "#" are
            // written, this becomes 2, and "b" and "#" follow. The text after the last match is
            // added once the loop ends.
            size_t copied = 0;
            TRY_STATUS(for_each_match(pattern, text, [&](MatchSpan span) -> Status {
                out.append(text.substr(copied, span.start - copied));
                if (expands) {
                    append_expansion(out, text, pieces, pattern);
                } else {
                    out += replacement;
                }
                copied = span.end;
                return {};
            }));
            out.append(text.substr(copied));
            return Value::text(std::move(out));
        }
        case RegexOp::Split: {
            // There is one more piece than there are matches: "a,b," split at "," gives "a", "b"
            // and an empty text, and a text without a match comes back whole as the only piece.
            std::vector<std::string> pieces;
            size_t piece_start = 0;
            TRY_STATUS(for_each_match(pattern, text, [&](MatchSpan span) -> Status {
                pieces.emplace_back(text.substr(piece_start, span.start - piece_start));
                piece_start = span.end;
                return {};
            }));
            pieces.emplace_back(text.substr(piece_start));
            return text_array(std::move(pieces));
        }
    }
    YOLT_FAULT("unknown regex operation");
}

std::string invalid_pattern_message(std::string_view pattern, std::string_view problem) {
    return fmt::format("Invalid regex pattern {}: {}", quote_text(pattern), problem);
}

Result<Value> regex_evaluate(RegexOp op, const std::string& member, std::span<Value> args) {
    if (!args[0].is(ValueKind::Text) || !args[1].is(ValueKind::Text))
        return error_new(fmt::format("regex {}() takes text.", member));
    const std::string& pattern_text = args[1].as_text();
    std::string problem;
    std::optional<CompiledPattern> compiled = CompiledPattern::compile(pattern_text, problem);
    if (!compiled) return error_new(invalid_pattern_message(pattern_text, problem));
    return run_operation(op, args[0].as_text(), *compiled, args);
}

// An argument without a constant value, or one that isn't text, passes here and is left to
// `regex_evaluate`. The compiled pattern is dropped at once.
Status regex_literal_pattern_check(std::span<const std::optional<Value>> constants, const Expr&) {
    if (constants.size() < 2 || !constants[1] || !constants[1]->is(ValueKind::Text)) return {};
    const std::string& pattern_text = constants[1]->as_text();
    std::string problem;
    if (CompiledPattern::compile(pattern_text, problem)) return {};
    return error_with(ErrorCategory::Value, invalid_pattern_message(pattern_text, problem));
}

// Compares types only; `arity` serves the message, and the argument count isn't tested here. The
// lambda owns its captures because it outlives this call.
CheckFn regex_args_check(Type result, std::string member, uint32_t arity) {
    return [result, member = std::move(member), arity](std::span<const Type> arg_types,
                                                         const Expr& call) -> Result<Type> {
        for (const Type type : arg_types) {
            if (type != Type::text())
                return error_new(fmt::format("regex {}() takes {} text arguments.", member, arity), call.pos);
        }
        return result;
    };
}

// `member` is copied into the builtin, its check and its evaluator, and moved only in the last
// statement; moving it earlier would leave the others an empty name.
NamespaceEntry regex_entry(std::string member, uint32_t arity, Type result, RegexOp op) {
    Builtin builtin = builtin_new(member, arity, arity, regex_args_check(result, member, arity),
                                  [op, member](std::span<Value> args) { return regex_evaluate(op, member, args); });
    builtin = builtin_with_literal_check(std::move(builtin), regex_literal_pattern_check);
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

}  // namespace

ValueList texts_to_values(std::vector<std::string> texts) {
    ValueList values;
    values.reserve(texts.size());
    for (std::string& text : texts) values.push_back(Value::text(std::move(text)));
    return values;
}

NamespaceEntries regex_functions() {
    const Type text_array_type = Type::with_fields("array", {TypeField{std::nullopt, Type::text()}});
    NamespaceEntries entries;
    entries.push_back(regex_entry("matches", 2, Type::boolean(), RegexOp::Matches));
    // Optional because `run_operation` returns blank when nothing matches.
    entries.push_back(regex_entry("find", 2, make_optional(Type::text()), RegexOp::Find));
    entries.push_back(regex_entry("find_all", 2, text_array_type, RegexOp::FindAll));
    entries.push_back(regex_entry("replace", 3, Type::text(), RegexOp::Replace));
    entries.push_back(regex_entry("split", 2, text_array_type, RegexOp::Split));
    return entries;
}

}  // namespace yolt
