#pragma once
// Work spread over the machine's cores by helper threads that are started on first need and
// then wait for the next call (starting a thread costs more than a small call's work). A call
// returns once every task has finished; a helper that is slow to get a core (a busy machine)
// just does fewer tasks, the caller more. Nothing needs a shutdown, and a forked child, which
// has no helpers, starts its own. Helpers run data loops, never the evaluator, on stacks
// smaller than the main thread's.
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace yolt {

// The CPUs this process may run on (its affinity mask), at least 1.
size_t worker_count();

// Runs `prepare` on every helper thread as it starts, before its first task: the place to set
// up a thread-local whose first use allocates (one with a destructor registers it for the
// thread's exit), since a task may first touch it right after an allocation failed, where that
// registration would end the process. Called from static initializers; at most eight.
void prepare_each_worker(void (*prepare)());

// Starts, without waiting for them, the helpers that a call on `workers` threads will use: a
// caller with serial work before its first call (reading the first part of a file) lets them
// start meanwhile.
void start_workers(size_t workers);

// The thread's own number: 0 for every thread outside the pool (the callers), helpers from 1
// in the order they started. Stable for the thread's life, unlike a call's worker index:
// scratch kept between calls and handed back to the thread that last wrote it stays in its
// caches.
size_t thread_identity();

// Items handed out once each from the tasks of a call, an item first to the thread that
// owned it last (its scratch is in that thread's caches), else to any.
class AffineClaims {
public:
    // Item i was last owned by thread `owners[i]` (see `thread_identity`).
    explicit AffineClaims(std::vector<size_t> owners);
    // The next item for this thread. There are as many claims as items: one more is an
    // internal fault.
    size_t claim();
    // Each item's thread in this call, the owners for the next.
    std::vector<size_t> owners() const;

private:
    std::vector<size_t> m_owners;
    std::unique_ptr<std::atomic<size_t>[]> m_claimers;  // kUnclaimed until claimed
};

// Runs `task(task_index, worker_index)` once for every task index below `tasks`, on up to
// `workers` threads with the caller as worker 0. Each worker takes the next index from a shared
// counter, so tasks start in index order and finish in any; `worker_index` is below
// min(workers, tasks) and names the worker's own scratch. With one worker or one task
// everything runs on the caller, in index order. A task that throws (an internal fault, a
// failed allocation) stops the running of further tasks, and the first such exception is
// thrown again on the caller, with its fault location, once the tasks started have ended. A
// helper that cannot be started (no memory for its stack) leaves its share to the others.
template <class F>
void parallel_for(size_t tasks, size_t workers, F&& task);

namespace parallel_detail {
using TaskCall = void (*)(void* context, size_t task_index, size_t worker_index);
void run_tasks(size_t tasks, size_t workers, TaskCall call, void* context);
}  // namespace parallel_detail

template <class F>
void parallel_for(size_t tasks, size_t workers, F&& task) {
    using Task = std::remove_reference_t<F>;
    parallel_detail::run_tasks(
        tasks, workers,
        [](void* context, size_t task_index, size_t worker_index) { (*static_cast<Task*>(context))(task_index, worker_index); },
        const_cast<void*>(static_cast<const void*>(&task)));
}

// Runs `task(item)` for items [0, owners.size()) on up to `workers` threads, each item on the
// thread that owned it last where it can (`AffineClaims`); `owners` then names this call's.
template <class F>
void parallel_for_affine(std::vector<size_t>& owners, size_t workers, F&& task) {
    AffineClaims claims(owners);
    parallel_for(owners.size(), workers, [&](size_t, size_t) { task(claims.claim()); });
    owners = claims.owners();
}

}  // namespace yolt
