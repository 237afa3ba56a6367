/*
 * Rewrites calls that take a closure or a function name, so that a per-element body becomes a
 * plain expression over the row columns `_` and `acc`. rewrite_element_closures and
 * element_function_call do this for whole calls and go through a cache; the tree walks beneath
 * them use explicit stacks. Trees are shared and not changed in place: a walk lists a node's
 * children with children_of, rewrites them, and has rebuild copy the node only if something
 * changed. Those two functions must therefore agree on order for every kind of expression. A null
 * ExprPtr from a call rewrite means nothing to rewrite, not a failure.
 */
#include "engine/run/element_rewrites.hpp"

#include <deque>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

// Only the addresses of these two are used: distinct objects have distinct addresses, which keeps
// the results of the two rewrites apart in the cache for the same call.
const char kElementClosureTag = 0;
const char kElementFunctionTag = 0;

// If a name is listed twice, the first pair wins. The result points into the map and is valid only
// as long as the map is.
const std::string* mapped_name(const ParamRowMap& map, std::string_view name) {
    for (const auto& [param, row_name] : map)
        if (param == name) return &row_name;
    return nullptr;
}

// The children a rewrite visits, in a fixed order that `rebuild` reads back; absent
// children are kept as null entries so that the order never shifts.
std::vector<ExprPtr> children_of(const Expr& expr) {
    // A new expression kind needs a case here and in rebuild. Without one here it comes back with
    // no children and is passed through as a leaf, so nothing inside it is rewritten.
    std::vector<ExprPtr> out;
    switch (expr.kind()) {
        case ExprKind::Literal:
        case ExprKind::Identifier:
        case ExprKind::ColumnRef:
            break;
        case ExprKind::Unary:
            out.push_back(expr.as<Expr::Unary>()->operand);
            break;
        case ExprKind::Binary:
            out.push_back(expr.as<Expr::Binary>()->left);
            out.push_back(expr.as<Expr::Binary>()->right);
            break;
        case ExprKind::Call:
            out = expr.as<Expr::Call>()->args;
            break;
        case ExprKind::Member:
            out.push_back(expr.as<Expr::Member>()->target);
            break;
        case ExprKind::MethodCall: {
            const auto* n = expr.as<Expr::MethodCall>();
            out.push_back(n->receiver);
            out.insert(out.end(), n->args.begin(), n->args.end());
            break;
        }
        case ExprKind::StructLiteral:
            for (const auto& field : expr.as<Expr::StructLiteral>()->fields) out.push_back(field.value);
            break;
        case ExprKind::Match: {
            const auto* n = expr.as<Expr::Match>();
            out.push_back(n->subject);
            // Each arm adds its pattern, its body and then any struct fields. Two arms without
            // struct patterns give 1 + 2 * 2 + 1 = 6 entries with the subject and the catch-all,
            // also when the catch-all is null.
            for (const MatchArm& arm : n->arms) {
                out.push_back(arm.pattern);
                out.push_back(arm.body);
                if (arm.struct_pattern)
                    for (const auto& field : arm.struct_pattern->fields) out.push_back(field.value);
            }
            out.push_back(n->catch_all);
            break;
        }
        case ExprKind::Closure:
            out.push_back(expr.as<Expr::Closure>()->body);
            break;
        case ExprKind::Block: {
            const auto* n = expr.as<Expr::Block>();
            for (const auto& binding : n->bindings) out.push_back(binding.value);
            out.push_back(n->result);
            break;
        }
        case ExprKind::Catch:
            out.push_back(expr.as<Expr::Catch>()->body);
            out.push_back(expr.as<Expr::Catch>()->handler);
            break;
    }
    return out;
}

// A copy of `expr` with the children read back in the order of `children_of`.
ExprPtr rebuild(const Expr& expr, std::vector<ExprPtr>& kids, const std::string* call_name) {
    // Each take moves the next child out, so kids is used up, and the assignments below must
    // follow the order of children_of exactly. A swapped pair would still compile and put children
    // in the wrong places.
    size_t next = 0;
    auto take = [&]() { return std::move(kids[next++]); };
    switch (expr.kind()) {
        case ExprKind::Literal:
        case ExprKind::Identifier:
        case ExprKind::ColumnRef:
            break;
        case ExprKind::Unary: {
            // Copying the whole node keeps whatever is not a child, such as a closure's parameters
            // or a block's names; this holds for the cases below too. The original position is
            // kept for error messages.
            Expr::Unary n = *expr.as<Expr::Unary>();
            n.operand = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Binary: {
            Expr::Binary n = *expr.as<Expr::Binary>();
            n.left = take();
            n.right = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Call: {
            // A call's children are exactly its arguments, so the vector moves over whole.
            // call_name is set when the called name itself is a mapped parameter; the other kinds
            // ignore it.
            Expr::Call n{call_name ? *call_name : expr.as<Expr::Call>()->name, std::move(kids)};
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Member: {
            Expr::Member n = *expr.as<Expr::Member>();
            n.target = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::MethodCall: {
            Expr::MethodCall n = *expr.as<Expr::MethodCall>();
            n.receiver = take();
            for (ExprPtr& arg : n.args) arg = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::StructLiteral: {
            Expr::StructLiteral n = *expr.as<Expr::StructLiteral>();
            for (auto& field : n.fields) field.value = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Match: {
            Expr::Match n = *expr.as<Expr::Match>();
            n.subject = take();
            for (MatchArm& arm : n.arms) {
                arm.pattern = take();
                arm.body = take();
                if (arm.struct_pattern)
                    for (auto& field : arm.struct_pattern->fields) field.value = take();
            }
            n.catch_all = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Closure: {
            Expr::Closure n = *expr.as<Expr::Closure>();
            n.body = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Block: {
            Expr::Block n = *expr.as<Expr::Block>();
            for (auto& binding : n.bindings) binding.value = take();
            n.result = take();
            return make_expr(std::move(n), expr.pos);
        }
        case ExprKind::Catch: {
            Expr::Catch n = *expr.as<Expr::Catch>();
            n.body = take();
            n.handler = take();
            return make_expr(std::move(n), expr.pos);
        }
    }
    // Leaves do not get here: with no children nothing can differ, so the walks return the
    // original node.
    YOLT_FAULT("a leaf has no children to rebuild");
}

ExprPtr row_ref(std::string name, uint64_t pos) { return make_expr(Expr::ColumnRef{std::move(name)}, pos); }

// Null when the index is past the end, the argument is null or it is no closure; callers treat all
// three as nothing to adapt.
const Expr::Closure* closure_argument(const Expr::Call& call, size_t index) {
    if (index >= call.args.size() || !call.args[index]) return nullptr;
    return call.args[index]->as<Expr::Closure>();
}

// Copies just the call node; the other arguments are shared with the original, which stays as it
// was. The index must be in range.
ExprPtr with_argument(const Expr& call, size_t index, ExprPtr replacement) {
    Expr::Call copy = *call.as<Expr::Call>();
    copy.args[index] = std::move(replacement);
    return make_expr(std::move(copy), call.pos);
}

// What `rewrite_element_closures` depends on besides the node: the element index and the
// closure specs.
uint64_t element_rewrite_key(const Builtin& entry) {
    // Adding 1 keeps element index 0 (key 1) apart from no element argument (key 0). Multiplying
    // before each addition makes the order of specs and types count, and the unsigned arithmetic
    // may wrap.
    uint64_t key = entry.element_arg ? *entry.element_arg + 1 : 0;
    for (const ClosureParamSpec& spec : entry.closure_params) {
        key = key * 1000003u + spec.arg_index + 1;
        for (Type type : spec.param_types) key = key * 1000003u + type.id();
    }
    return key;
}

// Adds the names a closure calls, other than its own parameters: a parameter holding a
// function is read by calling it.
void add_call_names(const Expr& closure, NameSet& names) {
    const auto& params = closure.as<Expr::Closure>()->params;
    std::vector<const Expr*> pending{&closure};
    while (!pending.empty()) {
        const Expr* expr = pending.back();
        pending.pop_back();
        // With an outer parameter f, the nested closure `|y| f(y)` adds f, while `|f| f(1)` does
        // not, since there f is its own parameter.
        if (const auto* call = expr->as<Expr::Call>()) {
            bool own = false;
            for (const ClosureParam& param : params) own = own || param.name == call->name;
            if (!own) names.insert(call->name);
        }
        for_each_child(*expr, [&pending](const ExprPtr& child) { pending.push_back(child.get()); });
    }
}

// The walk behind `rewrite_params_as_row_refs`. With `captured` given, the bodies of nested
// closures are left as they are and `captured` collects the mapped parameters they read:
// such a closure may itself become a per-element expression, where `[_]` is its own element,
// so the outer parameter has to stay a name there (bound by the caller).
ExprPtr rewrite_params(const ExprPtr& root, const ParamRowMap& root_map, std::vector<std::string>* captured) {
    // With no tree or no mapped name nothing can change, so the same pointer comes back.
    if (!root || root_map.empty()) return root;
    // An explicit stack: bodies may hold long operator chains.
    struct Frame {
        // Points at the root or at an entry in the parent frame's kids, so it is valid while the
        // parent is on the stack.
        const ExprPtr* expr;
        const ParamRowMap* map;
        std::vector<ExprPtr> kids;
        // Finished children, index for index beside kids.
        std::vector<ExprPtr> rebuilt;
        size_t next = 0;
        ParamRowMap reduced;  // a closure's map without its own parameters
        const ParamRowMap* child_map = nullptr;
        // Set on the first visit; later visits only carry on with the children.
        bool opened = false;
    };
    // A deque, because push_back leaves its elements where they are: child frames hold pointers to
    // a parent's kids and reduced map, which a growing vector would move.
    std::deque<Frame> stack;
    ExprPtr result;
    // Hands a finished node to its parent, or makes it the result when no frame is left. The
    // node's own frame must be popped first, or the value would land in its own list.
    auto deliver = [&](ExprPtr value) {
        if (stack.empty()) {
            result = std::move(value);
        } else {
            stack.back().rebuilt.push_back(std::move(value));
        }
    };
    stack.push_back(Frame{&root, &root_map, {}, {}, 0, {}, nullptr, false});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const Expr& expr = **frame.expr;
        if (!frame.opened) {
            frame.opened = true;
            if (const auto* identifier = expr.as<Expr::Identifier>()) {
                const std::string* row_name = mapped_name(*frame.map, identifier->name);
                // An unmapped identifier keeps its own pointer, which the parent later sees as
                // unchanged. The value is taken before the pop destroys the frame.
                ExprPtr value = row_name ? row_ref(*row_name, expr.pos) : *frame.expr;
                stack.pop_back();
                deliver(std::move(value));
                continue;
            }
            if (captured && expr.is<Expr::Closure>()) {
                NameSet free_names;
                collect_free_names(expr, free_names);
                add_call_names(expr, free_names);
                // Going through the map means captured receives mapped parameters only, and the
                // listed test keeps each one single when several nested closures read it.
                for (const auto& [param, row_name] : *frame.map) {
                    (void)row_name;
                    bool listed = false;
                    for (const std::string& name : *captured) listed = listed || name == param;
                    if (!listed && free_names.count(param)) captured->push_back(param);
                }
                ExprPtr value = *frame.expr;
                stack.pop_back();
                deliver(std::move(value));
                continue;
            }
            frame.kids = children_of(expr);
            frame.child_map = frame.map;
            // A closure's own parameters hide outer ones of the same name. With x mapped to `_`,
            // the x in `|x| x + 1` is left alone, because reduced is empty there.
            if (const auto* closure = expr.as<Expr::Closure>()) {
                for (const auto& pair : *frame.map) {
                    bool shadowed = false;
                    for (const ClosureParam& param : closure->params) shadowed = shadowed || param.name == pair.first;
                    if (!shadowed) frame.reduced.push_back(pair);
                }
                frame.child_map = &frame.reduced;
            }
            frame.rebuilt.reserve(frame.kids.size());
        }
        if (frame.next < frame.kids.size()) {
            const ExprPtr& kid = frame.kids[frame.next++];
            // Such a child is passed on as it is. A null still takes its place, so that kids and
            // rebuilt stay aligned.
            if (!kid || frame.child_map->empty()) {
                frame.rebuilt.push_back(kid);
                continue;
            }
            const ParamRowMap* child_map = frame.child_map;
            // The child is finished before the loop comes back to this frame, so rebuilt grows in
            // the order of kids.
            stack.push_back(Frame{&kid, child_map, {}, {}, 0, {}, nullptr, false});
            continue;
        }
        const std::string* call_name = nullptr;
        // The called name is looked up as well, since a parameter may hold a function: with f
        // mapped to `_`, `f(1)` becomes a call of `_`.
        if (const auto* call = expr.as<Expr::Call>()) call_name = mapped_name(*frame.map, call->name);
        bool changed = call_name != nullptr;
        // Compares pointers, not content. For `x + 1` with x mapped, the left child differs and
        // the node is copied; for `2 + 1` both children are the same and the original is returned.
        for (size_t index = 0; index < frame.kids.size() && !changed; ++index)
            changed = frame.kids[index] != frame.rebuilt[index];
        ExprPtr value = changed ? rebuild(expr, frame.rebuilt, call_name) : *frame.expr;
        stack.pop_back();
        deliver(std::move(value));
    }
    return result;
}

}  // namespace

// The null becomes an empty std::function, which the other overload tests before use, so no
// argument is held back.
ExprPtr copy_expr_replacing_calls(const ExprPtr& root, const std::function<ExprPtr(const Expr& call)>& replace) {
    return copy_expr_replacing_calls(root, replace, nullptr);
}

// replace is asked about a call before its arguments are visited. A replacement goes in without
// being walked, so calls inside it are not offered again; a null answer leaves the call and moves
// on to its arguments. kept holds single arguments back from the walk, together with any calls
// inside them.
ExprPtr copy_expr_replacing_calls(const ExprPtr& root, const std::function<ExprPtr(const Expr& call)>& replace,
                                  const std::function<bool(const Expr& call, size_t index)>& kept) {
    if (!root) return root;
    // An explicit stack: expressions may hold long operator chains.
    struct Frame {
        const ExprPtr* expr;
        std::vector<ExprPtr> kids;
        std::vector<ExprPtr> rebuilt;
        size_t next = 0;
        bool call = false;  // the kids are a call's arguments, which `kept` may keep
    };
    // Must keep its elements in place as it grows, because a child frame's expr points into its
    // parent's kids.
    std::deque<Frame> stack;
    ExprPtr result;
    auto deliver = [&](ExprPtr value) {
        if (stack.empty()) {
            result = std::move(value);
        } else {
            stack.back().rebuilt.push_back(std::move(value));
        }
    };
    // Settles a node at once if it is replaced or has no children, otherwise opens a frame for it.
    // If the root is settled at once, the loop below does not run.
    auto open = [&](const ExprPtr& expr) {
        if (expr->is<Expr::Call>()) {
            if (ExprPtr replacement = replace(*expr)) {
                deliver(std::move(replacement));
                return;
            }
        }
        std::vector<ExprPtr> kids = children_of(*expr);
        if (kids.empty()) {
            deliver(expr);
            return;
        }
        stack.push_back(Frame{&expr, std::move(kids), {}, 0, expr->is<Expr::Call>() && kept});
        stack.back().rebuilt.reserve(stack.back().kids.size());
    };
    open(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.kids.size()) {
            const size_t index = frame.next++;
            const ExprPtr& kid = frame.kids[index];
            // The index equals the argument's position, because children_of lists a call's
            // arguments and nothing else.
            if (!kid || (frame.call && kept(**frame.expr, index))) {
                frame.rebuilt.push_back(kid);
                continue;
            }
            open(kid);
            continue;
        }
        bool changed = false;
        for (size_t index = 0; index < frame.kids.size() && !changed; ++index)
            changed = frame.kids[index] != frame.rebuilt[index];
        ExprPtr value = changed ? rebuild(**frame.expr, frame.rebuilt, nullptr) : *frame.expr;
        stack.pop_back();
        deliver(std::move(value));
    }
    return result;
}

// With null for captured, the walk also enters nested closures, leaving out of the map the names
// they declare as parameters.
ExprPtr rewrite_params_as_row_refs(const ExprPtr& root, const ParamRowMap& root_map) {
    return rewrite_params(root, root_map, nullptr);
}

// Replaces the closure in the element argument by its bare body: with an accumulator, `|a, x| a +
// x` becomes `[acc] + [_]`. The result is null if there is no element argument or no closure in
// it; a wrong parameter count or a type annotation is an error.
Result<ExprPtr> adapt_element_closure(const Expr& call_expr, const Builtin& entry) {
    const auto& call = *call_expr.as<Expr::Call>();
    if (!entry.element_arg) return ExprPtr{};
    const size_t index = *entry.element_arg;
    const Expr::Closure* closure = closure_argument(call, index);
    if (!closure) return ExprPtr{};
    const uint64_t closure_pos = call.args[index]->pos;
    const size_t count = closure->params.size();
    const bool with_accumulator = entry.element_accumulator;
    // A closure without parameters is refused too. After this test count is at most the number of
    // row names below.
    if (count == 0 || count > (with_accumulator ? 2u : 1u))
        return error_new(fmt::format("{}()'s closure takes {}, not {}.", entry.name,
                                     with_accumulator ? fmt::format("1 or {} parameters", 2) : "exactly 1 parameter",
                                     count),
                         closure_pos);
    for (const ClosureParam& param : closure->params) {
        if (param.ty)
            return error_new(fmt::format("{}()'s closure parameter {} takes its type from context here; remove the "
                                         "': {}' annotation.",
                                         entry.name, quote_text(param.name), fmt_type(*param.ty)),
                             param.pos);
    }
    static const std::vector<std::string> kElementOnly = {"_"};
    static const std::vector<std::string> kWithAccumulator = {"acc", "_"};
    const std::vector<std::string>& row_names = with_accumulator ? kWithAccumulator : kElementOnly;
    ParamRowMap map;
    // Parameters are matched by position, not by spelling: in `|x, y| x` with an accumulator, x is
    // `[acc]`.
    for (size_t position = 0; position < count && position < row_names.size(); ++position)
        map.emplace_back(closure->params[position].name, row_names[position]);
    std::vector<std::string> captured;
    // For `|x| g(x, |y| x + y)` the body becomes `g([_], |y| x + y)` and captured holds x, so the
    // block built below binds x to `[_]` around it.
    ExprPtr body = rewrite_params(closure->body, map, &captured);
    if (!captured.empty()) {
        // Nested closures read these parameters by name: bind them to the row for the body.
        std::vector<BlockBinding> bindings;
        for (const std::string& name : captured) {
            // Not null here: captured holds only names that were found in this map.
            const std::string* row_name = mapped_name(map, name);
            bindings.push_back(BlockBinding{row_ref(*row_name, closure_pos), name, closure_pos});
        }
        body = make_expr(Expr::Block{std::move(bindings), std::move(body)}, closure_pos);
    }
    return with_argument(call_expr, index, std::move(body));
}

// Gives untyped closure parameters the types that the entry's specs list, and returns null if no
// closure needed that. A closure whose parameters are all annotated, or that has none, is passed
// over before the count is compared.
Result<ExprPtr> check_closure_arity(const Expr& call_expr, const Builtin& entry) {
    ExprPtr replaced;
    for (const ClosureParamSpec& spec : entry.closure_params) {
        // Each round starts from the copy made by the round before, so a call with two such
        // closures gets both filled in.
        const Expr& current = replaced ? *replaced : call_expr;
        const auto& call = *current.as<Expr::Call>();
        const Expr::Closure* closure = closure_argument(call, spec.arg_index);
        if (!closure) continue;
        bool all_typed = true;
        for (const ClosureParam& param : closure->params) all_typed = all_typed && param.ty.has_value();
        if (all_typed) continue;
        const size_t wanted = spec.param_types.size();
        if (closure->params.size() != wanted)
            return error_new(fmt::format("{}()'s closure takes {} parameter{}, not {}.", entry.name, wanted,
                                         wanted == 1 ? "" : "s", closure->params.size()),
                             call.args[spec.arg_index]->pos);
        Expr::Closure typed = *closure;
        // Written annotations stay: in `|a: int, b|` only b is filled, from param_types[1]. The
        // count test above keeps both indexes in range.
        for (size_t position = 0; position < wanted; ++position)
            if (!typed.params[position].ty) typed.params[position].ty = spec.param_types[position];
        // The new call is complete before the assignment lets go of the tree that current, call
        // and closure may point into.
        replaced = with_argument(current, spec.arg_index, make_expr(std::move(typed), call.args[spec.arg_index]->pos));
    }
    return replaced;
}

Result<ExprPtr> rewrite_element_closures(const Expr& call, const Builtin& entry) {
    // Calls without a closure where one is rewritten leave the cache to the other rewrites.
    const auto& args = call.as<Expr::Call>()->args;
    bool has_closure = entry.element_arg && closure_argument(*call.as<Expr::Call>(), *entry.element_arg);
    for (const ClosureParamSpec& spec : entry.closure_params)
        has_closure = has_closure || (spec.arg_index < args.size() && args[spec.arg_index]->is<Expr::Closure>());
    if (!has_closure) return ExprPtr{};
    return cached_call_rewrite(call, &kElementClosureTag, element_rewrite_key(entry), [&]() -> Result<ExprPtr> {
        ExprPtr adapted = TRY(adapt_element_closure(call, entry));
        // A rewritten element closure ends the work; types from the specs are filled in only when
        // the first step returned null.
        if (adapted) return adapted;
        return check_closure_arity(call, entry);
    });
}

// Gives the name when the argument is a bare identifier, such as `double` passed in place of a
// closure, and null otherwise. The pointer refers into the call's own tree.
const std::string* element_function_name(const Expr& call_expr, std::optional<uint32_t> index) {
    if (!index) return nullptr;
    const auto& call = *call_expr.as<Expr::Call>();
    if (*index >= call.args.size() || !call.args[*index]) return nullptr;
    const auto* identifier = call.args[*index]->as<Expr::Identifier>();
    return identifier ? &identifier->name : nullptr;
}

// Brings a function name to the same form as a rewritten closure: `double` becomes `double([_])`,
// or `double([acc], [_])` with an accumulator. A null result leaves the call to be handled as
// written.
ExprPtr element_function_call(const Expr& call_expr, const Builtin& element_entry, ElementName name_kind,
                              const FunctionTable& table) {
    const std::optional<uint32_t> index = element_entry.element_arg;
    const std::string* name = element_function_name(call_expr, index);
    if (!name) return nullptr;
    // The caller has already settled what the name refers to. A name that is no variable must be
    // in the table, not lazy and without an item; a variable holding a function is called by name
    // with no table lookup.
    switch (name_kind) {
        case ElementName::OtherVariable:
            return nullptr;
        case ElementName::NotVariable: {
            const Builtin* entry = table.find(*name);
            if (!entry || entry->item || entry->is_lazy()) return nullptr;
            break;
        }
        case ElementName::FunctionVariable:
            break;
    }
    // The table is consulted before this point because the key is only the argument index: a
    // result that depended on the table could be reused with a different one.
    Result<ExprPtr> rewritten = cached_call_rewrite(call_expr, &kElementFunctionTag, *index, [&]() -> Result<ExprPtr> {
        const uint64_t pos = call_expr.as<Expr::Call>()->args[*index]->pos;
        std::vector<ExprPtr> args;
        // The accumulator goes first, the same order in which closure parameters are mapped.
        if (element_entry.element_accumulator) args.push_back(row_ref("acc", pos));
        args.push_back(row_ref("_", pos));
        return with_argument(call_expr, *index, make_expr(Expr::Call{*name, std::move(args)}, pos));
    });
    return *rewritten;
}

}  // namespace yolt
