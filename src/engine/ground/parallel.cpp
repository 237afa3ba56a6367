#include "engine/ground/parallel.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/ground/error.hpp"
#include "engine/ground/large_blocks.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace yolt {
namespace {

// How long a helper that finished its tasks, or a caller waiting for the helpers' last tasks,
// keeps looking before it sleeps: the calls of a load or a table step follow each other within
// a fraction of a millisecond, and waking a sleeping thread costs more than that on some
// machines (a virtual one most).
constexpr auto kSpinTime = std::chrono::microseconds(100);

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until `ready()` or `kSpinTime` has passed; answers whether it became ready.
template <class Ready>
bool spin_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    while (true) {
        for (int round = 0; round < 64; ++round) {
            if (ready()) return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

// A helper's stack: a thread's stack is address space that the data lacks under a limit, and
// helpers run data loops, not the evaluator.
constexpr size_t kHelperStackBytes = size_t{4} << 20;
// What a starting helper makes sure it can allocate before it sets itself up.
constexpr size_t kStartReserveBytes = size_t{64} << 10;

constexpr size_t kMostPreparations = 8;
std::array<std::atomic<void (*)()>, kMostPreparations> g_preparations{};
std::atomic<size_t> g_preparation_count{0};

// A starting helper's thread-locals; false when memory is too short to set them up.
bool prepare_helper() {
    void* reserve = std::malloc(kStartReserveBytes);
    if (!reserve) return false;
    asm volatile("" : : "r"(reserve) : "memory");  // a real allocation, not one folded away
    std::free(reserve);
    prepare_thread_slots();
    const size_t count = std::min(g_preparation_count.load(std::memory_order_acquire), kMostPreparations);
    for (size_t index = 0; index < count; ++index) {
        if (void (*prepare)() = g_preparations[index].load(std::memory_order_acquire)) prepare();
    }
    return true;
}

std::atomic<size_t> g_helpers_started{0};
thread_local size_t t_identity = 0;

// One call's tasks, shared by the caller and the helpers that join it.
struct Job {
    size_t tasks = 0;
    size_t helpers_wanted = 0;
    parallel_detail::TaskCall call = nullptr;
    void* context = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<size_t> helpers_joined{0};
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

// Helper threads, started when a call first wants them and kept, waiting, for the next calls
// (starting threads for every call costs more than many calls' work). Never destroyed: at exit
// the helpers just stop with the process. A forked child has none of them, so it starts afresh.
class WorkerPool {
public:
    static WorkerPool& get() {
        static const bool registered = [] {
            pthread_atfork(nullptr, nullptr, [] { s_pool = nullptr; });
            return true;
        }();
        (void)registered;
        if (!s_pool) s_pool = new WorkerPool();
        return *s_pool;
    }

    WorkerPool() {
        // Each thread that allocates would get a heap arena of its own, every one reserving
        // 64 MiB of address space: the helpers share the process's (what they allocate from
        // the heap is small; big buffers are mapped blocks). A bound the user set stays. The
        // helpers' scratch is fresh memory, faulted in by several threads at once: in huge
        // pages, that is a fault per 2 MiB.
        if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 1);
        advise_heap_huge_pages(size_t{30} << 20);
    }

    // Starts helpers until there are `helpers` (or no more can be had).
    void start(size_t helpers) {
        std::lock_guard<std::mutex> held(m_lock);
        start_locked(helpers);
    }

    // Offers the job to the helpers; answers how many it may get.
    void post(const std::shared_ptr<Job>& job) {
        std::lock_guard<std::mutex> held(m_lock);
        // Without more threads to be had, the ones there and the caller do the work.
        start_locked(job->helpers_wanted);
        job->helpers_wanted = std::min(job->helpers_wanted, m_threads);
        if (job->helpers_wanted == 0) return;
        m_jobs.push_back(job);
        m_job_count.store(m_jobs.size(), std::memory_order_release);
        // Helpers still spinning see the job by themselves.
        const size_t wakes = std::min(job->helpers_wanted, m_sleeping);
        for (size_t helper = 0; helper < wakes; ++helper) m_wake.notify_one();
    }

    // Takes a finished job off the list, if no helper took it off yet.
    void forget(const std::shared_ptr<Job>& job) {
        std::lock_guard<std::mutex> held(m_lock);
        std::erase(m_jobs, job);
        m_job_count.store(m_jobs.size(), std::memory_order_release);
    }

private:
    void start_locked(size_t helpers) {
        while (m_threads < helpers && start_helper()) ++m_threads;
    }

    // A helper blocks every signal (it inherits the mask it is started with): Ctrl-C reaches
    // the main thread, never a helper in the middle of a step the main thread holds it back from.
    bool start_helper() {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        sigset_t all;
        sigset_t previous;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        const bool started = ::pthread_attr_setstacksize(&attributes, kHelperStackBytes) == 0 &&
                             ::pthread_create(&thread, &attributes, &WorkerPool::helper_main, this) == 0;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::pthread_attr_destroy(&attributes);
        if (started) ::pthread_detach(thread);
        return started;
    }

    static void* helper_main(void* pool) {
        auto* self = static_cast<WorkerPool*>(pool);
        t_identity = g_helpers_started.fetch_add(1, std::memory_order_relaxed) + 1;
        if (prepare_helper()) {
            self->serve();
        } else {
            std::lock_guard<std::mutex> held(self->m_lock);
            --self->m_threads;  // a later call may start another
        }
        return nullptr;
    }

    [[noreturn]] void serve() {
        while (true) {
            std::shared_ptr<Job> job;
            size_t worker_index = 0;
            spin_until([&] { return m_job_count.load(std::memory_order_acquire) != 0; });
            {
                std::unique_lock<std::mutex> held(m_lock);
                if (m_jobs.empty()) {
                    ++m_sleeping;
                    m_wake.wait(held, [&] { return !m_jobs.empty(); });
                    --m_sleeping;
                }
                job = m_jobs.front();
                worker_index = job->helpers_joined.fetch_add(1, std::memory_order_relaxed) + 1;
                if (worker_index >= job->helpers_wanted) m_jobs.pop_front();
                m_job_count.store(m_jobs.size(), std::memory_order_release);
            }
            job->work(worker_index);
        }
    }

    static inline WorkerPool* s_pool = nullptr;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;
    std::atomic<size_t> m_job_count{0};  // m_jobs.size(), read without the lock
    size_t m_threads = 0;
    size_t m_sleeping = 0;  // helpers waiting on m_wake
};

}  // namespace

void prepare_each_worker(void (*prepare)()) {
    const size_t index = g_preparation_count.fetch_add(1, std::memory_order_acq_rel);
    YOLT_CHECK(index < kMostPreparations);
    g_preparations[index].store(prepare, std::memory_order_release);
}

size_t thread_identity() { return t_identity; }

constexpr size_t kUnclaimed = SIZE_MAX;

AffineClaims::AffineClaims(std::vector<size_t> owners)
    : m_owners(std::move(owners)), m_claimers(new std::atomic<size_t>[m_owners.size()]) {
    for (size_t item = 0; item < m_owners.size(); ++item) m_claimers[item].store(kUnclaimed, std::memory_order_relaxed);
}

size_t AffineClaims::claim() {
    const size_t me = t_identity;
    const auto take = [&](size_t item) {
        size_t free = kUnclaimed;
        return m_claimers[item].load(std::memory_order_relaxed) == kUnclaimed &&
               m_claimers[item].compare_exchange_strong(free, me, std::memory_order_acq_rel);
    };
    for (size_t item = 0; item < m_owners.size(); ++item) {
        if (m_owners[item] == me && take(item)) return item;
    }
    for (size_t item = 0; item < m_owners.size(); ++item) {
        if (take(item)) return item;
    }
    YOLT_CHECK(false);  // more claims than items
    return 0;
}

std::vector<size_t> AffineClaims::owners() const {
    std::vector<size_t> owners(m_owners.size());
    for (size_t item = 0; item < owners.size(); ++item) {
        const size_t claimer = m_claimers[item].load(std::memory_order_acquire);
        owners[item] = claimer == kUnclaimed ? m_owners[item] : claimer;
    }
    return owners;
}

size_t worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void start_workers(size_t workers) {
    if (workers > 1) WorkerPool::get().start(workers - 1);
}

void parallel_detail::run_tasks(size_t tasks, size_t workers, TaskCall call, void* context) {
    workers = std::min(workers, tasks);
    if (workers <= 1) {
        for (size_t task_index = 0; task_index < tasks; ++task_index) call(context, task_index, 0);
        return;
    }
    auto job = std::make_shared<Job>();
    job->tasks = tasks;
    job->helpers_wanted = workers - 1;
    job->call = call;
    job->context = context;
    WorkerPool& pool = WorkerPool::get();
    pool.post(job);
    job->work(0);
    if (!spin_until([&] { return job->finished.load(std::memory_order_acquire) == tasks; })) {
        std::unique_lock<std::mutex> held(job->lock);
        job->all_finished.wait(held, [&] { return job->finished.load(std::memory_order_acquire) == tasks; });
    }
    pool.forget(job);
    if (job->failure) {
        if (job->failure_location) set_panic_location(std::move(*job->failure_location));
        std::rethrow_exception(job->failure);
    }
}

}  // namespace yolt
