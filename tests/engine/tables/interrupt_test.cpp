// Table work cut short by an interrupt: the sort, grouping and row copies stop early and
// still answer well-formed values, which the next check point turns into the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>

#include "engine/functions/stable_sort.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/keys/sort_orders.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// Raises interrupts at chosen moments of table work and checks what is left behind. The first two
// tests call the sort, grouping and row-copy functions directly and look at the shape of their
// cut-short results. The last test evaluates whole entries in a session, where the same interrupt
// has to come out as an error. The interrupt request is state shared by all threads and stays set
// until cleared, so the tests clear it before any work that must run to its end.
constexpr size_t kRows = 200'000;

// Builds keys that repeat, so that grouping has real groups to form. 1009 and 97 share no factor,
// so a pair of `k` and `s` comes back after 1009 * 97 = 97,873 rows, and each pair occurs two or
// three times in 200,000 rows. Row 1 holds 7919 % 1009 = 856 and "t1".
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

// Sorts a copy and compares each position with its index, which fails on a repeated or lost row:
// {0, 2, 2} for three rows stops at index 1.
template <typename Positions>
bool is_permutation_of_rows(const Positions& given, size_t rows) {
    // The loop below reads `rows` positions, so a shorter list has to be turned away first; a
    // longer one could otherwise pass with extra entries at its end.
    if (given.size() != rows) return false;
    std::vector<size_t> positions(given.begin(), given.end());
    std::sort(positions.begin(), positions.end());
    for (size_t index = 0; index < rows; ++index)
        if (positions[index] != index) return false;
    return true;
}

// On one worker and on four, wherever the interrupt falls (in the insertion runs, the merges
// of a block, the merges of whole blocks).
TEST(Interrupt, TheMergeSortStopsSoonAndKeepsEveryItemOnce) {
    // Sorts a reversed list and returns the number of comparisons made. A `stop_at` of 0 means no
    // interrupt, because the counter is already 1 at the first comparison.
    auto comparisons_to_sort = [](size_t workers, size_t stop_at) {
        Items<size_t> items(kRows);
        // Filling from the back puts 199,999 first and 0 last.
        std::iota(items.rbegin(), items.rend(), size_t{0});
        // Atomic because several workers may call the comparison at the same time.
        std::atomic<size_t> comparisons{0};
        clear_interrupt();
        stable_merge_sort(
            items,
            [&](size_t a, size_t b) {
                // Each increment yields its own number, so exactly one comparison raises the
                // request, whichever worker makes it. The comparison still answers truthfully
                // afterwards.
                if (++comparisons == stop_at) request_interrupt();
                return a < b;
            },
            workers);
        clear_interrupt();
        EXPECT_TRUE(is_permutation_of_rows(items, kRows));
        // This works in both directions: an interrupted sort must also be left unsorted, so each
        // stop point has to fall while there is still merging to do.
        EXPECT_EQ(std::is_sorted(items.begin(), items.end()), stop_at == 0);
        return comparisons.load();
    };
    for (size_t workers : {1, 4}) {
        SCOPED_TRACE(workers);
        // Measured anew for each worker count, since the later stop points are derived from it and
        // the split of the work can change the number of comparisons.
        const size_t whole = comparisons_to_sort(workers, 0);
        for (size_t stop_at : {size_t{100}, size_t{50'000}, whole / 2, whole - 1000}) {
            SCOPED_TRACE(stop_at);
            // A few thousand steps per worker at most after the interrupt.
            EXPECT_LT(comparisons_to_sort(workers, stop_at), stop_at + workers * 2 * kInterruptStride);
        }
    }
}

TEST(Interrupt, SortOrdersGroupsAndRowCopiesAnswerWellFormedValues) {
    const Value table = scrambled_table();
    const TablePayload& payload = table.as_table();
    // Raised before any work begins and left set through the sort, the grouping and the copy, so
    // all three run under it from their first step.
    request_interrupt();
    const SortKey keys[] = {{&payload.columns[0], false}, {&payload.columns[1], true}};
    const Items<size_t> order = sorted_row_positions(keys, kRows);
    // A stopped sort may give up its order altogether or give a complete one; a list with some
    // rows lost or repeated is not acceptable.
    EXPECT_TRUE(order.empty() || is_permutation_of_rows(order, kRows));

    const size_t key_columns[] = {0, 1};
    const RowGroups groups = group_rows(RowKeys(payload, key_columns));
    ASSERT_EQ(groups.group_of_row.size(), kRows);
    // The last offset closes the last group, so it has to equal the row count for the groups
    // together to cover `rows`.
    ASSERT_EQ(groups.offsets.back(), kRows);
    EXPECT_TRUE(is_permutation_of_rows(groups.rows, kRows));
    // A group number at or above count() would lead a reader past the group offsets.
    for (uint32_t group : groups.group_of_row) ASSERT_LT(group, groups.count());

    std::vector<size_t> every_row(kRows);
    std::iota(every_row.begin(), every_row.end(), size_t{0});
    const Value copied = take_rows(table, every_row);
    clear_interrupt();
    // The stopped copy has no rows at all, yet keeps its schema, so code that looks up columns
    // still finds them.
    EXPECT_EQ(copied.as_table().row_count(), 0u);
    EXPECT_EQ(copied.as_table().schema, payload.schema);
}

// A table of every kind of sort key: ints, decimals of mixed scales, many distinct plain texts,
// coded texts, dates, most with blanks.
Value sort_keys_table() {
    constexpr size_t kDistinct = 50'000;
    std::vector<std::pair<std::string, Type>> schema = {{"n", make_optional(Type::int_())},
                                                        {"d", make_optional(Type::decimal())},
                                                        {"name", make_optional(Type::text())},
                                                        {"cat", Type::text()},
                                                        {"day", make_optional(Type::date())},
                                                        {"label", Type::text()}};
    std::vector<ElementsBuilder> columns;
    for (size_t column = 0; column < schema.size(); ++column) columns.emplace_back(kRows);
    for (size_t row = 0; row < kRows; ++row) {
        // 7919 shares no factor with 200,000, so each number from 0 to 199,999 turns up once. That
        // makes every `label` different and gives each `name` about four rows.
        const size_t scrambled = (row * 7919) % kRows;
        // Rows 3, 100, 197 and so on are blank in the four optional columns together; `cat` and
        // `label` have a value in every row.
        const bool blank = row % 97 == 3;
        columns[0].push(blank ? Value::blank() : Value::integer(static_cast<int64_t>(scrambled) - 50'000));
        // Scale and sign follow the row number: row 1 has mantissa 7919, scale 1 and a minus sign,
        // which is -791.9.
        columns[1].push(blank ? Value::blank() : Value::decimal(Decimal::from_parts(scrambled, static_cast<int>(row % 3), row % 5 == 1)));
        columns[2].push(blank ? Value::blank() : Value::text("name " + std::to_string(scrambled % kDistinct)));
        columns[3].push(Value::text("c" + std::to_string(row % 37)));
        columns[4].push(blank ? Value::blank() : Value::date(Date{static_cast<int64_t>(scrambled % 20'000)}));
        columns[5].push(Value::text("label " + std::to_string(scrambled)));
    }
    std::vector<Elements> finished;
    for (ElementsBuilder& column : columns) finished.push_back(column.finish());
    return *make_table(schema, std::move(finished));
}

// A sort interrupted at any point of its work, on one worker or four, fails as interrupted and
// leaves the session as it was; the same entry run again gives the whole sorted table.
TEST(Interrupt, ASortStoppedAnywhereFailsAsInterrupted) {
    const Value table = sort_keys_table();
    // Covers single keys, up to four keys together, a computed key and an array. `label` is sorted
    // through `pull`, so that entry answers an array and not a table.
    const char* sorts[] = {
        "sort(t, [n])",
        "sort(t, [d], \"desc\")",
        "sort(t, [name])",
        "sort(t, [cat], \"desc\")",
        "sort(t, [day])",
        "sort(t, [cat], [d], \"desc\")",
        "sort(t, [name], [day], [n])",
        "sort(t, [cat], [day], [d], [name])",
        "sort(t, coalesce([n], 0) * 2)",
        "sort(pull(t, \"label\"), \"desc\")",
    };
    for (size_t workers : {1, 4}) {
        const ScopedTableWorkers fixed(workers);
        for (const char* source : sorts) {
            SCOPED_TRACE(std::string(source) + " on " + std::to_string(workers));
            Session session = session_new(global_function_table());
            session.variables.set("t", table);
            const std::string entry = source;
            // Makes 7 the last value, so that `_` can show below that the stopped entry did not
            // replace it.
            ASSERT_TRUE(session_eval(session, "7").ok());
            request_interrupt();
            Result<RunResult> stopped = session_eval(session, entry);
            ASSERT_FALSE(stopped.ok());
            EXPECT_EQ(stopped.error().message, kInterruptedMessage);
            // Has to come before the next entry, which the pending request could stop as well.
            clear_interrupt();
            Result<RunResult> last = session_eval(session, "_");
            ASSERT_TRUE(last.ok());
            EXPECT_EQ(last->value.as_int(), 7);
            // Where these delays fall in the sort depends on the machine, so both outcomes are
            // accepted: a finished sort, or a failure with the interrupt message.
            for (const int delay_us : {200, 2'000, 10'000}) {
                std::thread pressing([delay_us] {
                    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                    request_interrupt();
                });
                Result<RunResult> late = session_eval(session, entry);
                // Joined before clearing; a thread still asleep could otherwise raise its request
                // afterwards and stop the next entry.
                pressing.join();
                clear_interrupt();
                if (!late.ok()) {
                    EXPECT_EQ(late.error().message, kInterruptedMessage);
                }
            }
            // Runs in the same session after all the interrupted tries, so it also shows that `t`
            // can still be sorted in full.
            Result<RunResult> whole = session_eval(session, entry);
            ASSERT_TRUE(whole.ok()) << whole.error().message;
            const Value& sorted = whole->value;
            EXPECT_EQ(sorted.is(ValueKind::Table) ? sorted.as_table().row_count() : sorted.as_array().elements.size(), kRows);
        }
    }
}

}  // namespace
}  // namespace yolt
