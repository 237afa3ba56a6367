/*
 * Pins down what the collection constructors, the column-name normaliser and the hexadecimal
 * decoder accept, and the exact message given on refusal. Collection inputs are mostly built with
 * `ints`, and their refusals go through `expect_error`, which also requires that the error has no
 * category and no position. Hexadecimal failures differ in carrying the Value category, so they
 * are checked on their own. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// Returns a fresh list that the test owns, so it can append an element of another kind or move the
// list into a constructor.
ValueList ints(std::vector<int64_t> xs) {
    ValueList values;
    for (int64_t x : xs) values.push_back(Value::integer(x));
    return values;
}

void expect_error(const Result<Value>& r, const std::string& message) {
    // Fatal because error() is read next. It leaves this helper alone; the calling test carries on
    // with its next check.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, message);
    EXPECT_FALSE(r.error().category.has_value());
    EXPECT_FALSE(r.error().position.has_value());
}

TEST(CollectionConstructors, ElementChecks) {
    Result<Value> empty = make_array({}, Type::decimal());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->as_array().elements.empty());
    // An empty array has no element to take a type from, so the declared type must be kept.
    EXPECT_EQ(empty->as_array().element_type, Type::decimal());

    ValueList mixed = ints({1, 2});
    mixed.push_back(Value::text("three"));
    expect_error(make_array(std::move(mixed), Type::int_()), "Expected int, got text.");
    // An int isn't widened: an array declared as decimal refuses it instead of converting it.
    expect_error(make_array(ints({1}), Type::decimal()), "Expected decimal, got int.");
    expect_error(make_column("n", ints({1}), Type::text()), "Expected text, got int.");

    ValueList with_blank = ints({1});
    with_blank.push_back(Value::blank());
    // The optional type is what lets the blank in, and the blank counts as an element, giving size
    // 2.
    Result<Value> optional = make_array(std::move(with_blank), make_optional(Type::int_()));
    ASSERT_TRUE(optional.ok());
    EXPECT_EQ(optional->as_array().elements.size(), 2u);

    Result<Value> column = make_column("price", ints({4, 5}), Type::int_());
    ASSERT_TRUE(column.ok());
    EXPECT_EQ(column->as_column().name, "price");
}

TEST(CollectionConstructors, Matrix) {
    // The second row is both too short and of the wrong kind. Getting the length message shows
    // that row lengths are checked before elements; the next case has equal lengths and so reaches
    // the element check.
    std::vector<ValueList> ragged = {ints({1, 2}), {Value::text("x")}};
    expect_error(make_matrix(Type::int_(), std::move(ragged)), "All rows must have the same length.");
    std::vector<ValueList> wrong = {ints({1}), {Value::text("x")}};
    expect_error(make_matrix(Type::int_(), std::move(wrong)), "Expected int, got text.");
    Result<Value> none = make_matrix(Type::int_(), {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->as_matrix().rows.empty());
    // Rows without elements are accepted, since they have equal lengths and nothing to check
    // against the type.
    Result<Value> empty_rows = make_matrix(Type::int_(), {ValueList{}, ValueList{}});
    EXPECT_TRUE(empty_rows.ok());
}

TEST(CollectionConstructors, Table) {
    expect_error(make_table({{"a", Type::int_()}, {"b", Type::int_()}}, {ints({1, 2}), ints({1, 2, 3})}),
                 "All columns must have the same length.");
    expect_error(make_table({{"a", Type::int_()}, {"b", Type::int_()}}, {ints({1, 2})}),
                 "Schema and columns must have the same length.");
    // Lengths are checked before the schema count.
    expect_error(make_table({{"a", Type::int_()}}, {ints({1}), ints({})}), "All columns must have the same length.");
    // With no columns there is no length to take, and the table has zero rows instead of being
    // refused.
    Result<Value> empty = make_table(std::vector<std::pair<std::string, Type>>{}, std::vector<Elements>{});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->as_table().row_count(), 0u);

    Result<Value> table = make_table({{"id", Type::int_()}}, {ints({1, 2})});
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table->as_table().row_count(), 2u);
    EXPECT_TRUE(table->as_table().rules == nullptr);

    auto owner = std::make_shared<int>(0);
    // Pairs the owner, which keeps the int alive, with a pointer that serves purely as a
    // recognisable address. It points at an int and not at a vector of styles, so this test may
    // compare it but must not read through it.
    TableStyles rules(owner, reinterpret_cast<const std::vector<TableStyle>*>(owner.get()));
    Value styled = table_with_rules(*table, rules);
    EXPECT_TRUE(styled.as_table().rules == rules);
    // Attaching rules gives a new table value over the same column storage, so no elements are
    // copied. The next check shows that rules play no part in equality.
    EXPECT_TRUE(styled.as_table().columns.front().shares_storage_with(table->as_table().columns.front()));
    EXPECT_TRUE(value_eq(styled, *table));
    Value copied = table_with_rules_of(*table, styled);
    EXPECT_TRUE(copied.as_table().rules == rules);
    // A table built from a styled table's columns starts unstyled.
    Result<Value> rebuilt = make_table({{"id", Type::int_()}}, {styled.as_table().columns.front()});
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_TRUE(rebuilt->as_table().rules == nullptr);
}

TEST(ColumnNames, Normalize) {
    // A run of characters that aren't kept becomes one underscore, and none is left at either end.
    // In "Unit Price ($)" the first space becomes `_` and the closing " ($)" vanishes. An
    // underscore in the input is treated as a separator too, so `a__b` gives `a_b` and `_id` gives
    // `id`. Input with nothing to keep gives an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Unit Price ($)", "unit_price"},
        {"  Total  ", "total"},
        {"a__b", "a_b"},
        {"_id", "id"},
        {"100%", "100"},
        {"Größe", "größe"},
        {"!?-", ""},
        {"", ""},
        {"ÀB_c", "àb_c"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // full lower-case mapping of the dotted capital I
        {"x\xE2\x80\x94y", "x_y"},                // an em dash separates
        {"Ⅻ½", "ⅻ½"},                             // letter numbers and other numbers are kept
        {"e\xCC\x81" "t\xC3\xA9", "e\xCC\x81" "t\xC3\xA9"},  // a combining accent stays with its letter
        {"\xCC\x81" "a", "a"},                     // and is dropped where no letter comes before it
        {"\xE0\xA4\xA8\xE0\xA4\xBE\xE0\xA4\xAE", "\xE0\xA4\xA8\xE0\xA4\xBE\xE0\xA4\xAE"},  // a vowel sign
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_column_name(input), expected) << input;
    // A normalised name normalises to itself, so a header and the schema text made from it agree.
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_column_name(expected), expected) << input;
}

TEST(HexDecoding, Cases) {
    Result<std::vector<uint8_t>> bytes = decode_hex("0a1B");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{0x0A, 0x1B}));
    Result<std::vector<uint8_t>> empty = decode_hex("");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    // The length is tested first and in bytes: an accented letter of two bytes followed by `0`
    // makes three, so it is refused as odd before its characters are looked at. The two-byte
    // letter alone passes that test and fails at position 0. Positions count from zero, so the `z`
    // in `00ff0z` is at 5.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"abc", "Hexadecimal input must contain an even number of digits."},
        {"0g", "Invalid hexadecimal character at position 1."},
        {"\xC3\xBC", "Invalid hexadecimal character at position 0."},
        {"\xC3\xA9" "0", "Hexadecimal input must contain an even number of digits."},
        {"00ff0z", "Invalid hexadecimal character at position 5."},
    };
    for (const auto& [input, message] : failures) {
        Result<std::vector<uint8_t>> r = decode_hex(input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, message);
        EXPECT_EQ(r.error().category, ErrorCategory::Value);
        EXPECT_FALSE(r.error().position.has_value());
    }
}

}  // namespace
}  // namespace yolt
