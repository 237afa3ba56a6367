// Built-in module dispatch and the shared constructors of namespace entries.
#include <gtest/gtest.h>

#include "engine/run/call_dispatch.hpp"
#include "engine/modules/namespaces.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"

namespace yolt {
namespace {

// Fills the function slot of the entries built below. The tests look at names, argument counts and
// type checks and do not call it, so its blank result has no bearing on the declared types.
Result<Value> fixed_blob(std::span<Value>) { return Value::blank(); }

TEST(Namespaces, DispatchOnExactNames) {
    // The two lookups report different things: module_natives has no value for a name it does not
    // serve, while module_natives_with_source returns a list that may be empty, as for fx. Case,
    // path and extension must match exactly.
    EXPECT_FALSE(module_natives("math").has_value());  // math has an embedded source
    EXPECT_FALSE(module_natives("Text").has_value());
    EXPECT_FALSE(module_natives("lib/text").has_value());
    EXPECT_FALSE(module_natives("text.yolt").has_value());
    EXPECT_TRUE(module_natives("text").has_value());
    EXPECT_TRUE(module_natives_with_source("fx").empty());
    EXPECT_TRUE(is_builtin_module("testing"));
    EXPECT_FALSE(is_builtin_module("Stats"));
    EXPECT_EQ(builtin_module_list(),
              "math, stats, finance, fx, calendar, linalg, calculus, random, text, engineering, color, regex, shipping, "
              "bitstring, blob, testing");
    // The message is built from the name alone; whether stats is in fact available plays no part.
    EXPECT_EQ(unavailable_module_message("stats"), "The built-in module \"stats\" is not available in this build.");
}

TEST(Namespaces, FunctionTableForAnOrdinarySourceIsACopy) {
    FunctionTable table = global_function_table();
    FunctionTable copy = function_table_for_source("", table);
    // Equal results from find mean that the copy refers to the same entry as the table, not to a
    // rebuilt one.
    EXPECT_EQ(copy.find("len"), table.find("len"));
}

// Entries described by a parameter list. The list drives the check, the written signature goes
// into the message, and the refused argument types are listed after it.
TEST(Namespaces, SignatureFamilyChecks) {
    // The 7 is the call's source position. The check takes the call expression so that a refusal
    // can point there, which is what the position assertion below relies on.
    const ExprPtr call = make_call_expr("repeat", {}, 7);
    NamespaceEntry repeat = namespace_builtin("blob", "repeat", "(value: blob, count: int)",
                                              {{ParamTypeSpec::Kind::Plain, "blob"}, {ParamTypeSpec::Kind::Plain, "int"}},
                                              2, false, Type::blob(), fixed_blob);
    EXPECT_EQ(repeat.member, "repeat");
    EXPECT_EQ(repeat.builtin.name, "repeat");
    EXPECT_EQ(repeat.builtin.max_args, 2u);
    const Type good[] = {Type::blob(), Type::int_()};
    EXPECT_TRUE(repeat.builtin.check(good, *call).ok());
    const Type bad[] = {Type::text(), Type::int_()};
    Result<Type> refused = repeat.builtin.check(bad, *call);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "blob::repeat takes (value: blob, count: int), not (text, int).");
    EXPECT_EQ(refused.error().category, ErrorCategory::Type);
    EXPECT_EQ(refused.error().position, 7u);

    // The true flag makes the last parameter repeat: there is no maximum count, and with a minimum
    // of 0 an empty call passes. Each argument is still checked against blob, so an int in second
    // place is refused.
    NamespaceEntry concat = namespace_builtin("blob", "concat", "(blobs: blob...)", {{ParamTypeSpec::Kind::Plain, "blob"}},
                                              0, true, Type::blob(), fixed_blob);
    EXPECT_FALSE(concat.builtin.max_args.has_value());
    EXPECT_TRUE(concat.builtin.check({}, *call).ok());
    const Type three[] = {Type::blob(), Type::blob(), Type::blob()};
    EXPECT_TRUE(concat.builtin.check(three, *call).ok());
    const Type mixed[] = {Type::blob(), Type::int_()};
    EXPECT_FALSE(concat.builtin.check(mixed, *call).ok());

    // With no parameters, the signature in the message is just the pair of parentheses.
    NamespaceEntry empty = namespace_builtin("blob", "empty", "()", {}, 0, false, Type::blob(), fixed_blob);
    EXPECT_TRUE(empty.builtin.check({}, *call).ok());
    const Type one[] = {Type::blob()};
    EXPECT_EQ(empty.builtin.check(one, *call).error().message, "blob::empty takes (), not (blob).");

    // This kind of parameter looks at the element type inside the collection: an array of dates
    // passes, and a column of texts is refused.
    NamespaceEntry days = namespace_builtin("calendar", "days", "(dates: array{date})",
                                            {{ParamTypeSpec::Kind::ArrayOrColumnOf, "date"}}, 1, false, Type::int_(),
                                            fixed_blob);
    const Type dates[] = {Type::with_fields("array", {TypeField{std::nullopt, Type::date()}})};
    EXPECT_TRUE(days.builtin.check(dates, *call).ok());
    const Type texts[] = {Type::with_fields("column", {TypeField{std::nullopt, Type::text()}})};
    EXPECT_FALSE(days.builtin.check(texts, *call).ok());
}

// Accepts exactly two texts. It sees the argument types and nothing else, so counts and wording
// come from the entry that uses it.
bool two_texts(std::span<const Type> types) {
    return types.size() == 2 && types[0] == Type::text() && types[1] == Type::text();
}

// Entries whose types are judged by a predicate. Here builtin.name carries the module prefix while
// member stays plain, unlike the entries above. A refusal quotes the signature without listing the
// types given, because the predicate answers just yes or no.
TEST(Namespaces, PredicateFamilyChecks) {
    const ExprPtr call = make_call_expr("after", {}, 3);
    NamespaceEntry after = text_namespace_fn("after", 2, 3, "(value: text, delimiter: text[, instance: int])", two_texts,
                                             Type::text(), fixed_blob);
    EXPECT_EQ(after.member, "after");
    EXPECT_EQ(after.builtin.name, "text::after");
    const Type texts[] = {Type::text(), Type::text()};
    EXPECT_EQ(after.builtin.check(texts, *call).value(), Type::text());
    const Type ints[] = {Type::int_()};
    Result<Type> refused = after.builtin.check(ints, *call);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "text::after takes (value: text, delimiter: text[, instance: int]).");
    EXPECT_EQ(refused.error().category, ErrorCategory::Type);
    // The prefix comes from the constructor chosen, not from an argument, so each module's
    // constructor is tried once.
    EXPECT_EQ(fx_namespace_fn("convert", 1, 1, "(x)", two_texts, Type::text(), fixed_blob).builtin.name, "fx::convert");
    EXPECT_EQ(color_namespace_fn("mix", 1, 1, "(x)", two_texts, Type::text(), fixed_blob).builtin.name, "color::mix");
}

// A word needs at least two bytes, and all of it must be letters. The length is measured in bytes,
// which is why "c" fails while é, also a single letter, passes.
TEST(Namespaces, AlphabeticWords) {
    EXPECT_TRUE(is_alphabetic_word("com"));
    EXPECT_TRUE(is_alphabetic_word("\xC3\xA9"));  // é: one letter, two bytes
    EXPECT_FALSE(is_alphabetic_word("c"));
    EXPECT_FALSE(is_alphabetic_word(""));
    EXPECT_FALSE(is_alphabetic_word("co1"));
    EXPECT_FALSE(is_alphabetic_word("c o"));
    EXPECT_FALSE(is_alphabetic_word("c-o"));
}

// Turns a test's text into an expression tree. Checks use EXPECT because the ASSERT macros can't
// be used in a function that returns a value; the source given has to be one complete, valid
// expression.
ExprPtr parsed(std::string_view source) {
    Result<Parser> parser = new_parser(source);
    EXPECT_TRUE(parser.ok());
    Result<ExprPtr> expr = parse_complete_expression(*parser);
    EXPECT_TRUE(expr.ok());
    return *expr;
}

TEST(Namespaces, RowPredicatesTestRowsOfTheTableTheyAreBoundTo) {
    Variables variables;
    variables.set("limit", Value::integer(1));
    Environment env(variables, global_function_table());
    // The two columns hold opposite values, A = 1, 5 and B = 5, 1. Under a test such as "> 1" each
    // row then tells which column was read.
    const Value table = make_table({{"A", Type::int_()}, {"B", Type::int_()}},
                                   {Elements{Value::integer(1), Value::integer(5)},
                                    Elements{Value::integer(5), Value::integer(1)}})
                            .value();
    const std::vector<std::pair<std::string, std::string>> no_renames;
    struct Case {
        const char* source;
        std::vector<bool> rows;
    };
    // A row passes on true alone: blank and the number 1 count as false rather than as errors.
    // Column names ignore case, so [a] reads A; with limit 1 it gives 1 > 1, false, then 5 > 1,
    // true.
    const Case cases[] = {{"true", {true, true}}, {"blank", {false, false}}, {"1", {false, false}},
                          {"[a] > limit", {false, true}}, {"[B] > limit", {true, false}}};
    for (const Case& c : cases) {
        // The predicate and the parsed expression are temporaries of this statement, while the row
        // test is called after it. The test must therefore hold on to whatever it needs itself.
        RowPredicate::RowTest test = row_predicate(parsed(c.source), env)->bind(table, no_renames);
        EXPECT_EQ(test(0).value(), c.rows[0]) << c.source;
        EXPECT_EQ(test(1).value(), c.rows[1]) << c.source;
    }
    // The predicate keeps the scope it was made in: a later binding does not reach it.
    std::shared_ptr<const RowPredicate> kept = row_predicate(parsed("[a] > limit"), env);
    env.variables().set("limit", Value::integer(10));
    // Row 1 has A = 5. It passes against the captured limit of 1 and would fail against the new
    // limit of 10.
    EXPECT_TRUE(kept->bind(table, no_renames)(1).value());
    // A name reads the column it became through the later renames, even where the table has
    // a new column of that name; swapped names each keep their own column.
    const std::vector<std::pair<std::string, std::string>> renames = {{"old", "a"}, {"a", "b"}};
    EXPECT_TRUE(kept->bind(table, renames)(0).value());  // [a] reads B, not A
    EXPECT_TRUE(row_predicate(parsed("[old] == 5"), env)->bind(table, renames)(0).value());
    // A swap needs a third name in between. [a] becomes t and then b, so row 0 reads 5 from B.
    const std::vector<std::pair<std::string, std::string>> swap = {
        {"a", "t"}, {"b", "a"}, {"t", "b"}};
    EXPECT_TRUE(kept->bind(table, swap)(0).value());
    // Binding succeeds, and the division by zero comes out when the row is tested. The error
    // carries a source position, so it can be reported against the expression's text.
    Result<bool> failed = row_predicate(parsed("  [a] // 0"), env)->bind(table, no_renames)(0);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().position.has_value());
}

}  // namespace
}  // namespace yolt
