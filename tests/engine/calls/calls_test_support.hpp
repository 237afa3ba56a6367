#pragma once
// Parsing helpers and a small function table for the call tests.
#include <gtest/gtest.h>

#include <string>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/check/generics.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt::test {

inline ExprPtr parse_expr(const std::string& source) {
    Result<Parser> parser = new_parser(source);
    EXPECT_TRUE(parser.ok()) << source;
    Result<ExprPtr> expr = parse_complete_expression(*parser);
    EXPECT_TRUE(expr.ok()) << source << ": " << (expr.ok() ? "" : expr.error().message);
    return expr.ok() ? *expr : nullptr;
}

inline Type parse_written_type(const std::string& source) {
    Result<Parser> parser = new_parser(source);
    EXPECT_TRUE(parser.ok()) << source;
    Result<Type> type = parse_type(*parser, "a type");
    EXPECT_TRUE(type.ok()) << source << ": " << (type.ok() ? "" : type.error().message);
    return type.ok() ? *type : Type::blank();
}

// The global builtins plus a struct Customer, an enum Shade, an error set Failure, an alias
// Amount (int?) and a type variable T accepting int.
inline FunctionTable declared_table() {
    FunctionTable table = global_function_table();
    table.insert("Customer", struct_type_entry("Customer", {{"name", Type::text()}, {"rate", Type::currency()}}));
    table.insert("Shade", enum_type_entry("Shade", {"Red", "Green"}, false));
    table.insert("Failure", enum_type_entry("Failure", {"Timeout"}, true));
    table.insert("Amount", declared_item_entry("Amount", DeclaredItem{DeclaredItem::TypeAlias{make_optional(Type::int_())}},
                                               "a type alias"));
    table.insert("T", declared_item_entry("T",
                                          DeclaredItem{DeclaredItem::TypeVariable{make_type_var("T", {"add"}, {Type::int_()})}},
                                          "a type variable"));
    return table;
}

}  // namespace yolt::test
