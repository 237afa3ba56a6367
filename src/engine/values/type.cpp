/*
 * Makes, compares and prints the static types of the language. A type built from a name or a field
 * list goes through one process-wide table, which looks it up under a lock and makes a node only
 * when none matches; scalar types are read from an array filled when that table is created.
 * Because equal types share a node, unions, function types and acceptance tests compare members by
 * pointer. Field types are built before the type that holds them, so the recursive walks here come
 * to an end.
 */
#include "engine/values/type.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace yolt {

namespace {

// The built-in type names, in the order of `TypeKind`.
constexpr std::array<std::string_view, kBuiltinTypeKindCount> kKindNames = {
#define YOLT_TYPE_KIND_NAME(kind, text) text,
    YOLT_TYPE_KINDS(YOLT_TYPE_KIND_NAME)
#undef YOLT_TYPE_KIND_NAME
};

// The built-in scalar types are the first kinds, in the order of their ids (1, 2, ...).
enum ScalarIndex : size_t {
    // An index here is also the numeric value of the `TypeKind` in the same position, since the
    // interner casts one to the other: `kIntIndex` is 0 and `TypeKind::Int` is 0. A new scalar has
    // to go into the same place in both lists.
    kIntIndex, kDecimalIndex, kBooleanIndex, kTextIndex, kDateIndex, kDateTimeIndex, kTimeIndex,
    kDurationIndex, kBitstringIndex, kFractionIndex, kBlobIndex, kColorIndex, kCurrencyIndex,
    kTonnageIndex, kPercentIndex, kComplexIndex, kBlankIndex, kCharIndex, kContainerIndex,
    kTypeIndex, kErrorIndex, kNumberIndex, kScalarCount,
};
// These checks pin the length of the list and two of its positions; the order of the other entries
// has to be kept in step by hand.
static_assert(kScalarCount == kScalarTypeKindCount);
static_assert(static_cast<size_t>(TypeKind::Blank) == kBlankIndex && static_cast<size_t>(TypeKind::Number) == kNumberIndex);

// A lookup key that borrows its parts, so a hit allocates nothing.
struct NodeKey {
    // The views must stay valid until the lookup returns. `intern` copies them into a node only on
    // a miss.
    std::string_view name;
    // Kept apart from `fields` being empty: plain `table` and `table{}` are two different types.
    bool has_fields;
    std::span<const TypeField> fields;
    bool error_set;
};

// The key borrows from the node, which is fine for as long as the caller likes because nodes are
// immortal.
NodeKey key_of(const TypeNode* node) {
    return NodeKey{node->name, node->has_fields, std::span<const TypeField>(node->fields), node->error_set};
}

// Folds the parts in order, so the same fields in another order normally give another hash. It
// must use no part that `keys_equal` ignores, or equal keys could land in different buckets.
size_t hash_key(const NodeKey& key) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(std::hash<std::string_view>{}(key.name));
    mix(key.has_fields ? 1 : 2);
    mix(key.error_set ? 3 : 4);
    for (const TypeField& field : key.fields) {
        // A missing label mixes in a constant of its own, to keep it apart from a label that is
        // present but empty.
        mix(field.label ? std::hash<std::string_view>{}(*field.label) : 5);
        // A field's type is already interned, so its address stands for its whole structure and
        // nested types are not walked again. The hash therefore holds only within this process.
        mix(reinterpret_cast<uintptr_t>(field.ty.node()));
    }
    return static_cast<size_t>(h);
}

// Compares the cheap parts first; the fields are then compared by label and node pointer, without
// recursion.
bool keys_equal(const NodeKey& a, const NodeKey& b) {
    if (a.error_set != b.error_set || a.has_fields != b.has_fields || a.name != b.name) return false;
    return type_fields_eq(a.fields, b.fields);
}

// `is_transparent` lets the set be searched with a `NodeKey` directly. Both overloads end in
// `hash_key`, so a key and the node it describes hash alike.
struct NodeHash {
    using is_transparent = void;
    size_t operator()(const TypeNode* node) const { return hash_key(key_of(node)); }
    size_t operator()(const NodeKey& key) const { return hash_key(key); }
};
struct NodeEq {
    using is_transparent = void;
    bool operator()(const TypeNode* a, const TypeNode* b) const { return a == b || keys_equal(key_of(a), key_of(b)); }
    bool operator()(const NodeKey& a, const TypeNode* b) const { return keys_equal(a, key_of(b)); }
    bool operator()(const TypeNode* a, const NodeKey& b) const { return keys_equal(key_of(a), b); }
};

// The place of a member in a union: ordinary types first, then blank, then plain error, then error
// sets. The error-set flag is tested first because it outranks whatever kind the name gives. A
// type with fields never counts as blank or plain error.
int union_rank(Type t) {
    if (t.error_set()) return 3;
    if (!t.has_fields() && t.kind() == TypeKind::Error) return 2;
    if (!t.has_fields() && t.kind() == TypeKind::Blank) return 1;
    return 0;
}

// Folds only A to Z, independent of the locale; other bytes, including those of multi-byte
// characters, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// `compare` promises only the sign of its result, so it is reduced to -1, 0 or 1 for callers that
// return it as is.
int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Owns every node ever made; nodes are never freed, so a Type is a plain pointer.
struct TypeInterner {
    // Guards `nodes` and `next_id`. `scalars` is written only by the constructor, so it is read
    // without the lock.
    std::mutex mutex;
    std::unordered_set<const TypeNode*, NodeHash, NodeEq> nodes;
    uint32_t next_id = 1;
    std::array<const TypeNode*, kScalarCount> scalars{};

    // Puts the scalars into the set as well as the array, so `Type::named("int")` finds the very
    // node that `Type::int_()` returns. Without the insertion the two would be different pointers
    // and compare unequal.
    TypeInterner() {
        for (size_t index = 0; index < kScalarCount; ++index) {
            auto* node = new TypeNode{std::string(kKindNames[index]), static_cast<TypeKind>(index), false, {}, false,
                                      next_id++};
            nodes.insert(node);
            scalars[index] = node;
        }
    }

    // The interner is created on first use, which the language makes thread-safe, and is never
    // destroyed, so types still work in destructors that run at program exit.
    static TypeInterner& get() {
        static TypeInterner* instance = new TypeInterner();
        return *instance;
    }

    static Type scalar(size_t index) { return Type(get().scalars[index]); }

    // The search and the insertion happen under one lock. If it were released between them, two
    // threads could both miss and make two nodes for one type, and pointer equality would fail.
    static Type intern(const NodeKey& key) {
        TypeInterner& self = get();
        std::lock_guard<std::mutex> lock(self.mutex);
        auto found = self.nodes.find(key);
        if (found != self.nodes.end()) return Type(*found);
        // The kind is worked out once from the name. `table` and `table{...}` both get
        // `TypeKind::Table`; `has_fields` tells them apart.
        auto* node = new TypeNode{std::string(key.name), type_kind_of_name(key.name), key.has_fields,
                                  std::vector<TypeField>(key.fields.begin(), key.fields.end()), key.error_set,
                                  self.next_id++};
        self.nodes.insert(node);
        return Type(node);
    }
};

Type::Type() : m_node(TypeInterner::get().scalars[kBlankIndex]) {}

Type Type::named(std::string_view name) { return TypeInterner::intern(NodeKey{name, false, {}, false}); }
// The vector only backs the view handed to `intern`; it lives until the call returns.
Type Type::with_fields(std::string_view name, std::vector<TypeField> fields, bool error_set) {
    return TypeInterner::intern(NodeKey{name, true, std::span<const TypeField>(fields), error_set});
}
Type Type::with_field_view(std::string_view name, std::span<const TypeField> fields, bool error_set) {
    return TypeInterner::intern(NodeKey{name, true, fields, error_set});
}
// The flag is part of the key, so an error set and a plain type of the same name are two nodes.
Type Type::error_set_type(std::string_view name) { return TypeInterner::intern(NodeKey{name, false, {}, true}); }

Type Type::int_() { return TypeInterner::scalar(kIntIndex); }
Type Type::decimal() { return TypeInterner::scalar(kDecimalIndex); }
Type Type::boolean() { return TypeInterner::scalar(kBooleanIndex); }
Type Type::text() { return TypeInterner::scalar(kTextIndex); }
Type Type::date() { return TypeInterner::scalar(kDateIndex); }
Type Type::datetime() { return TypeInterner::scalar(kDateTimeIndex); }
Type Type::time() { return TypeInterner::scalar(kTimeIndex); }
Type Type::duration() { return TypeInterner::scalar(kDurationIndex); }
Type Type::bitstring() { return TypeInterner::scalar(kBitstringIndex); }
Type Type::fraction() { return TypeInterner::scalar(kFractionIndex); }
Type Type::blob() { return TypeInterner::scalar(kBlobIndex); }
Type Type::color() { return TypeInterner::scalar(kColorIndex); }
Type Type::currency() { return TypeInterner::scalar(kCurrencyIndex); }
Type Type::tonnage() { return TypeInterner::scalar(kTonnageIndex); }
Type Type::percent() { return TypeInterner::scalar(kPercentIndex); }
Type Type::complex() { return TypeInterner::scalar(kComplexIndex); }
Type Type::blank() { return TypeInterner::scalar(kBlankIndex); }
Type Type::char_() { return TypeInterner::scalar(kCharIndex); }
Type Type::container() { return TypeInterner::scalar(kContainerIndex); }
Type Type::type() { return TypeInterner::scalar(kTypeIndex); }
Type Type::error() { return TypeInterner::scalar(kErrorIndex); }
Type Type::number() { return TypeInterner::scalar(kNumberIndex); }

const std::string& Type::name() const { return m_node->name; }
bool Type::has_fields() const { return m_node->has_fields; }
std::span<const TypeField> Type::fields() const { return std::span<const TypeField>(m_node->fields); }
bool Type::error_set() const { return m_node->error_set; }
uint32_t Type::id() const { return m_node->id; }

// `Named` has the value 34, just past the last entry, and so gives the empty view.
std::string_view type_kind_name(TypeKind kind) {
    const auto index = static_cast<size_t>(kind);
    return index < kKindNames.size() ? kKindNames[index] : std::string_view();
}

// Exact, case-sensitive search through the 34 names. The interner runs it when it makes a node
// through `intern`, not on each use of a type.
TypeKind type_kind_of_name(std::string_view name) {
    for (size_t index = 0; index < kKindNames.size(); ++index)
        if (kKindNames[index] == name) return static_cast<TypeKind>(index);
    return TypeKind::Named;
}

// Order and labels count: `{a: int, b: text}` and `{b: text, a: int}` differ, and so do a missing
// and an empty label.
bool type_fields_eq(std::span<const TypeField> a, std::span<const TypeField> b) {
    if (a.size() != b.size()) return false;
    for (size_t index = 0; index < a.size(); ++index) {
        if (a[index].ty != b[index].ty) return false;
        if (a[index].label.has_value() != b[index].label.has_value()) return false;
        if (a[index].label && *a[index].label != *b[index].label) return false;
    }
    return true;
}

// Uses contents rather than addresses or ids, so the order does not depend on which type was made
// first. A type without a field list sorts before one with it, an unlabeled field before a labeled
// one, and `table{a: int}` before `table{a: int, b: text}`.
int type_cmp(Type a, Type b) {
    if (a == b) return 0;
    if (int c = compare_bytes(a.name(), b.name()); c != 0) return c;
    if (a.has_fields() != b.has_fields()) return a.has_fields() ? 1 : -1;
    auto fa = a.fields();
    auto fb = b.fields();
    size_t common = std::min(fa.size(), fb.size());
    for (size_t index = 0; index < common; ++index) {
        const auto& la = fa[index].label;
        const auto& lb = fb[index].label;
        if (la.has_value() != lb.has_value()) return la.has_value() ? 1 : -1;
        if (la) {
            if (int c = compare_bytes(*la, *lb); c != 0) return c;
        }
        if (int c = type_cmp(fa[index].ty, fb[index].ty); c != 0) return c;
    }
    if (fa.size() != fb.size()) return fa.size() < fb.size() ? -1 : 1;
    if (a.error_set() != b.error_set()) return a.error_set() ? 1 : -1;
    return 0;
}

// The members before `index` must already be in rank order. The strict comparison leaves equal
// ranks in place: with int, blank, text and index 2, text passes blank and stops behind int.
void insertion_sort_union_members(std::vector<Type>& members, size_t index) {
    int rank = union_rank(members[index]);
    while (index > 0 && union_rank(members[index - 1]) > rank) {
        std::swap(members[index - 1], members[index]);
        --index;
    }
}

// Flattens nested unions, drops repeats and sorts by rank: blank, int, `int?` is kept as blank,
// int and becomes int, blank, printed `int?`. One level of flattening is enough for unions made
// here, as they hold no unions themselves. Members of equal rank keep their first-seen order, so
// int with text and text with int are different nodes.
Type make_union(std::vector<Type> members) {
    std::vector<Type> kept;
    kept.reserve(members.size());
    auto keep = [&kept](Type t) {
        for (Type existing : kept)
            if (existing == t) return;
        kept.push_back(t);
    };
    for (Type member : members) {
        if (is_union_type(member)) {
            for (const TypeField& field : member.fields()) keep(field.ty);
        } else {
            keep(member);
        }
    }
    for (size_t index = 1; index < kept.size(); ++index) insertion_sort_union_members(kept, index);
    // A single remaining member is returned bare, which is why `make_optional` of blank is just
    // blank.
    if (kept.size() == 1) return kept.front();
    return Type::with_fields("union", clone_type_list(std::move(kept)));
}

Type make_optional(Type inner) { return make_union({inner, Type::blank()}); }

// Beyond identity, only table schemas and unions are looked into; nothing is widened, so a
// declared decimal does not accept an int.
bool type_accepts(Type declared, Type actual) {
    if (declared == actual) return true;
    if (declared.kind() == TypeKind::Table && actual.kind() == TypeKind::Table && declared.has_fields() && actual.has_fields()) {
        bool open = false;
        size_t declared_count = 0;
        auto actual_fields = actual.fields();
        for (const TypeField& field : declared.fields()) {
            // The `..` marker lets the actual table have extra columns. It is not a column, so it
            // is not counted.
            if (field.label && *field.label == "..") {
                open = true;
                continue;
            }
            ++declared_count;
            std::string_view label = field.label ? std::string_view(*field.label) : std::string_view();
            bool matched = false;
            // Columns match by name, ignoring ASCII case, and in any position. Their types are
            // tested recursively, so a declared `int?` column accepts an int one.
            for (const TypeField& candidate : actual_fields) {
                std::string_view candidate_label =
                    candidate.label ? std::string_view(*candidate.label) : std::string_view();
                if (ascii_iequal(label, candidate_label) && type_accepts(field.ty, candidate.ty)) {
                    matched = true;
                    break;
                }
            }
            if (!matched) return false;
        }
        // Declared a, b against actual b, a, c: both are found, but 3 columns are not 2, so the
        // answer is false unless the schema is open.
        return open || actual_fields.size() == declared_count;
    }
    if (is_union_type(declared)) {
        // Members are matched by identity, not by `type_accepts`, so the looser table rules above
        // do not apply inside a union.
        auto accepts_member = [&declared](Type member) {
            for (const TypeField& field : declared.fields())
                if (field.ty == member) return true;
            return false;
        };
        // A union is accepted when its members are a subset, whatever their order.
        if (is_union_type(actual)) {
            for (const TypeField& field : actual.fields())
                if (!accepts_member(field.ty)) return false;
            return true;
        }
        return accepts_member(actual);
    }
    return false;
}

std::string fmt_type(Type type) {
    const std::string& name = type.name();
    auto fields = type.fields();
    if (type.has_fields() && !fields.empty()) {
        // These two kinds keep a name as the type of their first field, and only that name is
        // shown.
        if (type.kind() == TypeKind::TypeVar) return fields.front().ty.name();
        if (type.kind() == TypeKind::FnRef) return "function " + fields.front().ty.name();
        // The last field is the result and those before it are the parameters, as
        // `make_function_type` lays them out: `(int, text) -> boolean`.
        if (type.kind() == TypeKind::Function) {
            std::string out = "(";
            for (size_t index = 0; index + 1 < fields.size(); ++index) {
                if (index > 0) out += ", ";
                out += fmt_type(fields[index].ty);
            }
            out += ") -> ";
            out += fmt_type(fields.back().ty);
            return out;
        }
    }
    if (is_union_type(type)) {
        std::vector<std::string> entries;
        std::vector<std::string> errors;
        bool has_blank = false;
        for (const TypeField& field : fields) {
            switch (union_rank(field.ty)) {
                case 0: entries.push_back(fmt_type(field.ty)); break;
                case 1: has_blank = true; break;
                default: errors.push_back(fmt_type(field.ty)); break;
            }
        }
        // With exactly one ordinary member blank becomes a question mark, otherwise it is spelled
        // out: `int?`, but `int | text | blank`. Errors follow it, as in `int? | error`.
        if (has_blank) {
            if (entries.size() == 1) {
                entries.front() += "?";
            } else {
                entries.emplace_back("blank");
            }
        }
        for (std::string& e : errors) entries.push_back(std::move(e));
        std::string out;
        for (size_t index = 0; index < entries.size(); ++index) {
            if (index > 0) out += " | ";
            out += entries[index];
        }
        return out;
    }
    if (!type.has_fields()) return name;
    if (fields.size() == 1 && !fields.front().label) return name + "{" + fmt_type(fields.front().ty) + "}";
    std::string out = name + "{";
    for (size_t index = 0; index < fields.size(); ++index) {
        if (index > 0) out += ", ";
        const TypeField& field = fields[index];
        if (!field.label) {
            out += fmt_type(field.ty);
        } else if (*field.label == "..") {
            out += "..";
        } else {
            out += *field.label;
            out += ": ";
            out += fmt_type(field.ty);
        }
    }
    out += "}";
    return out;
}

// A name without an entry, such as `number`, `column` or a struct's name, is returned unchanged.
std::string type_description(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kDescriptions[] = {
        {"int", "a whole number"},       {"decimal", "a decimal number"},   {"boolean", "a boolean"},
        {"date", "a date"},              {"datetime", "a datetime"},        {"time", "a time"},
        {"duration", "a duration"},      {"currency", "a currency amount"}, {"tonnage", "a tonnage"},
        {"percent", "a percentage"},     {"complex", "a complex number"},   {"blank", "a blank value"},
        {"text", "a text value"},        {"char", "a character"},           {"container", "a container number"},
        {"type", "a type"},              {"bitstring", "a bitstring"},      {"fraction", "a fraction"},
        {"blob", "a blob"},              {"color", "a color"},
    };
    for (const auto& [type_name, description] : kDescriptions)
        if (type_name == name) return std::string(description);
    return std::string(name);
}

// The result goes last, so a function without parameters still has one field.
// `function_type_params` finds it by position, not by its label.
Type make_function_type(std::vector<Type> params, Type result) {
    std::vector<TypeField> fields = clone_type_list(std::move(params));
    fields.push_back(TypeField{std::string("return"), result});
    return Type::with_fields("function", std::move(fields));
}

// Answers nothing for a plain `function` without a signature. That test also keeps `size() - 1`
// below from wrapping.
std::optional<std::pair<std::vector<Type>, Type>> function_type_params(Type type) {
    if (type.kind() != TypeKind::Function || !type.has_fields() || type.fields().empty()) return std::nullopt;
    auto fields = type.fields();
    std::vector<Type> params;
    params.reserve(fields.size() - 1);
    for (size_t index = 0; index + 1 < fields.size(); ++index) params.push_back(fields[index].ty);
    return std::make_pair(std::move(params), fields.back().ty);
}

std::vector<Type> union_members_or_self(Type type) {
    if (is_union_type(type)) {
        std::vector<Type> members;
        members.reserve(type.fields().size());
        for (const TypeField& field : type.fields()) members.push_back(field.ty);
        return members;
    }
    return {type};
}

bool type_in_list(Type type, std::span<const Type> types) {
    for (Type candidate : types)
        if (candidate == type) return true;
    return false;
}

// Keeps rank 0 only, so errors and error sets are dropped along with blank.
std::vector<Type> non_blank_union_members(std::span<const Type> members) {
    std::vector<Type> out;
    for (Type member : members)
        if (union_rank(member) == 0) out.push_back(member);
    return out;
}

std::vector<TypeField> schema_fields_without_open_marker(std::span<const TypeField> fields) {
    std::vector<TypeField> out;
    for (const TypeField& field : fields)
        if (!field.label || *field.label != "..") out.push_back(field);
    return out;
}

// Gives unlabeled fields, the form used for union members and function parameters.
std::vector<TypeField> clone_type_list(std::vector<Type> types) {
    std::vector<TypeField> out;
    out.reserve(types.size());
    for (Type t : types) out.push_back(TypeField{std::nullopt, t});
    return out;
}

std::vector<TypeField> clone_named_types(std::span<const std::pair<std::string, Type>> pairs) {
    std::vector<TypeField> out;
    out.reserve(pairs.size());
    for (const auto& [name, ty] : pairs) out.push_back(TypeField{name, ty});
    return out;
}

}  // namespace yolt
