#include "engine/ground/interrupt.hpp"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace yolt {

namespace interrupt_detail {
std::atomic<bool> g_requested{false};
}  // namespace interrupt_detail

namespace {

std::atomic<bool> g_catching{false};
std::atomic<bool> g_installed{false};
std::atomic<void (*)()> g_ending_hook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler reads the hook");

// The pending removals, in slots the handler reads without taking a lock: a slot's path is
// written before its state becomes `kReady` and read only while it is.
enum SlotState : int { kFree, kFilling, kReady };
struct PendingSlot {
    std::atomic<int> state{kFree};
    bool folder = false;
    char path[PATH_MAX];
};
constexpr size_t kPendingSlots = 16;
PendingSlot g_pending[kPendingSlots];

// Only async-signal-safe calls: the handler runs this.
void remove_pending(bool folders) {
    for (PendingSlot& slot : g_pending) {
        if (slot.state.load(std::memory_order_acquire) != kReady || slot.folder != folders) continue;
        if (folders)
            ::rmdir(slot.path);
        else
            ::unlink(slot.path);
    }
}

// The signals that end the process after removing the pending temporaries, Ctrl-C's among them.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs `make` with those signals blocked on this thread, and errno kept from `make`.
template <class Make>
auto with_ending_signals_held(Make make) {
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (int number : kEndingSignals) sigaddset(&held, number);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    auto made = make();
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return made;
}

// Ends the process as the signal's default action does, the pending temporaries removed first.
void end_by_signal(int number) {
    if (void (*hook)() = g_ending_hook.load(std::memory_order_acquire)) hook();
    remove_pending_temporaries();
    ::signal(number, SIG_DFL);
    ::raise(number);
}

void on_interrupt(int number) {
    if (g_catching.load(std::memory_order_relaxed)) {
        interrupt_detail::g_requested.store(true, std::memory_order_relaxed);
        return;
    }
    end_by_signal(number);
}

// Installs `handler` for the signal, unless the process started out ignoring it (a background
// job's Ctrl-C, SIGHUP under nohup), which then stays ignored.
void install_unless_ignored(int number, void (*handler)(int)) {
    struct sigaction previous {};
    if (::sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    // No SA_RESTART: a blocking read (input(), a FIFO) that a caught Ctrl-C interrupts returns
    // early, so the entry ends at once.
    action.sa_flags = 0;
    ::sigaction(number, &action, nullptr);
}

}  // namespace

void request_interrupt() { interrupt_detail::g_requested.store(true, std::memory_order_relaxed); }

void clear_interrupt() { interrupt_detail::g_requested.store(false, std::memory_order_relaxed); }

ExpressionError interrupted_error() { return error_new(std::string(kInterruptedMessage)); }

void remove_pending_temporaries() {
    remove_pending(false);
    remove_pending(true);
}

void set_ending_signal_hook(void (*hook)()) { g_ending_hook.store(hook, std::memory_order_release); }

void install_interrupt_handler() {
    if (g_installed.exchange(true)) return;
    install_unless_ignored(SIGINT, on_interrupt);
    install_unless_ignored(SIGTERM, end_by_signal);
    install_unless_ignored(SIGHUP, end_by_signal);
}

CatchInterrupts::CatchInterrupts() {
    install_interrupt_handler();
    clear_interrupt();
    g_catching.store(true, std::memory_order_relaxed);
}

CatchInterrupts::~CatchInterrupts() {
    g_catching.store(false, std::memory_order_relaxed);
    clear_interrupt();
}

PendingRemoval::PendingRemoval(std::string_view path, Kind kind) {
    if (path.empty() || path.size() >= PATH_MAX) return;
    for (size_t index = 0; index < kPendingSlots; ++index) {
        PendingSlot& slot = g_pending[index];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(slot.path, path.data(), path.size());
        slot.path[path.size()] = '\0';
        slot.folder = kind == Kind::Folder;
        slot.state.store(kReady, std::memory_order_release);
        m_slot = static_cast<int>(index);
        return;
    }
}

PendingRemoval::~PendingRemoval() {
    if (m_slot >= 0) g_pending[m_slot].state.store(kFree, std::memory_order_release);
}

namespace {

struct ReplacedFiles {
    std::mutex lock;
    std::optional<std::vector<std::string>> paths;  // while a record lives
};

ReplacedFiles& replaced_files() {
    static ReplacedFiles replaced;
    return replaced;
}

}  // namespace

ReplacedFilesRecord::ReplacedFilesRecord() {
    ReplacedFiles& replaced = replaced_files();
    std::lock_guard<std::mutex> held(replaced.lock);
    replaced.paths.emplace();
}

ReplacedFilesRecord::~ReplacedFilesRecord() {
    ReplacedFiles& replaced = replaced_files();
    std::lock_guard<std::mutex> held(replaced.lock);
    replaced.paths.reset();
}

std::vector<std::string> ReplacedFilesRecord::paths() const {
    ReplacedFiles& replaced = replaced_files();
    std::lock_guard<std::mutex> held(replaced.lock);
    return replaced.paths.value_or(std::vector<std::string>());
}

void note_replaced_file(std::string_view path) {
    ReplacedFiles& replaced = replaced_files();
    std::lock_guard<std::mutex> held(replaced.lock);
    if (!replaced.paths) return;
    if (std::find(replaced.paths->begin(), replaced.paths->end(), path) == replaced.paths->end()) replaced.paths->emplace_back(path);
}

int make_temporary_file(std::string& pattern, std::optional<PendingRemoval>& removal) {
    return with_ending_signals_held([&] {
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) removal.emplace(pattern);
        return fd;
    });
}

bool make_temporary_folder(std::string& pattern, std::optional<PendingRemoval>& removal) {
    return with_ending_signals_held([&] {
        const bool made = ::mkdtemp(pattern.data()) != nullptr;
        if (made) removal.emplace(pattern, PendingRemoval::Kind::Folder);
        return made;
    });
}

}  // namespace yolt
