// Tasks spread over threads: every task runs once, worker indices stay in range, and a task's
// fault reaches the caller with its location.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/ground/parallel.hpp"

namespace yolt {
namespace {

__thread bool t_prepared = false;
[[maybe_unused]] const bool g_preparation_added = (prepare_each_worker([] { t_prepared = true; }), true);

TEST(Parallel, EveryTaskRunsOnceWithinItsWorkers) {
    EXPECT_GE(worker_count(), 1U);
    struct Case {
        size_t tasks;
        size_t workers;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{100, 3}, Case{3, 8}, Case{1000, 8}}) {
        std::vector<std::atomic<int>> runs(c.tasks);
        std::atomic<size_t> widest{0};
        parallel_for(c.tasks, c.workers, [&](size_t task, size_t worker) {
            runs[task].fetch_add(1);
            size_t seen = widest.load();
            while (worker > seen && !widest.compare_exchange_weak(seen, worker)) {}
        });
        for (size_t task = 0; task < c.tasks; ++task) EXPECT_EQ(runs[task].load(), 1) << c.tasks << " tasks, task " << task;
        if (c.tasks > 0) {
            EXPECT_LT(widest.load(), std::min(c.tasks, c.workers));
        }
    }
}

TEST(Parallel, OneWorkerRunsInOrderOnTheCaller) {
    std::vector<size_t> order;
    parallel_for(5, 1, [&](size_t task, size_t worker) {
        EXPECT_EQ(worker, 0U);
        order.push_back(task);
    });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(Parallel, ClaimsGoFirstToTheirOwnersThenInOrder) {
    // The caller is thread 0 and owns items 1 and 3.
    EXPECT_EQ(thread_identity(), 0U);
    AffineClaims claims({5, 0, 7, 0});
    std::vector<size_t> order;
    for (int claim = 0; claim < 4; ++claim) order.push_back(claims.claim());
    EXPECT_EQ(order, (std::vector<size_t>{1, 3, 0, 2}));
    EXPECT_EQ(claims.owners(), (std::vector<size_t>{0, 0, 0, 0}));
    // One claim too many is a fault, not a repeated item.
    Result<int> extra = run_guarded<int>([&]() -> Result<int> { return static_cast<int>(claims.claim()); });
    EXPECT_FALSE(extra.ok());
    // Unclaimed items keep their owners.
    AffineClaims partly({4, 6});
    EXPECT_EQ(partly.claim(), 0U);
    EXPECT_EQ(partly.owners(), (std::vector<size_t>{0, 6}));
}

TEST(Parallel, ClaimsOnManyThreadsHandEachItemOutOnceAndKeepTheirThreads) {
    std::vector<size_t> owners(24, 0);
    for (int round = 0; round < 20; ++round) {
        AffineClaims claims(owners);
        std::vector<std::atomic<int>> taken(owners.size());
        std::vector<size_t> by(owners.size(), SIZE_MAX);
        parallel_for(owners.size(), 6, [&](size_t, size_t) {
            const size_t item = claims.claim();
            taken[item].fetch_add(1);
            by[item] = thread_identity();
        });
        for (size_t item = 0; item < owners.size(); ++item) ASSERT_EQ(taken[item].load(), 1) << "round " << round << ", item " << item;
        owners = claims.owners();
        EXPECT_EQ(owners, by);
    }
}

TEST(Parallel, AFaultReachesTheCaller) {
    for (const size_t workers : {1, 4}) {
        Result<int> result = run_guarded<int>([&]() -> Result<int> {
            parallel_for(64, workers, [](size_t task, size_t) {
                if (task == 40) YOLT_FAULT("task forty");
            });
            return 0;
        });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().category, ErrorCategory::Internal);
        const std::string detail = result.error().detail.value_or("");
        EXPECT_NE(detail.find("task forty at"), std::string::npos) << detail;
    }
}

// Runs 64 tasks on four workers, the caller's first one waiting until a helper has run one,
// so that helpers surely take part.
template <class F>
void run_with_helpers(F&& on_helper) {
    std::atomic<bool> helper_ran{false};
    parallel_for(64, 4, [&](size_t, size_t worker) {
        if (worker == 0) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!helper_ran.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
            return;
        }
        helper_ran.store(true);
        on_helper();
    });
}

// A helper sets up its thread-locals as it starts, before any task: a task may first touch
// one right after an allocation failed.
TEST(Parallel, HelpersArePreparedBeforeTheirFirstTask) {
    std::atomic<int> prepared{0};
    std::atomic<int> unprepared{0};
    run_with_helpers([&] { ++(t_prepared ? prepared : unprepared); });
    EXPECT_GT(prepared.load(), 0);
    EXPECT_EQ(unprepared.load(), 0);
}

// Helpers that finished a call look for the next one a short while before they sleep: a call
// that follows at once, and one after they fell asleep, both reach them.
TEST(Parallel, HelpersTakeCallsThatFollowAtOnceAndAfterTheySlept) {
    start_workers(1);  // nothing to start
    for (int round = 0; round < 24; ++round) {
        if (round % 6 == 0) start_workers(4 + static_cast<size_t>(round) / 6);  // started ahead, some anew
        std::atomic<int> on_helpers{0};
        const auto start = std::chrono::steady_clock::now();
        run_with_helpers([&] { ++on_helpers; });
        EXPECT_GT(on_helpers.load(), 0) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "round " << round;
        if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A failed allocation in a task, on a helper or on the caller, is the memory error.
TEST(Parallel, AFailedAllocationInAnyTaskIsTheMemoryError) {
    for (const bool on_helper : {true, false}) {
        Result<int> result = run_guarded<int>([&]() -> Result<int> {
            if (on_helper) {
                run_with_helpers([] { throw std::bad_alloc(); });
            } else {
                parallel_for(64, 4, [](size_t task, size_t) {
                    if (task == 0) throw std::bad_alloc();
                });
            }
            return 0;
        });
        ASSERT_FALSE(result.ok()) << on_helper;
        EXPECT_EQ(result.error().message, kOutOfMemoryMessage);
        EXPECT_NE(result.error().category, ErrorCategory::Internal);
    }
}

}  // namespace
}  // namespace yolt
