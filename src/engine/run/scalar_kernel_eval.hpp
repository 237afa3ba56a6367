#pragma once
// Running a scalar kernel: the evaluation of each node kind, and one run with its call frames.
#include <cstddef>
#include <cstdint>

#include "engine/run/scalar_kernel_nodes.hpp"

namespace yolt {

// Slots of the calls in progress on one thread.
inline constexpr size_t kKernelSlots = 1 << 15;

// The evaluation of `node`, for its operation and the forms of its operands (which must be set).
KernelEval kernel_eval_for(const KernelNode& node);

// One run of a kernel: its calls, the slots they use and whether it had to stop.
class KernelRun {
public:
    // `slots`: `kKernelSlots` of them; `depth`: the calls in progress outside the run.
    KernelRun(int64_t* slots, size_t depth) : m_top(slots), m_end(slots + kKernelSlots), m_depth(depth) {}

    // Runs `kernel` with its parameters already in `frame` (the first slots of this run).
    int64_t enter(const ScalarKernel& kernel, int64_t* frame) {
        m_top = frame + kernel.slot_count;
        ++m_depth;
        return kernel.root->eval(kernel.root, frame, *this);
    }
    int64_t call(const KernelNode* node, int64_t* slots);

    // Nothing after a stop is used; no further call is made, so the walk ends quickly.
    int64_t stop() {
        m_stopped = true;
        return 0;
    }
    bool stopped() const { return m_stopped; }
    // A callee had no kernel: the caller's kernel is no use either.
    bool refused() const { return m_refused; }

private:
    int64_t* m_top;
    int64_t* const m_end;
    size_t m_depth;
    bool m_stopped = false;
    bool m_refused = false;
};

}  // namespace yolt
