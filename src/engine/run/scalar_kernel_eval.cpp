/*
 * Evaluates kernel nodes through a function pointer in each node, which kernel_eval_for picks by
 * operator and, for binary operators, by how the two operands are read. Parameters and bindings
 * are read from the frame passed as slots. A failure throws nothing: run.stop() marks the run, the
 * rest of the current tree finishes with numbers that no longer matter, and further calls return 0
 * at once. KernelRun::call stacks the frames of nested calls in one slot area and releases them in
 * reverse order.
 */
#include "engine/run/scalar_kernel_eval.hpp"

#include <array>
#include <limits>
#include <utility>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/stack_room.hpp"
#include "engine/modules/user_functions.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/run/scalar_kernel_compiler.hpp"

namespace yolt {
namespace {

// How an operand is read: straight from its slot, as its constant, or by evaluating it.
enum class Form : uint8_t { Slot, Const, Node };
// Must equal the number of Form values, since they index the tables below.
constexpr size_t kFormCount = 3;

Form form_of(const KernelNode* node) {
    if (node->op == KernelOp::Slot) return Form::Slot;
    if (node->op == KernelOp::Const) return Form::Const;
    return Form::Node;
}

// F must be what form_of gives for the node. For Slot and Const the value is read in place, which
// saves an indirect call.
template <Form F>
[[gnu::always_inline]] inline int64_t read(const KernelNode* node, int64_t* slots, KernelRun& run) {
    if constexpr (F == Form::Slot) return slots[node->slot];
    if constexpr (F == Form::Const) return node->value;
    return node->eval(node, slots, run);
}

[[gnu::always_inline]] inline int64_t eval_node(const KernelNode* node, int64_t* slots, KernelRun& run) {
    return node->eval(node, slots, run);
}

// The int operators as their checked rows compute them; a stop where those fail.
template <KernelOp Op>
[[gnu::always_inline]] inline int64_t apply(int64_t left, int64_t right, KernelRun& run) {
    int64_t out = 0;
    if constexpr (Op == KernelOp::Add) {
        if (__builtin_add_overflow(left, right, &out)) return run.stop();
        return out;
    } else if constexpr (Op == KernelOp::Sub) {
        if (__builtin_sub_overflow(left, right, &out)) return run.stop();
        return out;
    } else if constexpr (Op == KernelOp::Mul) {
        if (__builtin_mul_overflow(left, right, &out)) return run.stop();
        return out;
    } else if constexpr (Op == KernelOp::FloorDiv) {
        const std::optional<int64_t> quotient = int_floor_div(left, right);
        return quotient ? *quotient : run.stop();
    } else if constexpr (Op == KernelOp::Mod) {
        const std::optional<int64_t> remainder = int_remainder(left, right);
        return remainder ? *remainder : run.stop();
    } else if constexpr (Op == KernelOp::Eq) {
        return left == right;
    } else if constexpr (Op == KernelOp::Ne) {
        return left != right;
    } else if constexpr (Op == KernelOp::Lt) {
        return left < right;
    } else if constexpr (Op == KernelOp::Le) {
        return left <= right;
    } else if constexpr (Op == KernelOp::Gt) {
        return left > right;
    } else {
        static_assert(Op == KernelOp::Ge);
        return left >= right;
    }
}

template <KernelOp Op, Form A, Form B>
int64_t eval_binary(const KernelNode* node, int64_t* slots, KernelRun& run) {
    const int64_t left = read<A>(node->a, slots, run);
    // Evaluated even if the left operand stopped the run; the result is then discarded by
    // call_scalar_kernel.
    const int64_t right = read<B>(node->b, slots, run);
    return apply<Op>(left, right, run);
}

int64_t eval_const(const KernelNode* node, int64_t*, KernelRun&) { return node->value; }
int64_t eval_slot(const KernelNode* node, int64_t* slots, KernelRun&) { return slots[node->slot]; }

int64_t eval_neg(const KernelNode* node, int64_t* slots, KernelRun& run) {
    const int64_t value = eval_node(node->a, slots, run);
    // The smallest int64 has no positive counterpart, as its negation would be one above the
    // maximum.
    if (value == std::numeric_limits<int64_t>::min()) return run.stop();
    return -value;
}

int64_t eval_not(const KernelNode* node, int64_t* slots, KernelRun& run) { return eval_node(node->a, slots, run) == 0; }

int64_t eval_and(const KernelNode* node, int64_t* slots, KernelRun& run) {
    // The right side is not evaluated after a false left side, so an overflow there cannot stop
    // the run.
    if (eval_node(node->a, slots, run) == 0) return 0;
    return eval_node(node->b, slots, run);
}

int64_t eval_or(const KernelNode* node, int64_t* slots, KernelRun& run) {
    if (eval_node(node->a, slots, run) != 0) return 1;
    return eval_node(node->b, slots, run);
}

int64_t eval_if(const KernelNode* node, int64_t* slots, KernelRun& run) {
    // Only the chosen branch is evaluated. Recursive functions depend on this to end, because the
    // branch with the further call is skipped in the base case.
    const KernelNode* branch = eval_node(node->a, slots, run) != 0 ? node->b : node->c;
    return eval_node(branch, slots, run);
}

int64_t eval_let(const KernelNode* node, int64_t* slots, KernelRun& run) {
    slots[node->slot] = eval_node(node->a, slots, run);
    return eval_node(node->b, slots, run);
}

int64_t eval_match(const KernelNode* node, int64_t* slots, KernelRun& run) {
    const int64_t subject = eval_node(node->a, slots, run);
    for (uint32_t arm = 0; arm < node->slot; ++arm) {
        // Patterns are evaluated in order and the first equal one wins. With subject 2 and
        // patterns 1 and 2, list[0] gives 1, list[2] gives 2, and the body at list[3] is the
        // result.
        if (eval_node(node->list[2 * arm], slots, run) == subject) return eval_node(node->list[2 * arm + 1], slots, run);
    }
    return eval_node(node->c, slots, run);
}

int64_t eval_call(const KernelNode* node, int64_t* slots, KernelRun& run) { return run.call(node, slots); }

// The binary evaluations by operator and operand forms.
using BinaryTable = std::array<std::array<KernelEval, kFormCount>, kFormCount>;

template <KernelOp Op, Form A, size_t... B>
constexpr std::array<KernelEval, kFormCount> binary_row(std::index_sequence<B...>) {
    return {eval_binary<Op, A, static_cast<Form>(B)>...};
}

template <KernelOp Op, size_t... A>
constexpr BinaryTable binary_table(std::index_sequence<A...>) {
    return {binary_row<Op, static_cast<Form>(A)>(std::make_index_sequence<kFormCount>())...};
}

// Nine instances of eval_binary per operator, indexed by the left form and then the right. For `x
// + 1`, a Slot and a Const, the Add table is read at [0][1].
template <KernelOp Op>
constexpr BinaryTable kBinary = binary_table<Op>(std::make_index_sequence<kFormCount>());

template <KernelOp Op>
KernelEval binary_for(const KernelNode& node) {
    return kBinary<Op>[static_cast<size_t>(form_of(node.a))][static_cast<size_t>(form_of(node.b))];
}

}  // namespace

KernelEval kernel_eval_for(const KernelNode& node) {
    switch (node.op) {
        case KernelOp::Const: return eval_const;
        case KernelOp::Slot: return eval_slot;
        case KernelOp::Neg: return eval_neg;
        case KernelOp::Add: return binary_for<KernelOp::Add>(node);
        case KernelOp::Sub: return binary_for<KernelOp::Sub>(node);
        case KernelOp::Mul: return binary_for<KernelOp::Mul>(node);
        case KernelOp::FloorDiv: return binary_for<KernelOp::FloorDiv>(node);
        case KernelOp::Mod: return binary_for<KernelOp::Mod>(node);
        case KernelOp::Eq: return binary_for<KernelOp::Eq>(node);
        case KernelOp::Ne: return binary_for<KernelOp::Ne>(node);
        case KernelOp::Lt: return binary_for<KernelOp::Lt>(node);
        case KernelOp::Le: return binary_for<KernelOp::Le>(node);
        case KernelOp::Gt: return binary_for<KernelOp::Gt>(node);
        case KernelOp::Ge: return binary_for<KernelOp::Ge>(node);
        case KernelOp::Not: return eval_not;
        case KernelOp::And: return eval_and;
        case KernelOp::Or: return eval_or;
        case KernelOp::If: return eval_if;
        case KernelOp::Let: return eval_let;
        case KernelOp::Match: return eval_match;
        case KernelOp::Call: return eval_call;
    }
    return eval_const;
}

int64_t KernelRun::call(const KernelNode* node, int64_t* slots) {
    if (m_stopped) return 0;
    const UserFnDefinition* definition = kernel_callee_definition(*node->callee);
    const ScalarKernel* callee = definition ? definition->kernel.get(*definition) : nullptr;
    if (!callee) {
        // A callee that has a definition but no kernel marks the run as refused, and
        // call_scalar_kernel then gives up the outer function's kernel. Without a definition, this
        // run alone is stopped.
        m_refused = definition != nullptr;
        return stop();
    }
    // The general call refuses the call past the depth limit; a low stack needs its segments.
    if (m_depth >= kMaxCallDepth || static_cast<size_t>(m_end - m_top) < callee->slot_count || stack_is_low())
        return stop();
    if (interrupt_requested()) return stop();  // the general call reports it
    int64_t* frame = m_top;
    // The frame is reserved before the arguments are evaluated, because a call among them places
    // its own frame at m_top. With m_top at slot 10 and three slots needed, this frame is 10 to 12
    // and such a call starts at 13.
    m_top += callee->slot_count;
    for (uint32_t index = 0; index < node->slot; ++index) frame[index] = eval_node(node->list[index], slots, *this);
    // Counted after the arguments, which still run at the caller's depth.
    ++m_depth;
    // A stop among the arguments leaves the frame with unusable values, so the body is not
    // entered.
    const int64_t result = m_stopped ? 0 : eval_node(callee->root, frame, *this);
    --m_depth;
    m_top = frame;
    return result;
}

}  // namespace yolt
