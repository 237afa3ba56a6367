/*
 * Turns a rates table into an index from ordered currency pair to dated rates, so a lookup is one
 * map search and one binary search. Building gives each code a small id, sorts the usable rows and
 * keeps one rate per pair and date. Finished indexes are immutable and shared through a small
 * process-wide cache guarded by a mutex. rates_index_of asks that cache first, builds outside the
 * lock on a miss, and lets keep settle which copy stays when two threads built the same one.
 */
#include "engine/stdlib/fx_rates_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "engine/ground/text_helpers.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/elements.hpp"

namespace yolt {
namespace {

constexpr std::string_view kRatesTableWanted = "a rates table with columns date: date, base: text, quote: text, rate: decimal";
// Tables whose indexes are kept; a script converts against one or two.
constexpr size_t kKeptIndexes = 4;

std::optional<size_t> fx_rates_column(const TablePayload& table, std::string_view name) {
    for (size_t index = 0; index < table.schema.size(); ++index)
        if (equals_ignoring_ascii_case(table.schema[index].first, name)) return index;
    return std::nullopt;
}

// One usable row while the index is built.
struct UsableRow {
    uint64_t pair;
    // Breaks ties between rows of the same pair and date, because std::sort does not preserve
    // their order.
    size_t row;
    DatedRate rate;
};

// The indexes of the last few tables, most recently used first. Each entry holds its table, so
// the table's box (the key) cannot be freed and reused while the entry lives.
class RatesIndexCache {
public:
    std::shared_ptr<const RatesIndex> find(const RcObject* box) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t position = 0; position < m_entries.size(); ++position) {
            // Tables are matched by identity, not content, so two equal tables in separate boxes
            // get separate indexes.
            if (m_entries[position].box != box) continue;
            // Moves the hit to the front and shifts those before it back by one: A, B, C with a
            // hit on C becomes C, A, B. The last entry is thus the least recently used.
            std::rotate(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(position),
                        m_entries.begin() + static_cast<std::ptrdiff_t>(position) + 1);
            return m_entries.front().index;
        }
        return nullptr;
    }
    // The index kept for `table`: `built`, or one another thread kept meanwhile.
    std::shared_ptr<const RatesIndex> keep(const Value& table, std::shared_ptr<const RatesIndex> built) {
        // Dropping an entry may free a whole table, and other threads should not wait on the mutex
        // for that.
        std::optional<Entry> dropped;  // released after the lock
        std::shared_ptr<const RatesIndex> kept;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // The lock was not held between find and this call, so the table is searched for
            // again; without this, two threads could insert it twice.
            for (const Entry& entry : m_entries)
                if (entry.box == table.box()) return entry.index;
            m_entries.insert(m_entries.begin(), Entry{table.box(), table, built});
            // The fifth table pushes out the last entry. Callers still using its index hold their
            // own shared pointer to it.
            if (m_entries.size() > kKeptIndexes) {
                dropped = std::move(m_entries.back());
                m_entries.pop_back();
            }
            kept = std::move(built);
        }
        return kept;
    }

private:
    struct Entry {
        const RcObject* box;
        Value table;
        std::shared_ptr<const RatesIndex> index;
    };
    // Guards m_entries in find as well, since a hit reorders them.
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Never destroyed: the kept tables are released with the process, not by a static destructor
// that may run after the types they hold are gone.
RatesIndexCache& rates_index_cache() {
    static RatesIndexCache* cache = new RatesIndexCache;
    return *cache;
}

}  // namespace

// Used for the table's codes and for the script's arguments alike, so " usd " in one matches "USD"
// in the other. code_id compares exactly and relies on this.
std::string normalized_currency_code(std::string_view text) { return upper_case_full(trim_white_space(text)); }

Result<RatesIndex> RatesIndex::build(const Value& rates) {
    // Prepared up front because a value that is not a table and a table missing a column give the
    // same message.
    const ExpressionError wanted = error_with(ErrorCategory::Value, fmt::format("fx needs {}.", kRatesTableWanted));
    if (!rates.is(ValueKind::Table)) return wanted;
    const TablePayload& table = rates.as_table();
    std::array<size_t, 4> columns{};
    constexpr std::array<std::string_view, 4> kNames = {"date", "base", "quote", "rate"};
    for (size_t index = 0; index < kNames.size(); ++index) {
        std::optional<size_t> column = fx_rates_column(table, kNames[index]);
        if (!column) return wanted;
        columns[index] = *column;
    }
    const Elements& dates = table.columns[columns[0]];
    const Elements& bases = table.columns[columns[1]];
    const Elements& quotes = table.columns[columns[2]];
    const Elements& amounts = table.columns[columns[3]];
    RatesIndex index;
    std::vector<std::string> codes;
    // Ids count up in order of first appearance: rows USD/EUR and EUR/GBP give USD 0, EUR 1 and
    // GBP 2. try_emplace copies the code, which leaves it intact for the move into codes.
    auto id_of = [&](std::string code) {
        auto [slot, inserted] = index.m_code_ids.try_emplace(code, static_cast<uint32_t>(codes.size()));
        if (inserted) codes.push_back(std::move(code));
        return slot->second;
    };
    std::vector<UsableRow> usable;
    // Rows that can't be used are skipped without an error, and before their codes get ids, so a
    // currency found only in such rows stays unknown.
    for (size_t row = 0; row < table.row_count(); ++row) {
        const Value date = dates.at(row);
        if (!date.is(ValueKind::Date) || bases.kind_at(row) != ValueKind::Text || quotes.kind_at(row) != ValueKind::Text)
            continue;
        const Value amount = amounts.at(row);
        if (!amount.is_number()) continue;
        const Decimal rate = promote_to_decimal(amount);
        // A zero rate has no inverse. Skipping the row leaves an earlier rate of the pair in
        // force.
        if (rate.is_zero()) continue;
        const uint32_t base = id_of(normalized_currency_code(bases.at(row).as_text()));
        const uint32_t quote = id_of(normalized_currency_code(quotes.at(row).as_text()));
        usable.push_back(UsableRow{pair_key(base, quote), row, DatedRate{date.as_date(), rate, std::nullopt}});
    }
    // By pair, then date, then row: the last row of each date is the one a pair uses.
    std::sort(usable.begin(), usable.end(), [](const UsableRow& a, const UsableRow& b) {
        if (a.pair != b.pair) return a.pair < b.pair;
        if (a.rate.date.days != b.rate.date.days) return a.rate.date.days < b.rate.date.days;
        return a.row < b.row;
    });
    for (size_t at = 0; at < usable.size(); ++at) {
        // The end test comes first so that usable[at + 1] stays in range. If rows 4 and 9 give
        // 1.10 and 1.12 for one pair and date, only 1.12 is kept.
        const bool last_of_date = at + 1 == usable.size() || usable[at + 1].pair != usable[at].pair ||
                                  usable[at + 1].rate.date.days != usable[at].rate.date.days;
        if (!last_of_date) continue;
        // Rows arrive in date order, so each pair's list is ascending with no repeated date, which
        // the binary search in find depends on.
        DatedRate& kept = index.m_pairs[usable[at].pair].emplace_back(usable[at].rate);
        // A failed division leaves the inverse empty instead of failing the build, so one extreme
        // rate does not make the whole table unusable.
        if (Result<Decimal> inverse = decimal_div(Decimal::from_int(1), kept.rate); inverse.ok()) kept.inverse = *inverse;
    }
    index.m_codes_in_order.resize(codes.size());
    // Ids are sorted by their code text: with USD 0, EUR 1 and GBP 2 the order is 1, 2, 0. Routes
    // through a third currency are tried in this order.
    for (uint32_t id = 0; id < codes.size(); ++id) index.m_codes_in_order[id] = id;
    std::sort(index.m_codes_in_order.begin(), index.m_codes_in_order.end(),
              [&codes](uint32_t a, uint32_t b) { return codes[a] < codes[b]; });
    return index;
}

std::optional<uint32_t> RatesIndex::code_id(std::string_view code) const {
    auto found = m_code_ids.find(code);
    if (found == m_code_ids.end()) return std::nullopt;
    return found->second;
}

// The returned pointer refers into the index and is valid only as long as the index is.
const DatedRate* RatesIndex::find(uint32_t base, uint32_t quote, std::optional<Date> on) const {
    auto found = m_pairs.find(pair_key(base, quote));
    if (found == m_pairs.end()) return nullptr;
    const std::vector<DatedRate>& dated = found->second;
    // A pair is created together with its first rate, so the list is never empty.
    if (!on) return &dated.back();
    // Finds the first entry after the wanted day; the one before it is the latest on or before.
    // With days 10, 20 and 30, day 25 and day 20 both give 20, and day 5 gives nothing.
    auto after = std::upper_bound(dated.begin(), dated.end(), on->days,
                                  [](int64_t day, const DatedRate& entry) { return day < entry.date.days; });
    return after == dated.begin() ? nullptr : &*(after - 1);
}

Result<std::shared_ptr<const RatesIndex>> rates_index_of(const Value& rates) {
    RatesIndexCache& cache = rates_index_cache();
    if (rates.is(ValueKind::Table)) {
        if (std::shared_ptr<const RatesIndex> kept = cache.find(rates.box())) return kept;
    }
    // A value that is not a table comes straight here and gets its error from build. Failures are
    // not cached, so a bad table is examined again on each call.
    auto built = std::make_shared<const RatesIndex>(TRY(RatesIndex::build(rates)));
    return cache.keep(rates, std::move(built));
}

}  // namespace yolt
