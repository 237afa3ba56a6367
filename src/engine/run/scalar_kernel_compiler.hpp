#pragma once
// Compiling the body of an int and boolean user function into a scalar kernel: literals,
// parameters, `do let` bindings and declared constants; `-`, `+`, `*`, `//`, `%` and the
// comparisons on ints, `=` and `<>` on booleans; `if`, `and`, `or`, `not`, value `match`es
// with a catch-all, and calls of user functions that are themselves kernel-callable.
#include <cstdint>

#include "engine/run/scalar_kernel_nodes.hpp"

namespace yolt {

enum class KernelOutcome : uint8_t {
    Done,
    Unsupported,  // the body uses something a kernel does not cover
    NotYet,       // a function it calls is still being declared
};

// A definition a kernel can call: plain int and boolean parameters, an int or boolean result,
// nothing evaluated before the body.
bool callable_by_kernel(const UserFnDefinition& definition);

// Fills `kernel` (empty) with the compiled body of `definition`.
KernelOutcome compile_scalar_kernel(const UserFnDefinition& definition, ScalarKernel& kernel);

}  // namespace yolt
