// The per-thread state of a run besides the warning list (error.cpp): the stack of user
// functions being evaluated and the try types recorded while a function body is checked.
#include <fmt/format.h>

#include <array>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

// The names are borrowed: each lives as long as its call (the function's definition).
// A fixed array rather than a vector: entering a call is one store and one increment.
thread_local std::array<std::string_view, kMaxCallDepth> t_call_stack;
thread_local size_t t_call_count = 0;
thread_local std::vector<std::vector<Type>> t_try_type_frames;

}  // namespace

Status enter_function_call(std::string_view name) {
    TRY_STATUS(check_interrupt());
    if (t_call_count < kMaxCallDepth) [[likely]] {
        t_call_stack[t_call_count++] = name;
        return {};
    }
    std::string recent;
    const size_t first = t_call_count - 8;
    for (size_t index = first; index < t_call_count; ++index) {
        if (index > first) recent += " → ";
        recent += t_call_stack[index];
    }
    return error_with(ErrorCategory::RecursionLimit,
                      fmt::format("More than {} nested function calls. Most recent: … → {} → {}", kMaxCallDepth, recent,
                                  name));
}

void leave_function_call() {
    if (t_call_count > 0) --t_call_count;
}

std::vector<std::string> current_call_trace() {
    return {t_call_stack.begin(), t_call_stack.begin() + static_cast<std::ptrdiff_t>(t_call_count)};
}

size_t call_depth() { return t_call_count; }

void push_try_type_frame() { t_try_type_frames.emplace_back(); }

void record_try_types(Type type) {
    if (t_try_type_frames.empty()) return;
    for (Type member : union_members_or_self(type)) t_try_type_frames.back().push_back(member);
}

std::vector<Type> pop_try_type_frame() {
    if (t_try_type_frames.empty()) return {};
    std::vector<Type> frame = std::move(t_try_type_frames.back());
    t_try_type_frames.pop_back();
    return frame;
}

}  // namespace yolt
