// Table work cut short by an interrupt: the sort, grouping and row copies stop early and
// still answer well-formed values, which the next check point turns into the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/functions/stable_sort.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/keys/sort_orders.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

constexpr size_t kRows = 200'000;

Value scrambled_table() {
    ValueList keys;
    ValueList texts;
    for (size_t row = 0; row < kRows; ++row) {
        keys.push_back(Value::integer(static_cast<int64_t>((row * 7919) % 1009)));
        texts.push_back(Value::text("t" + std::to_string(row % 97)));
    }
    std::vector<std::pair<std::string, Type>> schema = {{"k", Type::int_()}, {"s", Type::text()}};
    return *make_table(schema, {Elements(keys), Elements(texts)});
}

template <typename Positions>
bool is_permutation_of_rows(const Positions& given, size_t rows) {
    if (given.size() != rows) return false;
    std::vector<size_t> positions(given.begin(), given.end());
    std::sort(positions.begin(), positions.end());
    for (size_t index = 0; index < rows; ++index)
        if (positions[index] != index) return false;
    return true;
}

TEST(Interrupt, TheMergeSortStopsSoonAndKeepsEveryItemOnce) {
    auto comparisons_to_sort = [](bool interrupted) {
        std::vector<size_t> items(kRows);
        std::iota(items.rbegin(), items.rend(), size_t{0});
        size_t comparisons = 0;
        clear_interrupt();
        stable_merge_sort(items, [&](size_t a, size_t b) {
            if (++comparisons == 50'000 && interrupted) request_interrupt();
            return a < b;
        });
        clear_interrupt();
        EXPECT_TRUE(is_permutation_of_rows(items, kRows));
        EXPECT_EQ(std::is_sorted(items.begin(), items.end()), !interrupted);
        return comparisons;
    };
    const size_t whole = comparisons_to_sort(false);
    EXPECT_LT(comparisons_to_sort(true), whole / 3);
}

TEST(Interrupt, SortOrdersGroupsAndRowCopiesAnswerWellFormedValues) {
    const Value table = scrambled_table();
    const TablePayload& payload = table.as_table();
    request_interrupt();
    const SortKey keys[] = {{&payload.columns[0], false}, {&payload.columns[1], true}};
    const Items<size_t> order = sorted_row_positions(keys, kRows);
    EXPECT_TRUE(order.empty() || is_permutation_of_rows(order, kRows));

    const size_t key_columns[] = {0, 1};
    const RowGroups groups = group_rows(RowKeys(payload, key_columns));
    ASSERT_EQ(groups.group_of_row.size(), kRows);
    ASSERT_EQ(groups.offsets.back(), kRows);
    EXPECT_TRUE(is_permutation_of_rows(groups.rows, kRows));
    for (uint32_t group : groups.group_of_row) ASSERT_LT(group, groups.count());

    std::vector<size_t> every_row(kRows);
    std::iota(every_row.begin(), every_row.end(), size_t{0});
    const Value copied = take_rows(table, every_row);
    clear_interrupt();
    EXPECT_EQ(copied.as_table().row_count(), 0u);
    EXPECT_EQ(copied.as_table().schema, payload.schema);
}

}  // namespace
}  // namespace yolt
