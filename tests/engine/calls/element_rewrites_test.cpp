/*
 * Checks how a call such as map(xs, |x| x * 2) is turned into one whose element argument is a
 * plain expression over the current row. The tests build small builtin entries whose fields say
 * which argument is the element expression and whether there is an accumulator, then pass them
 * with a parsed call to rewrite_element_closures. A null answer means there is nothing to rewrite.
 * element_function_call does the same job for a bare function name, and both keep their result
 * with the call node, so repeated use must give the same tree.
 */
#include "engine/run/element_rewrites.hpp"

#include "calls_test_support.hpp"

namespace yolt {
namespace {

using test::parse_expr;

// The body returning 0 is a placeholder, since these tests rewrite calls and do not run them. What
// matters is element_arg, the zero-based index of the argument to rewrite, and the accumulator
// flag.
Builtin element_entry(std::string name, uint32_t index, bool accumulator = false) {
    Builtin entry = builtin_new(std::move(name), 2, 3, fixed_result_type("int"), [](std::span<Value>) -> Result<Value> {
        return Value::integer(0);
    });
    entry.element_arg = index;
    entry.element_accumulator = accumulator;
    return entry;
}

// Separates three outcomes: an error, a replacement tree, and "none" for a successful but null
// answer. The error branch reads the position unconditionally, so a refused case must carry one.
std::string rewritten(const std::string& source, const Builtin& entry) {
    ExprPtr call = parse_expr(source);
    Result<ExprPtr> answer = rewrite_element_closures(*call, entry);
    if (!answer.ok()) return "error: " + answer.error().message + " @" + std::to_string(*answer.error().position);
    return *answer ? print_expr(**answer) : "none";
}

struct RewriteCase {
    const char* source;
    const char* expected;
};

TEST(ElementRewrites, ClosuresBecomeRowExpressions) {
    const Builtin map = element_entry("map", 1);
    const Builtin reduce = element_entry("reduce", 2, true);
    // Reads of the parameter become [_]. A read inside a nested closure cannot, because [_] there
    // could mean the inner call's element, so the body is wrapped in a block that first binds x to
    // [_] and the inner read stays x. An inner closure that redeclares x hides the outer one and
    // needs no such binding.
    const RewriteCase map_cases[] = {
        {"map(xs, |x| x * 2)", "(call map xs (* [_] 2))"},
        {"map(xs, [_] * 2)", "none"},
        {"map(xs, |x| |x| x + 1)", "(call map xs (closure (x) (+ x 1)))"},
        {"map(xs, |x| |y| x + y)", "(call map xs (do (let x [_]) (closure (y) (+ x y))))"},
        {"map(xs, |x| x + map(ys, |y| x * y))", "(call map xs (do (let x [_]) (+ [_] (call map ys (closure (y) (* x y))))))"},
        {"map(xs, |f| f(1))", "(call map xs (call _ 1))"},
        {"map(xs, |x| x::text)", "(call map xs (member [_] text))"},
        {"map(xs, |x| x catch x)", "(call map xs (catch [_] [_]))"},
        {"map(xs, |x, y| x)", "error: map()'s closure takes exactly 1 parameter, not 2. @8"},
        {"map(xs, || 1)", "error: map()'s closure takes exactly 1 parameter, not 0. @8"},
        {"map(xs, |x: int| x)",
         "error: map()'s closure parameter \"x\" takes its type from context here; remove the ': int' annotation. @9"},
    };
    for (const RewriteCase& c : map_cases) EXPECT_EQ(rewritten(c.source, map), c.expected) << c.source;
    // The first parameter is the accumulator and the second the element, so a one-parameter
    // closure sees only [acc]. Offset 14 is where the closure starts.
    const RewriteCase reduce_cases[] = {
        {"reduce(xs, 0, |a, x| a + x)", "(call reduce xs 0 (+ [acc] [_]))"},
        {"reduce(xs, 0, |a| a + 1)", "(call reduce xs 0 (+ [acc] 1))"},
        {"reduce(xs, 0, || 1)", "error: reduce()'s closure takes 1 or 2 parameters, not 0. @14"},
        {"reduce(xs, 0, |a, b, c| a)", "error: reduce()'s closure takes 1 or 2 parameters, not 3. @14"},
    };
    for (const RewriteCase& c : reduce_cases) EXPECT_EQ(rewritten(c.source, reduce), c.expected) << c.source;
}

// The tree is built by hand, with read_x used both inside the binding's value and as the block's
// result. Both reads turn into [_], even the one after the binding of x, while the binding keeps
// its name.
TEST(ElementRewrites, BlockBindingsDoNotShadow) {
    const Builtin map = element_entry("map", 1);
    // map(xs, |x| do let x = x + 1; x end)
    ExprPtr read_x = make_expr(Expr::Identifier{"x"}, 20);
    ExprPtr bump = make_expr(Expr::Binary{"+", read_x, make_expr(Expr::Literal{Value::integer(1)}, 24)}, 22);
    ExprPtr block = make_expr(Expr::Block{{BlockBinding{bump, "x", 14}}, read_x}, 11);
    ExprPtr closure = make_expr(Expr::Closure{{ClosureParam{"x", std::nullopt, 9}}, block}, 8);
    ExprPtr call = make_expr(Expr::Call{"map", {make_expr(Expr::Identifier{"xs"}, 4), closure}}, 0);
    Result<ExprPtr> answer = rewrite_element_closures(*call, map);
    ASSERT_TRUE(answer.ok());
    // The closure node is gone: its body, the block, now sits directly in argument 1. as<> gives
    // null for another node kind, hence the check before the bindings are read.
    const auto* rewritten_block = (*answer)->as<Expr::Call>()->args[1]->as<Expr::Block>();
    ASSERT_NE(rewritten_block, nullptr);
    EXPECT_EQ(rewritten_block->bindings[0].name, "x");
    EXPECT_EQ(print_expr(*rewritten_block->bindings[0].value), "(+ [_] 1)");
    EXPECT_EQ(print_expr(*rewritten_block->result), "[_]");
    // The replacement keeps the position of the read it stands for, so later errors still point
    // into the source.
    EXPECT_EQ(rewritten_block->result->pos, 20u);
}

TEST(ElementRewrites, MatchArmsAndLongChains) {
    const Builtin map = element_entry("map", 1);
    EXPECT_EQ(rewritten("map(xs, |x| match x { 1 => x, _ => 0 })", map),
              print_expr(*parse_expr("map(xs, match [_] { 1 => [_], _ => 0 })")));
    // A body of a long operator chain is rewritten without deep recursion.
    std::string source = "map(xs, |x| x";
    // Gives a left-leaning tree 50000 additions deep, where one stack frame per level could
    // overflow the stack.
    for (int index = 0; index < 50000; ++index) source += " + x";
    source += ")";
    ExprPtr call = parse_expr(source);
    Result<ExprPtr> answer = rewrite_element_closures(*call, map);
    ASSERT_TRUE(answer.ok());
    const Expr* node = (*answer)->as<Expr::Call>()->args[1].get();
    // Walks down the left operands in a loop for the same reason. Each right operand must be a
    // column reference, and so must the node left at the bottom.
    while (const auto* binary = node->as<Expr::Binary>()) {
        EXPECT_TRUE(binary->right->is<Expr::ColumnRef>());
        node = binary->left.get();
    }
    EXPECT_TRUE(node->is<Expr::ColumnRef>());
}

TEST(ElementRewrites, RewriteIsCachedPerNode) {
    const Builtin map = element_entry("map", 1);
    ExprPtr call = parse_expr("map(xs, |x| x * 2)");
    Result<ExprPtr> first = rewrite_element_closures(*call, map);
    Result<ExprPtr> second = rewrite_element_closures(*call, map);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->get(), second->get());
    // A different entry shape is not served from the cache.
    Result<ExprPtr> reduce = rewrite_element_closures(*call, element_entry("reduce", 2));
    // The call has only arguments 0 and 1, so an entry with element index 2 finds nothing to
    // rewrite. A cache keyed by the node alone would wrongly return the map result here.
    ASSERT_TRUE(reduce.ok());
    EXPECT_EQ(*reduce, nullptr);
}

TEST(ElementRewrites, ClosureSpecsGiveParameterTypes) {
    Builtin derivative = builtin_new("calculus::derivative", 2, 2, fixed_result_type("decimal"),
                                     [](std::span<Value>) -> Result<Value> { return Value::integer(0); });
    // Argument 0 is declared as a closure taking one decimal. Unlike an element argument it stays
    // a closure and only gains the missing annotation, so one that is already annotated gives
    // "none". Errors use the entry's name, calculus::derivative, not the name written in the call.
    derivative.closure_params.push_back(ClosureParamSpec{0, {Type::decimal()}});
    const RewriteCase cases[] = {
        {"derivative(|x| x * x, 1)", "(call derivative (closure (x:decimal) (* x x)) 1)"},
        {"derivative(|x: int| x, 1)", "none"},
        {"derivative(|x, y| x, 1)", "error: calculus::derivative()'s closure takes 1 parameter, not 2. @11"},
        {"derivative(f, 1)", "none"},
    };
    for (const RewriteCase& c : cases) EXPECT_EQ(rewritten(c.source, derivative), c.expected) << c.source;
}

TEST(ElementRewrites, FunctionNamesBecomeCalls) {
    FunctionTable table = global_function_table();
    // element_entry declares f with two to three arguments, yet the expected (call f [_]) passes
    // one, so argument counts are not checked at this step.
    table.insert("f", element_entry("f", 1));
    const RewriteCase cases[] = {
        {"map(xs, abs)", "(call map xs (call abs [_]))"},
        {"map(xs, f)", "(call map xs (call f [_]))"},
        {"map(xs, if)", "none"},
        {"map(xs, nothing_here)", "none"},
    };
    for (const RewriteCase& c : cases) {
        ExprPtr call = parse_expr(c.source);
        ExprPtr answer = element_function_call(*call, element_entry("map", 1), ElementName::NotVariable, table);
        EXPECT_EQ(answer ? print_expr(*answer) : "none", c.expected) << c.source;
    }
    // The replacement is built once per node, also when the closure rewrite runs first.
    const Builtin map = element_entry("map", 1);
    ExprPtr named = parse_expr("map(xs, abs)");
    // The closure rewrite has nothing to do for a bare name. Running it before and between the two
    // lookups shows that its empty result neither blocks nor replaces the stored call.
    ASSERT_TRUE(rewrite_element_closures(*named, map).ok());
    ExprPtr first = element_function_call(*named, map, ElementName::NotVariable, table);
    ASSERT_TRUE(rewrite_element_closures(*named, map).ok());
    EXPECT_EQ(first.get(), element_function_call(*named, map, ElementName::NotVariable, table).get());

    ExprPtr reduce = parse_expr("reduce(xs, 0, g)");
    const Builtin reducer = element_entry("reduce", 2, true);
    // g is not in the table; the caller's statement that it is a function variable is enough. With
    // OtherVariable the same call gives null.
    ExprPtr answer = element_function_call(*reduce, reducer, ElementName::FunctionVariable, table);
    ASSERT_TRUE(answer);
    EXPECT_EQ(print_expr(*answer), "(call reduce xs 0 (call g [acc] [_]))");
    EXPECT_FALSE(element_function_call(*reduce, reducer, ElementName::OtherVariable, table));
    Builtin plain = element_entry("plain", 0);
    // Without an element argument there is no place to rewrite, whatever the name denotes.
    plain.element_arg.reset();
    EXPECT_FALSE(element_function_call(*reduce, plain, ElementName::FunctionVariable, table));
}

}  // namespace
}  // namespace yolt
