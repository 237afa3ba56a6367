// summarize computes row counts, counts and sums of plain columns in one pass over the rows;
// those must agree with the builtins evaluated per group, errors included.
#include <gtest/gtest.h>

#include "engine/functions/aggregate.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/tables/operations/summarize_direct.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "random_decimals.hpp"

namespace yolt {
namespace {

std::string eval_text(const std::string& source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return "! " + result.error().one_line();
    return format_value(result->value);
}

TEST(Summarize, OnePassAggregatesAgreeWithTheBuiltins) {
    // `+ 0`, `* 1` and `+ 0.00` keep each value but leave the expression to the evaluator.
    const char* tables[] = {
        R"(table(column("k", 1, 2, 1, 3, 2, 1), column("v", 5, -7, 9, blank(), 3, 4)))",
        R"(table(column("k", "a", "b", "a", "b"), column("v", 1.25, -0.50, 2.00, blank())))",
        R"(table(column("k", "a", "b", "a"), column("v", 1.5, 2.25, 3.125)))",
        R"(table(column("k", 1, 1, 2), column("v", 79228162514264337593543950334.0, 0.5, 1.0)))",
        R"(table(column("k", 1, 1, 1, 2), column("v", 2.0, 2.00, 1.5, 3.0)))",
    };
    for (const char* table : tables) {
        const std::string setup = std::string("let t = ") + table + "; ";
        const std::string direct = eval_text(setup + R"(summarize(t, array("k"), "s", sum([v]), "n", count(), "c", count([v]), "lo", min([v]), "hi", max([v]), "a", avg([v])))");
        const std::string generic =
            eval_text(setup + R"(summarize(t, array("k"), "s", sum([v]) * 1, "n", count() + 0, "c", count([v]) + 0, "lo", min([v]) * 1, "hi", max([v]) * 1, "a", avg([v]) * 1))");
        EXPECT_EQ(direct, generic) << table;
    }
}

TEST(Summarize, GroupsThePassCannotAnswerRaiseTheBuiltinsErrors) {
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 2, 2), column("v", 1, 9223372036854775807, 1)); )"
                        R"(summarize(t, array("k"), "s", sum([v])))"),
              "! OverflowError: The result is too large to represent.");
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 2), column("v", 1, blank())); summarize(t, array("k"), "s", sum([v])))"),
              "! ValueError: sum() requires at least one value.");
}

// Rows dealt to `groups` groups at random, as `group_rows` would number them.
RowGroups random_groups(RandomDecimals& random, size_t rows, size_t groups) {
    RowGroups grouping;
    std::vector<std::vector<size_t>> members(groups);
    for (size_t row = 0; row < rows; ++row) members[random.below(groups)].push_back(row);
    std::vector<uint32_t> id(groups, UINT32_MAX);
    grouping.group_of_row.resize(rows);
    grouping.offsets.push_back(0);
    for (size_t row = 0; row < rows; ++row) {
        for (size_t group = 0; group < groups; ++group) {
            if (members[group].empty() || members[group].front() != row) continue;
            id[group] = static_cast<uint32_t>(grouping.offsets.size() - 1);
            grouping.rows.insert(grouping.rows.end(), members[group].begin(), members[group].end());
            grouping.offsets.push_back(grouping.rows.size());
        }
    }
    for (size_t group = 0; group < groups; ++group)
        for (size_t row : members[group]) grouping.group_of_row[row] = id[group];
    return grouping;
}

// Per group, the one-pass sum and average of decimals of mixed scales are the builtins' to
// the bit (scale and sign of zero included); a group it leaves unknown is one near the limit.
// One huge cell sends the whole column to the checked pass, which must still know the other
// groups; both passes on one worker and in row ranges on four.
TEST(Summarize, OnePassDecimalTotalsAreTheBuiltinsBitForBit) {
    RandomDecimals random(44);
    const Decimal huge = Decimal::from_parts(static_cast<unsigned __int128>(1) << 95, 0, false);
    for (size_t workers : {1, 4}) {
        const ScopedTableWorkers fixed(workers);
        for (int kind = 0; kind < RandomDecimals::kKinds; ++kind) {
            for (int round = 0; round < 40; ++round) {
                const size_t rows = 1 + random.below(60);
                auto [cells, blanks] = random.column(kind, rows, 10);
                const size_t huge_row = round % 2 == 1 && !blanks.test(rows / 2) ? rows / 2 : SIZE_MAX;
                if (huge_row != SIZE_MAX) cells[huge_row] = huge;
                const Elements column = Elements::from_decimals(cells, blanks);
                const RowGroups groups = random_groups(random, rows, 1 + random.below(5));
                const std::optional<DirectResults> sums = direct_sum(column, groups);
                const std::optional<DirectResults> means = direct_avg(column, groups);
                ASSERT_TRUE(sums && means);
                for (size_t group = 0; group < groups.count(); ++group) {
                    std::vector<Decimal> present;
                    for (size_t row : groups.members(group))
                        if (!blanks.test(row)) present.push_back(cells[row]);
                    if (present.empty()) {
                        EXPECT_FALSE(sums->known[group]);
                        continue;
                    }
                    const Elements members = Elements::from_decimals(present);
                    const Result<Value> sum = sum_elements(members);
                    const Result<Value> mean = avg_elements(members);
                    if (kind < 2 && (huge_row == SIZE_MAX || groups.group_of_row[huge_row] != group)) {
                        EXPECT_TRUE(sums->known[group] && means->known[group]);
                    }
                    if (sums->known[group]) {
                        ASSERT_TRUE(sum.ok());
                        EXPECT_TRUE(same_decimal_bits(sums->values[group].as_decimal(), sum->as_decimal()))
                            << sums->values[group].as_decimal().to_plain_string() << " vs "
                            << sum->as_decimal().to_plain_string();
                    }
                    if (means->known[group]) {
                        ASSERT_TRUE(mean.ok());
                        EXPECT_TRUE(same_decimal_bits(means->values[group].as_decimal(), mean->as_decimal()));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace yolt
