#pragma once
// The stack-growth rule: when less than `kMinimumStackLeft` bytes of the running stack remain,
// a deep walk or call continues on a fresh segment of `kStackSegmentBytes` (Boost.Context), and
// returns to the original stack when it is done.
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace yolt {

inline constexpr size_t kMinimumStackLeft = 262144;    // 256 KiB
inline constexpr size_t kStackSegmentBytes = 4194304;  // 4 MiB

namespace stack_room_detail {
// The low end of the stack this thread runs on: the thread's own stack, found on the first
// probe, or the segment a call moved to while that call runs (null when unknown).
extern __thread const char* t_stack_low;
extern __thread bool t_stack_probed;
const char* probe_thread_stack();
// Runs `body` on a fresh segment; an exception thrown by `body` is rethrown here.
void run_on_fresh_segment(const std::function<void()>& body);
}  // namespace stack_room_detail

// Bytes left between the current stack pointer and the low end of the running stack (the
// thread's stack, or the segment a call moved to); none when unknown.
std::optional<size_t> remaining_stack_bytes();

// True when less than the minimum stack room is left, so a deep walk should continue on a
// fresh segment (`run_with_stack_room`). One comparison after the first probe.
inline bool stack_is_low() {
    using namespace stack_room_detail;
    const char* low = t_stack_probed ? t_stack_low : probe_thread_stack();
    if (!low) return false;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    return here < low + kMinimumStackLeft;
}

// Runs `body` on the current stack while enough of it is left, else on a fresh segment.
template <class F>
std::invoke_result_t<F&> run_with_stack_room(F&& body) {
    std::optional<size_t> left = remaining_stack_bytes();
    if (left && *left >= kMinimumStackLeft) return body();
    std::optional<std::invoke_result_t<F&>> outcome;
    stack_room_detail::run_on_fresh_segment([&] { outcome.emplace(body()); });
    return std::move(*outcome);
}

}  // namespace yolt
