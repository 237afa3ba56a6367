#pragma once
// The static type record. Types are hash-consed: equal types are one shared, immortal node,
// so `type_eq` is a pointer comparison and copying a Type copies a pointer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

struct TypeNode;
struct TypeField;

// The built-in type names. The scalars come first, in the order of their singleton ids
// (type.cpp relies on it); every other name (a struct, an enum, a module type) is `Named`.
#define YOLT_TYPE_KINDS(X)                                                                       \
    X(Int, "int") X(Decimal, "decimal") X(Boolean, "boolean") X(Text, "text") X(Date, "date")     \
    X(DateTime, "datetime") X(Time, "time") X(Duration, "duration") X(Bitstring, "bitstring")     \
    X(Fraction, "fraction") X(Blob, "blob") X(Color, "color") X(Currency, "currency")             \
    X(Tonnage, "tonnage") X(Percent, "percent") X(Complex, "complex") X(Blank, "blank")           \
    X(Char, "char") X(Container, "container") X(TypeValue, "type") X(Error, "error")              \
    X(Number, "number") X(Column, "column") X(Array, "array") X(Matrix, "matrix")                 \
    X(Table, "table") X(Lazy, "lazy") X(Union, "union") X(Function, "function") X(FnRef, "fnref") \
    X(TypeVar, "typevar") X(Module, "module") X(Self, "self") X(Any, "any")

enum class TypeKind : uint8_t {
#define YOLT_TYPE_KIND_ENUM(kind, text) kind,
    YOLT_TYPE_KINDS(YOLT_TYPE_KIND_ENUM)
#undef YOLT_TYPE_KIND_ENUM
    Named,
};
inline constexpr size_t kBuiltinTypeKindCount = static_cast<size_t>(TypeKind::Named);
inline constexpr size_t kScalarTypeKindCount = static_cast<size_t>(TypeKind::Number) + 1;
static_assert(kBuiltinTypeKindCount == 34, "a new built-in type name needs its row in YOLT_TYPE_KINDS");

// The name of a built-in kind ("int", "column", ...); empty for `Named`.
std::string_view type_kind_name(TypeKind kind);
// The kind a type name denotes (`Named` for every name that is not built in).
TypeKind type_kind_of_name(std::string_view name);

class Type {
public:
    // The plain type "blank" by default, so that containers of Types are cheap to size.
    Type();

    // Interned constructors.
    static Type named(std::string_view name);
    static Type with_fields(std::string_view name, std::vector<TypeField> fields, bool error_set = false);
    static Type error_set_type(std::string_view name);
    // Like `with_fields`, but copies the fields only when the type is new.
    static Type with_field_view(std::string_view name, std::span<const TypeField> fields, bool error_set = false);

    // Built-in scalar singletons (no lock taken).
    static Type int_();
    static Type decimal();
    static Type boolean();
    static Type text();
    static Type date();
    static Type datetime();
    static Type time();
    static Type duration();
    static Type bitstring();
    static Type fraction();
    static Type blob();
    static Type color();
    static Type currency();
    static Type tonnage();
    static Type percent();
    static Type complex();
    static Type blank();
    static Type char_();
    static Type container();
    static Type type();
    static Type error();
    static Type number();

    const std::string& name() const;
    TypeKind kind() const;
    bool has_fields() const;
    // The field list; empty when absent (check `has_fields`).
    std::span<const TypeField> fields() const;
    bool error_set() const;
    // A small process-unique id, usable as a cache key.
    uint32_t id() const;
    const TypeNode* node() const { return m_node; }
    // Rewraps a node handed out by `node()` (for values that store the bare pointer).
    static Type from_node(const TypeNode* node) { return Type(node); }

    bool is(TypeKind plain_kind) const;  // plain type of that kind, no fields
    // The kind with fields: `column{...}`, `union{...}` and the like.
    bool is_composite(TypeKind composite_kind) const;

    friend bool operator==(Type a, Type b) { return a.m_node == b.m_node; }
    friend bool operator!=(Type a, Type b) { return a.m_node != b.m_node; }

private:
    explicit Type(const TypeNode* node) : m_node(node) {}
    const TypeNode* m_node;
    friend struct TypeInterner;
};

struct TypeField {
    std::optional<std::string> label;
    Type ty;
    friend bool operator==(const TypeField& a, const TypeField& b) { return a.label == b.label && a.ty == b.ty; }
};

struct TypeNode {
    std::string name;
    TypeKind kind = TypeKind::Named;
    bool has_fields = false;
    std::vector<TypeField> fields;
    bool error_set = false;
    uint32_t id = 0;
};

inline TypeKind Type::kind() const { return m_node->kind; }
inline bool Type::is(TypeKind plain_kind) const { return !m_node->has_fields && m_node->kind == plain_kind; }
inline bool Type::is_composite(TypeKind composite_kind) const {
    return m_node->has_fields && m_node->kind == composite_kind;
}

// `union{...}`.
inline bool is_union_type(Type type) { return type.is_composite(TypeKind::Union); }
// A table type that carries its schema.
inline bool is_table_schema_type(Type type) { return type.is_composite(TypeKind::Table); }

inline Type type_with_fields(std::string_view name, std::optional<std::vector<TypeField>> fields) {
    return fields ? Type::with_fields(name, std::move(*fields)) : Type::named(name);
}
inline bool type_eq(Type a, Type b) { return a == b; }
bool type_fields_eq(std::span<const TypeField> a, std::span<const TypeField> b);
// The total order of Types: name bytes, then fields, then the error-set flag.
int type_cmp(Type a, Type b);

Type make_union(std::vector<Type> members);
Type make_optional(Type inner);
bool type_accepts(Type declared, Type actual);
std::string fmt_type(Type type);
std::string type_description(std::string_view name);

// Helpers shared with the type checker.
Type make_function_type(std::vector<Type> params, Type result);
std::optional<std::pair<std::vector<Type>, Type>> function_type_params(Type type);
std::vector<Type> union_members_or_self(Type type);
bool type_in_list(Type type, std::span<const Type> types);
std::vector<Type> non_blank_union_members(std::span<const Type> members);
std::vector<TypeField> schema_fields_without_open_marker(std::span<const TypeField> fields);
std::vector<TypeField> clone_type_list(std::vector<Type> types);
// One insertion step of the stable rank sort of union members: moves member `index` left past
// every earlier member of higher rank.
void insertion_sort_union_members(std::vector<Type>& members, size_t index);
std::vector<TypeField> clone_named_types(std::span<const std::pair<std::string, Type>> pairs);

}  // namespace yolt
