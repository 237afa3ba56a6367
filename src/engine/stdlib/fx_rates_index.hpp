#pragma once
// The lookup fx reads a rates table through: for every (base, quote) pair the usable rows'
// dates and rates, so that the row a pair uses as of any date is found by a binary search, and
// the codes in byte order for the search through another currency. A table value never
// changes, so one index serves every call that passes the same table: `rates_index_of` keeps
// the indexes of the last few tables, each entry holding a reference to its table, so that the
// table (whose identity finds the entry) lives as long as the entry does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// A currency code as the rates table and the calls are matched: trimmed and upper-cased.
std::string normalized_currency_code(std::string_view text);

// The row chosen for a pair: its date, its rate and (when the division fits) 1 ÷ its rate, the
// rate of the reverse pair.
struct DatedRate {
    Date date;
    Decimal rate;
    std::optional<Decimal> inverse;
};

class RatesIndex {
public:
    // Rows are used when their date is a date, their base and quote are texts and their rate a
    // number other than zero; codes are trimmed and upper-cased. Fails with "fx needs {}."
    // when `rates` is not a table with the columns date, base, quote and rate.
    static Result<RatesIndex> build(const Value& rates);

    // The number of a code that some usable row holds as its base or quote.
    std::optional<uint32_t> code_id(std::string_view code) const;
    // The pair's row as of `on` (without it, of every row): the latest date on or before `on`,
    // among rows of that date the one further down the table; null when none is.
    const DatedRate* find(uint32_t base, uint32_t quote, std::optional<Date> on) const;
    // Every code of the usable rows, in byte order of the codes.
    std::span<const uint32_t> codes_in_order() const { return m_codes_in_order; }

private:
    struct TransparentHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    static uint64_t pair_key(uint32_t base, uint32_t quote) { return (static_cast<uint64_t>(base) << 32) | quote; }

    std::unordered_map<std::string, uint32_t, TransparentHash, std::equal_to<>> m_code_ids;
    std::vector<uint32_t> m_codes_in_order;
    // Per pair, one entry per date, dates ascending.
    std::unordered_map<uint64_t, std::vector<DatedRate>> m_pairs;
};

// The index of `rates`, built on the first call that passes this table value and kept for the
// calls after it (a few tables at a time, the least recently used let go first); safe to call
// from several threads. Errors are those of `RatesIndex::build`, never kept.
Result<std::shared_ptr<const RatesIndex>> rates_index_of(const Value& rates);

}  // namespace yolt
