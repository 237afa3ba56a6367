#include "engine/tables/keys/sort_orders.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <utility>

#include "engine/ground/interrupt.hpp"
#include "engine/functions/stable_sort.hpp"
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
    std::vector<int64_t> ints;  // ints or days
    std::vector<std::string_view> texts;
    std::vector<uint8_t> blank;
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

PreparedKey prepare_key(const SortKey& key, size_t rows) {
    PreparedKey prepared;
    prepared.descending = key.descending;
    prepared.values = key.values;
    const Elements& values = *key.values;
    std::optional<ValueKind> kind;
    bool plain = true;
    for (size_t row = 0; row < rows && plain; ++row) {
        const ValueKind this_kind = values.kind_at(row);
        if (this_kind == ValueKind::Blank) continue;
        const bool usable = (this_kind == ValueKind::Number && is_int_at(values, row)) || this_kind == ValueKind::Text ||
                            this_kind == ValueKind::Date;
        if (!usable || (kind && *kind != this_kind)) plain = false;
        kind = this_kind;
    }
    if (!plain || !kind) return prepared;
    prepared.blank.resize(rows);
    if (*kind == ValueKind::Text) {
        prepared.form = PreparedKey::Form::Texts;
        prepared.texts.resize(rows);
    } else {
        prepared.form = *kind == ValueKind::Date ? PreparedKey::Form::Days : PreparedKey::Form::Ints;
        prepared.ints.resize(rows);
    }
    for (size_t row = 0; row < rows; ++row) {
        if (values.is_blank(row)) {
            prepared.blank[row] = 1;
        } else if (prepared.form == PreparedKey::Form::Texts) {
            prepared.texts[row] = text_at(values, row);
        } else if (prepared.form == PreparedKey::Form::Days) {
            prepared.ints[row] = values.at(row).as_date().days;
        } else {
            prepared.ints[row] = values.at(row).as_int();
        }
    }
    return prepared;
}

// Order codes: one unsigned word per row whose plain order is the key's order (direction
// applied, blanks last as the largest word) and whose equality is the key's equality.
// Ints, dates and decimals of one scale map their numbers; texts their rank among the
// column's distinct texts. Other keys have no codes.
constexpr uint64_t kBlankCode = UINT64_MAX;

// The codes of a key whose non-blank values are all texts: dense ranks of the distinct texts,
// in byte order.
std::vector<uint64_t> text_codes(const SortKey& key, size_t rows) {
    const Elements& values = *key.values;
    std::vector<uint64_t> codes(rows, kBlankCode);
    if (values.layout() == ElementLayout::Text && values.texts().is_coded() && values.texts().dictionary().size() <= rows) {
        // Coded texts: the entries ranked once (distinct, so the ranks are dense over them).
        const TextSpan texts = values.texts();
        const TextSpan entries = texts.dictionary();
        std::vector<uint32_t> by_text(entries.size());
        for (size_t entry = 0; entry < by_text.size(); ++entry) by_text[entry] = static_cast<uint32_t>(entry);
        stable_merge_sort(by_text, [&](uint32_t a, uint32_t b) { return entries[a] < entries[b]; });
        std::vector<uint64_t> rank_of(entries.size() + 1, kBlankCode);
        const uint64_t top = entries.size() - 1;
        for (size_t rank = 0; rank < by_text.size(); ++rank) rank_of[by_text[rank]] = key.descending ? top - rank : rank;
        const CodeSpan entry_codes = texts.codes();
        const BlankMask& blanks = values.blank_mask();
        for (size_t row = 0; row < rows; ++row) {
            if (interrupt_requested_at(row)) [[unlikely]] return codes;  // for the caller's check point
            codes[row] = blanks.test(row) ? kBlankCode : rank_of[entry_codes[row]];
        }
        return codes;
    }
    // Dense ranks of the distinct texts, in byte order.
    std::vector<std::string_view> distinct;
    std::unordered_map<std::string_view, uint32_t> rank_of;
    for (size_t row = 0; row < rows; ++row) {
        if (interrupt_requested_at(row)) [[unlikely]] return codes;  // for the caller's check point
        if (values.is_blank(row)) continue;
        if (rank_of.emplace(text_at(values, row), 0).second) distinct.push_back(text_at(values, row));
    }
    stable_merge_sort(distinct, [](std::string_view a, std::string_view b) { return a < b; });
    for (size_t rank = 0; rank < distinct.size(); ++rank) rank_of[distinct[rank]] = static_cast<uint32_t>(rank);
    const uint64_t top = distinct.size() - 1;
    for (size_t row = 0; row < rows; ++row) {
        if (interrupt_requested_at(row)) [[unlikely]] return codes;
        if (values.is_blank(row)) continue;
        const uint64_t rank = rank_of.find(text_at(values, row))->second;
        codes[row] = key.descending ? top - rank : rank;
    }
    return codes;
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

// Codes of a typed int or date column.
template <typename Item, typename Number>
std::optional<std::vector<uint64_t>> typed_number_codes(std::span<const Item> items, const BlankMask& blanks, size_t rows,
                                                        bool descending, Number number_of) {
    std::vector<uint64_t> codes(rows, kBlankCode);
    for (size_t row = 0; row < rows; ++row) {
        if (blanks.test(row)) continue;
        const std::optional<uint64_t> code = number_code(number_of(items[row]), descending);
        if (!code) return std::nullopt;
        codes[row] = *code;
    }
    return codes;
}

// Codes of decimals: every mantissa brought to the largest scale among them, when each then
// fits a signed word (so 5.0, 44.31 and 41.124 compare as 5000, 44310 and 41124).
template <typename DecimalAt>
std::optional<std::vector<uint64_t>> decimal_codes(size_t rows, bool descending, DecimalAt decimal_at) {
    int top_scale = 0;
    for (size_t row = 0; row < rows; ++row)
        if (const Decimal* d = decimal_at(row)) top_scale = std::max(top_scale, d->scale());
    if (top_scale > 18) return std::nullopt;
    std::array<unsigned __int128, 19> powers{};
    powers[0] = 1;
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    constexpr auto kLimit = static_cast<unsigned __int128>(INT64_MAX);
    std::vector<uint64_t> codes(rows, kBlankCode);
    for (size_t row = 0; row < rows; ++row) {
        const Decimal* d = decimal_at(row);
        if (d == nullptr) continue;
        const unsigned __int128 factor = powers[static_cast<size_t>(top_scale - d->scale())];
        const unsigned __int128 mantissa = d->mantissa();
        if (mantissa > kLimit / factor) return std::nullopt;
        auto number = static_cast<int64_t>(mantissa * factor);
        if (d->negative()) number = -number;  // negative zero is zero
        const std::optional<uint64_t> code = number_code(number, descending);
        if (!code) return std::nullopt;
        codes[row] = *code;
    }
    return codes;
}

std::optional<std::vector<uint64_t>> order_codes(const SortKey& key, size_t rows) {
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
    for (size_t row = 0; row < rows; ++row) {
        const Value& value = boxed[row];
        if (value.is_blank()) continue;
        const ValueKind this_kind = value.is_decimal() ? ValueKind::Complex : value.kind();  // decimals apart from ints
        if (kind && *kind != this_kind) return std::nullopt;
        kind = this_kind;
        if (!value.is_decimal() && !value.is_int() && !value.is(ValueKind::Date) && !value.is(ValueKind::Text))
            return std::nullopt;
    }
    if (!kind) return std::vector<uint64_t>(rows, kBlankCode);
    if (*kind == ValueKind::Text) return text_codes(key, rows);
    if (*kind == ValueKind::Complex)
        return decimal_codes(rows, key.descending,
                             [&](size_t row) { return boxed[row].is_blank() ? nullptr : &boxed[row].as_decimal(); });
    std::vector<uint64_t> codes(rows, kBlankCode);
    for (size_t row = 0; row < rows; ++row) {
        const Value& value = boxed[row];
        if (value.is_blank()) continue;
        const int64_t number = value.is_int() ? value.as_int() : static_cast<int64_t>(value.as_date().days);
        const std::optional<uint64_t> code = number_code(number, key.descending);
        if (!code) return std::nullopt;
        codes[row] = *code;
    }
    return codes;
}

// The rows sorted by their codes when every key's codes span a range that, numbered densely
// (blank last), fits with the others into one 64-bit word: a least-significant-digit radix
// sort of that word, which keeps tied rows in row order like every stable sort, so the order
// is the one `sort_by_codes` gives. None when the words would not fit.
std::optional<std::vector<size_t>> radix_sort_by_codes(const std::vector<std::vector<uint64_t>>& codes, size_t rows) {
    if (rows >= (size_t{1} << 32)) return std::nullopt;
    struct Span {
        uint64_t low = 0;
        uint64_t blank = 0;  // the dense number of a blank: one past the largest value
        int bits = 0;
    };
    std::vector<Span> spans;
    int total_bits = 0;
    for (const std::vector<uint64_t>& key : codes) {
        uint64_t low = kBlankCode;
        uint64_t high = 0;
        bool any_blank = false;
        for (size_t row = 0; row < rows; ++row) {
            const uint64_t code = key[row];
            if (code == kBlankCode) {
                any_blank = true;
                continue;
            }
            low = std::min(low, code);
            high = std::max(high, code);
        }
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
    std::vector<uint64_t> words(rows, 0);
    for (size_t key = 0; key < codes.size(); ++key) {
        const Span& span = spans[key];
        const std::vector<uint64_t>& key_codes = codes[key];
        for (size_t row = 0; row < rows; ++row) {
            const uint64_t code = key_codes[row];
            const uint64_t dense = code == kBlankCode ? span.blank : code - span.low;
            // A key of all 64 bits is the only one, so nothing stands before it to shift.
            if (span.bits == 64) words[row] = dense;
            else if (span.bits != 0) words[row] = (words[row] << span.bits) | dense;
        }
    }
    std::vector<uint32_t> order(rows);
    for (size_t row = 0; row < rows; ++row) order[row] = static_cast<uint32_t>(row);
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    std::vector<uint64_t> other_words(rows);
    std::vector<uint32_t> other_order(rows);
    std::vector<size_t> counts(kBuckets);
    for (int shift = 0; shift < total_bits; shift += kDigitBits) {
        if (interrupt_requested()) return std::vector<size_t>();  // for the caller's check point
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t row = 0; row < rows; ++row) ++counts[(words[row] >> shift) & (kBuckets - 1)];
        size_t start = 0;
        for (size_t& count : counts) start += std::exchange(count, start);
        for (size_t row = 0; row < rows; ++row) {
            const size_t slot = counts[(words[row] >> shift) & (kBuckets - 1)]++;
            other_words[slot] = words[row];
            other_order[slot] = order[row];
        }
        words.swap(other_words);
        order.swap(other_order);
    }
    return std::vector<size_t>(order.begin(), order.end());
}

// Rows as (codes, position) records sorted by their codes; ties keep row order.
template <size_t K>
std::vector<size_t> sort_by_codes(const std::vector<std::vector<uint64_t>>& codes, size_t rows) {
    struct Record {
        std::array<uint64_t, K> codes;
        size_t row;
    };
    std::vector<Record> records(rows);
    for (size_t row = 0; row < rows; ++row) {
        records[row].row = row;
        for (size_t key = 0; key < K; ++key) records[row].codes[key] = codes[key][row];
    }
    stable_merge_sort(records, [](const Record& a, const Record& b) { return a.codes < b.codes; }, table_workers(rows));
    std::vector<size_t> order(rows);
    for (size_t row = 0; row < rows; ++row) order[row] = records[row].row;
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

std::vector<size_t> sorted_row_positions(std::span<const SortKey> keys, size_t rows) {
    for (const SortKey& key : keys) YOLT_CHECK(key.values && key.values->size() >= rows);
    if (keys.size() >= 1 && keys.size() <= 3) {
        std::vector<std::vector<uint64_t>> codes;
        for (const SortKey& key : keys) {
            std::optional<std::vector<uint64_t>> coded = order_codes(key, rows);
            if (!coded) break;
            codes.push_back(std::move(*coded));
        }
        if (interrupt_requested()) return {};
        if (codes.size() == keys.size()) {
            if (std::optional<std::vector<size_t>> sorted = radix_sort_by_codes(codes, rows)) return std::move(*sorted);
            if (keys.size() == 1) return sort_by_codes<1>(codes, rows);
            if (keys.size() == 2) return sort_by_codes<2>(codes, rows);
            return sort_by_codes<3>(codes, rows);
        }
    }
    std::vector<PreparedKey> prepared;
    prepared.reserve(keys.size());
    for (const SortKey& key : keys) prepared.push_back(prepare_key(key, rows));
    if (interrupt_requested()) return {};
    return stable_sorted_positions(
        rows,
        [&prepared](size_t a, size_t b) {
            for (const PreparedKey& key : prepared) {
                const int c = key.compare(a, b);
                if (c != 0) return c < 0;
            }
            return false;
        },
        table_workers(rows));
}

}  // namespace yolt
