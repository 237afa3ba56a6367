// The fx module: codes of amounts, conversion into the target's minor units, and rate lookup
// against a rates table (direct, reversed, through one other currency, as of a date).
#include "stdlib_test_support.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"

namespace yolt::testing {
namespace {

// A rates table from rows written as `date, base, quote, rate` lists.
std::string rates(std::initializer_list<const char*> dates, std::initializer_list<const char*> bases,
                  std::initializer_list<const char*> quotes, std::initializer_list<const char*> values) {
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

void expect_fx(const std::string& table, std::initializer_list<FxCase> cases) {
    for (const FxCase& c : cases) EXPECT_EQ(eval_in_module("fx", table + c.source), c.expected) << table << c.source;
}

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
    expect_fx(via_eur, {{"fx::rate(\"USD\", \"JPY\", r)", "144.0  (decimal)"},
                        {"fx::rate(\"JPY\", \"USD\", r)", "0.0069444444  (decimal)"},
                        {"fx::rate(\"USD\", \"GBP\", r)",
                         "! ValueError: The rates table has no rate from USD to GBP, directly or through another "
                         "currency."}});
    const std::string via_gbp = rates({"2024-01-01", "2024-01-01", "2024-01-03", "2024-01-02"},
                                      {"\"USD\"", "\"EUR\"", "\"USD\"", "\"GBP\""},
                                      {"\"EUR\"", "\"JPY\"", "\"GBP\"", "\"JPY\""}, {"0.9", "160.0", "0.8", "190.0"});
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
    expect_fx(rows, {{"fx::rate(\"EUR\", \"USD\", r)", "1.3  (decimal)"},
                     {"fx::rate(\"EUR\", \"USD\", r, 2024-01-04)", "1.1  (decimal)"},
                     {"fx::rate(\"eur\", \"usd\", r, 2024-01-09)", "1.3  (decimal)"}});
    // A reverse pair dated later beats the direct one; on equal dates the direct one wins.
    const std::string later_reverse = rates({"2024-01-02", "2024-01-05"}, {"\"EUR\"", "\"USD\""},
                                            {"\"USD\"", "\"EUR\""}, {"2.0", "4.0"});
    expect_fx(later_reverse, {{"fx::rate(\"EUR\", \"USD\", r)", "0.25  (decimal)"},
                              {"fx::rate(\"EUR\", \"USD\", r, 2024-01-04)", "2.0  (decimal)"}});
    const std::string same_day = rates({"2024-01-02", "2024-01-02"}, {"\"EUR\"", "\"USD\""}, {"\"USD\"", "\"EUR\""},
                                       {"2.0", "4.0"});
    expect_fx(same_day, {{"fx::rate(\"EUR\", \"USD\", r)", "2.0  (decimal)"}});
    const std::string huge = rates({"2024-01-02", "2024-01-02"}, {"\"EUR\"", "\"USD\""}, {"\"USD\"", "\"JPY\""},
                                   {"100000000000000000000.0", "100000000000000000000.0"});
    expect_fx(huge, {{"fx::rate(\"EUR\", \"JPY\", r)", "! OverflowError: The result is too large to represent."}});
}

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
    Value table = make_table({{"date", Type::date()}, {"base", Type::text()}, {"quote", Type::text()}, {"rate", Type::decimal()}},
                             {column({date, Value::blank(), date, date}),
                              column({Value::text("EUR"), Value::text("EUR"), Value::integer(1), Value::text("EUR")}),
                              column({Value::text("USD"), Value::text("USD"), Value::text("USD"), Value::text("USD")}),
                              column({Value::integer(2), Value::integer(7), Value::integer(8), Value::blank()})})
                      .value();
    Builtin rate = module_entry_of("fx", "rate");
    ValueList args = {Value::text("EUR"), Value::text("USD"), table};
    EXPECT_EQ(shown(rate.eager(args)), "2.0  (decimal)");
    args = {Value::text("EUR"), Value::text("USD"), make_table({}, {}).value()};
    EXPECT_EQ(shown(rate.eager(args)),
              "! [ValueError] fx needs a rates table with columns date: date, base: text, quote: text, rate: decimal.");
}

}  // namespace
}  // namespace yolt::testing
