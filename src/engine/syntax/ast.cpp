/*
 * Holds the operations on syntax trees that don't depend on evaluation: releasing them, finding
 * their children and positions, searching them for `try`, collecting their free names and printing
 * them as parenthesised text. Expression nodes are shared through counted pointers, so releasing
 * one takes apart just the nodes nobody else holds. Release, the `try` search and the name
 * collection each keep their own work list, so deep trees don't deepen the call stack; the printer
 * recurses. Dispatch is by node kind, which must stay in step with the order of the node variant
 * and the name tables.
 */
#include "engine/syntax/ast.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Follows `ExprKind`.
constexpr std::array<std::string_view, kExprKindCount> kExprKindNames = {
    "Literal", "Identifier", "ColumnRef", "Unary", "Binary", "Call", "Member",
    "MethodCall", "StructLiteral", "Match", "Closure", "Block", "Catch",
};
// Follows `StmtKind`.
constexpr std::array<std::string_view, kStmtKindCount> kStmtKindNames = {
    "Expression", "Let", "Fn", "Import", "Struct", "Enum", "Impl", "TypeAlias",
};

// Moves every child pointer of `node` (and the cached rewrite) into `out`.
void take_children(Expr::Node& node, ExprCache& cache, std::vector<ExprPtr>& out) {
    // Skips null children, so optional parts need no test at the call sites and the work list
    // holds no null pointers.
    auto take = [&](ExprPtr& child) {
        if (child) out.push_back(std::move(child));
    };
    // The cached rewrite is a tree of its own and may be just as deep, so it has to be flattened
    // too. It comes before the switch because a leaf can carry one and returns early.
    if (cache.rewrite) out.push_back(std::move(cache.rewrite));
    // The variant index is read as the kind, so the alternatives of Expr::Node must be declared in
    // the order of ExprKind.
    switch (static_cast<ExprKind>(node.index())) {
        case ExprKind::Literal:
        case ExprKind::Identifier:
        case ExprKind::ColumnRef:
            return;
        case ExprKind::Unary:
            take(std::get<Expr::Unary>(node).operand);
            return;
        case ExprKind::Binary: {
            auto& n = std::get<Expr::Binary>(node);
            take(n.left);
            take(n.right);
            return;
        }
        case ExprKind::Call:
            for (auto& arg : std::get<Expr::Call>(node).args) take(arg);
            return;
        case ExprKind::Member:
            take(std::get<Expr::Member>(node).target);
            return;
        case ExprKind::MethodCall: {
            auto& n = std::get<Expr::MethodCall>(node);
            take(n.receiver);
            for (auto& arg : n.args) take(arg);
            return;
        }
        case ExprKind::StructLiteral:
            for (auto& field : std::get<Expr::StructLiteral>(node).fields) take(field.value);
            return;
        case ExprKind::Match: {
            auto& n = std::get<Expr::Match>(node);
            take(n.subject);
            // Which of these are set depends on the arm: one with a type or struct pattern may
            // have no pattern expression, and a struct field that only binds a name has no value.
            take(n.catch_all);
            for (auto& arm : n.arms) {
                take(arm.pattern);
                take(arm.body);
                if (arm.struct_pattern) {
                    for (auto& field : arm.struct_pattern->fields) take(field.value);
                }
            }
            return;
        }
        case ExprKind::Closure:
            take(std::get<Expr::Closure>(node).body);
            return;
        case ExprKind::Block: {
            auto& n = std::get<Expr::Block>(node);
            for (auto& binding : n.bindings) take(binding.value);
            take(n.result);
            return;
        }
        case ExprKind::Catch: {
            auto& n = std::get<Expr::Catch>(node);
            take(n.body);
            take(n.handler);
            return;
        }
    }
}

// A cheap test that lets the destructor skip plain leaves. It may say true for a node without
// children, such as a call with no arguments; that costs only an empty pass.
bool has_children(const Expr& expr) {
    switch (expr.kind()) {
        case ExprKind::Literal:
        case ExprKind::Identifier:
        case ExprKind::ColumnRef:
            // A leaf still has something to release if a rewrite was cached on it.
            return expr.cache.rewrite != nullptr;
        case ExprKind::Unary:
        case ExprKind::Binary:
        case ExprKind::Call:
        case ExprKind::Member:
        case ExprKind::MethodCall:
        case ExprKind::StructLiteral:
        case ExprKind::Match:
        case ExprKind::Closure:
        case ExprKind::Block:
        case ExprKind::Catch:
            return true;
    }
    // Answering true errs towards the full pass; a wrong false would leave children to be released
    // by nested destructors.
    return true;
}

}  // namespace

// The kind is used directly as an index, so it must be one of the declared values.
std::string_view expr_kind_name(ExprKind kind) { return kExprKindNames[static_cast<size_t>(kind)]; }
std::string_view stmt_kind_name(StmtKind kind) { return kStmtKindNames[static_cast<size_t>(kind)]; }

// A node that is the last owner of its children hands them to a work list instead of
// letting their destructors run nested; so a chain of any length is released in a loop.
Expr::~Expr() {
    if (!has_children(*this)) return;
    std::vector<ExprPtr> pending;
    // Empties this node first; its members are then destroyed with no child left to recurse into.
    take_children(node, cache, pending);
    while (!pending.empty()) {
        ExprPtr child = std::move(pending.back());
        pending.pop_back();
        // If others still hold the child, dropping this pointer merely lowers the count and its
        // subtree stays intact. If this is the last pointer, the children move to the list before
        // `child` goes out of scope, so its own destructor finds nothing and the nesting stays one
        // level deep.
        if (child.use_count() == 1) {
            // Sole owner: no one else can observe the node, and `make_expr` created it non-const.
            Expr* owned = const_cast<Expr*>(child.get());
            take_children(owned->node, owned->cache, pending);
        }
    }
}

// An expression statement and a function take their position from the expression or declaration
// they hold; the other kinds store their own.
uint64_t stmt_pos(const Stmt& stmt) {
    switch (stmt.kind()) {
        case StmtKind::Expression: return std::get<Stmt::Expression>(stmt.node).expr->pos;
        case StmtKind::Let: return std::get<Stmt::Let>(stmt.node).pos;
        case StmtKind::Fn: return std::get<Stmt::Fn>(stmt.node).decl->pos;
        case StmtKind::Import: return std::get<Stmt::Import>(stmt.node).pos;
        case StmtKind::Struct: return std::get<Stmt::Struct>(stmt.node).pos;
        case StmtKind::Enum: return std::get<Stmt::Enum>(stmt.node).pos;
        case StmtKind::Impl: return std::get<Stmt::Impl>(stmt.node).pos;
        case StmtKind::TypeAlias: return std::get<Stmt::TypeAlias>(stmt.node).pos;
    }
    return 0;
}

// Copies the statements themselves. An ExprPtr inside a copy points to the same node as the
// original, so expression trees are shared and not duplicated.
std::vector<Stmt> clone_stmts(const std::vector<Stmt>& stmts) { return stmts; }

// The pointers are borrowed: they stay valid only while `expr` keeps its children.
std::vector<const Expr*> expr_children(const Expr& expr) {
    std::vector<const Expr*> out;
    for_each_child(expr, [&](const ExprPtr& child) { out.push_back(child.get()); });
    return out;
}

// Tells whether a `try` occurs in the expression itself, starting with its root.
bool contains_try(const Expr& expr) {
    std::vector<const Expr*> pending{&expr};
    while (!pending.empty()) {
        const Expr* e = pending.back();
        pending.pop_back();
        if (const auto* unary = e->as<Expr::Unary>(); unary && unary->op == "try") return true;
        // A closure's body isn't searched, so a `try` found only inside a closure doesn't count,
        // even when the closure is the root.
        if (e->is<Expr::Closure>()) continue;
        for_each_child(*e, [&](const ExprPtr& child) { pending.push_back(child.get()); });
    }
    return false;
}

// Walks with an explicit stack; each work item carries the chain of names bound around it
// (an index into `scopes`, -1 for none). An identifier is free unless a binder inside the
// walked expression encloses it.
void collect_free_names(const Expr& expr, NameSet& names) {
    // A link in a chain from the innermost binder outwards. The name is a view into the tree,
    // which must outlive the walk.
    struct Scope {
        std::string_view name;
        int parent;
    };
    // A node still to visit, with the innermost scope that encloses it.
    struct Item {
        const Expr* expr;
        int scope;
    };
    // Scopes are only ever appended, never removed. Pending items can therefore keep their indices
    // while the vector grows, and sibling branches can share the same outer chain.
    std::vector<Scope> scopes;
    std::vector<Item> pending{{&expr, -1}};
    // Adds a scope inside `scope` and returns its index; the outer one is unchanged, so other
    // branches don't see the new name.
    auto bind = [&](int scope, std::string_view name) {
        scopes.push_back({name, scope});
        return static_cast<int>(scopes.size()) - 1;
    };
    auto is_bound = [&](int scope, std::string_view name) {
        for (; scope >= 0; scope = scopes[scope].parent) {
            if (scopes[scope].name == name) return true;
        }
        return false;
    };
    auto push = [&](const ExprPtr& child, int scope) {
        if (child) pending.push_back({child.get(), scope});
    };
    while (!pending.empty()) {
        // Copied out before the pop, since the entry is gone after it and later pushes may move
        // the storage.
        Item item = pending.back();
        pending.pop_back();
        const Expr& e = *item.expr;
        switch (e.kind()) {
            case ExprKind::Identifier: {
                const auto& name = std::get<Expr::Identifier>(e.node).name;
                // The set keeps a name once however often it occurs. A name can be bound in one
                // place and free in another, in which case it is collected.
                if (!is_bound(item.scope, name)) names.insert(name);
                break;
            }
            case ExprKind::Closure: {
                const auto& n = std::get<Expr::Closure>(e.node);
                int scope = item.scope;
                // Each parameter is chained to the one before, so the body sees all of them.
                for (const auto& param : n.params) scope = bind(scope, param.name);
                push(n.body, scope);
                break;
            }
            case ExprKind::Block: {
                const auto& n = std::get<Expr::Block>(e.node);
                int scope = item.scope;
                for (const auto& binding : n.bindings) {
                    // The value is queued before its own name is bound. In a block with let x = x
                    // + 1 the x on the right is therefore free, while later bindings and the
                    // result see the new x.
                    push(binding.value, scope);
                    scope = bind(scope, binding.name);
                }
                push(n.result, scope);
                break;
            }
            case ExprKind::Catch: {
                const auto& n = std::get<Expr::Catch>(e.node);
                push(n.body, item.scope);
                // The error name is visible in the handler alone; the same name in the body still
                // refers to something outside.
                push(n.handler, n.error_name ? bind(item.scope, *n.error_name) : item.scope);
                break;
            }
            case ExprKind::Match: {
                const auto& n = std::get<Expr::Match>(e.node);
                push(n.subject, item.scope);
                for (const auto& arm : n.arms) {
                    // Patterns are expressions evaluated outside the arm, so names in them aren't
                    // hidden by what the arm binds.
                    push(arm.pattern, item.scope);
                    int scope = item.scope;
                    if (arm.struct_pattern) {
                        for (const auto& field : arm.struct_pattern->fields) {
                            // A field with a value is an expression to match against and binds
                            // nothing; a field without one binds its own name for the arm's body.
                            // With Point {x, y: k}, x is bound and k is free.
                            if (field.value) {
                                push(field.value, item.scope);
                            } else {
                                scope = bind(scope, field.name);
                            }
                        }
                    } else if (arm.type_pattern && arm.type_pattern->binding) {
                        scope = bind(scope, *arm.type_pattern->binding);
                    }
                    push(arm.body, scope);
                }
                // The catch-all sees none of the names bound by the arms.
                push(n.catch_all, item.scope);
                break;
            }
            case ExprKind::Literal:
            case ExprKind::ColumnRef:
            case ExprKind::Unary:
            case ExprKind::Binary:
            case ExprKind::Call:
            case ExprKind::Member:
            case ExprKind::MethodCall:
            case ExprKind::StructLiteral:
                // These kinds bind nothing, so children keep the scope of their parent. The
                // function name of a call and the type name of a struct literal are strings rather
                // than child expressions, and so are not collected.
                for_each_child(e, [&](const ExprPtr& child) { push(child, item.scope); });
                break;
        }
    }
}

std::vector<std::string> collect_name_set(const NameSet& names) { return {names.begin(), names.end()}; }

std::vector<std::string> referenced_names(const Expr& expr) {
    NameSet names;
    collect_free_names(expr, names);
    std::vector<std::string> out = collect_name_set(names);
    // Sorting makes the result independent of the iteration order of the set.
    std::sort(out.begin(), out.end());
    return out;
}

// ---- Debug printer ----

namespace {

std::string print_value(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            // An integer prints bare and a decimal with a trailing "d", so 2 and 2d remain
            // distinguishable in the output.
            if (value.is_int()) return fmt::format("{}", value.as_int());
            return value.as_decimal().to_plain_string() + "d";
        case ValueKind::Bool: return value.as_bool() ? "true" : "false";
        case ValueKind::Text: return quote_text_bytes(value.as_text());
        case ValueKind::Blank: return "blank";
        case ValueKind::Type: return "<" + fmt_type(value.as_type()) + ">";
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
        case ValueKind::Bitstring:
        case ValueKind::Fraction:
        case ValueKind::Blob:
        case ValueKind::Color:
        case ValueKind::Quantity:
        case ValueKind::Complex:
        case ValueKind::Char:
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::ContainerNumber:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy:
            return value_debug(value);
    }
    return value_debug(value);
}

// Declared ahead because print_list and print_into call each other.
void print_into(const Expr& expr, std::string& out);

// Puts a space before each item, so an empty list adds nothing and a call without arguments prints
// as (call f).
void print_list(const std::vector<ExprPtr>& items, std::string& out) {
    for (const auto& item : items) {
        out += ' ';
        print_into(*item, out);
    }
}

// Recursive: meant for the small trees of tests and debugging.
void print_into(const Expr& expr, std::string& out) {
    switch (expr.kind()) {
        case ExprKind::Literal:
            out += print_value(std::get<Expr::Literal>(expr.node).value);
            return;
        case ExprKind::Identifier:
            out += std::get<Expr::Identifier>(expr.node).name;
            return;
        case ExprKind::ColumnRef:
            out += "[" + std::get<Expr::ColumnRef>(expr.node).name + "]";
            return;
        case ExprKind::Unary: {
            const auto& n = std::get<Expr::Unary>(expr.node);
            out += "(" + n.op + " ";
            print_into(*n.operand, out);
            out += ")";
            return;
        }
        // The operator comes first and each operation has its own parentheses, so 1 + 2 * x prints
        // as (+ 1 (* 2 x)) and the grouping is visible without precedence rules.
        case ExprKind::Binary: {
            const auto& n = std::get<Expr::Binary>(expr.node);
            out += "(" + n.op + " ";
            print_into(*n.left, out);
            out += " ";
            print_into(*n.right, out);
            out += ")";
            return;
        }
        case ExprKind::Call: {
            const auto& n = std::get<Expr::Call>(expr.node);
            out += "(call " + n.name;
            print_list(n.args, out);
            out += ")";
            return;
        }
        case ExprKind::Member: {
            const auto& n = std::get<Expr::Member>(expr.node);
            out += "(member ";
            print_into(*n.target, out);
            out += " " + n.name;
            // The spelling in the source is added after a slash only if it differs from the stored
            // name.
            if (n.written != n.name) out += "/" + n.written;
            out += ")";
            return;
        }
        case ExprKind::MethodCall: {
            const auto& n = std::get<Expr::MethodCall>(expr.node);
            out += "(method ";
            print_into(*n.receiver, out);
            out += " " + n.name;
            print_list(n.args, out);
            out += ")";
            return;
        }
        case ExprKind::StructLiteral: {
            const auto& n = std::get<Expr::StructLiteral>(expr.node);
            out += "(struct " + n.type_name;
            for (const auto& field : n.fields) {
                out += " (" + field.name + " ";
                print_into(*field.value, out);
                out += ")";
            }
            out += ")";
            return;
        }
        case ExprKind::Match: {
            const auto& n = std::get<Expr::Match>(expr.node);
            out += "(match ";
            print_into(*n.subject, out);
            for (const auto& arm : n.arms) {
                // The two special pattern forms are tested first; an arm with neither must have a
                // pattern expression, since the last branch dereferences it. Each branch leaves
                // its parenthesis open, and the common code after them closes it.
                if (arm.type_pattern) {
                    out += " (is " + print_type(arm.type_pattern->ty);
                    if (arm.type_pattern->binding) out += " " + *arm.type_pattern->binding;
                } else if (arm.struct_pattern) {
                    out += " (" + arm.struct_pattern->type_name + " {";
                    bool first = true;
                    // A binding field prints as its name and a tested one with its value, so an
                    // arm reads like (Point {x y:0} => x).
                    for (const auto& field : arm.struct_pattern->fields) {
                        out += first ? "" : " ";
                        first = false;
                        out += field.name;
                        if (field.value) {
                            out += ":";
                            print_into(*field.value, out);
                        }
                    }
                    out += "}";
                } else {
                    out += " (";
                    print_into(*arm.pattern, out);
                }
                out += " => ";
                print_into(*arm.body, out);
                out += ")";
            }
            if (n.catch_all) {
                out += " (_ => ";
                print_into(*n.catch_all, out);
                out += ")";
            }
            out += ")";
            return;
        }
        case ExprKind::Closure: {
            const auto& n = std::get<Expr::Closure>(expr.node);
            out += "(closure (";
            bool first = true;
            // The type appears only where one was written, as in (closure (x:int y) ...).
            for (const auto& param : n.params) {
                out += first ? "" : " ";
                first = false;
                out += param.name;
                if (param.ty) out += ":" + print_type(*param.ty);
            }
            out += ") ";
            print_into(*n.body, out);
            out += ")";
            return;
        }
        // Bindings print in order ahead of the result: (do (let a 1) (+ a 2)).
        case ExprKind::Block: {
            const auto& n = std::get<Expr::Block>(expr.node);
            out += "(do";
            for (const auto& binding : n.bindings) {
                out += " (let " + binding.name + " ";
                print_into(*binding.value, out);
                out += ")";
            }
            out += " ";
            print_into(*n.result, out);
            out += ")";
            return;
        }
        case ExprKind::Catch: {
            const auto& n = std::get<Expr::Catch>(expr.node);
            out += "(catch";
            // Without an error name the body follows directly, so the form has two parts instead
            // of three.
            if (n.error_name) out += " " + *n.error_name;
            out += " ";
            print_into(*n.body, out);
            out += " ";
            print_into(*n.handler, out);
            out += ")";
            return;
        }
    }
}

// Prints the whole declaration in a fixed order: parameters, return type, type variables,
// requirements and body. A short one reads (fn add (a:int b:int=1) -> int (+ a b)).
std::string print_fn(const FnDecl& decl) {
    std::string out = "(fn " + decl.name + " (";
    bool first = true;
    for (const auto& param : decl.params) {
        out += first ? "" : " ";
        first = false;
        out += param.name + ":" + (param.many ? "many " : "") + print_type(param.ty);
        if (param.default_value) out += "=" + print_expr(*param.default_value);
    }
    out += ") -> " + print_type(decl.return_type);
    for (const auto& var : decl.type_vars) {
        out += " (for " + var.name;
        for (const auto& capability : var.supports) out += " supports:" + capability;
        for (const auto& accepted : var.accepts) out += " accepts:" + print_type(accepted);
        out += ")";
    }
    for (const auto& clause : decl.requires_clauses) {
        // Each requirement prints both its parsed condition and its stored text, the latter
        // quoted.
        out += " (requires " + print_expr(*clause.condition) + " " + quote_text_bytes(clause.text) + ")";
    }
    return out + " " + print_expr(*decl.body) + ")";
}

}  // namespace

std::string print_type(Type type) { return fmt_type(type); }

std::string print_expr(const Expr& expr) {
    std::string out;
    print_into(expr, out);
    return out;
}

std::string print_stmt(const Stmt& stmt) {
    switch (stmt.kind()) {
        case StmtKind::Expression:
            return print_expr(*std::get<Stmt::Expression>(stmt.node).expr);
        case StmtKind::Let: {
            const auto& n = std::get<Stmt::Let>(stmt.node);
            // The constant flag is tested first, so it wins if both flags are set.
            std::string out = n.is_constant ? "(const " : n.is_mutable ? "(let mut " : "(let ";
            out += n.name;
            if (n.pattern) {
                if (const auto* array = std::get_if<DestructurePattern::Array>(&n.pattern->node)) {
                    // An array pattern shows only how many elements it takes, while a struct
                    // pattern lists its names.
                    out += fmt::format(" [{}]", array->count);
                } else {
                    // std::get throws for any other alternative, so a new kind of pattern needs
                    // its own branch here.
                    const auto& pattern = std::get<DestructurePattern::Struct>(n.pattern->node);
                    out += " " + pattern.type_name + "{";
                    for (size_t index = 0; index < pattern.names.size(); ++index) {
                        out += (index ? " " : "") + pattern.names[index];
                    }
                    out += "}";
                }
            }
            return out + " " + print_expr(*n.value) + ")";
        }
        case StmtKind::Fn:
            return print_fn(*std::get<Stmt::Fn>(stmt.node).decl);
        case StmtKind::Import: {
            const auto& n = std::get<Stmt::Import>(stmt.node);
            std::string out = "(import " + quote_text_bytes(n.path);
            // An import with neither an alias nor an exposing list prints just its path.
            if (const auto* alias = std::get_if<ImportKind::Alias>(&n.kind.node)) {
                out += " as " + alias->name;
            } else if (const auto* exposing = std::get_if<ImportKind::Exposing>(&n.kind.node)) {
                out += " exposing";
                for (const auto& name : exposing->names) out += " " + name;
            }
            return out + ")";
        }
        case StmtKind::Struct: {
            const auto& n = std::get<Stmt::Struct>(stmt.node);
            std::string out = "(struct " + n.name;
            for (const auto& field : n.fields) {
                out += " " + field.name + ":" + print_type(field.ty);
                if (field.default_value) out += "=" + print_expr(*field.default_value);
            }
            return out + ")";
        }
        case StmtKind::Enum: {
            const auto& n = std::get<Stmt::Enum>(stmt.node);
            std::string out = (n.is_error_set ? "(error " : "(enum ") + n.name;
            for (const auto& variant : n.variants) out += " " + variant;
            return out + ")";
        }
        case StmtKind::Impl: {
            const auto& n = std::get<Stmt::Impl>(stmt.node);
            std::string out = "(impl " + n.type_name;
            // Methods print in full through print_fn, bodies included, whereas an enum lists only
            // its variant names.
            for (const auto& method : n.methods) out += " " + print_fn(*method);
            return out + ")";
        }
        case StmtKind::TypeAlias: {
            const auto& n = std::get<Stmt::TypeAlias>(stmt.node);
            return "(type " + n.name + " " + print_type(n.target) + ")";
        }
    }
    return "";
}

}  // namespace yolt
