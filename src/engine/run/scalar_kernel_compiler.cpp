/*
 * Translates the expression tree of a function body into kernel nodes, working out an int or
 * boolean type for each subexpression on the way. compile_scalar_kernel checks the signature, then
 * compile_body descends through compile and compile_node, creating operand nodes before the node
 * that uses them. One unsupported subexpression gives up the whole kernel: refuse records the
 * outcome and the empty result passes up through the callers. Nodes point at each other and at
 * lists, so the kernel's containers must not move their elements as they grow. Callees are checked
 * by signature only; their bodies are not compiled here.
 */
#include "engine/run/scalar_kernel_compiler.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/modules/user_functions.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/run/definition_slots.hpp"
#include "engine/run/scalar_kernel_eval.hpp"

namespace yolt {

// An empty result doubles as the test for an unsupported type. The places that dereference it
// without a check rely on callable_by_kernel having passed for that definition.
std::optional<KernelType> kernel_type_of(Type type) {
    if (type.is(TypeKind::Int)) return KernelType::Int;
    if (type.is(TypeKind::Boolean)) return KernelType::Bool;
    return std::nullopt;
}

// Looks at the entry itself first, then through its forward slot. Null means that no definition
// can be reached at this moment, which the compiler reports as NotYet and KernelRun::call treats
// as a stop.
const UserFnDefinition* kernel_callee_definition(const Builtin& entry) {
    if (entry.user_definition) return entry.user_definition.get();
    if (entry.forward_slot && entry.forward_slot->entry) return entry.forward_slot->entry->user_definition.get();
    return nullptr;
}

// Judges the signature and clauses, not what the body contains, so a function that passes can
// still end up without a kernel.
bool callable_by_kernel(const UserFnDefinition& definition) {
    if (!definition.body || definition.generic || !definition.plain_params || !definition.requires_clauses.empty())
        return false;
    if (!kernel_type_of(definition.return_type)) return false;
    for (const ResolvedParam& param : definition.params)
        if (!kernel_type_of(param.type)) return false;
    return true;
}

namespace {

// A node written for a subexpression, with its type.
struct Compiled {
    const KernelNode* node = nullptr;
    KernelType type = KernelType::Int;
};

// Bounds the recursion of compile: levels 0 to 63 are compiled, and an expression nested one level
// deeper is refused.
constexpr size_t kMaxKernelNesting = 64;

class KernelCompiler {
public:
    // Parameters take slots 0, 1, 2 and so on in order, so a caller can store argument i in slot i
    // without a lookup. Bindings get the slots after them.
    KernelCompiler(const UserFnDefinition& definition, ScalarKernel& kernel) : m_definition(definition), m_kernel(kernel) {
        for (const ResolvedParam& param : definition.params) {
            const KernelType type = *kernel_type_of(param.type);
            m_scope.push_back({param.name, m_kernel.slot_count++, type});
            m_kernel.params.push_back(type);
        }
    }

    KernelOutcome compile_body() {
        std::optional<Compiled> body = compile(*m_definition.body);
        // An empty result with no recorded outcome still counts as Unsupported, so Done is
        // returned only when the kernel has a root.
        if (!body) return m_outcome == KernelOutcome::Done ? KernelOutcome::Unsupported : m_outcome;
        if (body->type != *kernel_type_of(m_definition.return_type)) return KernelOutcome::Unsupported;
        m_kernel.root = body->node;
        // Every node's operands are final now, so each gets the evaluation for their forms.
        for (KernelNode& node : m_kernel.nodes) node.eval = kernel_eval_for(node);
        return KernelOutcome::Done;
    }

private:
    struct Bound {
        std::string_view name;
        uint32_t slot = 0;
        KernelType type = KernelType::Int;
    };

    // The first outcome recorded stays, so a NotYet from deep inside is what compile_body finally
    // reports.
    std::optional<Compiled> refuse(KernelOutcome outcome = KernelOutcome::Unsupported) {
        if (m_outcome == KernelOutcome::Done) m_outcome = outcome;
        return std::nullopt;
    }

    // Sets op alone. The caller fills in the fields that this operator uses, and compile_body
    // chooses eval at the end.
    KernelNode& add(KernelOp op) {
        KernelNode& node = m_kernel.nodes.emplace_back();
        node.op = op;
        return node;
    }

    std::optional<Compiled> compile(const Expr& expr) {
        if (m_nesting >= kMaxKernelNesting) return refuse();
        ++m_nesting;
        std::optional<Compiled> compiled = compile_node(expr);
        --m_nesting;
        return compiled;
    }

    std::optional<Compiled> compile_node(const Expr& expr) {
        switch (expr.kind()) {
            case ExprKind::Literal: return literal(std::get<Expr::Literal>(expr.node).value);
            case ExprKind::Identifier: return identifier(std::get<Expr::Identifier>(expr.node).name);
            case ExprKind::Unary: return unary(std::get<Expr::Unary>(expr.node));
            case ExprKind::Binary: return binary(std::get<Expr::Binary>(expr.node));
            case ExprKind::Call: return call(std::get<Expr::Call>(expr.node));
            case ExprKind::Match: return match(std::get<Expr::Match>(expr.node));
            case ExprKind::Block: return block(std::get<Expr::Block>(expr.node));
            default: return refuse();
        }
    }

    std::optional<Compiled> literal(const Value& value) {
        if (value.is_int()) {
            KernelNode& node = add(KernelOp::Const);
            node.value = value.as_int();
            return Compiled{&node, KernelType::Int};
        }
        if (value.is(ValueKind::Bool)) {
            KernelNode& node = add(KernelOp::Const);
            // Booleans are 1 and 0 throughout, which lets the evaluation test them against zero
            // and compare them like ints.
            node.value = value.as_bool() ? 1 : 0;
            return Compiled{&node, KernelType::Bool};
        }
        return refuse();
    }

    // A parameter or binding, else a declared int or boolean constant (as the evaluator reads
    // names: variables first, then the function table).
    std::optional<Compiled> identifier(const std::string& name) {
        // Searched from the newest entry back, so an inner binding hides an outer one or a
        // parameter of the same name.
        for (auto it = m_scope.rbegin(); it != m_scope.rend(); ++it) {
            if (it->name != name) continue;
            KernelNode& node = add(KernelOp::Slot);
            node.slot = it->slot;
            return Compiled{&node, it->type};
        }
        const Builtin* entry = m_definition.captured.find(name);
        if (!entry || entry->declared_type || !entry->item) return refuse();
        const auto* constant = std::get_if<DeclaredItem::Constant>(&entry->item->node);
        if (!constant) return refuse();
        // The constant's value goes into the node itself, so running the kernel needs no lookup by
        // name.
        return literal(constant->value);
    }

    std::optional<Compiled> unary(const Expr::Unary& unary) {
        const std::optional<UnaryOp> op = unary_op_from_text(unary.op);
        // An unknown operator text gives an empty op, which differs from both values and is
        // refused as well.
        if (op != UnaryOp::Neg && op != UnaryOp::Plus) return refuse();
        std::optional<Compiled> operand = compile(*unary.operand);
        if (!operand) return std::nullopt;
        if (operand->type != KernelType::Int) return refuse();
        // Plus changes nothing, so the operand's own node stands for the whole expression.
        if (op == UnaryOp::Plus) return operand;
        KernelNode& node = add(KernelOp::Neg);
        node.a = operand->node;
        return Compiled{&node, KernelType::Int};
    }

    // The kernel's form of an operator on ints (and, for `=` and `<>`, on booleans); none for the others.
    static std::optional<KernelOp> kernel_op_of(BinaryOp op) {
        switch (op) {
            case BinaryOp::Add: return KernelOp::Add;
            case BinaryOp::Sub: return KernelOp::Sub;
            case BinaryOp::Mul: return KernelOp::Mul;
            case BinaryOp::FloorDiv: return KernelOp::FloorDiv;
            case BinaryOp::Mod: return KernelOp::Mod;
            case BinaryOp::Eq: return KernelOp::Eq;
            case BinaryOp::Ne: return KernelOp::Ne;
            case BinaryOp::Lt: return KernelOp::Lt;
            case BinaryOp::Le: return KernelOp::Le;
            case BinaryOp::Gt: return KernelOp::Gt;
            case BinaryOp::Ge: return KernelOp::Ge;
            case BinaryOp::Div:
            case BinaryOp::Pow:
            case BinaryOp::MatMul: return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Compiled> binary(const Expr::Binary& binary) {
        const std::optional<BinaryOp> written = binary_op_from_text(binary.op);
        const std::optional<KernelOp> op = written ? kernel_op_of(*written) : std::nullopt;
        if (!op) return refuse();
        std::optional<Compiled> left = compile(*binary.left);
        if (!left) return std::nullopt;
        std::optional<Compiled> right = compile(*binary.right);
        if (!right) return std::nullopt;
        const bool equality = op == KernelOp::Eq || op == KernelOp::Ne;
        // Operands of different types are refused, and so are ordering and arithmetic on booleans:
        // `true = false` compiles, `true < false` does not.
        if (left->type != right->type || (left->type == KernelType::Bool && !equality)) return refuse();
        KernelNode& node = add(*op);
        node.a = left->node;
        node.b = right->node;
        const bool arithmetic = is_arithmetic_op(*written);
        return Compiled{&node, arithmetic ? KernelType::Int : KernelType::Bool};
    }

    // Handles control forms and user functions. Arguments are compiled before the callee is
    // resolved, so an unsupported argument gives Unsupported even when the callee is still being
    // declared.
    std::optional<Compiled> call(const Expr::Call& call) {
        const Builtin* entry = m_definition.captured.find(call.name);
        if (!entry || entry->element_arg || !entry->closure_params.empty() || entry->rewrite || entry->has_schema_rewrites())
            return refuse();
        std::vector<Compiled> args;
        args.reserve(call.args.size());
        for (const ExprPtr& arg : call.args) {
            std::optional<Compiled> compiled = compile(*arg);
            if (!compiled) return std::nullopt;
            args.push_back(*compiled);
        }
        if (entry->control_form != ControlForm::None) {
            if (!entry->is_plain_builtin()) return refuse();
            return control_form(entry->control_form, args);
        }
        if (!entry->user_definition && !entry->forward_slot) return refuse();
        const UserFnDefinition* callee = kernel_callee_definition(*entry);
        // NotYet leaves the cache untried, whereas Unsupported would shut this function out of
        // kernels for good.
        if (!callee) return refuse(KernelOutcome::NotYet);
        if (!callable_by_kernel(*callee) || callee->params.size() != args.size()) return refuse();
        std::vector<const KernelNode*>& list = m_kernel.lists.emplace_back();
        for (size_t index = 0; index < args.size(); ++index) {
            if (args[index].type != *kernel_type_of(callee->params[index].type)) return refuse();
            list.push_back(args[index].node);
        }
        KernelNode& node = add(KernelOp::Call);
        // The node keeps the entry rather than the definition, so KernelRun::call resolves the
        // definition each time it runs the node.
        node.callee = entry;
        // Taken once the list is complete, because a push_back after this could move its storage.
        node.list = list.data();
        // In a Call node, slot holds the number of arguments, not a slot number.
        node.slot = static_cast<uint32_t>(list.size());
        return Compiled{&node, *kernel_type_of(callee->return_type)};
    }

    std::optional<Compiled> control_form(ControlForm form, const std::vector<Compiled>& args) {
        switch (form) {
            case ControlForm::If: {
                // The node has a single result type, so both branches must share it: a choice
                // between 1 and true is refused.
                if (args.size() != 3 || args[0].type != KernelType::Bool || args[1].type != args[2].type) return refuse();
                KernelNode& node = add(KernelOp::If);
                node.a = args[0].node;
                node.b = args[1].node;
                node.c = args[2].node;
                return Compiled{&node, args[1].type};
            }
            case ControlForm::Not: {
                if (args.size() != 1 || args[0].type != KernelType::Bool) return refuse();
                KernelNode& node = add(KernelOp::Not);
                node.a = args[0].node;
                return Compiled{&node, KernelType::Bool};
            }
            case ControlForm::And:
            case ControlForm::Or: {
                if (args.size() < 2) return refuse();
                for (const Compiled& arg : args)
                    if (arg.type != KernelType::Bool) return refuse();
                // and(a, b, c) short-circuits as and(a, and(b, c)).
                const KernelNode* chain = args.back().node;
                // Builds the chain from the end. With three arguments the chain starts as c; index
                // 1 makes it and(b, c), then index 0 makes it and(a, and(b, c)).
                for (size_t index = args.size() - 1; index-- > 0;) {
                    KernelNode& node = add(form == ControlForm::And ? KernelOp::And : KernelOp::Or);
                    node.a = args[index].node;
                    node.b = chain;
                    chain = &node;
                }
                return Compiled{chain, KernelType::Bool};
            }
            case ControlForm::None: break;
        }
        return refuse();
    }

    // Value arms only (no type or struct patterns), with a catch-all; the subject and every
    // pattern of one type.
    std::optional<Compiled> match(const Expr::Match& match) {
        // eval_match falls through to node.c when no arm fits, so there must be an expression to
        // put there.
        if (!match.catch_all) return refuse();
        std::optional<Compiled> subject = compile(*match.subject);
        if (!subject) return std::nullopt;
        // Filled as pattern, body, pattern, body, which eval_match reads at 2 * arm and 2 * arm +
        // 1. The reference is held while nested calls and matches append lists of their own.
        std::vector<const KernelNode*>& list = m_kernel.lists.emplace_back();
        std::optional<KernelType> result;
        for (const MatchArm& arm : match.arms) {
            if (arm.type_pattern || arm.struct_pattern || !arm.pattern) return refuse();
            std::optional<Compiled> pattern = compile(*arm.pattern);
            if (!pattern) return std::nullopt;
            std::optional<Compiled> body = compile(*arm.body);
            if (!body) return std::nullopt;
            // The first arm sets the result type, and the later arms and the catch-all must agree
            // with it.
            if (pattern->type != subject->type || (result && *result != body->type)) return refuse();
            result = body->type;
            list.push_back(pattern->node);
            list.push_back(body->node);
        }
        std::optional<Compiled> fallback = compile(*match.catch_all);
        if (!fallback) return std::nullopt;
        if (result && *result != fallback->type) return refuse();
        KernelNode& node = add(KernelOp::Match);
        node.a = subject->node;
        node.c = fallback->node;
        node.list = list.data();
        // In a Match node, slot holds the number of arms, which is half the length of the list.
        node.slot = static_cast<uint32_t>(match.arms.size());
        return Compiled{&node, fallback->type};
    }

    // `do let a = ...; result end`: each binding a slot of its own, in scope from the next one on.
    std::optional<Compiled> block(const Expr::Block& block) {
        const size_t scope_size = m_scope.size();
        std::vector<std::pair<uint32_t, const KernelNode*>> bound;
        for (const BlockBinding& binding : block.bindings) {
            std::optional<Compiled> value = compile(*binding.value);
            if (!value) return std::nullopt;
            // The name enters the scope only after its value is compiled, so in `let a = a + 1`
            // the right side reads the earlier a. Slot numbers are not reused after a block ends,
            // so bindings of one body never share a slot.
            const uint32_t slot = m_kernel.slot_count++;
            m_scope.push_back({binding.name, slot, value->type});
            bound.emplace_back(slot, value->node);
        }
        std::optional<Compiled> result = compile(*block.result);
        m_scope.resize(scope_size);
        if (!result) return std::nullopt;
        const KernelNode* chain = result->node;
        // Wraps the result from the last binding outwards, so the first binding runs first. For a
        // parameter x in slot 0 and `do let a = x + 1; let b = a * 2; a + b end`, a gets slot 1
        // and b slot 2, giving Let(1, x + 1, Let(2, a * 2, a + b)); x = 3 stores 4, then 8, and
        // yields 12.
        for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
            KernelNode& node = add(KernelOp::Let);
            node.slot = it->first;
            node.a = it->second;
            node.b = chain;
            chain = &node;
        }
        return Compiled{chain, result->type};
    }

    const UserFnDefinition& m_definition;
    ScalarKernel& m_kernel;
    // Names visible at the current point, oldest first. A block cuts the list back to its earlier
    // length when it ends.
    std::vector<Bound> m_scope;
    size_t m_nesting = 0;
    KernelOutcome m_outcome = KernelOutcome::Done;
};

}  // namespace

// The signature check must come first: the KernelCompiler constructor and compile_body dereference
// the parameter and return types without testing them.
KernelOutcome compile_scalar_kernel(const UserFnDefinition& definition, ScalarKernel& kernel) {
    if (!callable_by_kernel(definition)) return KernelOutcome::Unsupported;
    return KernelCompiler(definition, kernel).compile_body();
}

}  // namespace yolt
