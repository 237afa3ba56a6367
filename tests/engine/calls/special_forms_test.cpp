/*
 * Checks the static typing of forms that need more than a plain call's argument types: in, cast(),
 * a narrowing if(), is, match patterns and arms, and try inside a function body. Each test parses
 * a short expression or builds types by hand, passes them to a check function directly, and
 * compares the resulting type or the error's message. The case tables flatten a result to one
 * string with typed(), over the variables from form_vars(). The try test also touches a stack of
 * frames that outlives a single call, so its pushes and pops must balance.
 */
#include "engine/check/special_forms.hpp"

#include "calls_test_support.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

using test::parse_expr;

// Appends the position to an error, with 999 for a missing one, so a case that expects @0 also
// proves that a position was set.
std::string typed(const Result<Type>& result) {
    if (!result.ok())
        return "error: " + result.error().message + " @" + std::to_string(result.error().position.value_or(999));
    return fmt_type(*result);
}

struct FormCase {
    const char* source;
    // Either the type as displayed or "error: ", the message and its position, exactly as typed()
    // builds them.
    const char* expected;
};

// The answer of each with() is assigned back, so the environment grows step by step. x is optional
// to give narrowing something to remove, while n is the same type without the blank.
TypeEnv form_vars() {
    TypeEnv vars;
    vars = vars.with("x", make_optional(Type::int_()));
    vars = vars.with("n", Type::int_());
    vars = vars.with("s", Type::text());
    vars = vars.with("xs", Type::with_fields("array", {TypeField{std::nullopt, Type::int_()}}));
    // A matrix has an element type too, yet in must refuse it: having elements isn't enough to be
    // searchable.
    vars = vars.with("m", Type::with_fields("matrix", {TypeField{std::nullopt, Type::int_()}}));
    return vars;
}

TEST(SpecialForms, InOperator) {
    const FunctionTable table = global_function_table();
    const TypeEnv vars = form_vars();
    // Errors point at the operator rather than at an operand: after a one-letter name and a space,
    // in starts at offset 2.
    const FormCase cases[] = {
        {"n in 1..10", "boolean"},
        {"n in 1..=10", "boolean"},
        {"n in xs", "boolean"},
        {"s in 1..10",
         "error: 'in' can't test a text value against a range of a whole number to a whole number; they must be comparable"
         "                      with '<='. @2"},
        {"s in xs", "error: 'in' can't look for a text value among a whole number elements. @2"},
        {"n in \"abc\"",
         "error: 'in' needs a range, array, or column on its right, got a text value. To look for text inside text, use "
         "contains(text, part). @2"},
        {"n in m", "error: 'in' needs a range, array, or column on its right, got matrix{int}. @2"},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(typed(check_in_operator(*parse_expr(c.source), vars, table, nullptr)), c.expected) << c.source;
}

TEST(SpecialForms, CastCall) {
    // The declared table is needed for the type variable T, which takes an integer here but
    // refuses text.
    const FunctionTable table = test::declared_table();
    const TypeEnv vars = form_vars();
    // The target's spelling matters: DECIMAL is a cast target, Decimal is an unknown name, and the
    // quoted "DECIMAL" is a text value, so it gets the same message as a missing argument.
    const FormCase cases[] = {
        {"cast(n, DECIMAL)", "decimal"},
        {"cast(1, T)", "T"},
        {"cast(\"a\", T)", "error: cast(\u2026, T) from text needs 'where T accepts text'. @0"},
        {"cast(n)", "error: cast() takes a value and a type, e.g. cast(x, DECIMAL) or cast(1, T). @0"},
        {"cast(n, \"DECIMAL\")", "error: cast() takes a value and a type, e.g. cast(x, DECIMAL) or cast(1, T). @0"},
        {"cast(n, Decimal)",
         "error: cast()'s target \"Decimal\" isn't a type variable or a built-in cast target (like DECIMAL). @0"},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(typed(check_cast_call(*parse_expr(c.source), vars, table, nullptr)), c.expected) << c.source;
}

TEST(SpecialForms, NarrowingIf) {
    const FunctionTable table = global_function_table();
    const TypeEnv vars = form_vars();
    // In the first case x + 1 has type int because the test narrows x from int? to int in the
    // first branch. In the second the test is for blank, so the else branch is the one that sees
    // int. The third fails on the branch types alone, int against text.
    const FormCase cases[] = {
        {"if(x is int, x + 1, 0)", "int"},
        {"if(x is blank, 0, x)", "int"},
        {"if(n is int, n, \"a\")", "error: Both branches of if() must have the same type (got int and text). @0"},
    };
    for (const FormCase& c : cases) {
        // Two layers: an empty optional means the form doesn't apply, while a filled one holds the
        // type or the error. The assertion below must come before the dereference.
        std::optional<Result<Type>> answer = check_if_call(*parse_expr(c.source), vars, table, nullptr);
        ASSERT_TRUE(answer) << c.source;
        EXPECT_EQ(typed(*answer), c.expected) << c.source;
    }
    // No answer, rather than an error, for a variable missing from the environment and for a
    // condition that isn't an is test.
    EXPECT_FALSE(check_if_call(*parse_expr("if(y is int, 1, 2)"), vars, table, nullptr));
    EXPECT_FALSE(check_if_call(*parse_expr("if(n > 1, 1, 2)"), vars, table, nullptr));
}

TEST(SpecialForms, IsTestAndErrorSets) {
    const FunctionTable table = test::declared_table();
    const Type optional_int = make_optional(Type::int_());
    // A test is allowed when the type asked for can occur in the value's type. For int? that
    // covers blank and int? itself, but not text.
    EXPECT_TRUE(check_is_test(optional_int, Type::blank(), 0).ok());
    EXPECT_TRUE(check_is_test(optional_int, optional_int, 0).ok());
    Status refused = check_is_test(optional_int, Type::text(), 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "A value of type int? can never be text.");
    EXPECT_EQ(refused.error().position, 3u);
    EXPECT_TRUE(mark_error_sets(Type::named("Failure"), table).error_set());
    EXPECT_FALSE(mark_error_sets(Type::named("Shade"), table).error_set());
    // The marking reaches into a union: Failure becomes an error set there and int stays as it
    // was.
    const Type marked = mark_error_sets(make_union({Type::int_(), Type::named("Failure")}), table);
    EXPECT_EQ(marked, make_union({Type::int_(), Type::error_set_type("Failure")}));
}

TEST(SpecialForms, StructPatterns) {
    const FunctionTable table = global_function_table();
    // The type's name is qualified but the pattern below says just Point, so matching goes by the
    // name's last part.
    const Type point = Type::with_fields("geo::Point", {TypeField{std::string("x"), Type::int_()},
                                                       TypeField{std::string("y"), Type::int_()}});
    // A field with a null expression binds a variable of that name, so x enters the scope with the
    // field's type. A field with an expression is compared instead, as y is with 0.
    StructPattern pattern{"Point", {{"x", nullptr}, {"y", parse_expr("0")}}, 5};
    Result<TypeEnv> scope = check_match_pattern(pattern, point, TypeEnv(), table, nullptr);
    ASSERT_TRUE(scope.ok()) << scope.error().message;
    EXPECT_EQ(scope->find("x"), Type::int_());

    StructPattern bad_value{"Point", {{"y", parse_expr("\"a\"")}}, 5};
    Result<TypeEnv> refused = check_match_pattern(bad_value, point, TypeEnv(), table, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Point's \"y\" field (int) can't be compared to text with '=='.");
    EXPECT_EQ(refused.error().category, ErrorCategory::Type);

    // Pointer starts with the same letters as Point and also has an int x, so neither a shared
    // prefix nor a similar field may count as a match.
    const Type pointer = Type::with_fields("Pointer", {TypeField{std::string("x"), Type::int_()}});
    StructPattern plain{"Point", {}, 5};
    Result<TypeEnv> never = check_match_pattern(plain, pointer, TypeEnv(), table, nullptr);
    ASSERT_FALSE(never.ok());
    EXPECT_EQ(never.error().message, "A value of type Pointer{x: int} can never be a Point.");

    // A field that merely binds must still exist in the struct.
    StructPattern missing{"Point", {{"z", nullptr}}, 5};
    Result<TypeEnv> no_field = check_match_pattern(missing, point, TypeEnv(), table, nullptr);
    ASSERT_FALSE(no_field.ok());
    EXPECT_EQ(no_field.error().message, "Point has no field \"z\".");
}

TEST(SpecialForms, ArmJoinsAndMissingCases) {
    // Shared by the three calls below, so their order matters: empty takes int, blank widens it to
    // int?, and text is then refused with int? in the message.
    std::optional<Type> running;
    EXPECT_TRUE(join_match_arm_types(running, Type::int_(), 0).ok());
    EXPECT_TRUE(join_match_arm_types(running, Type::blank(), 0).ok());
    EXPECT_EQ(running, make_optional(Type::int_()));
    Status refused = join_match_arm_types(running, Type::text(), 9);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "A match's arms must all have the same type; got int? and text.");

    const FunctionTable table = test::declared_table();
    std::vector<std::string> covered{"Green"};
    EXPECT_EQ(missing_enum_variants("Shade", covered, table), (std::vector<std::string>{"Red"}));
    // A name that isn't an enum gives no answer at all, which differs from an empty list, where
    // nothing would be missing.
    EXPECT_FALSE(missing_enum_variants("Customer", covered, table));
    std::vector<Type> members{Type::int_(), Type::blank()};
    std::vector<Type> done{Type::int_()};
    EXPECT_EQ(missing_union_members(members, done), (std::vector<std::string>{"blank"}));
}

TEST(SpecialForms, TryFramesOfFunctionBodies) {
    FnDecl decl;
    decl.body = parse_expr("try v");
    // v may be an int or an error. The try takes the error out of the result, leaving int, and the
    // error's type comes back separately in the second part of the pair.
    TypeEnv params = TypeEnv().with("v", make_union({Type::int_(), Type::error()}));
    auto [result, errors] = check_fn_body(decl, params, global_function_table());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, Type::int_());
    EXPECT_EQ(errors, std::vector<Type>{Type::error()});
    record_try_error_type(Type::error());  // outside a body: nothing is kept
    // A fresh frame must start empty, which shows that neither the record above nor the body check
    // left anything behind. Popping it restores the stack for later tests.
    push_try_type_frame();
    EXPECT_TRUE(pop_try_type_frame().empty());
}

}  // namespace
}  // namespace yolt
