// The declaration pass and user functions below the command line: the order declarations are
// made in, the entries they leave, argument binding, requires clauses, the call-depth limit
// and the stack-growth rule.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "../evaluator/evaluator_test_support.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/check/generics.hpp"
#include "engine/modules/user_functions.hpp"

namespace yolt::test {
namespace {

struct Case {
    const char* source;
    const char* expected;  // "value  (type)" or "error: message"
};

// Each source has to stand alone as a program: many rows declare f again, and a second f in one
// program is itself an error. The source is streamed into the check so that a failing row can be
// told from its neighbours, and EXPECT lets the remaining rows run.
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(eval_printed(c.source), c.expected) << c.source;
}

// The first rows pin argument binding through place values: f(1) takes both defaults and gives 1 *
// 100 + 2 * 10 + 3 = 123, while f(1, 5) replaces only b and gives 153. A many parameter may
// receive nothing, so len(xs) is 0 and f(10) stays 10. Functions may call ones declared later, as
// g and even do, but structs that contain each other are refused.
TEST(Declarations, ValuesOfDeclaredItems) {
    // Text cast to an enum tries the exact spelling before ignoring case. With variants Red and
    // RED, "RED" has an exact match, but "rEd" fits both only loosely and is refused as ambiguous.
    // Field defaults have to be constant: round(2.5) is accepted and gives 3, whereas today()
    // depends on when the script runs.
    expect_cases({
        {"fn f(a: int, b: int = 2, c: int = 3) -> int = a * 100 + b * 10 + c; f(1)", "123  (int)"},
        {"fn f(a: int, b: int = 2, c: int = 3) -> int = a * 100 + b * 10 + c; f(1, 5)", "153  (int)"},
        {"fn f(a: int, b: int = 2) -> int = a + b; f(1, 2, 3)", "error: f() requires between 1 and 2 arguments."},
        {"fn f(a: int, xs: many int) -> int = a + len(xs); f(10)", "10  (int)"},
        {"fn f(a: int, xs: many int) -> int = a + len(xs); f(10, 1, 1, 1)", "13  (int)"},
        {"fn g() -> int = f() + 1; fn f() -> int = 1; g()", "2  (int)"},
        {"fn even(n: int) -> boolean = if n == 0 then true else odd(n - 1); "
         "fn odd(n: int) -> boolean = if n == 0 then false else even(n - 1); even(10)",
         "TRUE  (boolean)"},
        {"fn sum(x: int) -> int = x; sum(4)", "4  (int)"},
        {"let const RATE = 0.05; fn f(x: decimal) -> decimal = x * RATE; f(100.0)", "5.0  (decimal)"},
        {"fn f(x: int) -> int = x; f", "<closure (int) -> int>  ((int) -> int)"},
        {"enum Color { Red, Green }; Color::Red::INT", "0  (int)"},
        {"error Oops { Bad }; Oops::Bad", "Oops::Bad  (Oops)"},
        {"error Oops { Bad }; Oops::Bad::TEXT", "error: Cannot cast Oops to text."},
        {"enum Color { Red, RED }; \"rEd\"::Color", "error: \"rEd\" isn't a Color; expected one of Red, RED."},
        {"enum Color { Red, RED }; \"RED\"::Color", "Color::RED  (Color)"},
        {"enum Color { Red }; let t = if true then blank() else \"Red\"; t::Color", "blank  (Color?)"},
        {"struct P { x: int }; impl P { fn scaled(self: Self, k: int) -> Self = P { x: self::x * k } }; "
         "P { x: 2 }::scaled(3)::x",
         "6  (int)"},
        {"type Money = decimal; type Money = int; 1", "error: \"Money\" is already declared as a type alias."},
        {"struct A { b: B }; struct B { a: A }; 1",
         "error: Unknown type B in the field b type. A type variable must be declared with 'for any B'; a struct, enum "
         "or alias must be declared (or imported) first."},
        {"fn f() -> int = 1; fn f() -> int = 2; f()", "error: Function \"f\" already exists."},
        {"enum Color { Red }; fn f(Color: T) -> T for any Color = Color; 1", "error: Type variable \"Color\" has the name of an existing an enum type; pick another name."},
        {"fn f(x: int) -> int = x + unknown_name; 1",
         "error: Function bodies cannot capture outer variables yet; found: unknown_name."},
        {"fn f(x: int) -> int requires x > limit = x; 1",
         "error: A requires clause may only use the parameters, constants and built-ins; found: limit."},
        {"struct P { x: int = round(2.5) }; P {}::x", "3  (int)"},
        {"struct P { t: date = today() }; 1",
         "error: The default for P's field t must be a constant expression: today() depends on when or where the "
         "script runs; bind it with a plain 'let'."},
    });
}

// Column access ignores case, so pRiCe finds price, but a member written wholly in capitals is
// read as a cast: ARRAY converts the table, and PRICE fails as a cast instead of finding the
// column. In the last row the first arm wants x to be 1 and the value holds 3, so the second arm
// matches, binds x and returns 3.
TEST(Declarations, MembersAndMatches) {
    expect_cases({
        {"let t = table(column(\"Price\", 1, 2)); t::pRiCe", "price: [1, 2]  (column{price: int})"},
        {"let t = table(column(\"Price\", 1, 2)); t::price::ARRAY", "[1, 2]  (array{int})"},
        {"let t = table(column(\"Price\", 1, 2)); t::PRICE", "error: Cannot cast table{price: int} to price."},
        {"let f = fraction(1, 2); f::top", "error: A fraction has 'numerator' and 'denominator' fields, not \"top\"."},
        {"let e = error(\"x\"); e::message", "x  (text)"},
        {"let e = error(\"x\"); e::code", "error: An error has only a 'message' field, not \"code\"."},
        {"fn f(x: int?) -> text = match x { is int => \"a\", is int => \"b\", _ => \"c\" }; 1",
         "error: int is already covered by an earlier 'is' arm."},
        {"match { 1 > 2 => \"a\", _ => \"b\" }", "b  (text)"},
        {"match 1 { \"a\" => 1, _ => 2 }", "error: This match's subject (int) can't be compared to this pattern (text) with '='."},
        {"match 1 { 1 => 1, _ => \"x\" }", "error: A match's arms must all have the same type; got int and text."},
        {"enum C { A }; enum D { A }; match C::A { D::A => 1, _ => 2 }",
         "error: This match's subject (C) can't be compared to this pattern (D) with '='."},
        {"error E { A, B }; match E::B { E::A => 1, E::B => 2 }", "2  (int)"},
        {"struct P { x: int }; match P { x: 3 } { P { x: 1 } => 0, P { x } => x }", "3  (int)"},
    });
}

// A catch-all arm placed after arms that already cover the subject gives a warning, not an error:
// the program still has to run and return a result, and the warning travels in that result.
TEST(Declarations, UnreachableCatchAllWarnings) {
    struct WarningCase {
        const char* source;
        const char* warning;
    };
    // Each subject is covered in a different way before the underscore arm. P { x } only binds its
    // field, so it fits any P; C has just the variants A and B; and int? is either an int or
    // blank.
    const WarningCase cases[] = {
        {"struct P { x: int }; match P { x: 1 } { P { x } => x, _ => 0 }",
         "Unreachable pattern: every P is already matched."},
        {"enum C { A, B }; match C::A { C::A => 1, C::B => 2, _ => 3 }",
         "Unreachable pattern: all C variants are already handled."},
        {"fn f(x: int?) -> text = match x { is int => \"a\", is blank => \"b\", _ => \"c\" }; f(1)",
         "Unreachable pattern: every case of int? is already handled."},
    };
    for (const WarningCase& c : cases) {
        Result<RunResult> result = guarded_run_source(c.source, Variables(), global_function_table(), nullptr);
        // The result is dereferenced below, so a failed run has to end the test here.
        ASSERT_TRUE(result.ok()) << c.source << ": " << result.error().message;
        // Comparing the whole vector checks the count as well as the text: a second warning, or
        // the same one twice, would fail.
        EXPECT_EQ(result->warnings, (std::vector<std::string>{c.warning})) << c.source;
    }
}

// A declaration made in one session_eval call has to be visible to the next, so sq(7) gives 49
// after sq was declared on its own. The refusals work across calls too: a name bound by an earlier
// let can't later become a struct or a function.
TEST(Declarations, SessionsKeepDeclarationsAndRefuseVariableNames) {
    Session session = session_new(global_function_table());
    ASSERT_TRUE(session_eval(session, "fn sq(x: int) -> int = x * x").ok());
    Result<RunResult> answer = session_eval(session, "sq(7)");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(printed(*answer), "49  (int)");
    ASSERT_TRUE(session_eval(session, "let Point = 1").ok());
    // Point is a variable from the previous call, so this clash can only be found by looking at
    // what the session holds, not at the new source alone.
    Result<RunResult> clash = session_eval(session, "struct Point { x: int }");
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().message, "\"Point\" is already a variable name; it can't also be declared here.");
    // The refused struct must leave the session usable, since this let and the function
    // declaration after it run in the same session.
    ASSERT_TRUE(session_eval(session, "let point = 1").ok());
    Result<RunResult> fn_clash = session_eval(session, "fn point() -> int = 1");
    ASSERT_FALSE(fn_clash.ok());
    EXPECT_EQ(fn_clash.error().message, "\"point\" is already a variable name; it can't also be declared here.");
}

// Lifetime is watched through a weak_ptr, which sees the entry without owning it. Each inner block
// ends the owner's life, and the check after the block then shows whether anything still holds the
// entry.
TEST(Declarations, MutuallyRecursiveFunctionsAreFreedWithTheirOwner) {
    // Declared functions reach each other through their slots (a reference cycle); the last
    // owner of the program's entries releases them all.
    std::weak_ptr<const Builtin> even_entry;
    {
        // The session is local to this block so that its function table is destroyed at the
        // closing brace. The answer declared below ends there as well and can't keep the entries
        // alive past it.
        Session session = session_new(global_function_table());
        ASSERT_TRUE(session_eval(session,
                                 "fn even(n: int) -> boolean = if n == 0 then true else odd(n - 1)\n"
                                 "fn odd(n: int) -> boolean = if n == 0 then false else even(n - 1)")
                        .ok());
        Result<RunResult> answer = session_eval(session, "even(10)");
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(printed(*answer), "TRUE  (boolean)");
        // The shared pointer returned here is a temporary. Keeping it in a named shared_ptr would
        // add an owner and make the later expiry check fail if it lived outside the block.
        even_entry = session.functions.find_shared("even");
        // Without this check, an entry that was missing from the start would look the same as one
        // that was released properly.
        ASSERT_FALSE(even_entry.expired());
    }
    EXPECT_TRUE(even_entry.expired());
    {
        // The same rule without a session: the entries belong to the RunResult, so they go when
        // run leaves this block. fact calls itself, which makes the shortest possible cycle, a
        // single entry that reaches itself.
        Result<RunResult> run = run_source("fn fact(n: int) -> int = if n <= 1 then 1 else n * fact(n - 1); fact(5)",
                                           Variables(), global_function_table(), nullptr);
        ASSERT_TRUE(run.ok());
        even_entry = run->definitions.at("fact");
    }
    EXPECT_TRUE(even_entry.expired());
}

// Declaring inside a module yields two names for a type: the bare one, used within the module, and
// the one prefixed with the module name, which is the type's own name. Both must lead to the same
// table entry.
TEST(Declarations, ModuleTypesCarryTheModuleName) {
    Result<std::vector<Stmt>> statements = parse_repl_input("struct Point { x: int }\nenum Side { L, R }");
    ASSERT_TRUE(statements.ok());
    // A copy of the global table, because the declarations are added to it and other tests must
    // not see them.
    FunctionTable table = global_function_table();
    TypeEnv no_variables;
    DeclarationState state;
    // The context holds plain pointers to the table, the variables and the state, so these locals
    // have to outlive the declare_all call.
    DeclarationContext context{std::string("geo"), &table, &no_variables, &state, nullptr};
    // The statements are moved in and must not be read afterwards; the checks below use only the
    // result and the table.
    Result<DeclarationResult> declared = declare_all(std::move(*statements), context);
    ASSERT_TRUE(declared.ok()) << declared.error().message;
    ASSERT_EQ(declared->declared.size(), 2u);
    EXPECT_EQ(declared->declared[0].first, "Point");
    EXPECT_EQ(declared->declared[0].second->name, "geo::Point");
    ASSERT_EQ(declared->type_entries.size(), 2u);
    EXPECT_EQ(declared->type_entries[0].first, "geo::Point");
    EXPECT_EQ(table.find("Point"), table.find("geo::Point"));
    // The last statement of the input is the enum, so the input ends in a declaration and not in
    // an expression with a value to show.
    EXPECT_TRUE(declared->ends_with_declaration);
}

// There are two calls to len in the program but a single warning, since it is tied to the
// declaration and not to the calls. The parameter is an int, so len(1) + len(2) runs only if both
// calls reach the user's function.
TEST(Declarations, ShadowingABuiltinWarnsOnce) {
    Result<RunResult> result =
        guarded_run_source("fn len(x: int) -> int = x; len(1) + len(2)", Variables(), global_function_table(), nullptr);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0], "fn len shadows the built-in len(); calls to len() in this script use yours.");
}

TEST(Declarations, DependencyOrderKeepsSourceOrderWherePossible) {
    // Entry i lists the indices that must come before i. Here 0 needs 1 and 2 needs 0, so 1 is
    // placed first, then 0, then 2.
    DependencyOrder chain = dependency_order({{1}, {}, {0}});
    EXPECT_EQ(chain.order, (std::vector<size_t>{1, 0, 2}));
    EXPECT_TRUE(chain.unplaced.empty());
    // Items 0 and 1 need each other, so neither can be placed. Item 2 isn't part of the cycle but
    // needs 0, so it is left over too; item 3 needs nothing and stays out of the unplaced list.
    DependencyOrder cycle = dependency_order({{1}, {0}, {0}, {}});
    EXPECT_EQ(cycle.unplaced, (std::vector<size_t>{0, 1, 2}));
}

// Binding returns name and value pairs in parameter order: given arguments first, then defaults,
// then an array that gathers the rest. Type variables add further pairs after the parameters.
TEST(UserFunctions, ArgumentBinding) {
    // The fields are the default value if there is one, the name, the type, and whether the
    // parameter takes many arguments.
    const std::vector<ResolvedParam> params = {
        {std::nullopt, "a", Type::decimal(), false},
        {Value::integer(7), "b", Type::int_(), false},
        {std::nullopt, "rest", Type::decimal(), true},
    };
    // One argument fills only a. Then b falls back to its default 7, and rest still gets an entry,
    // an empty array, so a function body can use it without a special case.
    const std::vector<Value> args = {Value::integer(1)};
    auto bound = bind_call_arguments(params, args, false);
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_TRUE(bound[0].second.is_int());  // not generic: bound unchanged
    EXPECT_EQ(format_value(bound[1].second), "7");
    EXPECT_EQ(bound[2].first, "rest");
    EXPECT_TRUE(bound[2].second.as_array().elements.empty());

    const std::vector<Value> more = {Value::integer(1), Value::integer(2), Value::integer(3)};
    // Now a is 1, b is 2 and the remaining 3 goes into rest. The array has the declared element
    // type decimal, so the 3 is stored as a decimal, unlike the plain argument a, which stays an
    // int.
    bound = bind_call_arguments(params, more, false);
    EXPECT_EQ(bound[2].second.as_array().element_type, Type::decimal());
    EXPECT_FALSE(bound[2].second.as_array().elements.at(0).is_int());  // many elements are promoted

    // Both parameters share the type variable T, so the two arguments have to agree on one type.
    const Type t = make_type_var("T", {}, {});
    const std::vector<ResolvedParam> generic = {{std::nullopt, "x", t, false}, {std::nullopt, "y", t, false}};
    const std::vector<Value> mixed = {Value::integer(1), Value::decimal(Decimal::from_int(2))};
    // The int 1 and the decimal 2 settle on decimal for T, and x is promoted to match. The chosen
    // type is appended as a type value under "%T"; the percent sign keeps it apart from the
    // parameter names used here.
    bound = bind_call_arguments(generic, mixed, true);
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_FALSE(bound[0].second.is_int());
    EXPECT_EQ(bound[2].first, "%T");
    EXPECT_EQ(bound[2].second.as_type(), Type::decimal());
}

// An int becomes a decimal only when the target is decimal itself. An optional decimal or a
// currency leaves the value an int, even though a number is expected there as well.
TEST(UserFunctions, PromotionIsExact) {
    EXPECT_FALSE(promote_argument(Value::integer(2), Type::decimal()).is_int());
    EXPECT_TRUE(promote_argument(Value::integer(2), make_optional(Type::decimal())).is_int());
    EXPECT_TRUE(promote_argument(Value::integer(2), Type::currency()).is_int());
}

TEST(UserFunctions, CallsFunctionNamed) {
    Result<std::vector<Stmt>> parsed = parse_repl_input("1 + g(x) + h::k(x) + apply(|y| m(y))");
    ASSERT_TRUE(parsed.ok());
    // This reference points into parsed, which therefore has to stay alive and unchanged for the
    // rest of the test.
    const Expr& expr = *parsed->at(0).as<Stmt::Expression>()->expr;
    EXPECT_TRUE(calls_function_named(expr, "g"));
    // A call through a receiver is matched by its method name against the part after the colons,
    // so h::k(x) counts as a call of Point::k although h isn't Point. The bare name k is not
    // matched, as the last check shows.
    EXPECT_TRUE(calls_function_named(expr, "Point::k"));
    // The call to m sits inside a lambda, so the search has to go into lambda bodies too.
    EXPECT_TRUE(calls_function_named(expr, "m"));
    // x occurs only as an argument; using a name isn't calling it.
    EXPECT_FALSE(calls_function_named(expr, "x"));
    EXPECT_FALSE(calls_function_named(expr, "k"));
}

TEST(UserFunctions, PendingEntryRefusesEarlyCalls) {
    Result<std::vector<Stmt>> parsed = parse_repl_input("fn f(x: int) -> int = x");
    ASSERT_TRUE(parsed.ok());
    const FnDeclPtr& decl = parsed->at(0).as<Stmt::Fn>()->decl;
    // The slot starts empty and is shared with the entry, so a definition can be supplied after
    // the entry already exists. That is what lets functions refer to each other before their
    // bodies are ready.
    auto slot = std::make_shared<DefinitionSlot>();
    // Signature mode works from the header alone. The argument counts are known at once, while the
    // slot still has no body to run.
    Result<Builtin> pending = declare_user_function(decl, global_function_table(), TypeEnv(), DeclareMode::Signature,
                                                    DeclareOwn{slot, nullptr});
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending->min_args, 1u);
    EXPECT_EQ(pending->max_args, 1u);
    std::vector<Value> args = {Value::integer(3)};
    // The slot is still empty, so the call has to come back as an ordinary error result and must
    // not reach for a body.
    Result<Value> early = pending->eager(args);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().message, "f() was called before its declaration finished.");
}

TEST(UserFunctions, RequiresMessagesAndTraces) {
    // z is a variable, so its value is known only when the call runs, and the message can then
    // list the received arguments: b > a fails as 1 > 5.
    ErrorSummary run_time = run_error("fn f(a: int, b: int) -> int requires b > a = b; let z = 1; f(5, z)");
    EXPECT_EQ(run_time.category, "ConstraintError");
    EXPECT_EQ(run_time.message, "f requires b > a\n  received: a = 5, b = 1");
    // Here b takes its default 0, so b > 0 fails with nothing but constants involved. This message
    // names no received values and ends right after the label.
    ErrorSummary check_time = run_error("fn f(a: int, b: int = 0) -> int requires b > 0 = b; f(5)");
    EXPECT_EQ(check_time.category, "ConstraintError");
    EXPECT_EQ(check_time.message, "f requires b > 0\n  received: ");

    // a(0) calls b(0), which fails on 10 // 0. The trace lists the functions from the outermost
    // call inwards.
    Result<RunResult> deep = guarded_run_source(
        "fn a(x: int) -> int = b(x) + 1; fn b(x: int) -> int = 10 // x; a(0)", Variables(), global_function_table(), nullptr);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().trace, (std::vector<std::string>{"a", "b"}));
    // The depth count has to return to zero when a call fails too; otherwise later calls would
    // start with part of the limit already used up.
    EXPECT_EQ(call_depth(), 0u);
}

// down(n) makes n + 1 nested calls, because the call with 0 counts as well. So down(999) needs
// exactly 1000 and passes, and down(1000) needs 1001 and is refused.
TEST(UserFunctions, CallDepthLimit) {
    const char* program = "fn down(n: int) -> int = if n <= 0 then 0 else 1 + down(n - 1); down(N)";
    auto run = [&](int n) {
        std::string source = program;
        // The search is case-sensitive and takes the first capital N, so the program text must not
        // contain another one before the placeholder.
        source.replace(source.find('N'), 1, std::to_string(n));
        return guarded_run_source(source, Variables(), global_function_table(), nullptr);
    };
    Result<RunResult> deepest = run(999);
    ASSERT_TRUE(deepest.ok()) << deepest.error().message;
    EXPECT_EQ(format_value(deepest->value), "999");
    Result<RunResult> past = run(1000);
    ASSERT_FALSE(past.ok());
    // The limit has a category of its own. The message shows only the newest part of the call
    // chain, with an ellipsis in place of the older calls.
    EXPECT_EQ(past.error().category, ErrorCategory::RecursionLimit);
    EXPECT_EQ(past.error().message,
              "More than 1000 nested function calls. Most recent: … → down → down → down → down → down → down → down → "
              "down → down");
    EXPECT_EQ(call_depth(), 0u);
}

// Uses the stack until less than the threshold is left, then asks for room.
size_t room_after_using_stack(size_t depth_guard) {
    std::optional<size_t> left = remaining_stack_bytes();
    // If the platform can't report the remaining stack, zero is returned, which fails the caller's
    // size check.
    if (!left) return 0;
    // Recursing down to half the threshold leaves no doubt that the call below sees too little
    // room. The depth cap ends the recursion if the reported room doesn't shrink as expected.
    if (*left > kMinimumStackLeft / 2 && depth_guard < 1000000) {
        // Each level takes at least 4 KiB. volatile keeps the compiler from removing the writes
        // and, with them, the array.
        volatile char burn[4096];
        burn[0] = 1;
        const size_t inside = room_after_using_stack(depth_guard + 1);
        burn[1] = 2;  // keeps this frame alive across the call
        // burn[1] was just set to 2, so this adds zero. Reading it after the call means the call
        // can't be turned into a jump that reuses the frame.
        return inside + static_cast<size_t>(burn[1] - 2);
    }
    size_t inside = 0;
    Result<Value> result = run_with_stack_room([&]() -> Result<Value> {
        // Measured inside the callback, so this is the room on whichever stack the callback runs
        // on.
        inside = remaining_stack_bytes().value_or(0);
        return Value::integer(1);
    });
    EXPECT_TRUE(result.ok());
    EXPECT_LT(remaining_stack_bytes().value_or(0), kMinimumStackLeft);  // back on the thread's stack
    return inside;
}

// The room seen inside must be nearly a whole segment: at most its full size, and less than 64 KiB
// below that for the frames already on it.
TEST(StackGrowth, LowStackMovesToAFreshSegment) {
    ASSERT_TRUE(remaining_stack_bytes().has_value());
    const size_t inside = room_after_using_stack(0);
    EXPECT_GT(inside, kStackSegmentBytes - 64 * 1024);
    EXPECT_LE(inside, kStackSegmentBytes);
}

TEST(StackGrowth, PlentyOfStackStaysPut) {
    const size_t before = remaining_stack_bytes().value_or(0);
    // The test means something only if the thread starts with at least the threshold free.
    ASSERT_GE(before, kMinimumStackLeft);
    size_t inside = 0;
    Result<Value> result = run_with_stack_room([&]() -> Result<Value> {
        inside = remaining_stack_bytes().value_or(0);
        return Value::blank();
    });
    ASSERT_TRUE(result.ok());
    EXPECT_LE(inside, before);  // the same stack, at most a few frames deeper
    // The 64 KiB are added on the left instead of subtracted on the right, so the unsigned sizes
    // can't wrap below zero.
    EXPECT_GT(inside + 64 * 1024, before);
}

// A thread with a small stack runs a recursion that would overflow it without segments.
void* deep_recursion_on_small_stack(void* out) {
    // Checks are left to the thread that joins. The outcome goes into the caller's string as
    // either the value or the error message, so a failure shows its reason there.
    Result<RunResult> result = guarded_run_source(
        "fn down(n: int) -> int = if n <= 0 then 0 else 1 + down(n - 1); down(999)", Variables(),
        global_function_table(), nullptr);
    *static_cast<std::string*>(out) = result.ok() ? format_value(result->value) : result.error().message;
    return nullptr;
}

TEST(StackGrowth, DeepRecursionOnASmallThreadStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // down(999) nests 1000 calls, so 512 KiB would leave about 524 bytes for each if they all
    // stayed on this stack.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    std::string answer;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, deep_recursion_on_small_stack, &answer), 0);
    // The answer may be read only after the join, which ensures that the thread has finished
    // writing to it. The string also has to live until then.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(answer, "999");
}

}  // namespace
}  // namespace yolt::test
