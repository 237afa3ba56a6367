// The process-wide generator: the seed expansion, the raw draws, and how many draws each
// sampling primitive consumes (a seeded run must repeat exactly).
#include <gtest/gtest.h>

#include <functional>

#include "engine/stdlib/random/generator.hpp"
#include "engine/values/elements.hpp"

namespace yolt {
namespace {

// The raw draw that follows `consume` from a fresh seed 0.
uint64_t next_draw_after(const std::function<void()>& consume) {
    // Reseeding puts the process-wide state at a known point, so the returned value depends only
    // on how far consume advances it. Equal results from two callbacks therefore mean they used up
    // the same number of draws.
    seed_random(0);
    consume();
    return random_next_u64();
}

// The raw draw after `count` plain draws from a fresh seed 0.
uint64_t draw_after_plain_draws(int count) {
    // A count of 0 returns the first draw after seeding and a count of 1 the second.
    return next_draw_after([count] {
        for (int index = 0; index < count; ++index) (void)random_next_u64();
    });
}

Elements ints(std::vector<int64_t> items, BlankMask blanks = {}) { return Elements::from_ints(std::move(items), std::move(blanks)); }

TEST(RandomGenerator, SeedZeroExpandsToTheFourStateWords) {
    const RandomState expected = {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL,
                                  0xF88BB8A8724C81ECULL};
    EXPECT_EQ(splitmix64_state(0), expected);
    seed_random(0);
    // The state is optional, so its presence is asserted before it is dereferenced on the next
    // line.
    ASSERT_TRUE(random_state().has_value());
    EXPECT_EQ(*random_state(), expected);
}

TEST(RandomGenerator, SeedZeroDrawsAndReseedingRestarts) {
    // The second round fails if anything from the first one survives reseeding.
    for (int round = 0; round < 2; ++round) {
        seed_random(0);
        EXPECT_EQ(random_next_u64(), 0x99EC5F36CB75F2B4ULL);
        EXPECT_EQ(random_next_u64(), 0xBF6E1F784956452AULL);
        EXPECT_EQ(random_next_u64(), 0x1A5F849D4933E6E0ULL);
    }
}

TEST(RandomGenerator, UnitDecimalKeepsEighteenPlaces) {
    seed_random(0);
    const Decimal unit = random_next_unit_decimal();
    EXPECT_EQ(unit.scale(), 18);
    // The first raw draw of seed 0 is 11091344671253066420 in decimal, and its last 18 digits are
    // the places expected here. The trailing zero stays, as the scale is fixed and not trimmed.
    EXPECT_EQ(unit.to_plain_string(), "0.091344671253066420");
}

TEST(RandomGenerator, UnitDecimalsStayBelowOne) {
    seed_random(7);
    for (int index = 0; index < 2000; ++index) {
        const Decimal unit = random_next_unit_decimal();
        ASSERT_FALSE(unit.negative());
        ASSERT_LT(Decimal::compare(unit, Decimal::from_int(1)), 0);
    }
}

TEST(RandomGenerator, DiceFromSeedZero) {
    seed_random(0);
    std::vector<int64_t> rolls;
    for (int index = 0; index < 5; ++index) rolls.push_back(random_uniform_int(1, 6));
    // The first three rolls match the raw draws of seed 0 modulo 6, plus the lower bound:
    // remainders 2, 2 and 4 give 3, 3 and 5.
    EXPECT_EQ(rolls, (std::vector<int64_t>{3, 3, 5, 5, 4}));
}

TEST(RandomGenerator, IntDrawsStayInTheirRange) {
    struct Range {
        int64_t lo;
        int64_t hi;
    };
    // The ranges touching INT64_MIN and INT64_MAX matter because signed arithmetic one step past
    // either end would overflow.
    const Range ranges[] = {{-3, 3}, {0, 1}, {INT64_MIN, INT64_MIN + 2}, {INT64_MAX - 1, INT64_MAX}, {-1, 0}};
    seed_random(11);
    for (const Range& range : ranges) {
        for (int index = 0; index < 500; ++index) {
            const int64_t drawn = random_uniform_int(range.lo, range.hi);
            ASSERT_GE(drawn, range.lo);
            ASSERT_LE(drawn, range.hi);
        }
    }
}

TEST(RandomGenerator, WholeIntRangeGivesTheRawDraw) {
    seed_random(0);
    // This range holds 2^64 values, a count that wraps to 0 in 64 bits. The draw must come back as
    // its own bit pattern, negative here because the top bit is set, and not shifted by INT64_MIN.
    EXPECT_EQ(random_uniform_int(INT64_MIN, INT64_MAX), static_cast<int64_t>(0x99EC5F36CB75F2B4ULL));
}

TEST(RandomGenerator, EqualBoundsStillConsumeADraw) {
    const uint64_t second_draw = draw_after_plain_draws(1);
    // A shortcut that returned the bound without drawing would leave the first draw next and shift
    // the rest of a seeded run.
    EXPECT_EQ(next_draw_after([] { EXPECT_EQ(random_uniform_int(5, 5), 5); }), second_draw);
    EXPECT_EQ(next_draw_after([] {
                  const Result<Decimal> two = random_uniform_decimal(Decimal::from_int(2), Decimal::from_int(2));
                  ASSERT_TRUE(two.ok());
                  EXPECT_EQ(two->to_plain_string(), "2");
              }),
              second_draw);
}

TEST(RandomGenerator, UniformDecimalIsNormalised) {
    seed_random(0);
    const Result<Decimal> drawn = random_uniform_decimal(*Decimal::parse("-1.5"), *Decimal::parse("2.25"));
    ASSERT_TRUE(drawn.ok());
    // The unit draw 0.091344671253066420 times the width 3.75 is 0.342542517198999075, and adding
    // -1.5 gives this value. Normalising drops the trailing zeros that the multiplication leaves.
    EXPECT_EQ(drawn->to_plain_string(), "-1.157457482801000925");
}

TEST(RandomGenerator, UniformDecimalReportsOverflow) {
    const Decimal far = *Decimal::parse("70000000000000000000000000000");
    // Each bound parses, but the distance between them is twice as large, and that must come back
    // as an error and not as a wrong number.
    const Result<Decimal> drawn = random_uniform_decimal(far.negated(), far);
    ASSERT_FALSE(drawn.ok());
    EXPECT_EQ(drawn.error().category, ErrorCategory::Overflow);
}

TEST(RandomGenerator, ShuffleDrawsOncePerKeptValue) {
    const Elements values = ints({1, 2, 3, 4});
    const uint64_t after_shuffle = next_draw_after([&] { (void)random_shuffle_values(values, 4, Type::int_()); });
    const uint64_t after_four_ints = next_draw_after([] {
        // Position k picks from k to 3, so the last step has equal bounds and still costs a draw.
        for (int64_t k = 0; k < 4; ++k) (void)random_uniform_int(k, 3);
    });
    EXPECT_EQ(after_shuffle, after_four_ints);

    // Keeping two of four values stops after two picks, from 0 to 3 and then from 1 to 3.
    const uint64_t after_sample = next_draw_after([&] { (void)random_shuffle_values(values, 2, Type::int_()); });
    const uint64_t after_two_ints = next_draw_after([] {
        for (int64_t k = 0; k < 2; ++k) (void)random_uniform_int(k, 3);
    });
    EXPECT_EQ(after_sample, after_two_ints);
}

TEST(RandomGenerator, ShuffleOfNothingDrawsNothing) {
    const uint64_t after = next_draw_after([] {
        const Value empty = random_shuffle_values(Elements(), 0, Type::blank());
        EXPECT_TRUE(empty.as_array().elements.empty());
    });
    EXPECT_EQ(after, draw_after_plain_draws(0));
}

TEST(RandomGenerator, ShuffleKeepsTheGivenElementType) {
    BlankMask first_blank;
    // The value at index 0 is blank, so the mask has to move along with the shuffled values.
    first_blank.set(0);
    const Elements values = ints({0, 1, 2, 3}, first_blank);
    const Type optional_int = make_optional(Type::int_());
    // Several seeds send the blank to different places, while its count must stay 1 and the
    // element type must stay the optional one passed in.
    for (uint64_t seed = 0; seed < 8; ++seed) {
        seed_random(seed);
        const Value shuffled = random_shuffle_values(values, 4, optional_int);
        EXPECT_EQ(shuffled.as_array().element_type, optional_int);
        EXPECT_EQ(shuffled.as_array().elements.size(), 4U);
        EXPECT_EQ(shuffled.as_array().elements.blank_mask().count(), 1U);
    }
}

}  // namespace
}  // namespace yolt
