// The linalg kernels below the module: cell conversion and the elimination's pivoting.
#include <gtest/gtest.h>

#include "engine/stdlib/linalg/kernels.hpp"

namespace yolt {
namespace {

TEST(LinalgKernels, CellsMustBeNumbers) {
    Result<Fraction> text = linalg_number(Value::text("1"));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "linalg works on numbers.");
    EXPECT_FALSE(text.error().category.has_value());
    EXPECT_EQ(linalg_decimal(Value::blank()).error().message, "linalg works on numbers.");
    // A decimal whose exact fraction needs more than 64 bits.
    Result<Fraction> wide = linalg_number(Value::decimal(*Decimal::parse("0.1234567890123456789")));
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().category, ErrorCategory::Overflow);
}

TEST(LinalgKernels, EliminationPicksTheLargestPivot) {
    // The second row is the first pivot (4 over 2): one exchange, then the pivots 4 and 7/2.
    FractionRows rows = {{{2, 1}, {4, 1}}, {{4, 1}, {1, 1}}};
    Result<Elimination<Fraction>> reduced = eliminate_exact(rows, 2, 2);
    ASSERT_TRUE(reduced.ok());
    EXPECT_EQ(reduced->rank, 2u);
    EXPECT_EQ(reduced->determinant.numerator, -14);
    EXPECT_EQ(reduced->determinant.denominator, 1);
}

TEST(LinalgKernels, EqualMagnitudesGoToTheLaterRow) {
    // Rows 1, -1, 1 in the first column: the third row becomes the first pivot row.
    FractionRows rows = {{{1, 1}, {0, 1}, {5, 1}}, {{-1, 1}, {1, 1}, {6, 1}}, {{1, 1}, {1, 1}, {7, 1}}};
    Result<Elimination<Fraction>> reduced = eliminate_exact(rows, 3, 1);
    ASSERT_TRUE(reduced.ok());
    EXPECT_EQ(reduced->rank, 1u);
    EXPECT_EQ(rows[0][2].numerator, 7);
}

TEST(LinalgKernels, DecimalsBelowTheThresholdAreZero) {
    DecimalRows tiny = {{*Decimal::parse("0.000000000000000000001")}};
    EXPECT_EQ(eliminate_decimal(tiny, 1, 1)->rank, 0u);
    DecimalRows small = {{*Decimal::parse("0.00000000000000000001")}};
    EXPECT_EQ(eliminate_decimal(small, 1, 1)->rank, 1u);
}

}  // namespace
}  // namespace yolt
