#include "engine/tables/keys/sort_orders.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/large_blocks.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/tables/keys/key_index.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/tables/workers.hpp"
#include "engine/ground/error.hpp"

namespace yolt {
namespace {

ValueOrder key_order(const Value& x, const Value& y) {
    const ValueOrder order = compare_values(x, y);
    return order == ValueOrder::Incomparable ? ValueOrder::Equal : order;
}

// -1, 0 or 1 for one key of two rows, blanks last, direction applied.
int compare_key(const Value& x, const Value& y, bool descending) {
    const bool x_blank = x.is_blank();
    const bool y_blank = y.is_blank();
    if (x_blank || y_blank) return x_blank == y_blank ? 0 : (x_blank ? 1 : -1);
    ValueOrder order = key_order(x, y);
    if (descending) order = reverse_order(order);
    return order == ValueOrder::Less ? -1 : (order == ValueOrder::Greater ? 1 : 0);
}

// Element `row`, which is not blank, is an int.
bool is_int_at(const Elements& values, size_t row) {
    if (values.layout() == ElementLayout::Boxed) return values.values()[row].is_int();
    return values.layout() == ElementLayout::Int;
}

// The bytes of element `row`, which is a text; they live as long as the run.
std::string_view text_at(const Elements& values, size_t row) {
    if (values.layout() == ElementLayout::Text) return values.texts()[row];
    return values.values()[row].as_text();
}

// A key column read in the form its values allow: every non-blank value an int (compared as
// ints), a text (bytes) or a date (days); any other mix goes through `compare_values`.
struct PreparedKey {
    enum class Form : uint8_t { Ints, Texts, Days, Values };
    Form form = Form::Values;
    bool descending = false;
    Items<int64_t> ints;  // ints or days
    Items<std::string_view> texts;
    Items<uint8_t> blank;
    const Elements* values = nullptr;

    int compare(size_t a, size_t b) const {
        if (form == Form::Values) return compare_key(values->at(a), values->at(b), descending);
        if (blank[a] || blank[b]) return blank[a] == blank[b] ? 0 : (blank[a] ? 1 : -1);
        int sign = 0;
        if (form == Form::Texts) {
            const int c = texts[a].compare(texts[b]);
            sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else {
            sign = ints[a] < ints[b] ? -1 : (ints[a] > ints[b] ? 1 : 0);
        }
        return descending ? -sign : sign;
    }
};

// Interrupted, the key is left unfinished, for the caller's check point.
PreparedKey prepare_key(const SortKey& key, size_t rows) {
    PreparedKey prepared;
    prepared.descending = key.descending;
    prepared.values = key.values;
    const Elements& values = *key.values;
    std::optional<ValueKind> kind;
    bool plain = true;
    run_in_stretches(0, rows, [&](size_t first, size_t last) {
        for (size_t row = first; row < last && plain; ++row) {
            const ValueKind this_kind = values.kind_at(row);
            if (this_kind == ValueKind::Blank) continue;
            const bool usable = (this_kind == ValueKind::Number && is_int_at(values, row)) || this_kind == ValueKind::Text ||
                                this_kind == ValueKind::Date;
            if (!usable || (kind && *kind != this_kind)) plain = false;
            kind = this_kind;
        }
    });
    if (!plain || !kind || interrupt_requested()) return prepared;
    prepared.blank = Items<uint8_t>(rows);
    if (*kind == ValueKind::Text) {
        prepared.form = PreparedKey::Form::Texts;
        prepared.texts = Items<std::string_view>(rows);
    } else {
        prepared.form = *kind == ValueKind::Date ? PreparedKey::Form::Days : PreparedKey::Form::Ints;
        prepared.ints = Items<int64_t>(rows);
    }
    // Only the non-blank rows' numbers or texts are written (and read).
    run_in_stretches(0, rows, [&](size_t first, size_t last) {
        for (size_t row = first; row < last; ++row) {
            prepared.blank[row] = values.is_blank(row) ? 1 : 0;
            if (prepared.blank[row]) continue;
            if (prepared.form == PreparedKey::Form::Texts) {
                prepared.texts[row] = text_at(values, row);
            } else if (prepared.form == PreparedKey::Form::Days) {
                prepared.ints[row] = values.at(row).as_date().days;
            } else {
                prepared.ints[row] = values.at(row).as_int();
            }
        }
    });
    return prepared;
}

// Order codes: one unsigned word per row whose plain order is the key's order (direction
// applied, blanks last as the largest word) and whose equality is the key's equality.
// Ints, dates and decimals of one scale map their numbers; texts their rank among the
// column's distinct texts. Other keys have no codes. Every pass reads the interrupt flag every
// few thousand rows; interrupted, the codes are left unfinished, for the caller's check point.
constexpr uint64_t kBlankCode = UINT64_MAX;

// `work(first, last)` for the stretches of [0, rows) on `workers`, in ranges of rows, until an
// interrupt.
template <class Work>
void in_row_ranges(size_t rows, size_t workers, Work&& work) {
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    parallel_for(ranges.size(), workers,
                 [&](size_t range, size_t) { run_in_stretches(ranges[range].begin, ranges[range].end, work); });
}

// Puts the pages of fresh `items` in place a huge page at a time, reading the interrupt flag
// between them; false once it is set. A pass that writes all over a buffer (a scatter into
// buckets or partitions) would otherwise fault every page in within its first few rows, and a
// long buffer's pages can take a tenth of a second.
template <class T>
bool place_pages(Items<T>& items) {
    char* const bytes = reinterpret_cast<char*>(items.data());
    const size_t size = items.size() * sizeof(T);
    for (size_t at = 0; at < size; at += kHugePageBytes) {
        if (interrupt_requested()) [[unlikely]] return false;
        populate_memory({bytes + at, std::min(kHugePageBytes, size - at)});
    }
    return true;
}

// Every item set to its own position, until an interrupt; false when one stopped it.
template <class Positions>
bool number_in_order(Positions& items) {
    using Position = typename Positions::value_type;
    return run_in_stretches(0, items.size(), [&](size_t first, size_t last) {
        std::iota(items.begin() + first, items.begin() + last, static_cast<Position>(first));
    });
}

// The codes of coded texts whose dictionary is no larger than the rows: the entries ranked
// once (distinct, so the ranks are dense over them).
Items<uint64_t> coded_text_codes(const Elements& values, size_t rows, bool descending) {
    const TextSpan texts = values.texts();
    const TextSpan entries = texts.dictionary();
    Items<uint32_t> by_text(entries.size());
    if (!number_in_order(by_text)) return {};
    stable_merge_sort(
        by_text, [&](uint32_t a, uint32_t b) { return entries[a] < entries[b]; }, table_workers(by_text.size()));
    Items<uint64_t> rank_of(entries.size() + 1);
    if (!place_pages(rank_of)) return {};
    rank_of[entries.size()] = kBlankCode;
    const uint64_t top = entries.size() - 1;
    if (!run_in_stretches(0, by_text.size(), [&](size_t first, size_t last) {
            for (size_t rank = first; rank < last; ++rank) rank_of[by_text[rank]] = descending ? top - rank : rank;
        }))
        return {};
    const BlankMask& blanks = values.blank_mask();
    Items<uint64_t> codes(rows);
    texts.codes().visit([&](auto entry_codes) {
        in_row_ranges(rows, table_workers(rows), [&](size_t first, size_t last) {
            for (size_t row = first; row < last; ++row)
                codes[row] = blanks.test(row) ? kBlankCode : rank_of[entry_codes[row]];
        });
    });
    return codes;
}

// Rows per partition of the texts below, and the most partitions.
constexpr size_t kRowsPerPartition = size_t{16} << 10;
constexpr size_t kMostPartitions = 4096;

// The codes of other texts: dense ranks of the distinct texts, in byte order. The rows are
// spread over partitions by their texts' hashes, each partition numbers its own distinct
// texts in a small index (on a worker each), and the distinct texts of all partitions are
// sorted once. No step holds a structure that grows with the rows, so each reads the
// interrupt flag often.
Items<uint64_t> plain_text_codes(const Elements& values, size_t rows, bool descending) {
    const size_t workers = table_workers(rows);
    int partition_bits = 0;
    while ((size_t{1} << partition_bits) < kMostPartitions && (kRowsPerPartition << partition_bits) < rows)
        ++partition_bits;
    const size_t partitions = size_t{1} << partition_bits;
    // The top bits pick the partition; the index of a partition places by the low bits.
    const auto partition_of = [partition_bits](uint64_t hash) {
        return partition_bits == 0 ? 0 : static_cast<size_t>(hash >> (64 - partition_bits));
    };
    const auto blank_at = [&values](size_t row) { return values.is_blank(row); };
    Items<uint64_t> hashes(rows);
    in_row_ranges(rows, workers, [&](size_t first, size_t last) {
        for (size_t row = first; row < last; ++row)
            if (!blank_at(row)) hashes[row] = text_key_hash(text_at(values, row));
    });
    // The non-blank rows listed partition by partition, in row order within each (a counting
    // sort: each range of rows counts its own, then writes from where the earlier ranges end).
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    std::vector<size_t> slots(ranges.size() * partitions, 0);
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        size_t* mine = slots.data() + range * partitions;
        run_in_stretches(ranges[range].begin, ranges[range].end, [&](size_t first, size_t last) {
            for (size_t row = first; row < last; ++row)
                if (!blank_at(row)) ++mine[partition_of(hashes[row])];
        });
    });
    if (interrupt_requested()) return {};
    std::vector<size_t> starts(partitions + 1, 0);
    for (size_t partition = 0; partition < partitions; ++partition) {
        size_t at = starts[partition];
        for (size_t range = 0; range < ranges.size(); ++range)
            at += std::exchange(slots[range * partitions + partition], at);
        starts[partition + 1] = at;
    }
    Items<uint32_t> members(starts.back());
    if (!place_pages(members)) return {};
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        size_t* next = slots.data() + range * partitions;
        run_in_stretches(ranges[range].begin, ranges[range].end, [&](size_t first, size_t last) {
            for (size_t row = first; row < last; ++row)
                if (!blank_at(row)) members[next[partition_of(hashes[row])]++] = static_cast<uint32_t>(row);
        });
    });
    if (interrupt_requested()) return {};
    // Each row's number among its partition's distinct texts, and each partition's first row
    // of every distinct text.
    Items<uint32_t> local_id(rows);
    if (!place_pages(local_id)) return {};
    std::vector<std::vector<uint32_t>> firsts(partitions);
    parallel_for(partitions, workers, [&](size_t partition, size_t) {
        std::vector<uint32_t>& first_rows = firsts[partition];
        KeyIndex index;
        run_in_stretches(starts[partition], starts[partition + 1], [&](size_t first, size_t last) {
            for (size_t member = first; member < last; ++member) {
                const uint32_t row = members[member];
                const std::string_view text = text_at(values, row);
                bool inserted = false;
                const uint32_t id = index.find_or_insert(
                    hashes[row], [&](uint32_t known) { return text_at(values, first_rows[known]) == text; }, inserted);
                if (inserted) first_rows.push_back(row);
                local_id[row] = id;
            }
        });
    });
    if (interrupt_requested()) return {};
    std::vector<size_t> base(partitions + 1, 0);
    for (size_t partition = 0; partition < partitions; ++partition)
        base[partition + 1] = base[partition] + firsts[partition].size();
    const size_t distinct_count = base.back();
    Items<std::string_view> distinct(distinct_count);
    parallel_for(partitions, workers, [&](size_t partition, size_t) {
        if (interrupt_requested()) return;
        for (size_t id = 0; id < firsts[partition].size(); ++id)
            distinct[base[partition] + id] = text_at(values, firsts[partition][id]);
    });
    Items<uint32_t> by_text(distinct_count);
    if (!number_in_order(by_text)) return {};
    stable_merge_sort(
        by_text, [&](uint32_t a, uint32_t b) { return distinct[a] < distinct[b]; }, table_workers(distinct_count));
    Items<uint32_t> rank_of(distinct_count);
    if (!place_pages(rank_of)) return {};
    if (!run_in_stretches(0, distinct_count, [&](size_t first, size_t last) {
            for (size_t rank = first; rank < last; ++rank) rank_of[by_text[rank]] = static_cast<uint32_t>(rank);
        }))
        return {};
    const uint64_t top = distinct_count - 1;
    Items<uint64_t> codes(rows);
    in_row_ranges(rows, workers, [&](size_t first, size_t last) {
        for (size_t row = first; row < last; ++row) {
            if (blank_at(row)) {
                codes[row] = kBlankCode;
                continue;
            }
            const uint64_t rank = rank_of[base[partition_of(hashes[row])] + local_id[row]];
            codes[row] = descending ? top - rank : rank;
        }
    });
    return codes;
}

// The codes of a key whose non-blank values are all texts: dense ranks of the distinct texts,
// in byte order.
Items<uint64_t> text_codes(const SortKey& key, size_t rows) {
    const Elements& values = *key.values;
    const bool coded = values.layout() == ElementLayout::Text && values.texts().is_coded();
    if (coded && values.texts().dictionary().size() <= rows) return coded_text_codes(values, rows, key.descending);
    return plain_text_codes(values, rows, key.descending);
}

constexpr uint64_t kSignFlip = uint64_t{1} << 63;

// The code of a signed number in the key's direction; nullopt when it collides with the blank
// code.
std::optional<uint64_t> number_code(int64_t number, bool descending) {
    uint64_t code = static_cast<uint64_t>(number) ^ kSignFlip;
    if (descending) code = ~code;
    if (code == kBlankCode) return std::nullopt;
    return code;
}

// The codes of numbers, `number_at(row, fits)` giving a row's number (none for a blank row) or
// clearing `fits` for one that has no code; none when a number has no code or its code collides
// with the blank code.
template <typename NumberAt>
std::optional<Items<uint64_t>> number_codes(size_t rows, bool descending, NumberAt number_at) {
    Items<uint64_t> codes(rows);
    bool fits = true;
    run_in_stretches(0, rows, [&](size_t first, size_t last) {
        for (size_t row = first; row < last && fits; ++row) {
            const std::optional<int64_t> number = number_at(row, fits);
            if (!number) {
                codes[row] = kBlankCode;
                continue;
            }
            const std::optional<uint64_t> code = number_code(*number, descending);
            fits = fits && code.has_value();
            codes[row] = code.value_or(kBlankCode);
        }
    });
    if (!fits) return std::nullopt;
    return codes;
}

// Codes of a typed int or date column.
template <typename Item, typename Number>
std::optional<Items<uint64_t>> typed_number_codes(std::span<const Item> items, const BlankMask& blanks, size_t rows,
                                                  bool descending, Number number_of) {
    return number_codes(rows, descending, [&](size_t row, bool&) -> std::optional<int64_t> {
        if (blanks.test(row)) return std::nullopt;
        return number_of(items[row]);
    });
}

// Codes of decimals: every mantissa brought to the largest scale among them, when each then
// fits a signed word (so 5.0, 44.31 and 41.124 compare as 5000, 44310 and 41124).
template <typename DecimalAt>
std::optional<Items<uint64_t>> decimal_codes(size_t rows, bool descending, DecimalAt decimal_at) {
    int top_scale = 0;
    run_in_stretches(0, rows, [&](size_t first, size_t last) {
        for (size_t row = first; row < last; ++row)
            if (const Decimal* d = decimal_at(row)) top_scale = std::max(top_scale, d->scale());
    });
    if (top_scale > 18) return std::nullopt;
    std::array<unsigned __int128, 19> powers{};
    powers[0] = 1;
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    constexpr auto kLimit = static_cast<unsigned __int128>(INT64_MAX);
    return number_codes(rows, descending, [&](size_t row, bool& fits) -> std::optional<int64_t> {
        const Decimal* d = decimal_at(row);
        if (d == nullptr) return std::nullopt;
        const unsigned __int128 factor = powers[static_cast<size_t>(top_scale - d->scale())];
        const unsigned __int128 mantissa = d->mantissa();
        if (mantissa > kLimit / factor) {
            fits = false;
            return 0;
        }
        const auto number = static_cast<int64_t>(mantissa * factor);
        return d->negative() ? -number : number;  // negative zero is zero
    });
}
std::optional<Items<uint64_t>> order_codes(const SortKey& key, size_t rows) {
    if (rows >= (size_t{1} << 32)) return std::nullopt;  // rows are numbered in 32 bits
    const Elements& values = *key.values;
    switch (values.layout()) {
        case ElementLayout::Text: return text_codes(key, rows);
        case ElementLayout::Int:
            return typed_number_codes(values.ints(), values.blank_mask(), rows, key.descending,
                                      [](int64_t n) { return n; });
        case ElementLayout::Date:
            return typed_number_codes(values.dates(), values.blank_mask(), rows, key.descending,
                                      [](const Date& d) { return static_cast<int64_t>(d.days); });
        case ElementLayout::Decimal: {
            const std::span<const Decimal> items = values.decimals();
            const BlankMask& blanks = values.blank_mask();
            return decimal_codes(rows, key.descending,
                                 [&](size_t row) { return blanks.test(row) ? nullptr : &items[row]; });
        }
        case ElementLayout::Boxed: break;
        default: return std::nullopt;
    }
    // Boxed: one kind among ints, dates, texts or decimals.
    const std::span<const Value> boxed = values.values();
    std::optional<ValueKind> kind;
    bool one_kind = true;
    run_in_stretches(0, rows, [&](size_t first, size_t last) {
        for (size_t row = first; row < last && one_kind; ++row) {
            const Value& value = boxed[row];
            if (value.is_blank()) continue;
            const ValueKind this_kind = value.is_decimal() ? ValueKind::Complex : value.kind();  // decimals apart from ints
            one_kind = (!kind || *kind == this_kind) &&
                       (value.is_decimal() || value.is_int() || value.is(ValueKind::Date) || value.is(ValueKind::Text));
            kind = this_kind;
        }
    });
    if (!one_kind) return std::nullopt;
    if (!kind) return number_codes(rows, key.descending, [](size_t, bool&) { return std::optional<int64_t>(); });
    if (*kind == ValueKind::Text) return text_codes(key, rows);
    if (*kind == ValueKind::Complex)
        return decimal_codes(rows, key.descending,
                             [&](size_t row) { return boxed[row].is_blank() ? nullptr : &boxed[row].as_decimal(); });
    return number_codes(rows, key.descending, [&](size_t row, bool&) -> std::optional<int64_t> {
        const Value& value = boxed[row];
        if (value.is_blank()) return std::nullopt;
        return value.is_int() ? value.as_int() : static_cast<int64_t>(value.as_date().days);
    });
}

// The rows sorted by their codes when every key's codes span a range that, numbered densely
// (blank last), fits with the others into one 64-bit word: a least-significant-digit radix
// sort of that word, which keeps tied rows in row order like every stable sort, so the order
// is the one `sort_by_codes` gives. None when the words would not fit; no rows when an
// interrupt stopped it.
std::optional<Items<size_t>> radix_sort_by_codes(const std::vector<Items<uint64_t>>& codes, size_t rows) {
    if (rows >= (size_t{1} << 32)) return std::nullopt;
    struct Span {
        uint64_t low = 0;
        uint64_t blank = 0;  // the dense number of a blank: one past the largest value
        int bits = 0;
    };
    std::vector<Span> spans;
    int total_bits = 0;
    for (const Items<uint64_t>& key : codes) {
        uint64_t low = kBlankCode;
        uint64_t high = 0;
        bool any_blank = false;
        if (!run_in_stretches(0, rows, [&](size_t first, size_t last) {
                for (size_t row = first; row < last; ++row) {
                    const uint64_t code = key[row];
                    if (code == kBlankCode) {
                        any_blank = true;
                        continue;
                    }
                    low = std::min(low, code);
                    high = std::max(high, code);
                }
            }))
            return Items<size_t>();
        Span span;
        if (low == kBlankCode) low = high = 0;  // every row blank
        span.low = low;
        span.blank = high - low + 1;
        const uint64_t largest = any_blank ? span.blank : high - low;
        span.bits = largest == 0 ? 0 : 64 - __builtin_clzll(largest);
        total_bits += span.bits;
        if (total_bits > 64) return std::nullopt;
        spans.push_back(span);
    }
    // Each row's word, the keys' dense numbers side by side, the first key's highest.
    Items<uint64_t> words(rows);
    for (size_t key = 0; key < codes.size(); ++key) {
        const Span& span = spans[key];
        const Items<uint64_t>& key_codes = codes[key];
        run_in_stretches(0, rows, [&](size_t first, size_t last) {
            for (size_t row = first; row < last; ++row) {
                const uint64_t code = key_codes[row];
                const uint64_t dense = code == kBlankCode ? span.blank : code - span.low;
                const uint64_t before = key == 0 ? 0 : words[row];
                // A key of all 64 bits is the only one, so nothing stands before it to shift.
                words[row] = span.bits == 0 ? before : (span.bits == 64 ? dense : (before << span.bits) | dense);
            }
        });
    }
    Items<uint32_t> order(rows);
    if (!number_in_order(order)) return Items<size_t>();
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    Items<uint64_t> other_words(rows);
    Items<uint32_t> other_order(rows);
    if (total_bits > 0 && (!place_pages(other_words) || !place_pages(other_order))) return Items<size_t>();
    std::vector<size_t> counts(kBuckets);
    for (int shift = 0; shift < total_bits; shift += kDigitBits) {
        std::fill(counts.begin(), counts.end(), 0);
        if (!run_in_stretches(0, rows, [&](size_t first, size_t last) {
                for (size_t row = first; row < last; ++row) ++counts[(words[row] >> shift) & (kBuckets - 1)];
            }))
            return Items<size_t>();
        size_t start = 0;
        for (size_t& count : counts) start += std::exchange(count, start);
        if (!run_in_stretches(0, rows, [&](size_t first, size_t last) {
                for (size_t row = first; row < last; ++row) {
                    const size_t slot = counts[(words[row] >> shift) & (kBuckets - 1)]++;
                    other_words[slot] = words[row];
                    other_order[slot] = order[row];
                }
            }))
            return Items<size_t>();
        words.swap(other_words);
        order.swap(other_order);
    }
    Items<size_t> sorted(rows);
    if (!run_in_stretches(0, rows, [&](size_t first, size_t last) {
            std::copy(order.begin() + first, order.begin() + last, sorted.begin() + first);
        }))
        return Items<size_t>();
    return sorted;
}

// Rows as (codes, position) records sorted by their codes; ties keep row order. No rows when
// an interrupt stopped it.
template <size_t K>
Items<size_t> sort_by_codes(const std::vector<Items<uint64_t>>& codes, size_t rows) {
    struct Record {
        std::array<uint64_t, K> codes;
        size_t row;
    };
    Items<Record> records(rows);
    run_in_stretches(0, rows, [&](size_t first, size_t last) {
        for (size_t row = first; row < last; ++row) {
            records[row].row = row;
            for (size_t key = 0; key < K; ++key) records[row].codes[key] = codes[key][row];
        }
    });
    if (interrupt_requested()) return {};
    stable_merge_sort(records, [](const Record& a, const Record& b) { return a.codes < b.codes; }, table_workers(rows));
    Items<size_t> order(rows);
    if (!run_in_stretches(0, rows, [&](size_t first, size_t last) {
            for (size_t row = first; row < last; ++row) order[row] = records[row].row;
        }))
        return {};
    return order;
}

}  // namespace

bool sort_rows_less(std::span<const SortKey> keys, size_t a, size_t b) {
    for (const SortKey& key : keys) {
        const int c = compare_key(key.values->at(a), key.values->at(b), key.descending);
        if (c != 0) return c < 0;
    }
    return false;
}

Items<size_t> sorted_row_positions(std::span<const SortKey> keys, size_t rows) {
    for (const SortKey& key : keys) YOLT_CHECK(key.values && key.values->size() >= rows);
    if (keys.size() >= 1 && keys.size() <= 3) {
        std::vector<Items<uint64_t>> codes;
        for (const SortKey& key : keys) {
            std::optional<Items<uint64_t>> coded = order_codes(key, rows);
            if (!coded || interrupt_requested()) break;
            codes.push_back(std::move(*coded));
        }
        if (interrupt_requested()) return {};
        if (codes.size() == keys.size()) {
            if (std::optional<Items<size_t>> sorted = radix_sort_by_codes(codes, rows)) return std::move(*sorted);
            if (keys.size() == 1) return sort_by_codes<1>(codes, rows);
            if (keys.size() == 2) return sort_by_codes<2>(codes, rows);
            return sort_by_codes<3>(codes, rows);
        }
    }
    std::vector<PreparedKey> prepared;
    prepared.reserve(keys.size());
    for (const SortKey& key : keys) prepared.push_back(prepare_key(key, rows));
    Items<size_t> positions(rows);
    if (!number_in_order(positions)) return {};
    stable_merge_sort(
        positions,
        [&prepared](size_t a, size_t b) {
            for (const PreparedKey& key : prepared) {
                const int c = key.compare(a, b);
                if (c != 0) return c < 0;
            }
            return false;
        },
        table_workers(rows));
    return positions;
}

}  // namespace yolt
