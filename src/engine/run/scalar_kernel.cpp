#include "engine/run/scalar_kernel.hpp"

#include <deque>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/stack_room.hpp"
#include "engine/modules/user_functions.hpp"
#include "engine/run/definition_slots.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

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

enum class KernelType : uint8_t { Int, Bool };

struct KernelNode {
    KernelOp op = KernelOp::Const;
    uint32_t slot = 0;   // Slot, Let: the slot; Call, Match: the list's length
    const KernelNode* a = nullptr;  // the operand, left side, condition, bound value or subject
    const KernelNode* b = nullptr;  // the right side, then-branch or Let's body
    const KernelNode* c = nullptr;  // the else-branch or Match's catch-all
    const KernelNode* const* list = nullptr;  // Call: the arguments; Match: pattern, body, ...
    int64_t value = 0;                         // Const
    const Builtin* callee = nullptr;           // Call: the callee's entry
};

// A node written for a subexpression, with its type.
struct Compiled {
    const KernelNode* node = nullptr;
    KernelType type = KernelType::Int;
};

std::optional<KernelType> kernel_type_of(Type type) {
    if (type.is(TypeKind::Int)) return KernelType::Int;
    if (type.is(TypeKind::Boolean)) return KernelType::Bool;
    return std::nullopt;
}

// The finished definition an entry calls; null for builtins and for a declaration whose
// definition is not filled in yet.
const UserFnDefinition* definition_of(const Builtin& entry) {
    if (entry.user_definition) return entry.user_definition.get();
    if (entry.forward_slot && entry.forward_slot->entry) return entry.forward_slot->entry->user_definition.get();
    return nullptr;
}

// A definition a kernel can call: plain int and boolean parameters, an int or boolean result,
// nothing evaluated before the body.
bool callable_by_kernel(const UserFnDefinition& definition) {
    if (!definition.body || definition.generic || !definition.plain_params || !definition.requires_clauses.empty())
        return false;
    if (!kernel_type_of(definition.return_type)) return false;
    for (const ResolvedParam& param : definition.params)
        if (!kernel_type_of(param.type)) return false;
    return true;
}

}  // namespace

struct ScalarKernel {
    std::deque<KernelNode> nodes;  // a deque keeps the nodes in place as it grows
    std::deque<std::vector<const KernelNode*>> lists;
    const KernelNode* root = nullptr;
    uint32_t slot_count = 0;
    std::vector<KernelType> params;
};

namespace {

constexpr size_t kMaxKernelNesting = 64;

class KernelCompiler {
public:
    enum class Outcome : uint8_t { Done, Unsupported, NotYet };

    KernelCompiler(const UserFnDefinition& definition, ScalarKernel& kernel) : m_definition(definition), m_kernel(kernel) {
        for (const ResolvedParam& param : definition.params) {
            const KernelType type = *kernel_type_of(param.type);
            m_scope.push_back({param.name, m_kernel.slot_count++, type});
            m_kernel.params.push_back(type);
        }
    }

    Outcome compile_body() {
        std::optional<Compiled> body = compile(*m_definition.body);
        if (!body) return m_outcome == Outcome::Done ? Outcome::Unsupported : m_outcome;
        if (body->type != *kernel_type_of(m_definition.return_type)) return Outcome::Unsupported;
        m_kernel.root = body->node;
        return Outcome::Done;
    }

private:
    struct Bound {
        std::string_view name;
        uint32_t slot = 0;
        KernelType type = KernelType::Int;
    };

    std::optional<Compiled> refuse(Outcome outcome = Outcome::Unsupported) {
        if (m_outcome == Outcome::Done) m_outcome = outcome;
        return std::nullopt;
    }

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
            node.value = value.as_bool() ? 1 : 0;
            return Compiled{&node, KernelType::Bool};
        }
        return refuse();
    }

    // A parameter or binding, else a declared int or boolean constant (as the evaluator reads
    // names: variables first, then the function table).
    std::optional<Compiled> identifier(const std::string& name) {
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
        return literal(constant->value);
    }

    std::optional<Compiled> unary(const Expr::Unary& unary) {
        if (unary.op != "-" && unary.op != "+") return refuse();
        std::optional<Compiled> operand = compile(*unary.operand);
        if (!operand) return std::nullopt;
        if (operand->type != KernelType::Int) return refuse();
        if (unary.op == "+") return operand;
        KernelNode& node = add(KernelOp::Neg);
        node.a = operand->node;
        return Compiled{&node, KernelType::Int};
    }

    std::optional<Compiled> binary(const Expr::Binary& binary) {
        struct Row {
            std::string_view text;
            KernelOp op;
            bool arithmetic;
        };
        static constexpr Row kRows[] = {
            {"+", KernelOp::Add, true},   {"-", KernelOp::Sub, true},       {"*", KernelOp::Mul, true},
            {"//", KernelOp::FloorDiv, true}, {"%", KernelOp::Mod, true},   {"=", KernelOp::Eq, false},
            {"<>", KernelOp::Ne, false},  {"<", KernelOp::Lt, false},       {"<=", KernelOp::Le, false},
            {">", KernelOp::Gt, false},   {">=", KernelOp::Ge, false},
        };
        const Row* row = nullptr;
        for (const Row& candidate : kRows)
            if (candidate.text == binary.op) row = &candidate;
        if (!row) return refuse();
        std::optional<Compiled> left = compile(*binary.left);
        if (!left) return std::nullopt;
        std::optional<Compiled> right = compile(*binary.right);
        if (!right) return std::nullopt;
        const bool equality = row->op == KernelOp::Eq || row->op == KernelOp::Ne;
        if (left->type != right->type || (left->type == KernelType::Bool && !equality)) return refuse();
        KernelNode& node = add(row->op);
        node.a = left->node;
        node.b = right->node;
        return Compiled{&node, row->arithmetic ? KernelType::Int : KernelType::Bool};
    }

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
        const UserFnDefinition* callee = definition_of(*entry);
        if (!callee) return refuse(Outcome::NotYet);
        if (!callable_by_kernel(*callee) || callee->params.size() != args.size()) return refuse();
        std::vector<const KernelNode*>& list = m_kernel.lists.emplace_back();
        for (size_t index = 0; index < args.size(); ++index) {
            if (args[index].type != *kernel_type_of(callee->params[index].type)) return refuse();
            list.push_back(args[index].node);
        }
        KernelNode& node = add(KernelOp::Call);
        node.callee = entry;
        node.list = list.data();
        node.slot = static_cast<uint32_t>(list.size());
        return Compiled{&node, *kernel_type_of(callee->return_type)};
    }

    std::optional<Compiled> control_form(ControlForm form, const std::vector<Compiled>& args) {
        switch (form) {
            case ControlForm::If: {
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
        if (!match.catch_all) return refuse();
        std::optional<Compiled> subject = compile(*match.subject);
        if (!subject) return std::nullopt;
        std::vector<const KernelNode*>& list = m_kernel.lists.emplace_back();
        std::optional<KernelType> result;
        for (const MatchArm& arm : match.arms) {
            if (arm.type_pattern || arm.struct_pattern || !arm.pattern) return refuse();
            std::optional<Compiled> pattern = compile(*arm.pattern);
            if (!pattern) return std::nullopt;
            std::optional<Compiled> body = compile(*arm.body);
            if (!body) return std::nullopt;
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
            const uint32_t slot = m_kernel.slot_count++;
            m_scope.push_back({binding.name, slot, value->type});
            bound.emplace_back(slot, value->node);
        }
        std::optional<Compiled> result = compile(*block.result);
        m_scope.resize(scope_size);
        if (!result) return std::nullopt;
        const KernelNode* chain = result->node;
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
    std::vector<Bound> m_scope;
    size_t m_nesting = 0;
    Outcome m_outcome = Outcome::Done;
};

// Slots of the calls in progress on this thread.
constexpr size_t kKernelSlots = 1 << 15;

// One run of a kernel: its calls, the slots they use and whether it had to stop.
class KernelRun {
public:
    KernelRun(int64_t* slots, size_t depth) : m_top(slots), m_end(slots + kKernelSlots), m_depth(depth) {}

    bool stopped() const { return m_stopped; }
    bool refused() const { return m_refused; }

    int64_t eval(const KernelNode* node, int64_t* slots) {
        for (;;) {
            switch (node->op) {
                case KernelOp::Const: return node->value;
                case KernelOp::Slot: return slots[node->slot];
                case KernelOp::Neg: {
                    const int64_t value = eval(node->a, slots);
                    if (value == std::numeric_limits<int64_t>::min()) return stop();
                    return -value;
                }
                case KernelOp::Add: {
                    int64_t out = 0;
                    if (__builtin_add_overflow(eval(node->a, slots), eval(node->b, slots), &out)) return stop();
                    return out;
                }
                case KernelOp::Sub: {
                    const int64_t left = eval(node->a, slots);
                    int64_t out = 0;
                    if (__builtin_sub_overflow(left, eval(node->b, slots), &out)) return stop();
                    return out;
                }
                case KernelOp::Mul: {
                    int64_t out = 0;
                    if (__builtin_mul_overflow(eval(node->a, slots), eval(node->b, slots), &out)) return stop();
                    return out;
                }
                case KernelOp::FloorDiv: {
                    const int64_t dividend = eval(node->a, slots);
                    const int64_t divisor = eval(node->b, slots);
                    if (divisor == 0 || (divisor == -1 && dividend == std::numeric_limits<int64_t>::min())) return stop();
                    if (divisor == -1) return -dividend;
                    int64_t quotient = dividend / divisor;
                    if (dividend % divisor != 0 && ((dividend < 0) != (divisor < 0))) --quotient;
                    return quotient;
                }
                case KernelOp::Mod: {
                    // Truncated, with the dividend's sign, as the int operator computes it.
                    const int64_t dividend = eval(node->a, slots);
                    const int64_t divisor = eval(node->b, slots);
                    if (divisor == 0) return stop();
                    if (divisor == -1) return 0;
                    return dividend % divisor;
                }
                case KernelOp::Eq: return eval(node->a, slots) == eval(node->b, slots);
                case KernelOp::Ne: return eval(node->a, slots) != eval(node->b, slots);
                case KernelOp::Lt: {
                    const int64_t left = eval(node->a, slots);
                    return left < eval(node->b, slots);
                }
                case KernelOp::Le: {
                    const int64_t left = eval(node->a, slots);
                    return left <= eval(node->b, slots);
                }
                case KernelOp::Gt: {
                    const int64_t left = eval(node->a, slots);
                    return left > eval(node->b, slots);
                }
                case KernelOp::Ge: {
                    const int64_t left = eval(node->a, slots);
                    return left >= eval(node->b, slots);
                }
                case KernelOp::Not: return eval(node->a, slots) == 0;
                case KernelOp::And:
                    if (eval(node->a, slots) == 0) return 0;
                    node = node->b;
                    continue;
                case KernelOp::Or:
                    if (eval(node->a, slots) != 0) return 1;
                    node = node->b;
                    continue;
                case KernelOp::If:
                    node = eval(node->a, slots) != 0 ? node->b : node->c;
                    continue;
                case KernelOp::Let:
                    slots[node->slot] = eval(node->a, slots);
                    node = node->b;
                    continue;
                case KernelOp::Match: {
                    const int64_t subject = eval(node->a, slots);
                    const KernelNode* chosen = node->c;
                    for (uint32_t arm = 0; arm < node->slot; ++arm) {
                        if (eval(node->list[2 * arm], slots) == subject) {
                            chosen = node->list[2 * arm + 1];
                            break;
                        }
                    }
                    node = chosen;
                    continue;
                }
                case KernelOp::Call: return call(node, slots);
            }
            return stop();
        }
    }

    // Runs `kernel` with its parameters already in `frame` (the first slots of this run).
    int64_t enter(const ScalarKernel& kernel, int64_t* frame) {
        m_top = frame + kernel.slot_count;
        ++m_depth;
        return eval(kernel.root, frame);
    }

private:
    // Nothing after a stop is used; no further call is made, so the walk ends quickly.
    int64_t stop() {
        m_stopped = true;
        return 0;
    }

    int64_t call(const KernelNode* node, int64_t* slots) {
        if (m_stopped) return 0;
        const UserFnDefinition* definition = definition_of(*node->callee);
        const ScalarKernel* callee = definition ? scalar_kernel_of(*definition) : nullptr;
        if (!callee) {
            m_refused = definition != nullptr;
            return stop();
        }
        // The general call refuses the call past the depth limit; a low stack needs its segments.
        if (m_depth >= kMaxCallDepth || static_cast<size_t>(m_end - m_top) < callee->slot_count || stack_is_low())
            return stop();
        int64_t* frame = m_top;
        m_top += callee->slot_count;
        for (uint32_t index = 0; index < node->slot; ++index) frame[index] = eval(node->list[index], slots);
        ++m_depth;
        const int64_t result = m_stopped ? 0 : eval(callee->root, frame);
        --m_depth;
        m_top = frame;
        return result;
    }

    int64_t* m_top;
    int64_t* const m_end;
    size_t m_depth;
    bool m_stopped = false;
    bool m_refused = false;  // a callee has no kernel: the caller's kernel is no use either
};

thread_local std::vector<int64_t> t_kernel_slots;
thread_local bool t_kernel_running = false;

}  // namespace

void ScalarKernelCache::publish(std::shared_ptr<const ScalarKernel> kernel) {
    m_kernel = std::move(kernel);
    m_state.store(State::Ready, std::memory_order_release);
}

void ScalarKernelCache::refuse() { m_state.store(State::Unsupported, std::memory_order_release); }

const ScalarKernel* scalar_kernel_of(const UserFnDefinition& definition) {
    ScalarKernelCache& cache = definition.kernel;
    const ScalarKernelCache::State state = cache.state();
    if (state == ScalarKernelCache::State::Ready) [[likely]]
        return cache.kernel();
    if (state == ScalarKernelCache::State::Unsupported) return nullptr;
    std::lock_guard<std::mutex> hold(cache.m_lock);
    if (cache.state() != ScalarKernelCache::State::Untried) return cache.kernel();
    if (!callable_by_kernel(definition)) {
        cache.refuse();
        return nullptr;
    }
    auto kernel = std::make_shared<ScalarKernel>();
    const KernelCompiler::Outcome outcome = KernelCompiler(definition, *kernel).compile_body();
    if (outcome == KernelCompiler::Outcome::NotYet) return nullptr;
    if (outcome == KernelCompiler::Outcome::Unsupported || kernel->slot_count > kKernelSlots) {
        cache.refuse();
        return nullptr;
    }
    cache.publish(std::move(kernel));
    return cache.kernel();
}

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
    if (run.refused()) definition.kernel.refuse();
    if (run.stopped()) return std::nullopt;
    const bool is_bool = definition.return_type.is(TypeKind::Boolean);
    return is_bool ? Value::boolean(result != 0) : Value::integer(result);
}

}  // namespace yolt
