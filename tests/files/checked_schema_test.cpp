/*
 * Compares a two-column table schema with changed versions of itself and expects the one sentence
 * that describes the first change, or an empty text when nothing changed. A last test makes the
 * check directly, with no checked call being evaluated, and expects it to pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/builtins/checked_schema.hpp"

namespace yolt {
namespace {

Type table_of(std::vector<TypeField> fields) { return Type::with_fields("table", std::move(fields)); }

TEST(CheckedSchema, NamesTheFirstDifference) {
    const Type checked = table_of({{"name", Type::text()}, {"qty", Type::int_()}});
    struct Case {
        std::string name;
        Type now;
        std::string difference;
    };
    // Several rows differ in more than one way, so they fix which difference wins. In "moved" both
    // columns changed place, yet only "name", the first checked column, is reported. "Qty" counts
    // as a rename, not as a missing "qty" plus an added column.
    const std::vector<Case> cases = {
        {"unchanged", checked, ""},
        {"missing", table_of({{"name", Type::text()}, {"amount", Type::int_()}}), "column \"qty\" is missing"},
        {"another type", table_of({{"name", Type::text()}, {"qty", Type::decimal()}}),
         "column \"qty\" is decimal now, was int"},
        {"optional now", table_of({{"name", Type::text()}, {"qty", make_optional(Type::int_())}}),
         "column \"qty\" is int? now, was int"},
        {"renamed in case", table_of({{"name", Type::text()}, {"Qty", Type::int_()}}), "column \"qty\" is \"Qty\" now"},
        {"added", table_of({{"name", Type::text()}, {"qty", Type::int_()}, {"note", Type::text()}}),
         "column \"note\" was added"},
        {"moved", table_of({{"qty", Type::int_()}, {"name", Type::text()}}), "column \"name\" is column 2 now, was column 1"},
        {"the earlier column's difference first", table_of({{"name", Type::int_()}}), "column \"name\" is int now, was text"},
    };
    // The case name is printed on failure, since all cases share this one line.
    for (const Case& c : cases) EXPECT_EQ(first_schema_difference(checked, c.now), c.difference) << c.name;
}

// Outside the evaluation of a checked call nothing is compared.
TEST(CheckedSchema, NothingToCompareOutsideACheckedCall) {
    EXPECT_TRUE(check_schema_unchanged("a.csv", table_of({{"x", Type::int_()}})).ok());
}

}  // namespace
}  // namespace yolt
