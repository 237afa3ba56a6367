/*
 * Checks how types are built, shared, ordered, matched and displayed. Small helpers build
 * composite types from labelled or unlabelled fields, and most tests then run a table of cases
 * through one function. Equal types share one interned node, so equality can be checked by node
 * identity, and the other tests rely on this when they compare results with ==. Identity is strict
 * about labels, member order and the error-set flag, whereas acceptance is looser and ignores
 * label case and union order. Unions are normalised when they are made, which fixes the order seen
 * by both their display and their fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/values/type.hpp"

namespace yolt {
namespace {

// No label at all, which is a different type from one whose label is the empty string.
TypeField field(Type t) { return TypeField{std::nullopt, t}; }
TypeField field(const char* label, Type t) { return TypeField{std::string(label), t}; }
// The result has a field list even when the vector is empty, so it differs from the plain named
// type.
Type of(const char* name, std::vector<TypeField> fields) { return Type::with_fields(name, std::move(fields)); }
Type array_of(Type t) { return of("array", {field(t)}); }
Type table(std::vector<TypeField> fields) { return of("table", std::move(fields)); }
Type optional(Type t) { return make_optional(t); }

TEST(TypeIntern, EqualTypesAreOneNode) {
    // A default-constructed Type is usable and means blank.
    EXPECT_EQ(Type(), Type::blank());
    EXPECT_EQ(Type::named("int"), Type::int_());
    EXPECT_EQ(Type::named("int").id(), Type::int_().id());
    // Interning works on content, so two arrays built separately from equal parts end up at the
    // same node address.
    EXPECT_EQ(array_of(Type::int_()).node(), array_of(Type::named("int")).node());
    EXPECT_NE(array_of(Type::int_()), array_of(Type::text()));
    // A present empty field list differs from an absent one, and labels matter.
    EXPECT_NE(of("table", {}), Type::named("table"));
    // Labels are compared with case here, although acceptance between tables ignores it.
    EXPECT_NE(of("column", {field("a", Type::int_())}), of("column", {field("A", Type::int_())}));
    EXPECT_NE(of("column", {field("", Type::int_())}), of("column", {field(Type::int_())}));
    // The error-set flag is part of the identity: the same name with and without it gives two
    // types.
    EXPECT_NE(Type::error_set_type("E"), Type::named("E"));
    EXPECT_TRUE(Type::int_().is(TypeKind::Int));
    // is() asks for the plain kind without fields; a type with fields answers to is_composite()
    // instead.
    EXPECT_FALSE(array_of(Type::int_()).is(TypeKind::Array));
}

TEST(TypeKinds, EveryBuiltinNameHasItsKind) {
    // Casting the index relies on the builtin kinds being numbered from 0 without gaps, with kinds
    // such as Named outside the counted range.
    for (size_t index = 0; index < kBuiltinTypeKindCount; ++index) {
        const auto kind = static_cast<TypeKind>(index);
        const std::string_view name = type_kind_name(kind);
        // Stops at the first kind without a name, since the checks that follow look the kind up by
        // that name.
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(type_kind_of_name(name), kind) << name;
        EXPECT_EQ(Type::named(name).kind(), kind) << name;
        EXPECT_TRUE(Type::named(name).is(kind)) << name;
    }
    // The scalar singletons are the first kinds, in order.
    EXPECT_EQ(Type::int_().kind(), TypeKind::Int);
    EXPECT_EQ(Type::number().kind(), TypeKind::Number);
    EXPECT_EQ(Type::blank().kind(), TypeKind::Blank);
    EXPECT_EQ(Type::error().kind(), TypeKind::Error);
    // Declared names are `Named`; a kind with fields is composite, not plain.
    EXPECT_EQ(Type::named("Invoice").kind(), TypeKind::Named);
    // Name lookup is case-sensitive, so Int is treated as a declared name and not as the builtin.
    EXPECT_EQ(type_kind_of_name("Int"), TypeKind::Named);
    EXPECT_TRUE(array_of(Type::int_()).is_composite(TypeKind::Array));
    EXPECT_FALSE(Type::named("array").is_composite(TypeKind::Array));
    EXPECT_TRUE(is_union_type(make_optional(Type::int_())));
    // The bare name union is not enough; a union type must carry its member fields.
    EXPECT_FALSE(is_union_type(Type::named("union")));
}

TEST(TypeIntern, ConcurrentInterningAgrees) {
    // Sized before the threads start, so each thread writes its own slot without a lock. Growing
    // the vector while they run would invalidate the slots they write to.
    std::vector<const TypeNode*> nodes(8);
    std::vector<std::thread> threads;
    // Each thread interns two levels, the Thread type and the array around it, so the threads
    // compete for the same new nodes.
    for (size_t index = 0; index < nodes.size(); ++index)
        threads.emplace_back([&nodes, index] { nodes[index] = array_of(of("Thread", {field("x", Type::int_())})).node(); });
    // Joining before the slots are read makes the writes visible here and keeps the captured
    // vector alive long enough.
    for (auto& t : threads) t.join();
    for (const TypeNode* node : nodes) EXPECT_EQ(node, nodes.front());
}

TEST(TypeOrder, TotalOrder) {
    struct Case {
        Type a;
        Type b;
        int expected;
    };
    // Where the names match, the rows vary one later key at a time: absent before present fields,
    // the field types, absent before present labels, the shorter list when one is a prefix of the
    // other, and the error-set flag.
    const std::vector<Case> cases = {
        {Type::decimal(), Type::int_(), -1},
        {Type::named("array"), array_of(Type::int_()), -1},  // absent fields first
        {array_of(Type::decimal()), array_of(Type::int_()), -1},
        {of("t", {field(Type::int_())}), of("t", {field("a", Type::int_())}), -1},  // absent label first
        {of("t", {field("a", Type::int_())}), of("t", {field("a", Type::int_()), field(Type::int_())}), -1},
        {Type::named("E"), Type::error_set_type("E"), -1},
        {array_of(Type::int_()), array_of(Type::int_()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt_type(c.a) + " vs " + fmt_type(c.b));
        // The exact values -1, 0 and 1 are expected here, not just the sign.
        EXPECT_EQ(type_cmp(c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign, otherwise sorting by this function would be
        // inconsistent.
        EXPECT_EQ(type_cmp(c.b, c.a), -c.expected);
    }
}

TEST(TypeUnion, MakeUnion) {
    Type oops = Type::error_set_type("Oops");
    struct Case {
        std::vector<Type> members;
        std::string display;
    };
    // Nested unions are spread out and duplicates dropped, then blank, error and error sets move
    // behind the ordinary members. In the third row text?, int, text becomes text, blank, int,
    // text, then text, int, blank. The question mark appears only when exactly one ordinary member
    // stands beside blank, so that row is spelled out in full.
    const std::vector<Case> cases = {
        {{Type::int_(), Type::int_()}, "int"},
        {{}, ""},
        {{optional(Type::text()), Type::int_(), Type::text()}, "text | int | blank"},
        {{oops, Type::error(), Type::blank(), Type::decimal()}, "decimal? | error | Oops"},
        {{Type::blank(), Type::int_()}, "int?"},
        {{Type::int_(), Type::blank(), Type::error()}, "int? | error"},
        {{Type::blank(), Type::error()}, "blank | error"},
        {{Type::int_(), Type::text(), Type::blank()}, "int | text | blank"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt_type(make_union(c.members)), c.display);
    }
    // Once duplicates are gone a single member is returned as itself, without a union around it.
    EXPECT_EQ(make_union({Type::int_(), Type::int_()}), Type::int_());
    Type empty = make_union({});
    EXPECT_EQ(empty.name(), "union");
    // The empty union keeps a present but empty field list, which sets it apart from the plain
    // name union.
    EXPECT_TRUE(empty.has_fields());
    EXPECT_TRUE(empty.fields().empty());
    EXPECT_EQ(make_union({Type::blank(), Type::int_()}), optional(Type::int_()));
    Type u = make_union({optional(Type::text()), Type::int_(), Type::text()});
    ASSERT_EQ(u.fields().size(), 3u);
    EXPECT_EQ(u.fields()[0].ty, Type::text());
    EXPECT_EQ(u.fields()[1].ty, Type::int_());
    // Blank came first inside the optional, ahead of int, yet it is stored last.
    EXPECT_EQ(u.fields()[2].ty, Type::blank());
    // First-appearance order: two unions of the same members, each accepting the other.
    Type it = make_union({Type::int_(), Type::text()});
    Type ti = make_union({Type::text(), Type::int_()});
    // Member order is part of a union's identity, so callers that do not care about order have to
    // use type_accepts rather than ==.
    EXPECT_NE(it, ti);
    EXPECT_TRUE(type_accepts(it, ti));
    EXPECT_TRUE(type_accepts(ti, it));
    // A union without fields is an ordinary member and is not flattened.
    EXPECT_EQ(make_union({Type::named("union")}), Type::named("union"));
}

TEST(TypeAccepts, Table) {
    // A field labelled with two dots marks an open schema: the actual table may have further
    // columns. Without it the column counts must agree.
    Type id_open = table({field("id", Type::int_()), field("..", Type::blank())});
    Type id_only = table({field("id", Type::int_())});
    Type id_extra = table({field("ID", Type::int_()), field("extra", Type::text())});
    struct Case {
        const char* name;
        Type declared;
        Type actual;
        bool expected;
    };
    // An actual union is accepted when each of its members is found in the declared one, so int?
    // fits int | text | blank but int | text does not fit int?. Optionality is honoured at the top
    // level and in column types, but array elements must match exactly. Members of a union are
    // compared by identity, which is why an open table inside a union refuses a table it would
    // accept on its own.
    const std::vector<Case> cases = {
        {"optional accepts inner", optional(Type::int_()), Type::int_(), true},
        {"optional accepts blank", optional(Type::int_()), Type::blank(), true},
        {"optional accepts itself", optional(Type::int_()), optional(Type::int_()), true},
        {"inner refuses optional", Type::int_(), optional(Type::int_()), false},
        {"no promotion", Type::decimal(), Type::int_(), false},
        {"number only accepts number", Type::number(), Type::int_(), false},
        {"wider union accepts optional", make_union({Type::int_(), Type::text(), Type::blank()}),
         optional(Type::int_()), true},
        {"union refuses stray member", optional(Type::int_()), make_union({Type::int_(), Type::text()}), false},
        {"open schema, case-insensitive", id_open, id_extra, true},
        {"closed schema counts", id_only, id_extra, false},
        {"closed schema match", id_only, table({field("Id", Type::int_())}), true},
        {"missing column", id_only, table({field("name", Type::int_())}), false},
        {"column type recursion", table({field("n", optional(Type::int_()))}), table({field("n", Type::int_())}), true},
        {"column type mismatch", table({field("n", Type::int_())}), table({field("n", Type::text())}), false},
        {"a later column with a fitting type matches", table({field("a", Type::int_()), field("..", Type::blank())}),
         table({field("A", Type::text()), field("a", Type::int_())}), true},
        {"one actual column matches twice", table({field("a", Type::int_()), field("A", Type::int_())}),
         table({field("a", Type::int_()), field("b", Type::int_())}), true},
        {"union members by equality", make_union({Type::blank(), id_open}), id_extra, false},
        {"array element exact", array_of(optional(Type::int_())), array_of(Type::int_()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type_accepts(c.declared, c.actual), c.expected);
    }
}

TEST(TypeDisplay, Rules) {
    // Shared by the table below and built from parameters first and result second.
    Type f_int_text = make_function_type({Type::int_(), Type::text()}, Type::decimal());
    struct Case {
        Type type;
        const char* display;
    };
    // A function shows its last field as the result and the fields before it as parameters, even
    // when that field has no return label: one int field reads as () -> int. With no fields there
    // is no result to show, so the general form with braces is used.
    const std::vector<Case> cases = {
        {Type::int_(), "int"},
        {of("typevar", {field("name", Type::named("T")), field("supports", Type::blank())}), "T"},
        {of("fnref", {field(Type::named("double"))}), "function double"},
        {f_int_text, "(int, text) -> decimal"},
        {make_function_type({}, Type::int_()), "() -> int"},
        {of("function", {field(Type::int_())}), "() -> int"},
        {of("function", {}), "function{}"},
        {array_of(Type::int_()), "array{int}"},
        {of("matrix", {field(array_of(Type::decimal()))}), "matrix{array{decimal}}"},
        {of("column", {field("n", optional(Type::int_()))}), "column{n: int?}"},
        {make_function_type({array_of(Type::int_())}, optional(Type::int_())), "(array{int}) -> int?"},
        {table({field("a", Type::int_()), field("..", Type::blank())}), "table{a: int, ..}"},
        {of("Point", {field("x", Type::int_()), field("y", Type::decimal())}), "Point{x: int, y: decimal}"},
        {of("pair", {field(Type::int_()), field(Type::text())}), "pair{int, text}"},
        {Type::error_set_type("Oops"), "Oops"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt_type(c.type), c.display);
}

TEST(TypeHelpers, CheckerServices) {
    Type f = make_function_type({Type::int_(), Type::text()}, Type::decimal());
    ASSERT_EQ(f.fields().size(), 3u);
    // The result type is stored as the last field under this label, after the unlabelled
    // parameters.
    EXPECT_EQ(f.fields()[2].label, std::optional<std::string>("return"));
    auto params = function_type_params(f);
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->first, (std::vector<Type>{Type::int_(), Type::text()}));
    EXPECT_EQ(params->second, Type::decimal());
    // Without fields there is no result type, so the answer is nullopt, the same as for a type
    // that is not a function.
    EXPECT_FALSE(function_type_params(of("function", {})).has_value());
    EXPECT_FALSE(function_type_params(Type::int_()).has_value());

    EXPECT_EQ(union_members_or_self(optional(Type::int_())), (std::vector<Type>{Type::int_(), Type::blank()}));
    // A type that is not a union comes back as a list of one, so callers can loop over both cases
    // in the same way.
    EXPECT_EQ(union_members_or_self(Type::text()), std::vector<Type>{Type::text()});
    std::vector<Type> list = {Type::int_(), Type::text()};
    EXPECT_TRUE(type_in_list(Type::text(), list));
    EXPECT_FALSE(type_in_list(Type::blank(), list));
    EXPECT_FALSE(type_in_list(Type::blank(), {}));
    std::vector<Type> members = {Type::blank(), Type::int_(), Type::error(), Type::error_set_type("E"), Type::text()};
    // Despite the name, error and error-set members are removed as well as blank; the order of the
    // rest is kept.
    EXPECT_EQ(non_blank_union_members(members), (std::vector<Type>{Type::int_(), Type::text()}));

    std::vector<TypeField> schema = {field("a", Type::int_()), field("..", Type::blank()), field(Type::text())};
    auto without = schema_fields_without_open_marker(schema);
    // Only the marker is dropped. The unlabelled field after it stays and moves up to index 1.
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[1], field(Type::text()));
    std::vector<std::pair<std::string, Type>> pairs = {{"x", Type::int_()}};
    EXPECT_EQ(clone_named_types(pairs), std::vector<TypeField>{field("x", Type::int_())});

    std::vector<Type> ranked = {Type::error_set_type("E"), Type::error(), Type::blank(), Type::int_()};
    // Each call inserts one element into the sorted part before it, so the index has to start at 1
    // and rise by one. The list goes from E, error, blank, int to error, E, then blank, error, E,
    // then int, blank, error, E.
    for (size_t index = 1; index < ranked.size(); ++index) insertion_sort_union_members(ranked, index);
    EXPECT_EQ(ranked, (std::vector<Type>{Type::int_(), Type::blank(), Type::error(), Type::error_set_type("E")}));
}

TEST(TypeDisplay, Descriptions) {
    EXPECT_EQ(type_description("int"), "a whole number");
    EXPECT_EQ(type_description("blank"), "a blank value");
    EXPECT_EQ(type_description("color"), "a color");
    // A name without a description comes back unchanged, even for a builtin kind such as column;
    // the wrongly cased Int below is treated the same way.
    EXPECT_EQ(type_description("column"), "column");
    EXPECT_EQ(type_description("Int"), "Int");
}

}  // namespace
}  // namespace yolt
