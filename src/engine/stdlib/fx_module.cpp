/*
 * Converts currency amounts and looks up rates against a table passed in by the script. The static
 * checks near the end fix the argument types, and the evaluators then read their arguments by
 * position. Both convert and rate validate their codes and go through find_rate, which fetches the
 * table's shared index and tries the same currency, then the pair, then a route through one other
 * currency. Only rate rounds what it finds; convert multiplies by the unrounded rate.
 */
#include "engine/stdlib/fx_module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/stdlib/fx_rates_index.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

constexpr int kRatePlaces = 10;

// The rate of one pair, direct or reversed: the later date wins, the direct pair a tie.
Result<std::optional<DatedRate>> pair_rate(const RatesIndex& rates, std::optional<uint32_t> from,
                                           std::optional<uint32_t> to, std::optional<Date> on) {
    // A code that the table never mentions has no id. That is an empty result, not an error, so
    // find_rate can word the failure itself.
    if (!from || !to) return std::optional<DatedRate>();
    const DatedRate* direct = rates.find(*from, *to, on);
    const DatedRate* reverse = rates.find(*to, *from, on);
    // With a direct row of 3 March and a reverse row of 5 March the reverse is used; if both are
    // of 5 March, the direct one is.
    if (direct && (!reverse || direct->date.days >= reverse->date.days)) return std::optional<DatedRate>(*direct);
    // No reverse row here means no direct row either, since a lone direct row has already been
    // returned.
    if (!reverse) return std::optional<DatedRate>();
    // The inverse is normally stored with the row, so 0.8 reads back as 1.25. It is absent when
    // the division failed while the index was built; dividing again here raises that error only
    // for a lookup that needs it.
    const Decimal inverted = reverse->inverse ? *reverse->inverse : TRY(decimal_div(Decimal::from_int(1), reverse->rate));
    return std::optional<DatedRate>(DatedRate{reverse->date, inverted, std::nullopt});
}

// The index of the table is built once for that table value and kept for later calls (the
// table cannot change), so a call per row reads only the pairs it needs.
Result<Decimal> find_rate(std::string_view from, std::string_view to, const Value& rates, std::optional<Date> on) {
    // Fetched before the same-currency shortcut, so an unusable table is an error even for USD to
    // USD. Holding the shared pointer keeps the index alive for this call even if the cache drops
    // it meanwhile.
    const std::shared_ptr<const RatesIndex> index = TRY(rates_index_of(rates));
    if (from == to) return Decimal::from_int(1);
    const std::optional<uint32_t> from_id = index->code_id(from);
    const std::optional<uint32_t> to_id = index->code_id(to);
    // A rate for the pair itself ends the search, even when a route through another currency would
    // have later dates.
    if (std::optional<DatedRate> found = TRY(pair_rate(*index, from_id, to_id, on))) return found->rate;
    // Through one other currency: the candidate whose older leg is the latest; among equals,
    // the last in code order.
    std::optional<std::pair<DatedRate, DatedRate>> best;
    for (const uint32_t via : index->codes_in_order()) {
        // Either end as the middle currency would need a rate from a currency to itself. An absent
        // id equals no via, and pair_rate then finds no leg for it.
        if (via == from_id || via == to_id) continue;
        std::optional<DatedRate> first = TRY(pair_rate(*index, from_id, via, on));
        if (!first) continue;
        std::optional<DatedRate> second = TRY(pair_rate(*index, via, to_id, on));
        if (!second) continue;
        // A route is as old as its older leg: legs of 1 and 9 May count as 1 May and lose to legs
        // of 4 and 5 May, which count as 4 May.
        const int64_t date = std::min(first->date.days, second->date.days);
        // The comparison includes equality so that a later code replaces an equally dated one,
        // which makes the choice independent of row order.
        if (!best || date >= std::min(best->first.date.days, best->second.date.days)) best.emplace(*first, *second);
    }
    // The legs multiply without rounding: 1.1 and then 0.8 give 0.88.
    if (best) return decimal_mul(best->first.rate, best->second.rate);
    const std::string as_of = on ? fmt::format(" on or before {}", format_date(*on)) : std::string();
    return error_with(ErrorCategory::Value,
                      fmt::format("The rates table has no rate from {} to {}{}, directly or through another currency.",
                                  from, to, as_of));
}

struct AmountAndCode {
    Decimal amount;
    std::string code;
};

Result<AmountAndCode> fx_amount_code(const Value& value) {
    if (value.is(ValueKind::Quantity)) {
        const Quantity quantity = value.as_quantity();
        // A plain currency quantity carries no code of its own and stands for US dollars.
        // fx_convert applies the same rule in the other direction.
        if (quantity.unit.kind == QuantityUnitKind::Currency) return AmountAndCode{quantity.value, "USD"};
        if (quantity.unit.kind == QuantityUnitKind::Money)
            return AmountAndCode{quantity.value, std::string(quantity.unit.code.text())};
    }
    return error_with(ErrorCategory::Value, "fx needs a currency amount.");
}

// The code is normalized before it is tested, so " eur" is accepted as EUR, and an error quotes
// the normalized form.
Result<std::string> check_currency_code(const Value& value) {
    std::string code = normalized_currency_code(value.as_text());
    // The length matters beyond validation: fx_convert copies all of these letters into a
    // CurrencyCode.
    if (code.size() != 3 || !is_currency_code(code))
        return error_with(ErrorCategory::Value, fmt::format("{} isn't an ISO 4217 currency code.", quote_text(code)));
    return code;
}

std::optional<Date> as_of_date(std::span<Value> args) {
    // A fourth argument that is not a date at run time counts as absent, so the newest rows apply.
    if (args.size() > 3 && args[3].is(ValueKind::Date)) return args[3].as_date();
    return std::nullopt;
}

Result<Value> fx_convert(std::span<Value> args) {
    const AmountAndCode source = TRY(fx_amount_code(args[0]));
    const std::string target = TRY(check_currency_code(args[1]));
    const Decimal rate = TRY(find_rate(source.code, target, args[2], as_of_date(args)));
    const Decimal converted = TRY(decimal_mul(source.amount, rate));
    CurrencyCode code;
    std::copy(target.begin(), target.end(), code.letters);
    // Dollars go back to the plain currency unit, so a converted USD amount has the same unit as
    // one that never had a code.
    const QuantityUnit unit = target == "USD" ? QuantityUnit::currency() : QuantityUnit::money(code);
    return Value::quantity(TRY(make_quantity(converted, unit)));
}

Result<Value> fx_rate(std::span<Value> args) {
    const std::string from = TRY(check_currency_code(args[0]));
    const std::string to = TRY(check_currency_code(args[1]));
    const Decimal rate = TRY(find_rate(from, to, args[2], as_of_date(args)));
    // Rounding comes last, after any inversion or multiplication: a third becomes 0.3333333333,
    // and 1.2500000000 is returned as 1.25.
    return Value::decimal(rate.round(kRatePlaces, RoundingMode::HalfEven).normalized());
}

Result<Value> fx_code(std::span<Value> args) {
    const AmountAndCode amount = TRY(fx_amount_code(args[0]));
    return Value::text(amount.code);
}

// The first labelled field whose label matches `name` ignoring ASCII case.
const TypeField* first_field_labelled(Type table, std::string_view name) {
    for (const TypeField& field : table.fields())
        if (field.label && equals_ignoring_ascii_case(*field.label, name)) return &field;
    return nullptr;
}

// Column order and extra columns don't matter, but a table type without known fields is refused.
// The first label that matches decides, as in the index's own column search, so the check and the
// build settle on the same column.
bool is_rates_table_type(Type type) {
    if (type.name() != "table" || !type.has_fields()) return false;
    auto column_named = [type](std::string_view column, std::initializer_list<std::string_view> type_names) {
        const TypeField* field = first_field_labelled(type, column);
        return field && std::find(type_names.begin(), type_names.end(), field->ty.name()) != type_names.end();
    };
    return column_named("date", {"date"}) && column_named("base", {"text"}) && column_named("quote", {"text"}) &&
           column_named("rate", {"int", "decimal"});
}

// Callers must first make sure of at least three types; any count other than three reads types[3].
bool optional_date_last(std::span<const Type> types) { return types.size() == 3 || types[3] == Type::date(); }

bool convert_args(std::span<const Type> types) {
    return types.size() >= 3 && types[0] == Type::currency() && types[1] == Type::text() &&
           is_rates_table_type(types[2]) && optional_date_last(types);
}
bool rate_args(std::span<const Type> types) {
    return types.size() >= 3 && types[0] == Type::text() && types[1] == Type::text() &&
           is_rates_table_type(types[2]) && optional_date_last(types);
}
bool one_currency(std::span<const Type> types) { return types.size() == 1 && types[0] == Type::currency(); }

}  // namespace

NamespaceEntries fx_functions() {
    NamespaceEntries entries;
    entries.push_back(fx_namespace_fn("convert", 3, 4,
                                      "(amount: currency, to: text, rates: table{date, base, quote, rate}[, on: date])",
                                      convert_args, Type::currency(), fx_convert));
    entries.push_back(fx_namespace_fn("rate", 3, 4,
                                      "(from: text, to: text, rates: table{date, base, quote, rate}[, on: date])",
                                      rate_args, Type::decimal(), fx_rate));
    entries.push_back(fx_namespace_fn("code", 1, 1, "(amount: currency)", one_currency, Type::text(), fx_code));
    return entries;
}

}  // namespace yolt
