/*
 * Ties currency codes and unit kinds to the number of decimal places an amount keeps, and rounds
 * amounts to match. Currency lookups go through one binary search over a constant table;
 * make_quantity asks quantity_places, which consults that table for money. The duration and double
 * conversions stand apart from this and use only their own tables and the value passed in. Nothing
 * here is mutable, so calls may come in any order.
 */
#include "engine/values/numbers/quantity.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace yolt {

namespace {

// Published ISO 4217 minor units; fund codes, metals and drawing rights are left out.
constexpr std::array<CurrencyInfo, 157> kCurrencies = {{
    {"AED", 2}, {"AFN", 2}, {"ALL", 2}, {"AMD", 2}, {"ANG", 2}, {"AOA", 2}, {"ARS", 2}, {"AUD", 2},
    {"AWG", 2}, {"AZN", 2}, {"BAM", 2}, {"BBD", 2}, {"BDT", 2}, {"BGN", 2}, {"BHD", 3}, {"BIF", 0},
    {"BMD", 2}, {"BND", 2}, {"BOB", 2}, {"BRL", 2}, {"BSD", 2}, {"BTN", 2}, {"BWP", 2}, {"BYN", 2},
    {"BZD", 2}, {"CAD", 2}, {"CDF", 2}, {"CHF", 2}, {"CLF", 4}, {"CLP", 0}, {"CNY", 2}, {"COP", 2},
    {"CRC", 2}, {"CUP", 2}, {"CVE", 2}, {"CZK", 2}, {"DJF", 0}, {"DKK", 2}, {"DOP", 2}, {"DZD", 2},
    {"EGP", 2}, {"ERN", 2}, {"ETB", 2}, {"EUR", 2}, {"FJD", 2}, {"FKP", 2}, {"GBP", 2}, {"GEL", 2},
    {"GHS", 2}, {"GIP", 2}, {"GMD", 2}, {"GNF", 0}, {"GTQ", 2}, {"GYD", 2}, {"HKD", 2}, {"HNL", 2},
    {"HTG", 2}, {"HUF", 2}, {"IDR", 2}, {"ILS", 2}, {"INR", 2}, {"IQD", 3}, {"IRR", 2}, {"ISK", 0},
    {"JMD", 2}, {"JOD", 3}, {"JPY", 0}, {"KES", 2}, {"KGS", 2}, {"KHR", 2}, {"KMF", 0}, {"KPW", 2},
    {"KRW", 0}, {"KWD", 3}, {"KYD", 2}, {"KZT", 2}, {"LAK", 2}, {"LBP", 2}, {"LKR", 2}, {"LRD", 2},
    {"LSL", 2}, {"LYD", 3}, {"MAD", 2}, {"MDL", 2}, {"MGA", 2}, {"MKD", 2}, {"MMK", 2}, {"MNT", 2},
    {"MOP", 2}, {"MRU", 2}, {"MUR", 2}, {"MVR", 2}, {"MWK", 2}, {"MXN", 2}, {"MYR", 2}, {"MZN", 2},
    {"NAD", 2}, {"NGN", 2}, {"NIO", 2}, {"NOK", 2}, {"NPR", 2}, {"NZD", 2}, {"OMR", 3}, {"PAB", 2},
    {"PEN", 2}, {"PGK", 2}, {"PHP", 2}, {"PKR", 2}, {"PLN", 2}, {"PYG", 0}, {"QAR", 2}, {"RON", 2},
    {"RSD", 2}, {"RUB", 2}, {"RWF", 0}, {"SAR", 2}, {"SBD", 2}, {"SCR", 2}, {"SDG", 2}, {"SEK", 2},
    {"SGD", 2}, {"SHP", 2}, {"SLE", 2}, {"SOS", 2}, {"SRD", 2}, {"SSP", 2}, {"STN", 2}, {"SVC", 2},
    {"SYP", 2}, {"SZL", 2}, {"THB", 2}, {"TJS", 2}, {"TMT", 2}, {"TND", 3}, {"TOP", 2}, {"TRY", 2},
    {"TTD", 2}, {"TWD", 2}, {"TZS", 2}, {"UAH", 2}, {"UGX", 0}, {"USD", 2}, {"UYU", 2}, {"UZS", 2},
    {"VES", 2}, {"VND", 0}, {"VUV", 0}, {"WST", 2}, {"XAF", 0}, {"XCD", 2}, {"XCG", 2}, {"XOF", 0},
    {"XPF", 0}, {"YER", 2}, {"ZAR", 2}, {"ZMW", 2}, {"ZWG", 2},
}};

// The strict comparison rejects duplicate codes as well as misplaced ones, so a bad edit to the
// table stops the build instead of making some codes unfindable.
constexpr bool currencies_sorted() {
    for (size_t index = 1; index < kCurrencies.size(); ++index)
        if (!(kCurrencies[index - 1].code < kCurrencies[index].code)) return false;
    return true;
}
static_assert(currencies_sorted(), "the currency table must stay sorted for binary search");

// The search yields the first entry not below the code, which need not be a match: "AEE" lands on
// "AFN". The equality test turns such a near miss into null. A non-null result points into the
// constant table and stays valid for the whole program.
const CurrencyInfo* find_currency(std::string_view code) {
    auto found = std::lower_bound(kCurrencies.begin(), kCurrencies.end(), code,
                                  [](const CurrencyInfo& entry, std::string_view key) { return entry.code < key; });
    if (found == kCurrencies.end() || found->code != code) return nullptr;
    return &*found;
}

// Currency and Money share one word, so an error message built from it does not tell which code
// was involved.
std::string_view quantity_type_name(QuantityUnitKind kind) {
    switch (kind) {
        case QuantityUnitKind::Currency:
        case QuantityUnitKind::Money: return "currency";
        case QuantityUnitKind::Tonnage: return "tonnage";
        case QuantityUnitKind::Percent: return "percent";
    }
    return "currency";
}

// A kind without a numeric reading becomes 0 and cannot be told apart from a real zero;
// style_number in styles.cpp returns an absent value instead.
double as_f64(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            if (value.is_int()) return static_cast<double>(value.as_int());
            return value.as_decimal().to_double();
        case ValueKind::Quantity: return value.as_quantity().value.to_double();
        case ValueKind::Fraction: {
            Fraction f = value.as_fraction();
            return static_cast<double>(f.numerator) / static_cast<double>(f.denominator);
        }
        case ValueKind::Duration: {
            Duration d = value.as_duration();
            // A month counts as the mean Gregorian month of 30.436875 days, so one month is
            // 2,629,746 seconds.
            return static_cast<double>(d.nanos) / 1e9 + static_cast<double>(d.months) * 30.436875 * 86400.0;
        }
        default: return 0.0;
    }
}

}  // namespace

std::span<const CurrencyInfo> currency_table() { return kCurrencies; }

bool is_currency_code(std::string_view code) { return code.size() == 3 && find_currency(code) != nullptr; }

int currency_minor_units(std::string_view code) {
    const CurrencyInfo* entry = find_currency(code);
    // An unknown code gets 2 without any signal; a caller that must tell the cases apart has to
    // ask is_currency_code first.
    return entry ? entry->minor_units : 2;
}

QuantityUnit quantity_unit_for_code(CurrencyCode code) {
    // US dollars get the Currency kind here and not Money carrying "USD", so units built through
    // this function have a single form for dollars.
    if (code.text() == "USD") return QuantityUnit::currency();
    return QuantityUnit::money(code);
}

int quantity_places(QuantityUnit unit) {
    switch (unit.kind) {
        case QuantityUnitKind::Currency: return 2;
        // The places vary by code: 0 for "JPY", 2 for "EUR", 3 for "KWD".
        case QuantityUnitKind::Money: return currency_minor_units(unit.code);
        case QuantityUnitKind::Tonnage: return 3;
        case QuantityUnitKind::Percent: return 6;
    }
    return 2;
}

Result<Quantity> make_quantity(Decimal value, QuantityUnit unit) {
    // Ties move away from zero on both sides: in dollars 2.345 becomes 2.35 and -2.345 becomes
    // -2.35, while 2.5 in "JPY" becomes 3.
    Decimal rounded = value.round(quantity_places(unit), RoundingMode::HalfAwayFromZero);
    // Testing after the rounding covers both an amount that arrived infinite and one the rounding
    // made infinite.
    if (rounded.is_infinite()) return error_new(fmt::format("{} can't be infinite.", quantity_type_name(unit.kind)));
    return Quantity{rounded, unit};
}

std::optional<DurationUnit> duration_unit_from_suffix(std::string_view text) {
    // The escaped bytes are the UTF-8 form of the micro sign U+00B5; the Greek letter mu is a
    // different character and does not match. Whole strings are compared, so "s" cannot capture
    // "ms" and the order of the entries does not matter.
    static constexpr std::pair<std::string_view, DurationUnit> kSuffixes[] = {
        {"ns", DurationUnit::Nanosecond}, {"us", DurationUnit::Microsecond}, {"\xC2\xB5s", DurationUnit::Microsecond},
        {"ms", DurationUnit::Millisecond}, {"s", DurationUnit::Second},      {"min", DurationUnit::Minute},
        {"h", DurationUnit::Hour},         {"d", DurationUnit::Day},         {"w", DurationUnit::Week},
        {"mo", DurationUnit::Month},       {"y", DurationUnit::Year},
    };
    for (const auto& [suffix, unit] : kSuffixes)
        if (suffix == text) return unit;
    return std::nullopt;
}

std::optional<DurationUnit> duration_unit_from_word(std::string_view word) {
    // Follows the order of `DurationUnit`.
    static constexpr std::string_view kWords[] = {
        "nanosecond", "microsecond", "millisecond", "second", "minute", "hour", "day", "week", "month", "year",
    };
    // The position in the list is cast straight to the enum, so "day" at index 6 becomes the
    // enumerator with value 6. Reordering or inserting on either side alone would silently map
    // words to wrong units.
    for (size_t index = 0; index < std::size(kWords); ++index)
        if (kWords[index] == word) return static_cast<DurationUnit>(index);
    return std::nullopt;
}

std::array<double, 3> numeric_triple_as_f64(const Value& a, const Value& b, const Value& c) {
    return {as_f64(a), as_f64(b), as_f64(c)};
}

}  // namespace yolt
