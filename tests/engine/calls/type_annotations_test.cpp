/*
 * Checks how a type written in source is resolved against the declared names, and what is said
 * when it can't be. The written type is parsed first, then resolved with a context phrase, a
 * position and the table from declared_table. One test compares displays and messages over a list
 * of cases; another compares the types themselves, for error sets and aliases inside unions. The
 * last covers the helper that strips the open marker from a table type.
 */
#include "engine/check/type_annotations.hpp"

#include "calls_test_support.hpp"

namespace yolt {
namespace {

using test::declared_table;
using test::parse_written_type;

struct AnnotationCase {
    const char* written;
    // Quoted inside the messages: "parameter amount" leads to "unsupported parameter amount type
    // integer".
    const char* context;
    const char* expected;  // the resolved type's display, or "error: message"
};

TEST(TypeAnnotations, ResolvesAndRefuses) {
    const FunctionTable table = declared_table();
    // Accepted names are replaced by what they stand for: Customer gains its fields, and Amount |
    // error flattens to int? | error. The refusals differ in kind: integer gets the short message,
    // while Money and geo::Point get the hint about declaring them. Shade{int} counts as unknown
    // although plain Shade resolves. In int? | text? the two blanks merge into one, listed last.
    const AnnotationCase cases[] = {
        {"int", "parameter x", "int"},
        {"int?", "parameter x", "int?"},
        {"decimal | error", "return", "decimal | error"},
        {"blank | error", "return", "blank | error"},
                {"Amount | error", "return", "int? | error"},
        {"array{Customer}", "field items", "array{Customer{name: text, rate: currency}}"},
        {"(int, Customer) -> text", "parameter f", "(int, Customer{name: text, rate: currency}) -> text"},
        {"table{name: text, ..}", "parameter t", "table{name: text, ..}"},
        {"table{..}", "parameter t", "table{..}"},
        {"Shade", "parameter c", "Shade"},
        {"T", "parameter x", "T"},
        {"integer", "parameter amount", "error: Unknown or unsupported parameter amount type integer."},
        {"Money", "parameter x",
         "error: Unknown type Money in the parameter x type. A type variable must be declared with 'for any Money'; a "
         "struct, enum or alias must be declared (or imported) first."},
        {"geo::Point", "parameter x",
         "error: Unknown type geo::Point in the parameter x type. A type variable must be declared with 'for any "
         "geo::Point'; a struct, enum or alias must be declared (or imported) first."},
        {"Shade{int}", "parameter x",
         "error: Unknown type Shade in the parameter x type. A type variable must be declared with 'for any Shade'; a "
         "struct, enum or alias must be declared (or imported) first."},
        {"array", "field items",
         "error: Unknown or unsupported field items type array: array needs its element type, e.g. array{int}."},
        {"column{int, text}", "field c",
         "error: Unknown or unsupported field c type column{int, text}: column needs its element type, e.g. column{int}."},
        {"table", "return",
         "error: A bare 'table' return type isn't allowed: write its schema, e.g. table{customer: text, rate: currency}, "
         "or table{..} for any table."},
        {"int | text", "return",
         "error: The return type int | text is a general union, which isn't supported yet; a union may have one ordinary "
         "type plus blank and/or error (e.g. int?, decimal | error)."},
        {"int? | text?", "return",
         "error: The return type int | text | blank is a general union, which isn't supported yet; a union may have one "
         "ordinary type plus blank and/or error (e.g. int?, decimal | error)."},
        {"(int) -> Nope", "parameter f",
         "error: Unknown type Nope in the parameter f type. A type variable must be declared with 'for any Nope'; a "
         "struct, enum or alias must be declared (or imported) first."},
    };
    for (const AnnotationCase& c : cases) {
        // The position 7 is arbitrary. It must come back unchanged in an error, which the check
        // further down confirms.
        Result<Type> resolved = resolve_declared_type(parse_written_type(c.written), c.context, 7, table);
        if (resolved.ok()) {
            EXPECT_EQ(fmt_type(*resolved), c.expected) << c.written;
        } else {
            EXPECT_EQ("error: " + resolved.error().message, c.expected) << c.written;
            EXPECT_EQ(resolved.error().position, 7u);
            // The resolver leaves the category unset, so a change that fills it in fails here.
            EXPECT_FALSE(resolved.error().category.has_value());
        }
    }
}

TEST(TypeAnnotations, ErrorSetAndAliasMembers) {
    const FunctionTable table = declared_table();
    Result<Type> failure = resolve_declared_type(parse_written_type("Failure"), "return", 0, table);
    ASSERT_TRUE(failure.ok());
    EXPECT_TRUE(failure->error_set());
    Result<Type> with_error = resolve_declared_type(parse_written_type("Failure | error"), "return", 0, table);
    ASSERT_TRUE(with_error.ok());
    // An error set and the general error stay separate members of the union; neither absorbs the
    // other.
    EXPECT_EQ(*with_error, make_union({Type::error_set_type("Failure"), Type::error()}));
    Result<Type> alias = resolve_declared_type(parse_written_type("Amount | error"), "return", 0, table);
    ASSERT_TRUE(alias.ok());
    // The alias stands for int?, so its blank must end up beside error in one flat union of three
    // members, not as a union within a union.
    EXPECT_EQ(*alias, make_union({Type::int_(), Type::blank(), Type::error()}));
}

TEST(TypeAnnotations, DropOpenSchemaMarker) {
    EXPECT_EQ(fmt_type(drop_open_schema_marker(parse_written_type("table{name: text, ..}"))), "table{name: text}");
    // A table without any schema has no marker to drop and must come back equal, as must a type
    // that isn't a table.
    EXPECT_EQ(drop_open_schema_marker(Type::named("table")), Type::named("table"));
    EXPECT_EQ(drop_open_schema_marker(Type::int_()), Type::int_());
}

}  // namespace
}  // namespace yolt
