/*
 * Extracts doc comments from source text, renders them as Markdown, and runs the fenced examples
 * inside them as tests. `extract_docs` goes over the tokens, gathers `///` lines and attaches them
 * to the item that follows, whose signature is cut from the source. `collect_doc_examples` then
 * pulls the fenced blocks out of the collected docs. `run_doctests` joins these steps and runs
 * each selected example after the file's own declarations, comparing values with the `// =>`
 * lines. Examples share the declarations but no bindings, as every run starts from a fresh
 * program.
 */
#include "engine/tools/docs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/values/text_forms/formatting.hpp"
#include "engine/syntax/lexer.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Length of the Unicode white-space character at `index`, 0 when there is none.
size_t white_space_length(std::string_view text, size_t index) {
    // Bytes are compared as unsigned, since a plain char may be negative from 0x80 up. `index`
    // must lie inside the text; the longer forms check for their remaining bytes themselves.
    const auto b0 = static_cast<unsigned char>(text[index]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (index + 1 < text.size() && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(text[index + 1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2;
    }
    if (index + 2 < text.size()) {
        const auto b1 = static_cast<unsigned char>(text[index + 1]);
        const auto b2 = static_cast<unsigned char>(text[index + 2]);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
        if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
    }
    return 0;
}

// Works backwards without decoding: it tries the last 1, 2 and 3 bytes and accepts a length only
// if a white-space character of exactly that length starts there. For a text ending in C2 A0,
// length 1 finds nothing at A0, and length 2 matches and drops both bytes.
std::string_view trim_end_white_space(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t step = 0;
        for (size_t length = 1; length <= 3 && length <= end; ++length) {
            if (white_space_length(text, end - length) == length) {
                step = length;
                break;
            }
        }
        if (step == 0) break;
        end -= step;
    }
    return text.substr(0, end);
}

// The words of `text` joined by single spaces.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    size_t index = 0;
    while (index < text.size()) {
        if (const size_t length = white_space_length(text, index); length > 0) {
            // A space is only remembered here and written before the next word, so leading white
            // space leaves nothing and trailing white space is never written. A signature split
            // over lines, such as "fn f(a,\n  b)", becomes "fn f(a, b)".
            pending_space = !out.empty();
            index += length;
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += text[index++];
    }
    return out;
}

// The body of a doc line: after the three-character marker, less one space, less trailing blanks.
std::string doc_line_body(std::string_view text) {
    // The text must have at least three characters, which holds because callers test for the
    // marker first. Only one space is taken off, so that the indentation of example code survives.
    std::string_view body = text.substr(3);
    if (!body.empty() && body[0] == ' ') body.remove_prefix(1);
    return std::string(trim_end_white_space(body));
}

// `marker` must be three characters long. A bare marker counts as an empty doc line, while a
// fourth character `/`, as in a row of slashes, makes it an ordinary comment.
bool is_doc_marker(std::string_view text, std::string_view marker) {
    return text.starts_with(marker) && (text.size() == 3 || text[3] != '/');
}

bool is_ident(const Token& token, std::string_view word) {
    return token.kind == TokenKind::Ident && token.text == word;
}

bool gap_has_newline(std::string_view source, const Token& prev, const Token& cur) {
    // The gap runs from the end of the previous token, so a newline inside a token does not count.
    // The comparison below keeps the unsigned subtraction from wrapping.
    const size_t start = prev.offset + prev.text.size();
    return start <= cur.offset && source.substr(start, cur.offset - start).find('\n') != std::string_view::npos;
}

// A type alias's definition ends at the first token of a new line at depth 0, unless the line
// before ends in an operator that continues it or the new line starts with `|`.
bool ends_type_definition(const std::vector<Token>& tokens, size_t index, std::string_view source) {
    // Needs `index` to be at least 1, as the token before it is read too.
    const Token& cur = tokens[index];
    const Token& prev = tokens[index - 1];
    // These end the definition even on the same line.
    if (cur.kind == TokenKind::Semicolon || cur.kind == TokenKind::Comment) return true;
    if (!gap_has_newline(source, prev, cur)) return false;
    // After one of these the definition is unfinished, so in "type A = int |" the next line still
    // belongs to it.
    switch (prev.kind) {
        case TokenKind::Equal:
        case TokenKind::Bar:
        case TokenKind::Comma:
        case TokenKind::Arrow:
            return false;
        default:
            break;
    }
    return cur.kind != TokenKind::Bar;
}

// The index one past the last token of the signature that starts at `first`.
size_t signature_end(const std::vector<Token>& tokens, size_t name_index, std::string_view kind, std::string_view source) {
    const bool braced = kind == "struct" || kind == "enum" || kind == "error set";
    const bool alias = kind == "type";
    bool alias_defined = false;  // a `=` of the alias was passed
    size_t tokens_after_equal = 0;
    int depth = 0;
    for (size_t index = name_index + 1; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (token.kind == TokenKind::End) return index;
        // At least one token after the `=` is taken before an end is looked for.
        if (alias && alias_defined && depth == 0 && tokens_after_equal > 0 &&
            ends_type_definition(tokens, index, source))
            return index;
        switch (token.kind) {
            case TokenKind::LParen:
            case TokenKind::LBracket:
            case TokenKind::LBrace:
                ++depth;
                break;
            case TokenKind::RParen:
            case TokenKind::RBracket:
                --depth;
                break;
            case TokenKind::RBrace:
                --depth;
                // The closing brace belongs to the signature, so the whole body of a struct, enum
                // or error set is shown.
                if (depth == 0 && braced) return index + 1;
                break;
            default:
                break;
        }
        if (depth == 0 && token.kind == TokenKind::Equal && token.text == "=") {
            // The value or body after `=` is left out: "const x: int = 5" gives "const x: int". A
            // default inside parentheses is at depth 1 and does not stop the scan.
            if (!alias) return index;
            if (!alias_defined) {
                alias_defined = true;
                // Skips the count below, so `tokens_after_equal` leaves out the `=` itself.
                continue;
            }
        }
        if (depth == 0 && (is_ident(token, "requires") || is_ident(token, "do"))) return index;
        if (alias_defined) ++tokens_after_equal;
    }
    return tokens.size();
}

// The item whose first token is `tokens[index]`, when it starts one.
std::optional<DocItem> recognise_item(const std::vector<Token>& tokens, size_t index, std::string_view source) {
    const Token& first = tokens[index];
    if (first.kind != TokenKind::Ident) return std::nullopt;
    // Looking past the end gives the last token instead, so the tests below need no bounds checks.
    auto at = [&](size_t k) -> const Token& { return tokens[std::min(index + k, tokens.size() - 1)]; };
    std::string_view kind;
    size_t name_index = index + 1;
    if (first.text == "fn") {
        kind = "fn";
    } else if (first.text == "struct") {
        kind = "struct";
    } else if (first.text == "enum") {
        kind = "enum";
    } else if (first.text == "type") {
        kind = "type";
    } else if (first.text == "const") {
        kind = "const";
    } else if (first.text == "let" && is_ident(at(1), "const")) {
        kind = "const";
        name_index = index + 2;
    } else if (first.text == "error" && at(2).kind == TokenKind::LBrace) {
        // `error` starts an item only when a brace comes two tokens later, after the name;
        // otherwise it is an ordinary identifier.
        kind = "error set";
    } else {
        return std::nullopt;
    }
    if (name_index >= tokens.size() || tokens[name_index].kind != TokenKind::Ident) return std::nullopt;
    // The result is at least `name_index + 1`, so the last token read below is the name or one
    // after it.
    const size_t end = signature_end(tokens, name_index, kind, source);
    const Token& last = tokens[end - 1];
    const size_t span_end = last.offset + last.text.size();
    DocItem item;
    item.name = tokens[name_index].text;
    item.signature = collapse_white_space(source.substr(first.offset, span_end - first.offset));
    item.kind = kind;
    return item;
}

std::string_view trim_start_white_space(std::string_view text) {
    while (!text.empty()) {
        const size_t length = white_space_length(text, 0);
        if (length == 0) break;
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim_both(std::string_view text) { return trim_end_white_space(trim_start_white_space(text)); }

// Binds an example's value when other statements follow its last expression.
constexpr std::string_view kDocValueName = "__doc_value";

// Shared by all examples of one source. The declarations are copied for each run, and the table is
// only borrowed, so it must outlive the context.
struct DocExampleContext {
    std::vector<Stmt> declarations;
    const FunctionTable* table = nullptr;
    ModuleLoaderPtr loader;
};

// The example's code after the file's declarations, in a fresh run.
Result<Value> run_doc_example(const DocExampleContext& context, const std::string& text) {
    // Parsed apart from the file, so a syntax error in the example is reported before anything
    // runs.
    Result<ParsedSource> parsed = parse_source(text);
    if (!parsed.ok()) return parsed.take_failure();
    std::vector<Stmt>& code = parsed->stmts;
    // The example's value is that of its last expression statement; one followed by lets is
    // bound to a hidden name so that its value survives them.
    std::optional<size_t> last_expression;
    for (size_t index = 0; index < code.size(); ++index) {
        if (code[index].kind() == StmtKind::Expression) last_expression = index;
    }
    // For "1 + 2" followed by "let x = 3", the last expression is statement 0 of 2, so it becomes
    // a let of the hidden name. If it is the last statement, the run's own value serves.
    const bool hidden = last_expression && *last_expression + 1 < code.size();
    if (hidden) {
        const Stmt::Expression& statement = *code[*last_expression].as<Stmt::Expression>();
        LetDecl let;
        let.name = std::string(kDocValueName);
        // `statement` refers into the element that is overwritten below, so everything needed from
        // it must be copied first.
        let.value = statement.expr;
        let.pos = statement.expr->pos;
        let.name_pos = statement.expr->pos;
        code[*last_expression] = Stmt{std::move(let)};
    }
    std::vector<Stmt> program = context.declarations;
    for (Stmt& statement : code) program.push_back(std::move(statement));
    Result<RunResult> run = guarded_run_program(std::move(program), *context.table, context.loader);
    if (!run.ok()) return run.take_failure();
    // Tested only after the run, so an example made of nothing but lets still reports its errors.
    if (!last_expression) return Value::blank();
    if (!hidden) return std::move(run->value);
    auto found = run->bindings.find(std::string(kDocValueName));
    return found == run->bindings.end() ? Value::blank() : found->second;
}

// A position may count within the example's own text rather than in the source file, so it is
// dropped; the outcome carries the offset of the doc comment instead.
TestFailure positionless_failure(ExpressionError error) {
    error.position.reset();
    return TestFailure{TestFailure::Error{std::move(error)}};
}

// Code lines pile up in `buffer`, and each `// =>` line runs all the code so far from the start.
// With "let x = 1", "x", "// => 1", "x + 1", "// => 2", the first check runs two lines and the
// second runs three. A failure does not stop the later checks, so an error in early code shows up
// again at each of them.
TestOutcome run_example(const DocExampleContext& context, const DocExample& example) {
    TestOutcome outcome{example.name, {}, example.doc_offset};
    std::string buffer;
    bool saw_check = false;
    for (const std::string& line : example.lines) {
        const std::string_view trimmed = trim_start_white_space(line);
        if (!trimmed.starts_with("// =>")) {
            buffer += line;
            buffer += '\n';
            continue;
        }
        const std::string expected(trim_both(trimmed.substr(5)));
        // Finds the last non-blank line before the check, which a failure shows as the expression
        // tested.
        std::string last_code_line;
        size_t start = 0;
        while (start < buffer.size()) {
            size_t newline = buffer.find('\n', start);
            if (newline == std::string::npos) newline = buffer.size();
            const std::string_view code_line = trim_both(std::string_view(buffer).substr(start, newline - start));
            if (!code_line.empty()) last_code_line = std::string(code_line);
            start = newline + 1;
        }
        Result<Value> value = run_doc_example(context, buffer);
        if (!value.ok()) {
            outcome.failures.push_back(positionless_failure(std::move(value.error())));
        } else {
            const std::string shown = format_value(*value);
            // A text value may be written bare or in its quoted form; other values must match
            // their displayed form exactly.
            const bool holds =
                shown == expected || (value->kind() == ValueKind::Text && quote_text(value->as_text()) == expected);
            if (!holds) {
                outcome.failures.push_back(TestFailure{TestFailure::Expect{
                    last_code_line, shown, std::make_pair(shown, expected), example.doc_offset}});
            }
        }
        saw_check = true;
    }
    // An example without checks is run once and fails only on an error. One with no code at all
    // passes without a run.
    if (!saw_check && !trim_both(buffer).empty()) {
        Result<Value> value = run_doc_example(context, buffer);
        if (!value.ok()) outcome.failures.push_back(positionless_failure(std::move(value.error())));
    }
    return outcome;
}

}  // namespace

Result<ModuleDocs> extract_docs(std::string_view source) {
    Result<std::vector<Token>> lexed = tokenize(source, true);
    if (!lexed.ok()) {
        // A category set by the lexer is kept; only a missing one is filled in.
        if (!lexed.error().category) lexed.error().category = ErrorCategory::Syntax;
        return lexed.take_failure();
    }
    const std::vector<Token>& tokens = *lexed;

    ModuleDocs docs;
    std::string module_doc;
    std::vector<std::string> pending;
    // Offset of the first line of the pending block, which becomes the item's `doc_offset`.
    uint64_t pending_offset = 0;
    bool code_seen = false;
    for (size_t index = 0; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (token.kind == TokenKind::End) break;
        if (token.kind == TokenKind::Comment) {
            if (is_doc_marker(token.text, "//!")) {
                // Module docs count only before the first token of code; later `//!` lines are
                // ignored.
                if (!code_seen) {
                    module_doc += doc_line_body(token.text);
                    module_doc += '\n';
                }
            } else if (is_doc_marker(token.text, "///")) {
                if (pending.empty()) pending_offset = token.offset;
                pending.push_back(doc_line_body(token.text));
            } else {
                // An ordinary comment between a doc block and its item cuts the two apart, whereas
                // a `//!` line does not.
                pending.clear();
            }
            continue;
        }
        // The item must start at the very first token after the doc block. Items without doc lines
        // are not looked at, so they never appear in the result.
        if (!pending.empty()) {
            if (std::optional<DocItem> item = recognise_item(tokens, index, source)) {
                std::string doc;
                for (size_t line = 0; line < pending.size(); ++line) {
                    if (line > 0) doc += '\n';
                    doc += pending[line];
                }
                item->doc = std::move(doc);
                item->doc_offset = pending_offset;
                docs.items.push_back(std::move(*item));
            }
            // Dropped even when no item was recognised, so that the doc cannot attach itself to a
            // later one.
            pending.clear();
        }
        code_seen = true;
    }
    // Each line was added with a newline, so at least the last one has to go.
    docs.module_doc = std::string(trim_end_white_space(module_doc));
    return docs;
}

// Items come in source order, and doc text is inserted unchanged, fences included. An empty doc
// leaves out its paragraph.
std::string render_docs_markdown(std::string_view name, const ModuleDocs& docs) {
    std::string out = fmt::format("# {}\n", name);
    if (!docs.module_doc.empty()) out += fmt::format("\n{}\n", docs.module_doc);
    for (const DocItem& item : docs.items) {
        out += fmt::format("\n## {} `{}`\n\n```yolt\n{}\n```\n", item.kind, item.name, item.signature);
        if (!item.doc.empty()) out += fmt::format("\n{}\n", item.doc);
    }
    return out;
}

std::vector<DocExample> collect_doc_examples(const ModuleDocs& docs) {
    // The views point into `docs`, which must stay alive during the loop; the examples returned
    // hold their own copies of the lines.
    struct Entry {
        std::string_view name;
        std::string_view doc;
        uint64_t offset;
    };
    std::vector<Entry> entries;
    entries.push_back({"module", docs.module_doc, 0});
    for (const DocItem& item : docs.items) entries.push_back({item.name, item.doc, item.doc_offset});

    std::vector<DocExample> examples;
    for (const Entry& entry : entries) {
        // Counts the examples of one entry: the first is "doc: f", the next "doc: f #2".
        int counter = 0;
        // Engaged while inside a fence, even if it has no lines yet. A fence still open when the
        // doc ends yields no example.
        std::optional<std::vector<std::string>> fence;
        size_t start = 0;
        while (start < entry.doc.size()) {
            size_t newline = entry.doc.find('\n', start);
            if (newline == std::string_view::npos) newline = entry.doc.size();
            std::string_view line = entry.doc.substr(start, newline - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            start = newline + 1;

            // Used only to recognise fences, which may be indented; the line itself is stored with
            // its indentation.
            std::string_view trimmed = line;
            while (!trimmed.empty()) {
                const size_t length = white_space_length(trimmed, 0);
                if (length == 0) break;
                trimmed.remove_prefix(length);
            }
            if (!fence) {
                // Only fences opened with this word are collected, whatever follows it on the
                // line; text and other blocks are skipped.
                if (trimmed.starts_with("```yolt")) fence.emplace();
                continue;
            }
            if (trimmed.starts_with("```")) {
                ++counter;
                DocExample example;
                example.name = counter == 1 ? fmt::format("doc: {}", entry.name)
                                            : fmt::format("doc: {} #{}", entry.name, counter);
                example.lines = std::move(*fence);
                example.doc_offset = entry.offset;
                examples.push_back(std::move(example));
                // Moving the lines out leaves the optional engaged, so without this the following
                // text would still be taken as code.
                fence.reset();
                continue;
            }
            fence->emplace_back(line);
        }
    }
    return examples;
}

// A missing or empty filter selects everything; otherwise any part of the name may match, with
// case respected.
bool name_selected(std::string_view name, const std::optional<std::string>& filter) {
    return !filter || filter->empty() || name.find(*filter) != std::string_view::npos;
}

// Leaves out the file's top-level expressions, so they are not evaluated again before each
// example; everything else stays in order.
std::vector<Stmt> filter_statements(const std::vector<Stmt>& statements) {
    std::vector<Stmt> kept;
    kept.reserve(statements.size());
    for (const Stmt& statement : statements) {
        if (statement.kind() != StmtKind::Expression) kept.push_back(statement);
    }
    return kept;
}

Result<std::vector<TestOutcome>> run_doctests(std::string_view source, const FunctionTable& table,
                                              ModuleLoaderPtr loader, const std::optional<std::string>& filter) {
    const ModuleDocs docs = TRY(extract_docs(source));
    std::vector<DocExample> examples;
    for (DocExample& example : collect_doc_examples(docs)) {
        if (name_selected(example.name, filter)) examples.push_back(std::move(example));
    }
    // Returns before the file is parsed, so a source without selected examples reports no parse
    // errors here.
    if (examples.empty()) return std::vector<TestOutcome>{};

    std::vector<Stmt> statements;
    // A file of nothing but comments has no declarations; it is no parse error.
    Result<std::vector<Token>> tokens = tokenize(source, false);
    // The token list ends with an end token, so more than one token means there is real code to
    // parse.
    if (tokens.ok() && tokens->size() > 1) statements = TRY(parse_source(source)).stmts;
    DocExampleContext context{filter_statements(statements), &table, std::move(loader)};

    std::vector<TestOutcome> outcomes;
    outcomes.reserve(examples.size());
    for (const DocExample& example : examples) outcomes.push_back(run_example(context, example));
    // Keeps warnings raised by the examples from remaining after the run.
    clear_warnings();
    return outcomes;
}

}  // namespace yolt
