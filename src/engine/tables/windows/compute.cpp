#include "engine/tables/windows/compute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/tables/keys/sort_orders.hpp"
#include "engine/tables/workers.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/functions/value_ordering.hpp"
#include "engine/operators/operators.hpp"

namespace yolt {
namespace {

// One operator applied row after row: resolved again only when the operand types change.
class WindowOperator {
public:
    explicit WindowOperator(BinaryOp op) : m_op(op) {}
    Result<Value> apply(const Value& left, const Value& right) {
        const Type left_type = static_type_of(left);
        const Type right_type = static_type_of(right);
        const ResolvedOperator* resolved = resolve_binary_cached(m_op, left_type, right_type, m_slot, m_key);
        if (!resolved)
            return error_new(fmt::format("Cannot apply {} to {} and {}.", binary_op_text(m_op), fmt_type(left_type),
                                         fmt_type(right_type)));
        return (*resolved)(left, right);
    }

private:
    BinaryOp m_op;
    const void* m_slot = nullptr;
    uint64_t m_key = 0;
};

// An int per row, blank where unset.
struct IntColumn {
    explicit IntColumn(size_t rows) : items(rows) {}
    std::vector<int64_t> items;
    BlankMask blanks;
    Elements finish() { return Elements::from_ints(std::move(items), std::move(blanks)); }
};

// `lag` / `lead`: the neighbour k rows away inside the partition, else the row's fallback or
// blank. Offsets may be as large as an int allows: they are compared, never added to a row.
Elements neighbours(const WindowSpec& spec, std::span<const Elements> values, const RowGroups& partitions) {
    const bool lag = spec.function == WindowFunction::Lag;
    const uint64_t offset = static_cast<uint64_t>(spec.parameter);
    const Elements& value = values[0];
    std::vector<size_t> sources(value.size(), kNoElement);
    for (size_t group = 0; group < partitions.count(); ++group) {
        const std::span<const size_t> rows = partitions.members(group);
        const uint64_t count = rows.size();
        for (uint64_t index = 0; index < count; ++index) {
            if (lag ? offset <= index : offset < count - index)
                sources[rows[index]] = rows[lag ? index - offset : index + offset];
        }
    }
    if (!spec.has_fallback()) return value.gather_or_blank(sources);
    const Elements& fallback = values[1];
    ValueList out;
    out.reserve(sources.size());
    for (size_t row = 0; row < sources.size(); ++row)
        out.push_back(sources[row] == kNoElement ? fallback.at(row) : value.at(sources[row]));
    return Elements::from_values(std::move(out));
}

Elements row_numbers(const RowGroups& partitions, size_t rows) {
    IntColumn out(rows);
    for (size_t group = 0; group < partitions.count(); ++group) {
        const std::span<const size_t> members = partitions.members(group);
        for (size_t index = 0; index < members.size(); ++index) out.items[members[index]] = static_cast<int64_t>(index) + 1;
    }
    return out.finish();
}

// Buckets 1 ... b in row order, b = min(count, rows); the first `rows mod b` hold one more.
Elements tiles(int64_t bucket_count, const RowGroups& partitions, size_t rows) {
    IntColumn out(rows);
    for (size_t group = 0; group < partitions.count(); ++group) {
        const std::span<const size_t> members = partitions.members(group);
        const uint64_t count = members.size();
        const uint64_t buckets = std::min<uint64_t>(static_cast<uint64_t>(bucket_count), count);
        const uint64_t base = count / buckets;
        const uint64_t larger = count % buckets;
        const uint64_t in_larger = larger * (base + 1);
        for (uint64_t index = 0; index < count; ++index) {
            const uint64_t bucket = index < in_larger ? index / (base + 1) : larger + (index - in_larger) / base;
            out.items[members[index]] = static_cast<int64_t>(bucket) + 1;
        }
    }
    return out.finish();
}

// `running_all` starts true, `running_any` false; only booleans move them.
Elements running_flags(bool all, const Elements& conditions, const RowGroups& partitions) {
    std::vector<uint8_t> out(conditions.size());
    for (size_t group = 0; group < partitions.count(); ++group) {
        bool state = all;
        for (size_t row : partitions.members(group)) {
            if (conditions.kind_at(row) == ValueKind::Bool) {
                const bool condition = conditions.at(row).as_bool();
                state = all ? state && condition : state || condition;
            }
            out[row] = state ? 1 : 0;
        }
    }
    return Elements::from_bools(std::move(out));
}

// Running sums of an int or decimal layout, read and written unboxed with the operator
// table's own checked addition, partition by partition.
template <class Item, class Add>
Result<std::pair<Items<Item>, BlankMask>> running_totals_by_partition(std::span<const Item> items, const BlankMask& blanks,
                                                                            const RowGroups& unlisted, Add add) {
    std::optional<RowGroups> listed;
    if (!unlisted.listed()) {
        listed = unlisted;
        list_group_members(*listed, listed->count());
    }
    const RowGroups& partitions = listed ? *listed : unlisted;
    const bool any_blank = blanks.any();
    Items<Item> out(items.size(), Item{});
    BlankMask out_blanks;
    for (size_t group = 0; group < partitions.count(); ++group) {
        bool started = false;
        Item total{};
        for (size_t row : partitions.members(group)) {
            if (!any_blank || !blanks.test(row)) {
                if (started) {
                    total = TRY(add(total, items[row]));
                } else {
                    total = items[row];
                    started = true;
                }
            }
            if (started) {
                out[row] = total;
            } else {
                out_blanks.set(row);
            }
        }
    }
    return std::pair{std::move(out), std::move(out_blanks)};
}

// The running totals worked out in ranges of rows on the workers: each range's totals per
// partition first, then each range again from the totals of the ranges before it. Every
// addition here is one that `Total::add` makes exactly, so the totals are those of one pass
// down the table; none when some addition is not (an overflow, far apart scales), or with
// many partitions, for the one pass to answer.
template <class Item, class Total>
std::optional<std::pair<Items<Item>, BlankMask>> running_totals_in_ranges(std::span<const Item> items, const BlankMask& blanks,
                                                                         const RowGroups& partitions) {
    constexpr size_t kRangedPartitionsAtMost = 4096;
    const size_t rows = items.size();
    const size_t groups = partitions.count();
    const size_t workers = groups <= kRangedPartitionsAtMost ? table_workers(rows) : 1;
    if (workers <= 1) return std::nullopt;
    const bool any_blank = blanks.any();
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    struct Running {
        Total total;
        bool started = false;
        // Adds an item or another range's total; false when `Total::add` cannot.
        bool add(const Item& item) {
            if (!started) {
                total = Total(item);
                started = true;
                return true;
            }
            return total.add(item);
        }
    };
    std::vector<Running> totals(ranges.size() * groups);
    std::atomic<bool> inexact{false};
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        Running* mine = totals.data() + range * groups;
        for (size_t row = ranges[range].begin; row < ranges[range].end; ++row) {
            if (any_blank && blanks.test(row)) continue;
            if (!mine[partitions.group_of_row[row]].add(items[row])) {
                inexact.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (inexact.load()) return std::nullopt;
    // Each range's totals become those of the rows before it.
    for (size_t group = 0; group < groups; ++group) {
        Running before;
        for (size_t range = 0; range < ranges.size(); ++range) {
            Running& own = totals[range * groups + group];
            const Running range_total = own;
            own = before;
            if (range_total.started && !before.add(range_total.total.item())) return std::nullopt;
        }
    }
    Items<Item> out(rows);  // unwritten: every row is written below
    std::vector<uint64_t> words((rows + 63) / 64, 0);
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        Running* running = totals.data() + range * groups;
        for (size_t row = ranges[range].begin; row < ranges[range].end; ++row) {
            Running& total = running[partitions.group_of_row[row]];
            if ((!any_blank || !blanks.test(row)) && !total.add(items[row])) {
                inexact.store(true, std::memory_order_relaxed);
                return;
            }
            if (total.started) {
                out[row] = total.total.item();
            } else {
                out[row] = Item{};
                words[row >> 6] |= uint64_t{1} << (row & 63);
            }
        }
    });
    if (inexact.load()) return std::nullopt;
    while (!words.empty() && words.back() == 0) words.pop_back();
    return std::pair{std::move(out), BlankMask::from_words(std::move(words))};
}

// The same in one pass down the table with a total per partition (reads and writes in row
// order). A `Total` holds a partition's running total: made from an item, read back as one,
// it adds an item where it can without a failure and says whether it did; `add` does the
// rest. A failure is reported by the partition-order pass, so that the error is that of the
// partition met first, whichever row fails first.
template <class Item, class Total, class Add>
Result<std::pair<Items<Item>, BlankMask>> running_totals(std::span<const Item> items, const BlankMask& blanks,
                                                               const RowGroups& partitions, Add add) {
    if (auto in_ranges = running_totals_in_ranges<Item, Total>(items, blanks, partitions)) return std::move(*in_ranges);
    const bool any_blank = blanks.any();
    // Written in row order, so the output grows without being filled first.
    Items<Item> out;
    out.reserve(items.size());
    BlankMask out_blanks;
    std::vector<Total> totals(partitions.count());
    std::vector<uint8_t> started(partitions.count(), 0);
    for (size_t row = 0; row < items.size(); ++row) {
        const uint32_t group = partitions.group_of_row[row];
        Total& total = totals[group];
        __builtin_prefetch(items.data() + row + 1024 / sizeof(Item));
        if (!any_blank || !blanks.test(row)) {
            if (!started[group]) {
                total = Total(items[row]);
                started[group] = 1;
            } else if (!total.add(items[row])) {
                Result<Item> sum = add(total.item(), items[row]);
                if (!sum.ok()) return running_totals_by_partition(items, blanks, partitions, add);
                total = Total(*sum);
            }
        }
        if (started[group]) {
            out.push_back(total.item());
        } else {
            out.emplace_back();
            out_blanks.set(row);
        }
    }
    return std::pair{std::move(out), std::move(out_blanks)};
}

struct IntTotal {
    int64_t value = 0;
    IntTotal() = default;
    explicit IntTotal(int64_t item) : value(item) {}
    int64_t item() const { return value; }
    bool add(int64_t item) {
        int64_t sum = 0;
        if (__builtin_add_overflow(value, item, &sum)) return false;
        value = sum;
        return true;
    }
};

// A decimal total kept as a signed 128-bit mantissa at the running scale, so that adding needs
// no decimal built per row. `add` takes a finite item when the aligned operands and the sum
// stay below the largest mantissa, where decimal addition is exact: the larger scale, and a
// zero that is negative only when both operands were negative zeros. Otherwise it answers
// false, leaving the total, and the caller adds with the operator's rules.
struct DecimalTotal {
    __int128 value = 0;
    int scale = 0;
    bool negative_zero = false;
    DecimalTotal() = default;
    explicit DecimalTotal(const Decimal& item)
        : value(item.negative() ? -static_cast<__int128>(item.mantissa()) : static_cast<__int128>(item.mantissa())),
          scale(item.scale()), negative_zero(item.negative() && item.is_zero()) {}
    Decimal item() const {
        if (value == 0) return Decimal::from_parts(0, scale, negative_zero);
        return Decimal::from_parts(static_cast<unsigned __int128>(value < 0 ? -value : value), scale, value < 0);
    }
    bool add(const Decimal& item) {
        static constexpr __int128 kLimit = static_cast<__int128>(Decimal::kMaxMantissa);
        const unsigned __int128 mantissa = item.mantissa();
        if ((mantissa >> 64) != 0) return false;  // a 64-bit mantissa is never the infinity's
        __int128 total = value;
        const int larger = std::max(scale, item.scale());
        if (larger - std::min(scale, item.scale()) > 18) return false;
        if (item.scale() > scale) {
            const __int128 factor = static_cast<__int128>(kPow10U128[static_cast<size_t>(item.scale() - scale)]);
            if (total >= kLimit / factor || total <= -kLimit / factor) return false;  // also the infinity's
            total *= factor;
        } else if (total >= kLimit || total <= -kLimit) {
            return false;
        }
        // 10^18 at most, so the product is one 64 x 64 -> 128 bit multiplication below 2^124.
        const unsigned __int128 aligned = static_cast<unsigned __int128>(static_cast<uint64_t>(mantissa)) *
                                          static_cast<uint64_t>(kPow10U128[static_cast<size_t>(larger - item.scale())]);
        const __int128 addend = static_cast<__int128>(aligned);
        const __int128 sum = item.negative() ? total - addend : total + addend;
        if (sum >= kLimit || sum <= -kLimit) return false;
        negative_zero = sum == 0 && value == 0 && negative_zero && item.negative() && mantissa == 0;
        value = sum;
        scale = larger;
        return true;
    }
};

std::optional<Result<Elements>> unboxed_running_sum(const Elements& value, const RowGroups& partitions) {
    if (value.layout() == ElementLayout::Int) {
        auto add = [](int64_t total, int64_t item) -> Result<int64_t> {
            int64_t sum = 0;
            if (__builtin_add_overflow(total, item, &sum)) return overflow_error();
            return sum;
        };
        auto totals = running_totals<int64_t, IntTotal>(value.ints(), value.blank_mask(), partitions, add);
        if (!totals.ok()) return Result<Elements>(totals.take_failure());
        return Result<Elements>(Elements::from_ints(std::move(totals->first), std::move(totals->second)));
    }
    if (value.layout() == ElementLayout::Decimal) {
        auto add = [](const Decimal& total, const Decimal& item) { return decimal_add_sub(total, item); };
        auto totals = running_totals<Decimal, DecimalTotal>(value.decimals(), value.blank_mask(), partitions, add);
        if (!totals.ok()) return Result<Elements>(totals.take_failure());
        return Result<Elements>(Elements::from_decimals(std::move(totals->first), std::move(totals->second)));
    }
    return std::nullopt;
}

// `running_sum`, `running_min`, `running_max`, `running_avg`: blanks leave the accumulator and
// the count alone, and rows before the first value stay blank.
Result<Elements> running_aggregate(WindowFunction function, const Elements& value, const RowGroups& partitions) {
    if (function == WindowFunction::RunningSum) {
        if (std::optional<Result<Elements>> unboxed = unboxed_running_sum(value, partitions)) return std::move(*unboxed);
    }
    WindowOperator add(BinaryOp::Add);
    WindowOperator divide(BinaryOp::Div);
    ValueList out(value.size());
    for (size_t group = 0; group < partitions.count(); ++group) {
        std::optional<Value> accumulator;
        int64_t count = 0;
        for (size_t row : partitions.members(group)) {
            TRY_STATUS(check_interrupt_at(row));
            if (!value.is_blank(row)) {
                Value item = value.at(row);
                if (!accumulator) {
                    accumulator = std::move(item);
                } else if (function == WindowFunction::RunningSum || function == WindowFunction::RunningAvg) {
                    accumulator = TRY(add.apply(*accumulator, item));
                } else {
                    TRY_STATUS(check_picked_units(*accumulator, item));
                    const ValueOrder order = compare_values(item, *accumulator);
                    const ValueOrder wanted = function == WindowFunction::RunningMin ? ValueOrder::Less : ValueOrder::Greater;
                    if (order == wanted) accumulator = std::move(item);
                }
                ++count;
            }
            if (!accumulator) continue;
            out[row] = function == WindowFunction::RunningAvg ? TRY(divide.apply(*accumulator, Value::integer(count)))
                                                              : *accumulator;
        }
    }
    return Elements::from_values(std::move(out));
}

// `rank`, `dense_rank`, `percent_rank` of the non-blank values, ties by `compare_values`.
Result<Elements> ranks(const WindowSpec& spec, const Elements& value, const RowGroups& partitions) {
    const size_t rows = value.size();
    IntColumn numbers(rows);
    std::vector<Decimal> fractions(spec.function == WindowFunction::PercentRank ? rows : 0);
    BlankMask blanks;
    for (size_t row = 0; row < rows; ++row)
        if (value.is_blank(row)) blanks.set(row);
    std::vector<size_t> present;
    ValueList items;
    std::vector<size_t> order;
    for (size_t group = 0; group < partitions.count(); ++group) {
        TRY_STATUS(check_interrupt());
        present.clear();
        items.clear();
        for (size_t row : partitions.members(group)) {
            TRY_STATUS(check_interrupt_at(row));
            if (value.is_blank(row)) continue;
            present.push_back(row);
            items.push_back(value.at(row));
        }
        order.resize(items.size());
        for (size_t index = 0; index < order.size(); ++index) order[index] = index;
        stable_merge_sort(order, [&](size_t a, size_t b) { return window_value_less(items[a], items[b], spec.descending); });
        TRY_STATUS(check_interrupt());
        const size_t count = order.size();
        int64_t rank = 0;
        int64_t dense = 0;
        for (size_t index = 0; index < count; ++index) {
            TRY_STATUS(check_interrupt_at(index));
            const bool starts_group =
                index == 0 || compare_values(items[order[index]], items[order[index - 1]]) != ValueOrder::Equal;
            if (starts_group) {
                rank = static_cast<int64_t>(index) + 1;
                ++dense;
            }
            const size_t row = present[order[index]];
            if (spec.function == WindowFunction::Rank) {
                numbers.items[row] = rank;
            } else if (spec.function == WindowFunction::DenseRank) {
                numbers.items[row] = dense;
            } else if (count < 2) {
                fractions[row] = Decimal::from_int(0);
            } else {
                fractions[row] = TRY(decimal_div(Decimal::from_int(rank - 1), Decimal::from_int(static_cast<int64_t>(count) - 1)));
            }
        }
    }
    if (spec.function == WindowFunction::PercentRank) return Elements::from_decimals(std::move(fractions), std::move(blanks));
    numbers.blanks = std::move(blanks);
    return numbers.finish();
}

}  // namespace

RowGroups single_partition(size_t rows) {
    RowGroups partition;
    partition.offsets = {0, rows};
    partition.group_of_row.assign(rows, 0);
    partition.rows.resize(rows);
    for (size_t row = 0; row < rows; ++row) partition.rows[row] = row;
    return partition;
}

bool window_reads_members(const WindowSpec& spec, std::span<const Elements> values) {
    const bool unboxed_sum = spec.function == WindowFunction::RunningSum && !values.empty() &&
                             (values[0].layout() == ElementLayout::Int || values[0].layout() == ElementLayout::Decimal);
    return !unboxed_sum;
}

Result<Elements> compute_window(const WindowSpec& spec, std::span<const Elements> values, const RowGroups& partitions) {
    const size_t rows = partitions.rows.size();
    switch (spec.function) {
        case WindowFunction::Lag:
        case WindowFunction::Lead:
            return neighbours(spec, values, partitions);
        case WindowFunction::RowNumber:
            return row_numbers(partitions, rows);
        case WindowFunction::Ntile:
            return tiles(spec.parameter, partitions, rows);
        case WindowFunction::RunningAll:
        case WindowFunction::RunningAny:
            return running_flags(spec.function == WindowFunction::RunningAll, values[0], partitions);
        case WindowFunction::RunningSum:
        case WindowFunction::RunningMin:
        case WindowFunction::RunningMax:
        case WindowFunction::RunningAvg:
            return running_aggregate(spec.function, values[0], partitions);
        case WindowFunction::Rank:
        case WindowFunction::DenseRank:
        case WindowFunction::PercentRank:
            return ranks(spec, values[0], partitions);
    }
    YOLT_FAULT("unknown window function");
}

Result<Value> apply_window_operator(BinaryOp op, const Value& left, const Value& right) {
    return WindowOperator(op).apply(left, right);
}

}  // namespace yolt
