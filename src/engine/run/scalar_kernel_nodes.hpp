#pragma once
// The parts of a scalar kernel (scalar_kernel.hpp): its nodes, the kernel itself and one run
// of it. Shared by the compiler (scalar_kernel_compiler.hpp) and the evaluation
// (scalar_kernel_eval.hpp).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/run/builtin.hpp"
#include "engine/values/type.hpp"

namespace yolt {

struct UserFnDefinition;

enum class KernelOp : uint8_t {
    Const,
    Slot,
    Neg,
    Add,
    Sub,
    Mul,
    FloorDiv,
    Mod,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Not,
    And,
    Or,
    If,
    Let,
    Match,
    Call,
};

// Kernel values are int64: ints as they are, booleans as 0 and 1.
enum class KernelType : uint8_t { Int, Bool };
std::optional<KernelType> kernel_type_of(Type type);

class KernelRun;
struct KernelNode;
// Each node carries the function that evaluates it, chosen for its operation and the forms of
// its operands, so a walk dispatches through many call sites rather than one switch.
using KernelEval = int64_t (*)(const KernelNode* node, int64_t* slots, KernelRun& run);

struct KernelNode {
    KernelEval eval = nullptr;
    KernelOp op = KernelOp::Const;
    uint32_t slot = 0;                         // Slot, Let: the slot; Call, Match: the list's length
    const KernelNode* a = nullptr;             // the operand, left side, condition, bound value or subject
    const KernelNode* b = nullptr;             // the right side, then-branch or Let's body
    const KernelNode* c = nullptr;             // the else-branch or Match's catch-all
    const KernelNode* const* list = nullptr;   // Call: the arguments; Match: pattern, body, ...
    int64_t value = 0;                         // Const
    const Builtin* callee = nullptr;           // Call: the callee's entry
};

struct ScalarKernel {
    std::deque<KernelNode> nodes;  // a deque keeps the nodes in place as it grows
    std::deque<std::vector<const KernelNode*>> lists;
    const KernelNode* root = nullptr;
    uint32_t slot_count = 0;  // parameters first, then the `do let` bindings
    std::vector<KernelType> params;
};

// The finished definition an entry calls; null for builtins and for a declaration whose
// definition is not filled in yet.
const UserFnDefinition* kernel_callee_definition(const Builtin& entry);

}  // namespace yolt
