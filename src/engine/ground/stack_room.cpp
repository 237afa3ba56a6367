/*
 * Measures how much of the running stack is left and moves deep work onto a new Boost.Context
 * segment. Two thread-local variables describe whichever stack is in use, so one measurement
 * serves both kinds. The probe fills them once per thread; a segment run overwrites them while its
 * body executes and then puts them back, which lets runs nest.
 */
#include "engine/ground/stack_room.hpp"

#include <pthread.h>

#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>
#include <exception>

namespace yolt {
namespace stack_room_detail {

__thread const char* t_stack_low = nullptr;
__thread bool t_stack_probed = false;

const char* probe_thread_stack() {
    if (t_stack_probed) return t_stack_low;
    // Set before the calls that can fail, so a failed probe is remembered as unknown and not
    // retried.
    t_stack_probed = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && address) {
        // The guard page sits at the low end; keep clear of it.
        size_t guard = 0;
        (void)pthread_attr_getguardsize(&attr, &guard);
        t_stack_low = static_cast<const char*>(address) + guard;
    }
    pthread_attr_destroy(&attr);
    return t_stack_low;
}

namespace {

// A fixed-size stack allocator that reports the segment it handed out.
struct ReportingStack {
    boost::context::fixedsize_stack inner{kStackSegmentBytes};
    const char** low = nullptr;
    boost::context::stack_context allocate() {
        // `sp` is the high end because the stack grows downwards; subtracting the size gives the
        // low end.
        boost::context::stack_context context = inner.allocate();
        *low = static_cast<const char*>(context.sp) - context.size;
        return context;
    }
    void deallocate(boost::context::stack_context& context) noexcept { inner.deallocate(context); }
};

}  // namespace

void run_on_fresh_segment(const std::function<void()>& body) {
    namespace ctx = boost::context;
    const char* saved_low = t_stack_low;
    const bool saved_probed = t_stack_probed;
    // Filled by the allocator while the fiber is constructed, before the resumed lambda reads it.
    const char* segment_low = nullptr;
    std::exception_ptr failure;
    {
        ctx::fiber segment(std::allocator_arg, ReportingStack{ctx::fixedsize_stack{kStackSegmentBytes}, &segment_low},
                           [&](ctx::fiber&& caller) {
                               t_stack_low = segment_low;
                               t_stack_probed = true;
                               // An exception must not leave a fiber's entry function, so it is
                               // carried across the switch.
                               try {
                                   body();
                               } catch (...) {
                                   failure = std::current_exception();
                               }
                               return std::move(caller);
                           });
        segment = std::move(segment).resume();
    }
    t_stack_low = saved_low;
    t_stack_probed = saved_probed;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace stack_room_detail

std::optional<size_t> remaining_stack_bytes() {
    const char* low = stack_room_detail::probe_thread_stack();
    // Unknown room makes run_with_stack_room take a segment, while stack_is_low answers false.
    if (!low) return std::nullopt;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (here <= low) return 0;
    return static_cast<size_t>(here - low);
}

}  // namespace yolt
