#pragma once
// Ctrl-C. While interrupts are caught (the REPL evaluating an entry), the SIGINT handler only
// sets one flag; long evaluations read it at cheap check points (calls, loop back-edges, every
// few thousand rows) and fail with the interrupted error, so the entry is dropped and nothing
// else is disturbed. At any other time Ctrl-C ends the process as the default action does,
// after removing the temporary files of the writes in progress; SIGTERM and SIGHUP always do.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"

namespace yolt {

namespace interrupt_detail {
extern std::atomic<bool> g_requested;
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
}  // namespace interrupt_detail

inline constexpr std::string_view kInterruptedMessage = "Interrupted.";

// True once Ctrl-C was pressed while interrupts were caught: one relaxed load.
inline bool interrupt_requested() { return interrupt_detail::g_requested.load(std::memory_order_relaxed); }
// What the handler does while interrupts are caught (and what tests do to stand in for it).
void request_interrupt();
void clear_interrupt();

// The error every check point answers once an interrupt is requested.
[[gnu::cold]] ExpressionError interrupted_error();

// A check point: the interrupted error once an interrupt is requested.
inline Status check_interrupt() {
    if (interrupt_requested()) [[unlikely]] return interrupted_error();
    return {};
}

// A check point for a loop of cheap steps: reads the flag on every `kInterruptStride`th step.
inline constexpr size_t kInterruptStride = 4096;
inline bool interrupt_requested_at(size_t step) { return step % kInterruptStride == 0 && interrupt_requested(); }
inline Status check_interrupt_at(size_t step) {
    if (interrupt_requested_at(step)) [[unlikely]] return interrupted_error();
    return {};
}

// `step(first, last)` over [begin, end) in stretches of `kInterruptStride` items, the flag read
// before each: false, with the rest not stepped, once an interrupt is requested.
template <class Step>
bool run_in_stretches(size_t begin, size_t end, Step&& step) {
    for (size_t first = begin; first < end; first += kInterruptStride) {
        if (interrupt_requested()) [[unlikely]] return false;
        step(first, end - first < kInterruptStride ? end : first + kInterruptStride);
    }
    return true;
}

// Installs the process's handlers of SIGINT, SIGTERM and SIGHUP: each removes the pending
// temporary files and ends the process as the signal's default action does (Ctrl-C only while
// interrupts are not caught). A signal that the process started out ignoring (Ctrl-C in a
// background job, SIGHUP under nohup) stays ignored.
void install_interrupt_handler();

// Removes the pending temporary files and folders: for a signal handler of another part (the
// REPL's terminal) that ends the process. Only async-signal-safe calls.
void remove_pending_temporaries();

// A function that each of those handlers calls first when it ends the process (the REPL puts
// its terminal back with it); only async-signal-safe calls. Null for none.
void set_ending_signal_hook(void (*hook)());

// While one lives, Ctrl-C requests an interrupt instead of ending the process; the request is
// cleared when it starts and when it ends.
class CatchInterrupts {
public:
    CatchInterrupts();
    ~CatchInterrupts();
    CatchInterrupts(const CatchInterrupts&) = delete;
    CatchInterrupts& operator=(const CatchInterrupts&) = delete;
};

// A temporary file (or folder) that Ctrl-C, SIGTERM and SIGHUP remove before they end the
// process, while this lives. Folders are removed after files, so a folder must be empty by then apart from the
// files registered with it.
class PendingRemoval {
public:
    enum class Kind : uint8_t { File, Folder };
    PendingRemoval(std::string_view path, Kind kind = Kind::File);
    ~PendingRemoval();
    PendingRemoval(const PendingRemoval&) = delete;
    PendingRemoval& operator=(const PendingRemoval&) = delete;

private:
    int m_slot = -1;  // none: every slot was taken, or the path was too long to keep
};

// While one lives, the files that saves replace are noted (as their callers named them), so
// that an entry an interrupt stops can tell what it had already saved. One at a time.
class ReplacedFilesRecord {
public:
    ReplacedFilesRecord();
    ~ReplacedFilesRecord();
    ReplacedFilesRecord(const ReplacedFilesRecord&) = delete;
    ReplacedFilesRecord& operator=(const ReplacedFilesRecord&) = delete;
    // The files replaced so far, each once, in the order first replaced.
    std::vector<std::string> paths() const;
};
// What a save calls once it has replaced `path`; noted while a record lives.
void note_replaced_file(std::string_view path);

// `mkstemp(pattern)` and `mkdtemp(pattern)` with what they make registered in `removal`, with
// those signals held back in between, so none finds it made but not yet registered. -1 and
// false (errno set) when nothing could be made.
int make_temporary_file(std::string& pattern, std::optional<PendingRemoval>& removal);
bool make_temporary_folder(std::string& pattern, std::optional<PendingRemoval>& removal);

}  // namespace yolt
