/*
 * Checks what the editor is shown for a cursor position and for a completion request, by calling
 * the functions behind them without a server process. The hover tests give hover_markdown a text
 * and a position and compare the markdown and the token's range. The completion tests compare the
 * list from completion_items with the builtins, gathered separately by builtin_names, plus the
 * names a document declares. Both parts end by comparing the JSON sent to the client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/builtin.hpp"
#include "lsp/completion.hpp"
#include "lsp/hover.hpp"
#include "lsp/protocol_json.hpp"

namespace yolt::lsp {
namespace {

// A cursor position, counted from 0, and the hover expected there. A case without markdown expects
// no hover at all, and its range is then not compared.
struct HoverCase {
    std::string name;
    std::string text;
    uint32_t line;
    uint32_t character;
    std::optional<std::string> markdown;
    Range range;
};

TEST(Hover, DescribesTheTokenUnderTheCursor) {
    const std::string documented = "/// Doubles a number.\n/// Twice.\nfn twice(x: int) -> int = x * 2\ntwice(4)";
    // A token owns its start but not its end: in "round(1.5)" the name covers 0 to 5, so character
    // 5 belongs to the bracket and shows the script's result type. The argument count has three
    // forms: one number when minimum and maximum agree, a span when they differ, and a plus sign
    // when there is no maximum. In the emoji string the emoji counts as two units, which puts the
    // closing quotation mark at 23 and the range's end at 24. A document with an error gives no
    // hover, even on a valid token.
    const std::vector<HoverCase> cases = {
        {"builtin of two arguments", "fraction(1, 2)", 0, 3, "```yolt\nfraction(…)\n```\n\nbuilt-in function — 2 argument(s)",
         {{0, 0}, {0, 8}}},
        {"builtin of one to three arguments", "round(1.5)", 0, 0,
         "```yolt\nround(…)\n```\n\nbuilt-in function — 1–3 arguments", {{0, 0}, {0, 5}}},
        {"builtin without a maximum", "sum(1, 2)", 0, 2, "```yolt\nsum(…)\n```\n\nbuilt-in function — 1+ arguments",
         {{0, 0}, {0, 3}}},
        {"file builtin", "let t = load(\"d.csv\")", 0, 9, "```yolt\nload(…)\n```\n\nbuilt-in function — 1–2 arguments",
         {{0, 8}, {0, 12}}},
        {"console builtin", "print(1)", 0, 0, "```yolt\nprint(…)\n```\n\nbuilt-in function — 1 argument(s)",
         {{0, 0}, {0, 5}}},
        {"documented function", documented, 3, 1, "```yolt\nfn twice(x: int) -> int\n```\n\nDoubles a number.\nTwice.",
         {{3, 0}, {3, 5}}},
        {"number literal shows the result type", "let a = 1\na + 2", 1, 4, "script result type: `int`", {{1, 4}, {1, 5}}},
        {"undocumented user function falls through", "fn f() -> int = 1\nf()", 1, 0, "script result type: `int`",
         {{1, 0}, {1, 1}}},
        {"just after a name followed by (", "round(1.5)", 0, 5, "script result type: `int`", {{0, 5}, {0, 6}}},
        // Anywhere inside a string, its interpolated parts included, the token is the whole
        // string, counted in UTF-16 units from quotation mark to quotation mark.
        {"the text of an interpolated string", "let x = 1\n\"total: ${x}\"", 1, 2, "script result type: `text`",
         {{1, 0}, {1, 13}}},
        {"a name inside an interpolated part", "let x = 1\n\"total: ${x}\"", 1, 10, "script result type: `text`",
         {{1, 0}, {1, 13}}},
        {"the closing quotation mark", "let x = 1\n\"total: ${x}\"", 1, 12, "script result type: `text`",
         {{1, 0}, {1, 13}}},
        {"a builtin inside an interpolated part", "\"\xF0\x9F\x98\x80 n = ${ round(2.5) }\"\n", 0, 12,
         "script result type: `text`", {{0, 0}, {0, 24}}},
        {"white space", "1 +  2", 0, 4, std::nullopt, {}},
        {"inside a comment", "1\n// round", 1, 5, std::nullopt, {}},
        {"past the end", "1 + 2", 0, 9, std::nullopt, {}},
        {"document that fails the check", "1 + true", 0, 0, std::nullopt, {}},
        {"document that does not lex", "round(\xC2\xA4)", 0, 0, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto hover = hover_markdown(c.text, c.line, c.character, {});
        // These cases end here, because neither the expected markdown nor the hover holds a value
        // to compare.
        if (!c.markdown) {
            EXPECT_FALSE(hover) << c.name << ": " << (hover ? hover->markdown : "");
            continue;
        }
        ASSERT_TRUE(hover) << c.name;
        EXPECT_EQ(hover->markdown, *c.markdown) << c.name;
        EXPECT_EQ(hover->range, c.range) << c.name;
    }
    // No hover is sent as a JSON null, the protocol's answer for nothing to show.
    EXPECT_EQ(hover_json(std::nullopt).dump(), "null");
    EXPECT_EQ(hover_json(Hover{"x", {{0, 1}, {0, 2}}}).dump(),
              R"({"contents":{"kind":"markdown","value":"x"},"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}}})");
}

// The registry's builtins and the file builtins, which a run's table adds.
std::vector<std::string> builtin_names() {
    // The file builtins are listed by hand because they are not in the global table. A new one has
    // to be added here as well, or the comparison of the whole list fails.
    std::vector<std::string> names = {"open",       "save",        "load",  "load_sheet", "sheets", "schema_of",
                                      "read_bytes", "write_bytes", "print", "input",      "args"};
    global_function_table().for_each([&](const std::string& name, const Builtin&) { names.push_back(name); });
    // The order in which the table is walked does not matter, since std::string compares byte by
    // byte and this sort gives the order the completion list must have.
    std::sort(names.begin(), names.end());
    return names;
}

// The pointer leads into the given vector, so it is valid as long as that vector lives unchanged.
// The first match is returned, which is why duplicates have to be counted separately.
const CompletionItem* find_item(const std::vector<CompletionItem>& items, const std::string& label) {
    auto found = std::find_if(items.begin(), items.end(), [&](const CompletionItem& item) { return item.label == label; });
    return found == items.end() ? nullptr : &*found;
}

// Without a parse there are no declarations to offer, so every item must be a builtin: of kind
// Function and without a detail.
TEST(Completion, ADocumentThatDoesNotParseStillListsEveryBuiltinInByteOrder) {
    auto items = completion_items("let = = (");
    std::vector<std::string> labels;
    for (const auto& item : items) {
        labels.push_back(item.label);
        EXPECT_EQ(item.kind, CompletionKind::Function);
        EXPECT_FALSE(item.detail);
    }
    EXPECT_EQ(labels, builtin_names());
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
}

// The text declares two names that clash, total twice in the document and round with a builtin, to
// show which one stays. It also declares each kind of item that gets a detail of its own, and a
// let that binds two names at once.
TEST(Completion, DeclaredItemsGetTheirKindsAndDetails) {
    const std::string text =
        "let total = 1\n"
        "fn total() -> int = 2\n"
        "fn round(x: int) -> int = x\n"
        "fn helper() -> int = 3\n"
        "struct Point { x: int, y: int }\n"
        "impl Point { fn norm(self: Self) -> int = 1\n fn scale(self: Self, k: int) -> int = k }\n"
        "enum Shade { Light, Dark }\n"
        "error Oops { Bad }\n"
        "type Money = decimal\n"
        "let a, b = array(1, 2)\n"
        "a + b";
    auto items = completion_items(text);
    struct Expected {
        std::string label;
        CompletionKind kind;
        std::optional<std::string> detail;
    };
    const std::vector<Expected> expected = {
        {"total", CompletionKind::Variable, std::nullopt},  // the let comes first; the function of that name goes
        {"round", CompletionKind::Function, std::nullopt},  // the builtin hides the user function
        {"helper", CompletionKind::Function, "user function"},
        {"Point", CompletionKind::Struct, "struct"},
        {"Point::norm", CompletionKind::Method, "method of Point"},
        {"Point::scale", CompletionKind::Method, "method of Point"},
        {"Shade", CompletionKind::Enum, "enum"},
        {"Oops", CompletionKind::Enum, "enum"},
        {"Money", CompletionKind::TypeParameter, "type alias = decimal"},
        {"a", CompletionKind::Variable, std::nullopt},
        {"b", CompletionKind::Variable, std::nullopt},
    };
    for (const auto& e : expected) {
        const CompletionItem* item = find_item(items, e.label);
        ASSERT_TRUE(item) << e.label;
        EXPECT_EQ(item->kind, e.kind) << e.label;
        EXPECT_EQ(item->detail, e.detail) << e.label;
        // find_item stops at the first match, so this count is what shows that the losing
        // declaration was dropped and not listed second.
        EXPECT_EQ(std::count_if(items.begin(), items.end(), [&](const auto& i) { return i.label == e.label; }), 1) << e.label;
    }
    // Eleven labels are expected and one of them is a builtin, so the document adds ten items to
    // the builtins.
    EXPECT_EQ(items.size(), builtin_names().size() + expected.size() - 1);  // "round" was already there
    // No label may contain a double underscore; methods are offered in the form Point::norm.
    for (const auto& item : items) EXPECT_EQ(item.label.find("__"), std::string::npos) << item.label;
    // Upper-case labels sort before lower-case ones.
    std::vector<std::string> labels;
    for (const auto& item : items) labels.push_back(item.label);
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
    EXPECT_LT(std::find(labels.begin(), labels.end(), "Shade"), std::find(labels.begin(), labels.end(), "a"));
    // An item without a detail leaves the member out and does not send null. The kinds are the
    // protocol's numbers, 6 for a variable and 2 for a method.
    EXPECT_EQ(completion_json({{"x", CompletionKind::Variable, std::nullopt}, {"P::n", CompletionKind::Method, "method of P"}}).dump(),
              R"([{"label":"x","kind":6},{"label":"P::n","kind":2,"detail":"method of P"}])");
}

}  // namespace
}  // namespace yolt::lsp
