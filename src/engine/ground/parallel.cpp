#include "engine/ground/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/ground/error.hpp"

namespace yolt {
namespace {

// What the workers of one call share. It lives as long as its last holder: a thread that starts
// only after every task is taken finds nothing to do and ends, without the caller waiting for it.
struct TaskRun {
    size_t tasks = 0;
    parallel_detail::TaskCall call = nullptr;
    void* context = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> stopped{false};
    std::mutex lock;
    std::condition_variable all_finished;
    std::exception_ptr failure;
    std::optional<std::string> failure_location;

    void work(size_t worker_index) {
        while (true) {
            const size_t task_index = next.fetch_add(1, std::memory_order_relaxed);
            if (task_index >= tasks) return;
            // After a failure the remaining tasks are only counted off.
            if (!stopped.load(std::memory_order_relaxed)) run_one(task_index, worker_index);
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks) {
                std::lock_guard<std::mutex> held(lock);
                all_finished.notify_all();
            }
        }
    }

    void run_one(size_t task_index, size_t worker_index) {
        try {
            call(context, task_index, worker_index);
        } catch (...) {
            // The fault slot is the thread's own: carry its text to the caller.
            std::optional<std::string> location = take_panic_location();
            std::lock_guard<std::mutex> held(lock);
            stopped.store(true, std::memory_order_relaxed);
            if (!failure) {
                failure = std::current_exception();
                failure_location = std::move(location);
            }
        }
    }
};

}  // namespace

size_t worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void parallel_detail::run_tasks(size_t tasks, size_t workers, TaskCall call, void* context) {
    workers = std::min(workers, tasks);
    if (workers <= 1) {
        for (size_t task_index = 0; task_index < tasks; ++task_index) call(context, task_index, 0);
        return;
    }
    auto run = std::make_shared<TaskRun>();
    run->tasks = tasks;
    run->call = call;
    run->context = context;
    for (size_t worker_index = 1; worker_index < workers; ++worker_index) {
        try {
            std::thread([run, worker_index] { run->work(worker_index); }).detach();
        } catch (...) {
            break;  // no more threads to be had: the ones started and the caller do the rest
        }
    }
    run->work(0);
    {
        std::unique_lock<std::mutex> held(run->lock);
        run->all_finished.wait(held, [&] { return run->finished.load(std::memory_order_acquire) == tasks; });
    }
    if (run->failure) {
        if (run->failure_location) set_panic_location(std::move(*run->failure_location));
        std::rethrow_exception(run->failure);
    }
}

}  // namespace yolt
