/*
 * Answers calls of user functions from their scalar kernels and keeps each definition's kernel
 * cache. A call checks its arguments, writes them as plain int64 values into this thread's slots,
 * runs the kernel and wraps the number back into a Value; an empty result sends the caller to the
 * general evaluation. The cache moves from Untried to Ready or Unsupported, and a Ready kernel can
 * still be refused later.
 */
#include "engine/run/scalar_kernel.hpp"

#include <utility>
#include <vector>

#include "engine/modules/user_functions.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/run/scalar_kernel_compiler.hpp"
#include "engine/run/scalar_kernel_eval.hpp"

namespace yolt {
namespace {

thread_local std::vector<int64_t> t_kernel_slots;
// While a kernel runs, another one on this thread is declined, since both would start at the first
// slot.
thread_local bool t_kernel_running = false;

}  // namespace

void ScalarKernelCache::publish(std::shared_ptr<const ScalarKernel> kernel) {
    m_kernel = std::move(kernel);
    // Stored last: a reader that sees Ready also sees m_kernel, without taking the lock.
    m_state.store(State::Ready, std::memory_order_release);
}

void ScalarKernelCache::refuse() { m_state.store(State::Unsupported, std::memory_order_release); }

const ScalarKernel* ScalarKernelCache::compile(const UserFnDefinition& definition) {
    if (state() == State::Unsupported) return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    if (state() != State::Untried) return m_kernel.get();
    auto kernel = std::make_shared<ScalarKernel>();
    const KernelOutcome outcome = compile_scalar_kernel(definition, *kernel);
    // The state stays Untried, so a later call tries again.
    if (outcome == KernelOutcome::NotYet) return nullptr;
    if (outcome == KernelOutcome::Unsupported || kernel->slot_count > kKernelSlots) {
        refuse();
        return nullptr;
    }
    publish(std::move(kernel));
    return m_kernel.get();
}

const ScalarKernel* scalar_kernel_of(const UserFnDefinition& definition) { return definition.kernel.get(definition); }

std::optional<Value> call_scalar_kernel(const UserFnDefinition& definition, std::span<const Value> args) {
    if (definition.kernel.state() == ScalarKernelCache::State::Unsupported || t_kernel_running) return std::nullopt;
    const ScalarKernel* kernel = scalar_kernel_of(definition);
    if (!kernel || args.size() != kernel->params.size() || call_depth() >= kMaxCallDepth) return std::nullopt;
    if (t_kernel_slots.empty()) t_kernel_slots.resize(kKernelSlots);
    int64_t* frame = t_kernel_slots.data();
    for (size_t index = 0; index < args.size(); ++index) {
        const Value& arg = args[index];
        if (kernel->params[index] == KernelType::Int) {
            if (!arg.is_int()) return std::nullopt;
            frame[index] = arg.as_int();
        } else {
            if (!arg.is(ValueKind::Bool)) return std::nullopt;
            frame[index] = arg.as_bool() ? 1 : 0;
        }
    }
    t_kernel_running = true;
    KernelRun run(frame, call_depth());
    const int64_t result = run.enter(*kernel, frame);
    t_kernel_running = false;
    // Later calls of this definition then skip the kernel at once.
    if (run.refused()) definition.kernel.refuse();
    if (run.stopped()) return std::nullopt;
    const bool is_bool = definition.return_type.is(TypeKind::Boolean);
    return is_bool ? Value::boolean(result != 0) : Value::integer(result);
}

}  // namespace yolt
