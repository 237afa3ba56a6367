// The math module's entries and its embedded source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/modules/namespaces.hpp"
#include "engine/run/call_dispatch.hpp"
#include "engine/stdlib/math/module.hpp"

namespace yolt {
namespace {

// Entries are compared by position, so adding, moving or renaming a native fails here. Apart from
// log, which takes one or two arguments, each has a fixed count: its maximum equals its minimum.
TEST(MathModule, FortyTwoNativesInTheirOrder) {
    const std::vector<std::string> expected = {
        "sin",   "cos",    "tan",   "asin",  "acos",  "atan",     "atan2",          "radians",    "degrees",
        "sinh",  "cosh",   "tanh",  "asinh", "acosh", "atanh",    "sqrt",           "cbrt",       "exp",
        "ln",    "erf",    "erfc",  "gamma", "lgamma", "log2",    "log10",          "log",        "gcd",
        "lcm",   "isqrt",  "comb",  "perm",  "floor", "trunc",    "divide",         "round_to",   "approximate",
        "simplify_ratio",  "ratio_text",     "parse_ratio",       "shares",         "allocate",   "prod",
    };
    const NamespaceEntries entries = math_functions();
    // Stops on a size mismatch, because the loop below indexes expected by the number of entries
    // and would otherwise read past its end.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries[index].member, expected[index]);
        EXPECT_EQ(entries[index].builtin.name, expected[index]);  // plain, without the module prefix
        EXPECT_FALSE(entries[index].builtin.is_lazy());
        const uint32_t min_args = entries[index].builtin.min_args;
        EXPECT_EQ(entries[index].builtin.max_args, expected[index] == "log" ? 2u : min_args) << expected[index];
    }
    EXPECT_EQ(entries[25].builtin.min_args, 1u);  // log, refused with a message when the base is missing
}

// Pins the text to 1052 bytes with 44 line ends, each a carriage return followed by a line feed.
// Converting the line ends of the embedded text would shorten it by 44 bytes and fail the size
// check first.
TEST(MathModule, EmbeddedSourceKeepsItsBytesAndLineEnds) {
    const std::optional<std::string_view> source = embedded_module_source("math");
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->size(), 1052u);
    size_t line_ends = 0;
    for (size_t index = 0; index < source->size(); ++index) {
        if ((*source)[index] != '\n') continue;
        ++line_ends;
        EXPECT_TRUE(index > 0 && (*source)[index - 1] == '\r') << "bare line feed at byte " << index;
    }
    EXPECT_EQ(line_ends, 44u);
    EXPECT_TRUE(source->starts_with("//! Small numeric helpers with no domain of their own.\r\n"));
}

TEST(MathModule, ItsSourceSeesTheNativesUnderPlainNames) {
    const FunctionTable table = global_function_table();
    const std::string source(*embedded_module_source("math"));
    EXPECT_NE(function_table_for_source(source, table).find("sqrt"), nullptr);
    FunctionTable with_sqrt = table;
    // Puts a sqrt with no parameters into the table beforehand, so that comparing what find
    // returns shows which of the two entries survived. The other natives, such as cbrt, must still
    // be added around it.
    with_sqrt.insert("sqrt", builtin_new("sqrt", 0, 0, fixed_result_type("int"), [](std::span<Value>) -> Result<Value> {
                         return Value::integer(0);
                     }));
    const FunctionTable kept = function_table_for_source(source, with_sqrt);
    EXPECT_EQ(kept.find("sqrt"), with_sqrt.find("sqrt"));  // the table's own entry stays
    EXPECT_NE(kept.find("cbrt"), nullptr);
    // The natives are tied to the exact text: replacing its first character, or dropping its
    // carriage returns as below, makes it an ordinary source that gets no plain sqrt.
    std::string changed = source;
    changed[0] = ' ';
    EXPECT_EQ(function_table_for_source(changed, table).find("sqrt"), nullptr);
    std::string line_feeds;
    for (char c : source)
        if (c != '\r') line_feeds += c;
    EXPECT_EQ(function_table_for_source(line_feeds, table).find("sqrt"), nullptr);
}

}  // namespace
}  // namespace yolt
