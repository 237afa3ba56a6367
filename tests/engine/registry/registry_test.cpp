// The builtin record, function tables and the registry's core entries.
#include <gtest/gtest.h>

#include <string>

#include "engine/run/builtin.hpp"
#include "engine/run/evaluator.hpp"
#include "../evaluator/evaluator_test_support.hpp"

namespace yolt {
namespace {

struct Outcome {
    bool ok = false;
    std::string text;  // "value  (type)" or "Category: message"
};

// Evaluates in the caller's session, so what one call declares is still there for the next: the
// last test defines triple in one call and uses it in another. An evaluation error comes back as
// ok false with the error's one-line text.
Outcome run(Session& session, std::string_view source) {
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return {false, result.error().one_line()};
    return {true, test::printed(*result)};
}

// Starts a new session over the global table for each call, so a case can't depend on an earlier
// one.
Outcome run(std::string_view source) {
    Session session = session_new(global_function_table());
    return run(session, source);
}

TEST(CoreBuiltins, ValuesAndChecks) {
    struct Case {
        const char* source;
        bool ok;
        const char* text;
    };
    // Value and type are pinned in one text: infinity() prints as a symbol but is still a decimal.
    // is_empty accepts blank yet refuses 5, where isblank(5) simply gives FALSE.
    const Case cases[] = {
        {"pi()", true, "3.1415926535897932384626433832  (decimal)"},
        {"e()", true, "2.7182818284590452353602874713  (decimal)"},
        {"infinity()", true, "∞  (decimal)"},
        {"isblank(5)", true, "FALSE  (boolean)"},
        {"isblank(blank())", true, "TRUE  (boolean)"},
        {"is_empty(\"\")", true, "TRUE  (boolean)"},
        {"is_empty(blank())", true, "TRUE  (boolean)"},
        {"is_empty(\"a\")", true, "FALSE  (boolean)"},
        {"is_empty(5)", false, "TypeError: is_empty() takes text or text?; use isblank() for other values."},
        {"type_of(5)", true, "int  (type)"},
        {"JoinKind::Left", true, "JoinKind::Left  (JoinKind)"},
        {"DuplicateKeys::Collect", true, "DuplicateKeys::Collect  (DuplicateKeys)"},
        {"type_of(today())", true, "date  (type)"},
        {"type_of(now())", true, "datetime  (type)"},
    };
    for (const Case& c : cases) {
        Outcome outcome = run(c.source);
        EXPECT_EQ(outcome.ok, c.ok) << c.source << ": " << outcome.text;
        EXPECT_EQ(outcome.text, c.text) << c.source;
    }
    EXPECT_FALSE(run("today(1)").ok);
}

TEST(BuiltinRecord, DeclaredItemEntries) {
    // The members go in as b, a, b and come out as a, b, so the entry sorts them and drops
    // duplicates. The binding type below shows "stats", the second argument, not the entry's own
    // name "m".
    Builtin module = module_entry("m", "stats", {"b", "a", "b"});
    const auto& item = std::get<DeclaredItem::Module>(module.item->node);
    EXPECT_EQ(item.members, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(declared_kind_phrase(module.item), "a module");
    EXPECT_EQ(module.min_args, 0u);
    EXPECT_EQ(module.max_args, 0u);
    EXPECT_FALSE(module.is_plain_builtin());
    EXPECT_EQ(fmt_type(module_binding_type(module)), "module{stats}");
    EXPECT_EQ(fmt_type(module_binding_type(builtin_new("f", 0, 0, fixed_result_type("int"), nullptr))), "module");

    // The call says "rate" at position 7 while the entry is "RATE": the message has to quote the
    // entry's spelling, and the error has to carry the call's position.
    ExprPtr call = make_expr(Expr::Call{"rate", {}}, 7);
    Builtin constant = declared_item_entry("RATE", DeclaredItem{DeclaredItem::Constant{Value::integer(3)}}, "a constant");
    Result<Type> checked = constant.check({}, *call);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, "\"RATE\" is a constant, not a function.");
    EXPECT_EQ(checked.error().position, 7u);
    ValueList no_args;
    EXPECT_EQ(constant.eager(no_args).error().message, "A constant can't be called.");

    Builtin point = struct_type_entry("Point", {{"x", Type::int_()}});
    EXPECT_EQ(point.check({}, *call).error().message,
              "\"Point\" is a struct type; build one with 'Point { field: value, ... }', not a call.");
    // The last argument, true, makes the phrase "an error set", though a call on it is still
    // refused as a call on an enum type.
    Builtin errors = enum_type_entry("Oops", {"A"}, true);
    EXPECT_EQ(errors.check({}, *call).error().message, "\"Oops\" is an enum type; use 'Oops::VARIANT', not a call.");
    EXPECT_EQ(declared_kind_phrase(errors.item), "an error set");
    EXPECT_EQ(fmt_type(fallible_type("container")), "container | error");
}

TEST(BuiltinRegistry, RefusesASecondEntryUnderOneName) {
    BuiltinRegistry registry;
    // Each builtin returns the number it was made with, so the value read back at the end tells
    // which insert took effect.
    auto answer = [](int64_t number) {
        return builtin_new("answer", 0, 0, fixed_result_type("int"),
                           [number](std::span<Value>) -> Result<Value> { return Value::integer(number); });
    };
    EXPECT_TRUE(registry.insert(answer(1)));
    EXPECT_FALSE(registry.insert(answer(2)));
    EXPECT_FALSE(registry.insert_as("answer", answer(3)));
    ASSERT_EQ(registry.entries().size(), 1u);
    std::vector<Value> none;
    Result<Value> kept = registry.entries().at("answer")->eager(none);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->as_int(), 1);  // the first entry stays
    // A refusal is recorded each time, so two refused inserts list the name twice.
    EXPECT_EQ(registry.refused(), (std::vector<std::string>{"answer", "answer"}));
}

TEST(BuiltinRegistry, StartsWithoutDuplicates) {
    // Every registrar's names are distinct across the whole registry.
    EXPECT_TRUE(builtin_registry().refused().empty());
    // An empty registry would pass the check above too, so there must be entries.
    EXPECT_FALSE(builtin_registry().entries().empty());
}

TEST(FunctionTables, CopiesAreIndependent) {
    FunctionTable first = global_function_table();
    FunctionTable second = first;
    second.insert("twice", builtin_new("twice", 1, 1, fixed_result_type("int"), nullptr));
    EXPECT_TRUE(second.contains("twice"));
    EXPECT_FALSE(first.contains("twice"));
    EXPECT_TRUE(first.contains("pi"));

    // A replaced entry stays alive for whoever shares it.
    BuiltinPtr original = second.find_shared("twice");
    // Unlike the registry, which keeps the first entry, a table replaces on insert: the new lookup
    // sees 2 arguments while original still reads 1.
    second.insert("twice", builtin_new("twice", 2, 2, fixed_result_type("int"), nullptr));
    EXPECT_EQ(original->min_args, 1u);
    EXPECT_EQ(second.find("twice")->min_args, 2u);

    // Both sessions start from the same global table: triple gives 2 * 3 = 6 in a and must stay
    // unknown in b.
    Session a = session_new(global_function_table());
    Session b = session_new(global_function_table());
    ASSERT_TRUE(run(a, "fn triple(n: int) -> int = n * 3").ok);
    EXPECT_EQ(run(a, "triple(2)").text, "6  (int)");
    EXPECT_FALSE(run(b, "triple(2)").ok);
}

}  // namespace
}  // namespace yolt
