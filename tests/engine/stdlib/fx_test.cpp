// The fx module: codes of amounts, conversion into the target's minor units, and rate lookup
// against a rates table (direct, reversed, through one other currency, as of a date).
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "stdlib_test_support.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/stdlib/fx_rates_index.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt::testing {
namespace {

// A rates table from rows written as `date, base, quote, rate` lists.
std::string rates(std::initializer_list<const char*> dates, std::initializer_list<const char*> bases,
                  std::initializer_list<const char*> quotes, std::initializer_list<const char*> values) {
    // Each item gets a comma in front, so the list can follow the column name directly. Items are
    // pasted in as source text, which is why text cells bring their own quotes while dates and
    // numbers stand bare.
    auto joined = [](std::initializer_list<const char*> items) {
        std::string out;
        for (const char* item : items) out += std::string(", ") + item;
        return out;
    };
    return "let r = table(column(\"date\"" + joined(dates) + "), column(\"base\"" + joined(bases) +
           "), column(\"quote\"" + joined(quotes) + "), column(\"rate\"" + joined(values) + ")); ";
}

struct FxCase {
    std::string source;
    std::string expected;
};

// The table text is a "let r = ...; " statement put in front of each case, so the expressions
// refer to the table as r.
void expect_fx(const std::string& table, std::initializer_list<FxCase> cases) {
    for (const FxCase& c : cases) EXPECT_EQ(eval_in_module("fx", table + c.source), c.expected) << table << c.source;
}

// With EUR to USD at 0.5, $10 becomes 10 / 0.5 = 20 EUR and 5 EUR becomes $2.50. Target codes are
// trimmed and may be in any case. The row is dated 2024-01-01, so nothing is usable on 2023-12-31,
// while a rate from EUR to itself is 1.0 on any date because it needs no row.
TEST(FxModule, CodesAndConversionIntoMinorUnits) {
    const std::string eur_usd = rates({"2024-01-01"}, {"\"EUR\""}, {"\"USD\""}, {"0.5"});
    expect_fx(eur_usd, {
                           {"fx::code($10)", "USD  (text)"},
                           {"fx::code(5 EUR)", "EUR  (text)"},
                           // Only EUR -> USD is stored: USD -> EUR is its reverse.
                           {"fx::convert($10, \"eur\", r)", "EUR 20.00  (currency)"},
                           {"fx::convert(5 EUR, \" usd \", r)", "$2.50  (currency)"},
                           {"fx::convert($10, \"EUR\", r, 2023-12-31)",
                            "! ValueError: The rates table has no rate from USD to EUR on or before 2023-12-31, "
                            "directly or through another currency."},
                           {"fx::convert($10, \"EURO\", r)", "! ValueError: \"EURO\" isn't an ISO 4217 currency code."},
                           {"fx::convert($10, \"XYZ\", r)", "! ValueError: \"XYZ\" isn't an ISO 4217 currency code."},
                           {"fx::rate(\"EUR\", \"EUR\", r, 2000-01-01)", "1.0  (decimal)"},
                       });
    // The two targets have 0 and 3 minor digits: 10 * 151.237 = 1512.37 becomes JPY 1,512, and 10
    // * 0.37654 = 3.7654 becomes BHD 3.765.
    const std::string usd_jpy_bhd =
        rates({"2024-01-01", "2024-01-01"}, {"\"USD\"", "\"USD\""}, {"\"JPY\"", "\"BHD\""}, {"151.237", "0.37654"});
    expect_fx(usd_jpy_bhd, {
                               {"fx::convert($10, \"JPY\", r)", "JPY 1,512  (currency)"},
                               {"fx::convert($10, \"BHD\", r)", "BHD 3.765  (currency)"},
                           });
}

TEST(FxModule, RatesFromPairsReversesAndOneIntermediate) {
    // Through EUR, then through GBP once both GBP legs are dated later.
    const std::string via_eur =
        rates({"2024-01-01", "2024-01-01"}, {"\"USD\"", "\"EUR\""}, {"\"EUR\"", "\"JPY\""}, {"0.9", "160.0"});
    // USD to JPY multiplies its legs, 0.9 * 160 = 144. The way back uses both reverses, (1 / 160)
    // * (1 / 0.9), and is rounded only at the end.
    expect_fx(via_eur, {{"fx::rate(\"USD\", \"JPY\", r)", "144.0  (decimal)"},
                        {"fx::rate(\"JPY\", \"USD\", r)", "0.0069444444  (decimal)"},
                        {"fx::rate(\"USD\", \"GBP\", r)",
                         "! ValueError: The rates table has no rate from USD to GBP, directly or through another "
                         "currency."}});
    const std::string via_gbp = rates({"2024-01-01", "2024-01-01", "2024-01-03", "2024-01-02"},
                                      {"\"USD\"", "\"EUR\"", "\"USD\"", "\"GBP\""},
                                      {"\"EUR\"", "\"JPY\"", "\"GBP\"", "\"JPY\""}, {"0.9", "160.0", "0.8", "190.0"});
    // A route is as recent as its older leg. Through GBP that is 2024-01-02, against 2024-01-01
    // through EUR, so GBP wins with 0.8 * 190 = 152. As of 2024-01-02 the USD to GBP row of the
    // 3rd is out of reach, and the EUR route answers again.
    expect_fx(via_gbp, {{"fx::rate(\"USD\", \"JPY\", r)", "152.0  (decimal)"},
                        {"fx::rate(\"USD\", \"JPY\", r, 2024-01-02)", "144.0  (decimal)"}});
    // Rounded to ten places; trailing zeros go.
    const std::string thirds = rates({"2024-01-01", "2024-01-01"}, {"\"EUR\"", "\"GBP\""}, {"\"USD\"", "\"USD\""},
                                     {"3.0", "1.25000"});
    expect_fx(thirds, {{"fx::rate(\"USD\", \"EUR\", r)", "0.3333333333  (decimal)"},
                       {"fx::rate(\"GBP\", \"USD\", r)", "1.25  (decimal)"}});
}

TEST(FxModule, WhichRowAPairTakes) {
    // The latest row on or before the date; on one date the lower row; a zero rate is skipped.
    const std::string rows = rates({"2024-01-01", "2024-01-05", "2024-01-05", "2024-01-09"},
                                   {"\" eur \"", "\"EUR\"", "\"eur\"", "\"EUR\""},
                                   {"\"USD\"", "\"USD\"", "\"usd \"", "\"USD\""}, {"1.1", "1.2", "1.3", "0.0"});
    // Cells are trimmed and upper-cased before they are paired, so all four rows belong to EUR and
    // USD. As of 2024-01-04 only the first row counts. On 2024-01-09 the zero rate must not hide
    // the older 1.3.
    expect_fx(rows, {{"fx::rate(\"EUR\", \"USD\", r)", "1.3  (decimal)"},
                     {"fx::rate(\"EUR\", \"USD\", r, 2024-01-04)", "1.1  (decimal)"},
                     {"fx::rate(\"eur\", \"usd\", r, 2024-01-09)", "1.3  (decimal)"}});
    // A reverse pair dated later beats the direct one; on equal dates the direct one wins.
    const std::string later_reverse = rates({"2024-01-02", "2024-01-05"}, {"\"EUR\"", "\"USD\""},
                                            {"\"USD\"", "\"EUR\""}, {"2.0", "4.0"});
    // The reverse row gives 1 / 4.0 = 0.25. Before its date only the direct row is left.
    expect_fx(later_reverse, {{"fx::rate(\"EUR\", \"USD\", r)", "0.25  (decimal)"},
                              {"fx::rate(\"EUR\", \"USD\", r, 2024-01-04)", "2.0  (decimal)"}});
    const std::string same_day = rates({"2024-01-02", "2024-01-02"}, {"\"EUR\"", "\"USD\""}, {"\"USD\"", "\"EUR\""},
                                       {"2.0", "4.0"});
    expect_fx(same_day, {{"fx::rate(\"EUR\", \"USD\", r)", "2.0  (decimal)"}});
    const std::string huge = rates({"2024-01-02", "2024-01-02"}, {"\"EUR\"", "\"USD\""}, {"\"USD\"", "\"JPY\""},
                                   {"100000000000000000000.0", "100000000000000000000.0"});
    // The product would be 1e40. Its overflow is reported as such and isn't turned into a missing
    // rate.
    expect_fx(huge, {{"fx::rate(\"EUR\", \"JPY\", r)", "! OverflowError: The result is too large to represent."}});
}

// These refusals come from the types of the arguments, before a rate is looked up. Column names
// match in any case, and an integer rate column is accepted and answers as a decimal, 2 becoming
// 2.0. A date with a time isn't taken as a date.
TEST(FxModule, ChecksReadTheRatesTableType) {
    const std::string signature = "(from: text, to: text, rates: table{date, base, quote, rate}[, on: date])";
    const std::string ints = "let r = table(column(\"Date\", 2024-01-01), column(\"BASE\", \"EUR\"), "
                             "column(\"Quote\", \"USD\"), column(\"Rate\", 2)); ";
    expect_fx(ints, {{"fx::rate(\"EUR\", \"USD\", r)", "2.0  (decimal)"},
                     {"fx::rate(\"EUR\", \"USD\", r, 2024-01-01 10:00)", "! TypeError: fx::rate takes " + signature + "."},
                     {"fx::convert(5, \"USD\", r)",
                      "! TypeError: fx::convert takes (amount: currency, to: text, rates: table{date, base, quote, "
                      "rate}[, on: date])."},
                     {"fx::code(5t)", "! TypeError: fx::code takes (amount: currency)."}});
    // All four columns exist here, but base holds integers, so the table is refused for a column's
    // type. The next table is refused because it lacks a column.
    const std::string int_base = "let r = table(column(\"date\", 2024-01-01), column(\"base\", 1), "
                                 "column(\"quote\", \"USD\"), column(\"rate\", 2)); ";
    expect_fx(int_base, {{"fx::rate(\"EUR\", \"USD\", r)", "! TypeError: fx::rate takes " + signature + "."}});
    const std::string no_rate = "let r = table(column(\"date\", 2024-01-01), column(\"base\", \"EUR\"), "
                                "column(\"quote\", \"USD\")); ";
    expect_fx(no_rate, {{"fx::rate(\"EUR\", \"USD\", r)", "! TypeError: fx::rate takes " + signature + "."}});
}

// Cells the column types of a checked call still allow at run time (blanks from a loaded file,
// a boxed column of mixed values) are skipped row by row.
TEST(FxModule, UnusableCellsAreSkipped) {
    auto column = [](ValueList values) { return Elements::boxed(std::move(values)); };
    const Value date = Value::date(Date{19723});  // 2024-01-01
    // Only row 0 is usable, and its integer 2 counts as the decimal 2.0. Row 1 has a blank date,
    // row 2 an integer base and row 3 a blank rate. Each bad row has a different defect, so a
    // skipped check would show as another rate or an error.
    Value table = make_table({{"date", Type::date()}, {"base", Type::text()}, {"quote", Type::text()}, {"rate", Type::decimal()}},
                             {column({date, Value::blank(), date, date}),
                              column({Value::text("EUR"), Value::text("EUR"), Value::integer(1), Value::text("EUR")}),
                              column({Value::text("USD"), Value::text("USD"), Value::text("USD"), Value::text("USD")}),
                              column({Value::integer(2), Value::integer(7), Value::integer(8), Value::blank()})})
                      .value();
    Builtin rate = module_entry_of("fx", "rate");
    ValueList args = {Value::text("EUR"), Value::text("USD"), table};
    EXPECT_EQ(shown(rate.eager(args)), "2.0  (decimal)");
    // Calling the entry directly lets a table without columns reach the run-time check, which has
    // its own message naming the columns it needs.
    args = {Value::text("EUR"), Value::text("USD"), make_table({}, {}).value()};
    EXPECT_EQ(shown(rate.eager(args)),
              "! [ValueError] fx needs a rates table with columns date: date, base: text, quote: text, rate: decimal.");
}

// The lookup read afresh from the table for one call, as a rate is defined: every usable row
// offered to its pair in order, the latest date winning and the lower row among equal dates.
Result<Decimal> reference_rate(const Value& rates, const std::string& from, const std::string& to, std::optional<Date> on) {
    // The columns are read by position, 0 to 3 as date, base, quote and rate, so a table passed
    // here must keep that order. The codes asked for must already be trimmed and in upper case,
    // since only the cells are normalized.
    struct Dated {
        int64_t day;
        Decimal rate;
    };
    const TablePayload& table = rates.as_table();
    std::map<std::pair<std::string, std::string>, Dated> pairs;
    std::vector<std::string> codes;
    for (size_t row = 0; row < table.row_count(); ++row) {
        const Value date = table.columns[0].at(row), base = table.columns[1].at(row);
        const Value quote = table.columns[2].at(row), amount = table.columns[3].at(row);
        if (!date.is(ValueKind::Date) || !base.is(ValueKind::Text) || !quote.is(ValueKind::Text) || !amount.is_number()) continue;
        // Rows after the asked date are dropped before pairing, so they can neither win a pair nor
        // offer a currency to go through.
        if (on && date.as_date().days > on->days) continue;
        const Decimal rate = promote_to_decimal(amount);
        // A zero rate must go before it can replace an older usable one, and before the reverse
        // lookup would divide by it.
        if (rate.is_zero()) continue;
        const std::string b = upper_case_full(trim_white_space(base.as_text()));
        const std::string q = upper_case_full(trim_white_space(quote.as_text()));
        auto [slot, inserted] = pairs.try_emplace({b, q}, Dated{date.as_date().days, rate});
        // The >= makes a later row on the same date replace the earlier one. With > the upper row
        // would win.
        if (!inserted && date.as_date().days >= slot->second.day) slot->second = Dated{date.as_date().days, rate};
        codes.push_back(b);
        codes.push_back(q);
    }
    if (from == to) return Decimal::from_int(1);
    // Looks a pair up in both directions. On equal dates the >= prefers the direct row. A reverse
    // row keeps its own date and gives 1 / rate, and a failed division goes back to the caller
    // through TRY.
    auto pair = [&](const std::string& a, const std::string& b) -> Result<std::optional<Dated>> {
        auto direct = pairs.find({a, b});
        auto reverse = pairs.find({b, a});
        if (direct != pairs.end() && (reverse == pairs.end() || direct->second.day >= reverse->second.day))
            return std::optional<Dated>(direct->second);
        if (reverse == pairs.end()) return std::optional<Dated>();
        return std::optional<Dated>(Dated{reverse->second.day, TRY(decimal_div(Decimal::from_int(1), reverse->second.rate))});
    };
    // A row for the pair itself, in either direction, ends the search even if a route through
    // another currency would be more recent.
    if (std::optional<Dated> found = TRY(pair(from, to))) return found->rate;
    // Sorting decides ties as well as making the duplicates adjacent for unique: the codes are
    // tried in alphabetical order below.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::optional<std::pair<Dated, Dated>> best;
    for (const std::string& via : codes) {
        if (via == from || via == to) continue;
        std::optional<Dated> first = TRY(pair(from, via));
        // The second leg is looked up only when the first exists, so a failure in it can't surface
        // for a route that is impossible anyway.
        std::optional<Dated> second = first ? TRY(pair(via, to)) : std::nullopt;
        if (!first || !second) continue;
        // Routes compare by their older leg. The >= lets a later code replace an equal one, so of
        // two routes equally recent the alphabetically last is kept. The index must break ties in
        // the same way to give the same rate.
        if (!best || std::min(first->day, second->day) >= std::min(best->first.day, best->second.day)) best.emplace(*first, *second);
    }
    if (best) return decimal_mul(best->first.rate, best->second.rate);
    return error_with(ErrorCategory::Value,
                      fmt::format("The rates table has no rate from {} to {}{}, directly or through another currency.", from,
                                  to, on ? " on or before " + format_date(*on) : std::string()));
}

// Rounds to ten places and drops trailing zeros, as the module does, so that both answers can be
// compared as text. Failures pass through unrounded.
std::string shown_rate(Result<Decimal> rate) {
    if (!rate.ok()) return shown(Result<Value>(rate.take_failure()));

    return shown(Value::decimal(rate->round(10, RoundingMode::HalfEven).normalized()));
}

// Random tables of few codes (some padded or in lower case), dates that repeat, zero rates and
// blank cells: every rate asked, with and without a date, is the one a fresh read of the table
// gives, errors included, when the table's index is built and when it is reused.
TEST(FxModule, TheKeptIndexAnswersAsAFreshReadOfTheTable) {
    // The fixed seed makes each run draw the same tables, so a mismatch can be repeated from the
    // round and codes in its message.
    std::mt19937 random(70);
    const std::vector<std::string> written = {"EUR", " usd", "GBP ", "jpy", "CHF", "EUR", "USD"};
    // SEK never occurs in a table, so asking for it fails unless it is asked against itself, which
    // gives 1.
    const std::vector<std::string> codes = {"EUR", "USD", "GBP", "JPY", "CHF", "SEK"};
    Builtin rate = module_entry_of("fx", "rate");
    // Each of the 60 * 12 = 720 questions is counted once, under found or refused. The floors at
    // the end keep the test from passing on one kind of answer alone.
    size_t found = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        const size_t rows = random() % 40;
        ValueList dates, bases, quotes, amounts;
        for (size_t row = 0; row < rows; ++row) {
            // Row dates span eight days from 19723, so up to 39 rows repeat many of them. The
            // dates asked below run from 19722 to 19731, which covers a day before the first
            // possible row and one after the last.
            dates.push_back(random() % 15 == 0 ? Value::blank() : Value::date(Date{19723 + static_cast<int64_t>(random() % 8)}));
            bases.push_back(Value::text(written[random() % written.size()]));
            quotes.push_back(Value::text(written[random() % written.size()]));
            // The mantissa is 0 about once in twelve, otherwise 1 to 5000. As a decimal it has
            // three places, so 1250 means 1.250. As an integer it is taken whole, which tests both
            // number kinds in one column.
            const uint64_t mantissa = random() % 12 == 0 ? 0 : random() % 5000 + 1;
            amounts.push_back(random() % 5 == 0 ? Value::integer(static_cast<int64_t>(mantissa))
                                                : Value::decimal(Decimal::from_parts(mantissa, 3, false)));
        }
        const Value table =
            make_table({{"date", Type::date()}, {"base", Type::text()}, {"quote", Type::text()}, {"rate", Type::decimal()}},
                       {Elements::boxed(dates), Elements::boxed(bases), Elements::boxed(quotes), Elements::boxed(amounts)})
                .value();
        for (int ask = 0; ask < 12; ++ask) {
            const std::string from = codes[random() % codes.size()], to = codes[random() % codes.size()];
            std::optional<Date> on;
            if (random() % 2 == 0) on = Date{19722 + static_cast<int64_t>(random() % 10)};
            const std::string expected = shown_rate(reference_rate(table, from, to, on));
            (expected.starts_with("!") ? refused : found) += 1;
            for (int twice = 0; twice < 2; ++twice) {
                ValueList args = {Value::text(from), Value::text(to), table};
                if (on) args.push_back(Value::date(*on));
                EXPECT_EQ(shown(rate.eager(args)), expected) << round << ": " << from << " to " << to;
            }
        }
    }
    // Both outcomes are well represented.
    EXPECT_GT(found, 200U);
    EXPECT_GT(refused, 100U);
}

// One index per table value, whichever copy of the value is passed and on whichever thread; a
// table the script no longer holds lives on in its kept entry until later tables push it out.
TEST(FxModule, OneIndexIsKeptPerTableValue) {
    // Every call builds a new table value, even for the same rate. The rate is scaled to two
    // places, so 1.5 is stored as 150 with scale 2.
    auto table_of = [](double rate) {
        return make_table({{"date", Type::date()}, {"base", Type::text()}, {"quote", Type::text()}, {"rate", Type::decimal()}},
                          {Elements::boxed({Value::date(Date{19723})}), Elements::boxed({Value::text("EUR")}),
                           Elements::boxed({Value::text("USD")}),
                           Elements::boxed({Value::decimal(Decimal::from_parts(static_cast<uint64_t>(rate * 100), 2, false))})})
            .value();
    };
    std::optional<Value> first = table_of(1.5);
    const std::shared_ptr<const RatesIndex> index = rates_index_of(*first).value();
    const Value copy = *first;
    EXPECT_EQ(rates_index_of(copy).value(), index);
    // Equal contents aren't enough to share an index: this table has the same single row but is
    // another value.
    EXPECT_NE(rates_index_of(table_of(1.5)).value(), index);
    std::vector<std::thread> threads;
    std::vector<const RatesIndex*> seen(8);
    // Each thread writes only its own slot of a vector sized beforehand, and the slots are read
    // after the joins, so no lock is needed. The bare pointers stay valid because index holds the
    // object.
    for (size_t thread = 0; thread < seen.size(); ++thread)
        threads.emplace_back([&, thread] { seen[thread] = rates_index_of(copy).value().get(); });
    for (std::thread& thread : threads) thread.join();
    for (const RatesIndex* other : seen) EXPECT_EQ(other, index.get());
    // Dropped by the script, the table is still what the kept index was built from.
    const std::optional<uint32_t> eur = index->code_id("EUR");
    // This releases one holder only. The copy still refers to the same table, so the rate below, 1
    // / 1.5 = 0.6666666667, can be answered from the kept index.
    first.reset();
    Builtin rate = module_entry_of("fx", "rate");
    ValueList args = {Value::text("USD"), Value::text("EUR"), copy};
    EXPECT_EQ(shown(rate.eager(args)), "0.6666666667  (decimal)");
    ASSERT_TRUE(eur.has_value());
    // The index is asked directly with code ids and no date, and must return the stored 1.50
    // itself, without rounding.
    EXPECT_TRUE(index->find(*eur, *index->code_id("USD"), std::nullopt)->rate == Decimal::from_parts(150, 2, false));
    // Four later tables push the first out; asked again, it is indexed anew.
    for (double later : {2.0, 3.0, 4.0, 5.0}) rates_index_of(table_of(later)).value();
    EXPECT_NE(rates_index_of(copy).value(), index);
}

}  // namespace
}  // namespace yolt::testing
