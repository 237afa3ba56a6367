// Doc comment extraction, the Markdown documents and the collection of doc examples.
#include <gtest/gtest.h>

#include <string>

#include "engine/tools/docs.hpp"

namespace yolt {
namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion can't be used in a function that
// returns a value. On failure it records the error message and hands back an empty ModuleDocs, so
// the caller still runs and its own size checks fail next.
ModuleDocs docs_of(const std::string& source) {
    Result<ModuleDocs> docs = extract_docs(source);
    EXPECT_TRUE(docs.ok()) << (docs.ok() ? "" : docs.error().message);
    return docs.ok() ? *docs : ModuleDocs{};
}

struct SignatureCase {
    const char* source;
    const char* name;
    const char* kind;
    const char* signature;
};

// A signature is the declaration joined onto one line: a line break with its indentation becomes
// one space, so `(a: int,\n    b: int)` reads `(a: int, b: int)`. For a function it stops before
// `requires` or the `=` of the body, and a constant loses its value, while a type alias keeps its
// right-hand side up to the next statement.
TEST(ExtractDocs, ItemSignatures) {
    const SignatureCase cases[] = {
        {"/// d\nfn add(a: int,\n    b: int) -> int =\n  a + b\n", "add", "fn", "fn add(a: int, b: int) -> int"},
        {"/// d\nfn mean(values: array{T}) -> T\nfor any T where T supports add, divide and T accepts int =\n  1\n",
         "mean", "fn", "fn mean(values: array{T}) -> T for any T where T supports add, divide and T accepts int"},
        {"/// d\nfn f(x: int) -> int requires x > 0 = x\n", "f", "fn", "fn f(x: int) -> int"},
        {"/// d\nfn g(x: int) -> bool = x == 1\n", "g", "fn", "fn g(x: int) -> bool"},
        {"/// d\nstruct Point { x: decimal, y: decimal }\nlet p = 1\n", "Point", "struct",
         "struct Point { x: decimal, y: decimal }"},
        {"/// d\nenum Colour {\n  Red,\n  Green\n}\n", "Colour", "enum", "enum Colour { Red, Green }"},
        {"/// d\nerror Failed { Late, Lost }\n", "Failed", "error set", "error Failed { Late, Lost }"},
        {"/// d\nlet const RATE = 0.05\n", "RATE", "const", "let const RATE"},
        {"/// d\nconst LIMIT = 10\n", "LIMIT", "const", "const LIMIT"},
        {"/// d\ntype Money = decimal\nlet x = 1\n", "Money", "type", "type Money = decimal"},
        {"/// d\ntype Id =\n  int | text\nfn f() -> int = 1\n", "Id", "type", "type Id = int | text"},
    };
    for (const SignatureCase& c : cases) {
        ModuleDocs docs = docs_of(c.source);
        // Fatal, because the checks below read items[0]. It also shows that the undocumented `let`
        // or `fn` following some of the items isn't listed.
        ASSERT_EQ(docs.items.size(), 1u) << c.source;
        EXPECT_EQ(docs.items[0].name, c.name) << c.source;
        EXPECT_EQ(docs.items[0].kind, c.kind) << c.source;
        EXPECT_EQ(docs.items[0].signature, c.signature) << c.source;
        EXPECT_EQ(docs.items[0].doc, "d");
        EXPECT_EQ(docs.items[0].doc_offset, 0u);
    }
}

struct DocCase {
    const char* source;
    const char* module_doc;
    std::vector<std::string> item_docs;  // the doc of each listed item, in order
};

TEST(ExtractDocs, BlocksAndModuleDoc) {
    // Exactly one space after the marker is dropped, so `///  indented` keeps one blank in front.
    // Trailing blanks and carriage returns go. A blank line or a `//!` line leaves a doc block
    // attached to the next item, but a `//` or `////` line between them detaches it. A bare `///`
    // still lists the item, with an empty doc. A `//!` counts as module doc only while no code has
    // come before it.
    const DocCase cases[] = {
        {"///  indented\n///x\nfn f() -> int = 1\n", "", {" indented\nx"}},
        {"/// a   \r\n/// b\r\nfn f() -> int = 1\r\n", "", {"a\nb"}},
        {"/// a\n////\nfn f() -> int = 1\n", "", {}},
        {"/// a\n// note\nfn f() -> int = 1\n", "", {}},
        {"/// a\n\nfn f() -> int = 1\n", "", {"a"}},
        {"/// a\n//! m\nfn f() -> int = 1\n", "m", {"a"}},
        {"fn f() -> int = 1\n//! late\n", "", {}},
        {"/// a\nlet rate = 0.05\nfn f() -> int = 1\n", "", {}},
        {"///\nfn f() -> int = 1\n", "", {""}},
        {"///\n/// a\n///\nfn f() -> int = 1\n", "", {"\na\n"}},
        {"", "", {}},
        {"// only\n// plain\n", "", {}},
        {"//! Line one\n//!\n//! Line three\n1\n", "Line one\n\nLine three", {}},
        {"//!/ not doc\n//! yes  \n", "yes", {}},
        {"impl P {\n  /// m\n  fn m(self) -> int = 1\n}\n", "", {"m"}},
        {"/// a\nimport \"stats\" as s\n", "", {}},
    };
    for (const DocCase& c : cases) {
        ModuleDocs docs = docs_of(c.source);
        EXPECT_EQ(docs.module_doc, c.module_doc) << c.source;
        // Gathering the docs first lets one comparison check their number, order and text, without
        // indexing into a list that may be shorter than expected.
        std::vector<std::string> item_docs;
        for (const DocItem& item : docs.items) item_docs.push_back(item.doc);
        EXPECT_EQ(item_docs, c.item_docs) << c.source;
    }
}

TEST(ExtractDocs, OffsetOfTheFirstDocLine) {
    ModuleDocs docs = docs_of("let a = 1\n  /// first\n  /// second\nfn f() -> int = 1\n");
    ASSERT_EQ(docs.items.size(), 1u);
    // `let a = 1` and its newline take 10 bytes and the indentation 2, so the offset 12 points at
    // the slashes of the first doc line, not at the start of that line or at the item.
    EXPECT_EQ(docs.items[0].doc_offset, 12u);
}

TEST(ExtractDocs, LexerErrorIsASyntaxError) {
    // The doc block and the function are well formed; it is the `~` after them that the lexer
    // can't read. Extraction then fails as a whole instead of returning the docs found so far.
    Result<ModuleDocs> docs = extract_docs("/// d\nfn f() -> int = 1 ~\n");
    ASSERT_FALSE(docs.ok());
    EXPECT_EQ(docs.error().category, ErrorCategory::Syntax);
    EXPECT_TRUE(docs.error().position.has_value());
}

TEST(RenderDocs, Markdown) {
    ModuleDocs docs = docs_of(
        "//! Descriptive statistics.\n"
        "/// The mean.\n"
        "fn mean(values: array{decimal}) -> decimal = avg(values)\n"
        "///\n"
        "struct P { x: int }\n");
    // P has an empty doc, so its section ends at the closing fence with no empty paragraph after
    // it. The expected signature of `mean` also shows that the body `avg(values)` stays out of the
    // document.
    EXPECT_EQ(render_docs_markdown("stats", docs),
              "# stats\n\nDescriptive statistics.\n"
              "\n## fn `mean`\n\n```yolt\nfn mean(values: array{decimal}) -> decimal\n```\n\nThe mean.\n"
              "\n## struct `P`\n\n```yolt\nstruct P { x: int }\n```\n");
    EXPECT_EQ(render_docs_markdown("m", docs_of("//! Only this.\n")), "# m\n\nOnly this.\n");
}

TEST(DocExamples, Collection) {
    // A fence counts when its label begins with `yolt`, so `yolt,ignore` and `yoltscript` are
    // collected and `text` is not. The `yolt` fence line after `a` ends that example, and the
    // `yoltscript` line then starts the one holding `b`. The last fence is never closed and gives
    // no example, which leaves four.
    ModuleDocs docs = docs_of(
        "//! ```yolt\n"
        "//! 1 + 1\n"
        "//! // => 2\n"
        "//! ```\n"
        "/// Clamps.\n"
        "/// ```yolt\n"
        "///   clamp(5, 0, 3)\n"
        "/// ```\n"
        "/// ```text\n"
        "/// ignored\n"
        "/// ```\n"
        "/// ```yolt,ignore\n"
        "/// a\n"
        "/// ```yolt\n"
        "/// ```yoltscript\n"
        "/// b\n"
        "/// ```\n"
        "/// ```yolt\n"
        "/// never closed\n"
        "fn clamp(x: int, lo: int, hi: int) -> int = x\n");
    std::vector<DocExample> examples = collect_doc_examples(docs);
    ASSERT_EQ(examples.size(), 4u);
    EXPECT_EQ(examples[0].name, "doc: module");
    EXPECT_EQ(examples[0].lines, (std::vector<std::string>{"1 + 1", "// => 2"}));
    EXPECT_EQ(examples[0].doc_offset, 0u);
    EXPECT_EQ(examples[1].name, "doc: clamp");
    // Three spaces follow the marker in the source and one is removed with it, so the example
    // keeps an indentation of two.
    EXPECT_EQ(examples[1].lines, (std::vector<std::string>{"  clamp(5, 0, 3)"}));
    EXPECT_EQ(examples[2].name, "doc: clamp #2");
    EXPECT_EQ(examples[2].lines, (std::vector<std::string>{"a"}));
    EXPECT_EQ(examples[3].name, "doc: clamp #3");
    EXPECT_EQ(examples[3].lines, (std::vector<std::string>{"b"}));
    // An example carries the offset of the whole doc block it came from, not of its own fence:
    // here that is the `/// Clamps.` line.
    EXPECT_EQ(examples[1].doc_offset, docs.items[0].doc_offset);
}

}  // namespace
}  // namespace yolt
