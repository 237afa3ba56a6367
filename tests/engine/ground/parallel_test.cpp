// Tasks spread over threads: every task runs once, worker indices stay in range, and a task's
// fault reaches the caller with its location.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/ground/parallel.hpp"

namespace yolt {
namespace {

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

}  // namespace
}  // namespace yolt
