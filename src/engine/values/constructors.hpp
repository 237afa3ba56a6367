#pragma once
// The checked constructors of collection values: every element fits the element type, matrix
// rows and table columns have one length, and a table has one schema entry per column.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

Result<Value> make_array(Elements elements, Type element_type);
Result<Value> make_column(std::string name, Elements elements, Type element_type);
Result<Value> make_matrix(Type element_type, std::vector<ValueList> rows);
// A table without style rules; cells are not checked against the schema.
Result<Value> make_table(std::vector<std::pair<std::string, Type>> schema, std::vector<Elements> columns);

// The table with the given style rules (shared, never copied); its columns are shared too.
Value table_with_rules(const Value& table, TableStyles rules);
// The table with the style rules of `other`.
Value table_with_rules_of(const Value& table, const Value& other);

// The sixteen type words of table column schemas, in the order messages list them.
std::span<const std::string_view> column_type_words();

// A column name from free text: alphanumerics lower-cased, each run of other characters one
// "_", no leading or trailing "_" ("Unit Price ($)" gives "unit_price").
std::string normalize_column_name(std::string_view text);

// Pairs of hexadecimal digits as bytes ("0a1B" gives 0x0A 0x1B).
Result<std::vector<uint8_t>> decode_hex(std::string_view text);

}  // namespace yolt
