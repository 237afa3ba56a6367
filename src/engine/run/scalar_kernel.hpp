#pragma once
// Scalar kernels: the body of a user function whose parameters and result are ints and
// booleans, compiled on its first call into a compact tree of int64 operations (parameters
// and `do let` bindings in numbered slots, `if`/`and`/`or`/`not`/`match` as nodes of their
// own, calls of other such functions linked to their entries) and run without building a
// Value, an environment or a call frame per call.
//
// A kernel answers only the calls it can answer exactly: an overflow, a division by zero,
// the call-depth limit or a low stack stops it, and the general evaluation runs the call
// again from the start (the language is pure, so that run gives the same value and reports
// the failure in its own words, with its trace). A body that uses anything else (other types,
// builtins, closures, `try`, ...) gets no kernel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "engine/values/value.hpp"

namespace yolt {

struct UserFnDefinition;
struct ScalarKernel;

// A definition's kernel, made on first use. Copying a definition starts with an empty cache.
class ScalarKernelCache {
public:
    enum class State : uint8_t { Untried, Ready, Unsupported };
    ScalarKernelCache() = default;
    ScalarKernelCache(const ScalarKernelCache&) {}
    ScalarKernelCache(ScalarKernelCache&&) noexcept {}
    ScalarKernelCache& operator=(const ScalarKernelCache&) = delete;
    ScalarKernelCache& operator=(ScalarKernelCache&&) = delete;

    State state() const { return m_state.load(std::memory_order_acquire); }
    // The kernel of `definition` (whose cache this is), compiled when first asked for; null
    // when its body gets none (or cannot be compiled yet: a function it calls is still being
    // declared).
    const ScalarKernel* get(const UserFnDefinition& definition) {
        if (state() == State::Ready) [[likely]]
            return m_kernel.get();
        return compile(definition);
    }
    void refuse();

private:
    const ScalarKernel* compile(const UserFnDefinition& definition);
    void publish(std::shared_ptr<const ScalarKernel> kernel);
    std::atomic<State> m_state{State::Untried};
    std::shared_ptr<const ScalarKernel> m_kernel;
    std::mutex m_lock;  // one compile at a time
};

// The definition's kernel (`ScalarKernelCache::get`).
const ScalarKernel* scalar_kernel_of(const UserFnDefinition& definition);

// The value of the call when the definition's kernel answers it; none when the general
// evaluation must run it (no kernel, arguments of other kinds, or a stop).
std::optional<Value> call_scalar_kernel(const UserFnDefinition& definition, std::span<const Value> args);

}  // namespace yolt
