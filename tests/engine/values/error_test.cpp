#include <gtest/gtest.h>

#include "address_space.hpp"
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/values/error_value.hpp"

namespace yolt {
namespace {

TEST(ErrorRecord, CategoriesAndConstructors) {
    EXPECT_EQ(category_name(ErrorCategory::Syntax), "SyntaxError");
    EXPECT_EQ(category_name(ErrorCategory::DivisionByZero), "DivisionByZeroError");
    EXPECT_EQ(category_name(ErrorCategory::RecursionLimit), "RecursionLimitError");
    EXPECT_EQ(category_name(ErrorCategory::Internal), "InternalError");
    EXPECT_EQ(category_name(std::nullopt), "ValueError");

    ExpressionError plain = error_new("Something went wrong.", 4);
    EXPECT_EQ(plain.one_line(), "ValueError: Something went wrong.");
    EXPECT_FALSE(plain.category.has_value());
    EXPECT_EQ(plain.position, 4u);
    EXPECT_TRUE(plain.trace.empty());

    ExpressionError overflow = overflow_error();
    EXPECT_EQ(overflow.one_line(), "OverflowError: The result is too large to represent.");
    EXPECT_FALSE(overflow.position.has_value());
    EXPECT_EQ(division_by_zero_error(7).one_line(), "DivisionByZeroError: Cannot divide by zero.");
    EXPECT_EQ(error_with(ErrorCategory::Type, "Bad.").one_line(), "TypeError: Bad.");

    // `at` keeps an earlier position.
    ExpressionError positioned = error_new("x", 3).at(9);
    EXPECT_EQ(positioned.position, 3u);
}

TEST(ErrorValue, Helpers) {
    Value error = make_error_value("disk full");
    EXPECT_TRUE(is_error_value(error));
    EXPECT_EQ(error_message_of(error), "disk full");
    EXPECT_EQ(static_type_of(error), Type::error());

    Value bare = Value::struct_value("error", {});
    EXPECT_TRUE(is_error_value(bare));
    EXPECT_EQ(error_message_of(bare), "");
    Value non_text = Value::struct_value("error", {{"message", Value::integer(1)}});
    EXPECT_EQ(error_message_of(non_text), "");

    for (const char* name : {"Error", "errors"}) {
        Value other = Value::struct_value(name, {{"message", Value::text("m")}});
        EXPECT_FALSE(is_error_value(other));
        EXPECT_FALSE(error_message_of(other).has_value());
    }
    Value variant = Value::enum_value("IoError", "NotFound", 1, true);
    EXPECT_TRUE(is_error_value(variant));
    EXPECT_EQ(error_message_of(variant), "IoError::NotFound");
    Value ordinary = Value::enum_value("Color", "Red", 0, false);
    EXPECT_FALSE(is_error_value(ordinary));
    EXPECT_FALSE(error_message_of(ordinary).has_value());
    EXPECT_FALSE(is_error_value(Value::text("error")));
}

int g_fault_line = 0;

// Stands in for an evaluator entry point.
Result<int> faulty_run(int kind) {
    switch (kind) {
        case 0: g_fault_line = __LINE__; YOLT_FAULT("row index out of range");
        case 1: g_fault_line = __LINE__; YOLT_CHECK(kind == 42); return 1;
        case 2: throw std::bad_alloc();
        case 3: throw 17;
        case 4: throw std::runtime_error("plain exception");
    }
    return 5;
}

TEST(FaultGuard, TurnsFaultsIntoInternalErrors) {
    struct Case {
        int kind;
        std::string detail;  // a location is appended for recorded faults
        bool located;
    };
    const std::vector<Case> cases = {
        {0, "row index out of range", true},
        {1, "check failed: kind == 42", true},
        {3, "unknown panic", false},
        {4, "plain exception", false},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.kind);
        Result<int> r = run_guarded<int>([&] { return faulty_run(c.kind); });
        if (c.located) c.detail += " at " __FILE__ ":" + std::to_string(g_fault_line);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, kInternalErrorMessage);
        EXPECT_EQ(r.error().category, ErrorCategory::Internal);
        EXPECT_EQ(r.error().detail, c.detail);
        EXPECT_FALSE(r.error().position.has_value());
        EXPECT_FALSE(take_panic_location().has_value());  // the guard emptied the slot
    }
    // A failed allocation is the run's error in plain words, not an internal fault.
    Result<int> no_memory = run_guarded<int>([&] { return faulty_run(2); });
    ASSERT_FALSE(no_memory.ok());
    EXPECT_EQ(no_memory.error().message, kOutOfMemoryMessage);
    EXPECT_FALSE(no_memory.error().category.has_value());
    EXPECT_FALSE(take_panic_location().has_value());
    Result<int> fine = run_guarded<int>([] { return faulty_run(9); });
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(*fine, 5);
}

TEST(FaultGuard, SlotKeepsTheLatestFault) {
    set_panic_location("first at a.cpp:1");
    set_panic_location("second at b.cpp:2");
    Result<int> r = run_guarded<int>([]() -> Result<int> { throw 1; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().detail, "second at b.cpp:2");
    EXPECT_FALSE(take_panic_location().has_value());
}

TEST(Warnings, DedupeInInsertionOrder) {
    clear_warnings();
    push_warning("b");
    push_warning("a");
    push_warning("b");
    push_warning("c");
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(take_warnings().empty());
    push_warning("x");
    clear_warnings();
    EXPECT_TRUE(take_warnings().empty());
}

// A thread's first use of its fault slot and warning list, and its first freed text box, take no
// memory, nor does their clean-up as it ends: each used to register a destructor then, which
// allocates, and ended the process ("failed to register TLS destructor") when a helper thread
// started as memory ran out. Here the thread comes to them after the heap was run out.
TEST(ThreadSlots, AThreadsFirstUseOfItsSlotsTakesNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One heap for both threads, so that the thread finds it as the main thread left it.
        (void)::mallopt(M_ARENA_MAX, 1);
        std::atomic<int> stage{0};
        Value text = Value::text(std::string(40, 'x'));
        std::thread thread([&] {
            while (stage.load() == 0) ::sched_yield();
            (void)take_panic_location();
            clear_warnings();
            { const Value freed = std::move(text); }
            stage.store(2);
        });
        const rlimit limit{address_space_bytes() + (size_t{1} << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
        // Every block the heap still gives is kept, in a list through the blocks themselves.
        void* held = nullptr;
        for (const size_t size : {size_t{4096}, size_t{256}, size_t{16}}) {
            while (void* block = std::malloc(size)) {
                *static_cast<void**>(block) = held;
                held = block;
            }
        }
        stage.store(1);
        thread.join();
        ::_exit(stage.load() == 2 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace yolt
