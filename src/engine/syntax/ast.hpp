#pragma once
// The syntax tree: expressions (`Expr`), statements (`Stmt`) and test blocks.
//
// Trees are immutable and share their children: every child is a `std::shared_ptr<const Expr>`
// (`ExprPtr`), so copying a tree copies a pointer and a rewrite rebuilds only the changed path.
// An absent optional child is a null `ExprPtr`. The only mutable part of a node is its
// `ExprCache`, reserved for the evaluator.
//
// Every `Expr` carries the byte offset `pos` of the token the parser recorded for it. Deep
// left-associative chains are legal (`1+1+...` has no nesting limit), so the walks in this
// header and the destructor of `Expr` do not recurse along chains.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "engine/values/type.hpp"
#include "engine/values/value.hpp"

namespace yolt {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

// The order is the variant order of `Expr::Node`; `kExprKindNames` follows it.
enum class ExprKind : uint8_t {
    Literal,
    Identifier,
    ColumnRef,
    Unary,
    Binary,
    Call,
    Member,
    MethodCall,
    StructLiteral,
    Match,
    Closure,
    Block,
    Catch,
};
inline constexpr int kExprKindCount = 13;
std::string_view expr_kind_name(ExprKind kind);

// ---- Node records used by expressions ----

struct StructLiteralField {
    std::string name;  // lower-cased
    ExprPtr value;
};

struct TypePattern {
    Type ty;
    std::optional<std::string> binding;  // the name the matched value is bound to in the arm's body
    uint64_t pos = 0;                    // the `is` token
};

struct StructPatternField {
    std::string name;
    ExprPtr value;  // null: binds the subject's field to `name`; else compared, binds nothing
};

struct StructPattern {
    std::string type_name;
    std::vector<StructPatternField> fields;
    uint64_t pos = 0;  // the struct name token
};

// An arm has at most one of `type_pattern` and `struct_pattern`.
struct MatchArm {
    ExprPtr pattern;  // the value compared with, or the condition of a subject-less match
    ExprPtr body;
    std::optional<TypePattern> type_pattern;
    std::optional<StructPattern> struct_pattern;
};

struct ClosureParam {
    std::string name;
    std::optional<Type> ty;
    uint64_t pos = 0;  // the name token
};

struct BlockBinding {
    ExprPtr value;
    std::string name;
    uint64_t pos = 0;  // the binding's `let` keyword
};

// Evaluator-owned scratch space of a node: the last operator resolution (keyed by the operand
// type ids) and a cached rewrite of the node. This is the only part of a tree that changes
// after parsing; the tree's shape and texts never do. Not synchronised: a tree is evaluated
// by one thread at a time.
struct ExprCache {
    // An operator's resolution keyed by the operand type ids; a member node's cast keyed by the
    // target's type.
    const void* resolved_op = nullptr;
    uint64_t resolved_key = 0;
    // The evaluator's last resolution by operand kinds, for kinds that fix their types.
    const void* kinds_op = nullptr;
    uint32_t resolved_kinds = 0;
    ExprPtr rewrite;
    // A call node's entry, valid while the function table has generation `call_table`; for a
    // member node, the generation under which it proved no module member, variant or enum cast.
    const void* call_entry = nullptr;
    uint64_t call_table = 0;
    // An identifier's or call's name, interned (null: not interned yet).
    const void* name_key = nullptr;
    // An operator node's operator code, a member node's cast target (plus one; 0: not read yet), or
    // whether a row reference's name is in lower case.
    uint8_t op_code = 0;
    // The type the checker proved for a builtin's per-element argument, keyed by the id of the
    // element type it was proved for (0: none recorded), so an evaluation that builds a
    // collection of the results types it as checked.
    uint32_t element_key = 0;
    const void* element_result = nullptr;
    // The type node of the result a builtin's check read from a data file, for a call node of
    // such a builtin (null: not checked), which its evaluation compares with the file it reads.
    const void* checked_result = nullptr;
};

struct Expr {
    // A constant written in the source; also a `Type` value for the right side of `is`.
    struct Literal {
        Value value;
    };
    // A variable, constant, declared function or module name.
    struct Identifier {
        std::string name;
    };
    // The row reference `[name]` (also the placeholders `[_]` and `[acc]`).
    struct ColumnRef {
        std::string name;
    };
    // "-", "+", "!" (postfix factorial) or "try"; `pos` is the operator token.
    struct Unary {
        std::string op;
        ExprPtr operand;
    };
    // "+", "-", "*", "/", "//", "%", "**", "@", "=", "<>", "<", "<=", ">", ">=", "in", "is";
    // `pos` is the operator token.
    struct Binary {
        std::string op;
        ExprPtr left;
        ExprPtr right;
    };
    // `name(args)`; also `and`, `or`, `not`, ranges, the pipe, `if` and interpolation.
    struct Call {
        std::string name;
        std::vector<ExprPtr> args;
    };
    // `target::NAME` without parentheses; `pos` is the `::` token.
    struct Member {
        std::string name;     // lower-cased
        std::string written;  // as written
        ExprPtr target;
    };
    // `receiver::name(args)`; `pos` is the `::` token.
    struct MethodCall {
        std::string name;  // lower-cased
        std::vector<ExprPtr> args;
        ExprPtr receiver;
    };
    // `Name { field: value, ... }`; `pos` is the type name token.
    struct StructLiteral {
        std::string type_name;
        std::vector<StructLiteralField> fields;
    };
    // `match`; `pos` is the `match` keyword.
    struct Match {
        std::vector<MatchArm> arms;
        ExprPtr subject;    // the literal true in a match without a subject
        ExprPtr catch_all;  // null when absent
    };
    // `|x, y: T| body`; `pos` is the opening `|`.
    struct Closure {
        std::vector<ClosureParam> params;
        ExprPtr body;
    };
    // `do let a = ...; ... result end`; `pos` is the `do` keyword.
    struct Block {
        std::vector<BlockBinding> bindings;
        ExprPtr result;
    };
    // `body catch fallback` and `body catch name do ... end`; `pos` is the `catch` keyword.
    struct Catch {
        std::optional<std::string> error_name;
        ExprPtr body;
        ExprPtr handler;
    };

    // The alternatives follow `ExprKind`.
    using Node = std::variant<Literal, Identifier, ColumnRef, Unary, Binary, Call, Member, MethodCall,
                              StructLiteral, Match, Closure, Block, Catch>;

    Node node;
    uint64_t pos = 0;
    mutable ExprCache cache;

    Expr(Node n, uint64_t p) : node(std::move(n)), pos(p) {}
    Expr(const Expr& other) : node(other.node), pos(other.pos) {}
    Expr& operator=(const Expr&) = delete;
    // Releases long chains of solely owned children without recursion.
    ~Expr();

    ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(node); }
};
static_assert(std::variant_size_v<Expr::Node> == kExprKindCount);

// Nodes are created non-const (and only shared as const) so that the destructor may take the
// children of a node it solely owns.
template <class T>
ExprPtr make_expr(T record, uint64_t pos) {
    return std::make_shared<Expr>(Expr::Node(std::move(record)), pos);
}

// ---- Statements ----

// `let name = value`, `let mut`, `let const` / `const`, and the parts of a destructuring let.
struct DestructurePattern {
    // `let a, b, ... = value`: the number of names, "_" included.
    struct Array {
        uint64_t count = 0;
    };
    // `let Name { a, b } = value`: the names as written, "_" included (it takes no field).
    struct Struct {
        std::string type_name;
        std::vector<std::string> names;
    };
    std::variant<Array, Struct> node;
};

struct LetDecl {
    std::string name;
    std::optional<DestructurePattern> pattern;
    ExprPtr value;
    uint64_t pos = 0;       // the `let` or `const` keyword
    uint64_t name_pos = 0;  // the bound name (the `let` keyword for the parts of a destructuring let)
    bool is_mutable = false;
    bool is_constant = false;
};

struct ImportKind {
    struct Flat {};
    struct Alias {
        std::string name;
    };
    struct Exposing {
        std::vector<std::string> names;
    };
    std::variant<Flat, Alias, Exposing> node;
};

struct StructFieldDecl {
    ExprPtr default_value;  // null when absent
    std::string name;       // lower-cased
    Type ty;
};

struct FnParam {
    ExprPtr default_value;  // null when absent
    std::string name;       // as written
    Type ty;
    uint64_t pos = 0;  // the parameter's name
    bool many = false;  // the variadic parameter
};

struct TypeVarDecl {
    std::string name;
    std::vector<std::string> supports;  // capability names
    std::vector<Type> accepts;
    uint64_t pos = 0;  // the type variable's name
};

struct RequiresClause {
    ExprPtr condition;
    std::string text;  // the condition's source text
    uint64_t pos = 0;  // the `requires` keyword
};

struct FnDecl {
    std::string name;
    std::vector<FnParam> params;
    Type return_type;
    std::vector<TypeVarDecl> type_vars;
    std::vector<RequiresClause> requires_clauses;
    ExprPtr body;
    uint64_t pos = 0;  // the `fn` keyword
};
// Declarations are shared by the statement list and the function values made from them.
using FnDeclPtr = std::shared_ptr<const FnDecl>;

// The order is the variant order of `Stmt::Node`; `kStmtKindNames` follows it.
enum class StmtKind : uint8_t {
    Expression,
    Let,
    Fn,
    Import,
    Struct,
    Enum,
    Impl,
    TypeAlias,
};
inline constexpr int kStmtKindCount = 8;
std::string_view stmt_kind_name(StmtKind kind);

struct Stmt {
    struct Expression {
        ExprPtr expr;
    };
    using Let = LetDecl;
    struct Fn {
        FnDeclPtr decl;
    };
    // `pos`: the `import` keyword, or the `const`/`let` of `const name = import "path"`.
    struct Import {
        ImportKind kind;
        std::string path;
        uint64_t pos = 0;
    };
    struct Struct {
        std::string name;
        std::vector<StructFieldDecl> fields;
        uint64_t pos = 0;  // the `struct` keyword
    };
    // `enum Name { A, B }` and, with `is_error_set`, `error Name { A, B }`.
    struct Enum {
        std::string name;
        std::vector<std::string> variants;
        uint64_t pos = 0;  // the `enum` or `error` keyword
        bool is_error_set = false;
    };
    struct Impl {
        std::string type_name;
        std::vector<FnDeclPtr> methods;
        uint64_t pos = 0;  // the `impl` keyword
    };
    struct TypeAlias {
        std::string name;
        Type target;
        uint64_t pos = 0;  // the `type` keyword
    };

    // The alternatives follow `StmtKind`.
    using Node = std::variant<Expression, Let, Fn, Import, Struct, Enum, Impl, TypeAlias>;
    Node node;

    StmtKind kind() const { return static_cast<StmtKind>(node.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
};
static_assert(std::variant_size_v<Stmt::Node> == kStmtKindCount);

// The offset a statement is reported at: its own `pos`, the expression's for an expression
// statement, the declaration's for a function.
uint64_t stmt_pos(const Stmt& stmt);

// ---- Test blocks ----

struct TestItem {
    // An `expect` line or a bare check; `pos` is the `expect` keyword or the check's first token.
    struct Expect {
        ExprPtr expr;
        std::string text;  // the expression's source text
        uint64_t pos = 0;
    };
    using Let = LetDecl;
    std::variant<Expect, Let> node;
};

struct TestBlock {
    std::string name;  // the unescaped string literal
    std::vector<TestItem> items;
    uint64_t pos = 0;  // the `test` keyword
};

// ---- Walks ----

inline uint64_t expr_pos(const Expr& expr) { return expr.pos; }

// Trees are immutable, so a copy shares the node; these exist for the callers that need an
// independent owner of an expression.
inline ExprPtr clone_expr(const ExprPtr& expr) { return expr; }
inline ExprPtr box_clone_expr(const ExprPtr& expr) { return expr; }
std::vector<Stmt> clone_stmts(const std::vector<Stmt>& stmts);

// Calls `visit(const ExprPtr&)` for each direct child, in this order: Unary operand; Binary
// left, right; Call args; Member target; MethodCall receiver, args; StructLiteral field values;
// Match subject, each arm's pattern and body, each struct-pattern field value, catch-all;
// Closure body; Block binding values, result; Catch body, handler. Null children are skipped.
template <class F>
void for_each_child(const Expr& expr, F&& visit);

// The direct children, in the order of `for_each_child`; nothing is allocated for leaves.
std::vector<const Expr*> expr_children(const Expr& expr);

// Whether `expr` holds a `try` operator outside any nested closure.
bool contains_try(const Expr& expr);

using NameSet = std::unordered_set<std::string>;
// Adds to `names` every identifier that `expr` reads without binding it itself.
void collect_free_names(const Expr& expr, NameSet& names);
// The members of `names`, in the set's own order.
std::vector<std::string> collect_name_set(const NameSet& names);
// The distinct free names of `expr`, sorted byte-wise ascending.
std::vector<std::string> referenced_names(const Expr& expr);

// Debug text of a tree, one S-expression per node, e.g. `(+ (int 1) (id x))`; used by tests.
std::string print_expr(const Expr& expr);
std::string print_stmt(const Stmt& stmt);
std::string print_type(Type type);

// ---- Template definitions ----

template <class F>
void for_each_child(const Expr& expr, F&& visit) {
    auto each = [&](const ExprPtr& child) {
        if (child) visit(child);
    };
    switch (expr.kind()) {
        case ExprKind::Literal:
        case ExprKind::Identifier:
        case ExprKind::ColumnRef:
            return;
        case ExprKind::Unary:
            each(std::get<Expr::Unary>(expr.node).operand);
            return;
        case ExprKind::Binary: {
            const auto& n = std::get<Expr::Binary>(expr.node);
            each(n.left);
            each(n.right);
            return;
        }
        case ExprKind::Call:
            for (const auto& arg : std::get<Expr::Call>(expr.node).args) each(arg);
            return;
        case ExprKind::Member:
            each(std::get<Expr::Member>(expr.node).target);
            return;
        case ExprKind::MethodCall: {
            const auto& n = std::get<Expr::MethodCall>(expr.node);
            each(n.receiver);
            for (const auto& arg : n.args) each(arg);
            return;
        }
        case ExprKind::StructLiteral:
            for (const auto& field : std::get<Expr::StructLiteral>(expr.node).fields) each(field.value);
            return;
        case ExprKind::Match: {
            const auto& n = std::get<Expr::Match>(expr.node);
            each(n.subject);
            for (const auto& arm : n.arms) {
                each(arm.pattern);
                each(arm.body);
            }
            for (const auto& arm : n.arms) {
                if (!arm.struct_pattern) continue;
                for (const auto& field : arm.struct_pattern->fields) each(field.value);
            }
            each(n.catch_all);
            return;
        }
        case ExprKind::Closure:
            each(std::get<Expr::Closure>(expr.node).body);
            return;
        case ExprKind::Block: {
            const auto& n = std::get<Expr::Block>(expr.node);
            for (const auto& binding : n.bindings) each(binding.value);
            each(n.result);
            return;
        }
        case ExprKind::Catch: {
            const auto& n = std::get<Expr::Catch>(expr.node);
            each(n.body);
            each(n.handler);
            return;
        }
    }
}

}  // namespace yolt
