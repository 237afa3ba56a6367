#pragma once
// Doc comments: the `//!` module doc and the `///` blocks above items, read from the token
// stream (so any text that tokenizes has docs), their Markdown rendering, and the examples
// fenced inside them that `test --doc` runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/run/test_outcome.hpp"

namespace yolt {

struct DocItem {
    std::string name;
    std::string signature;  // the item's header, white space runs as single spaces
    std::string doc;        // the doc block's lines joined with "\n"
    std::string_view kind;  // "fn", "struct", "enum", "type", "const" or "error set"
    uint64_t doc_offset = 0;  // the first `///` of the block
};

struct ModuleDocs {
    std::string module_doc;
    std::vector<DocItem> items;  // documented items only, in source order
};

// The docs of `source`; the lexer's error (as a Syntax error) when it does not tokenize.
Result<ModuleDocs> extract_docs(std::string_view source);

// "# name", the module doc, then per item a heading, the signature in a code fence and its doc.
std::string render_docs_markdown(std::string_view name, const ModuleDocs& docs);

// One fenced "```yolt" block of a doc text.
struct DocExample {
    std::string name;  // "doc: NAME", "doc: NAME #2", ...
    std::vector<std::string> lines;
    uint64_t doc_offset = 0;  // the item's doc block, 0 for the module doc
};

// The examples of every entry (the module doc first, as "module"), in order.
std::vector<DocExample> collect_doc_examples(const ModuleDocs& docs);

// Whether a test or example named `name` runs under the name filter: every name without a
// filter text, else the names that contain it (byte-exact).
bool name_selected(std::string_view name, const std::optional<std::string>& filter);

// The statements without the bare expression statements: what a test or an example runs after.
std::vector<Stmt> filter_statements(const std::vector<Stmt>& statements);

// Runs the selected doc examples of `source`, each check line ("// => value") against the text
// of the value the code before it produces. Fails when the source does not tokenize, or when
// it has selected examples and does not parse.
Result<std::vector<TestOutcome>> run_doctests(std::string_view source, const FunctionTable& table,
                                              ModuleLoaderPtr loader, const std::optional<std::string>& filter);

}  // namespace yolt
