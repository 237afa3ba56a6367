// Variable scopes: interned names, shadowing across frames, in-place binding, and scopes over a
// call's stack frame, which are copied to the heap when kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/run/environment.hpp"
#include "engine/run/interned_names.hpp"

namespace yolt {
namespace {

// Looks a binding up by interned name and again by text, expects both to reach the same value, and
// yields nullopt when it is unbound. The tests use it to follow shadowing between parent and child
// scopes, and to read scopes kept after the stack frame beneath them has ended.
std::optional<int64_t> int_of(const Variables& variables, std::string_view name) {
    const Value* value = variables.find(Name(name));
    if (!value) return std::nullopt;
    EXPECT_EQ(value, variables.find(name)) << name;  // by name text, the same binding
    return value->as_int();
}

TEST(Scopes, NamesAreInternedOnce) {
    EXPECT_EQ(Name("total"), Name(std::string("tot") + "al"));
    EXPECT_FALSE(Name("total") == Name("Total"));
    EXPECT_EQ(Name(""), Name());
    EXPECT_EQ(Name("x").text(), "x");
}

TEST(Scopes, InnerFramesShadowAndParentsStayUnchanged) {
    const Variables outer = Variables().with("x", Value::integer(1)).with("y", Value::integer(2));
    Variables inner = outer.with("x", Value::integer(10));
    inner.set("z", Value::integer(3));
    // `x` is already bound in this scope, so set replaces 10 with 11 here while `outer` keeps 1.
    // The shadowed `x` counts once, which leaves flatten with x, y and z.
    inner.set("x", Value::integer(11));
    EXPECT_EQ(int_of(inner, "x"), 11);
    EXPECT_EQ(int_of(inner, "y"), 2);
    EXPECT_EQ(int_of(inner, "z"), 3);
    EXPECT_EQ(int_of(outer, "x"), 1);
    EXPECT_EQ(int_of(outer, "z"), std::nullopt);
    EXPECT_EQ(inner.flatten().size(), 3u);
}

TEST(Scopes, ACopyOfAStackFrameScopeOutlivesTheFrame) {
    std::optional<Variables> kept;
    std::optional<Environment> kept_env;
    {
        Variables::StackFrame frame;
        // Each value is 40 copies of one letter, from 'a' for p0 to 'd' for p3.
        for (int index = 0; index < 4; ++index)  // more than the inline bindings
            frame.bindings().emplace_back(Name("p" + std::to_string(index)), Value::text(std::string(40, 'a' + index)));
        const Variables over = Variables::over(frame);
        const Variables child = over.with("q", Value::integer(7));
        kept = child;
        // Local to the block like the frame, yet the kept environment must still find `sum` after
        // both are gone.
        const FunctionTable table = global_function_table();
        kept_env.emplace(Environment::borrowing(child, table).with("r", Value::integer(8)));
        frame.bindings().emplace_back(Name("late"), Value::integer(1));  // after the copies
    }
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(int_of(*kept, "q"), 7);
    ASSERT_NE(kept->find("p3"), nullptr);
    EXPECT_EQ(kept->find("p3")->as_text(), std::string(40, 'd'));
    EXPECT_EQ(kept->find("late"), nullptr);
    EXPECT_EQ(int_of(kept_env->variables(), "r"), 8);
    EXPECT_NE(kept_env->functions().find("sum"), nullptr);
}

}  // namespace
}  // namespace yolt
