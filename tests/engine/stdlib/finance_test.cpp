// The finance module below the language: the rounding of binary64 results, the year offsets of
// dated flows, the compound factor, the registry and the embedded source.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/stdlib/finance/module.hpp"
#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// The function name passed in only shapes the message, which is why every refusal in the table
// below speaks of finance::irr.
std::string finite_text(double x) {
    Result<Value> result = finance_finite_result(x, "irr");
    if (!result.ok()) return "! " + result.error().message;
    return result->as_decimal().to_plain_string();
}

// Rounding at the thirteenth place hides binary noise such as the tail of 0.30000000000000004. One
// unit there is 1e-13, so 2.5e-14 is a quarter of a unit and drops to 0, while 5e-14 and 1.5e-13
// are written as exact halves and go to the even neighbor. Negative zero loses its sign. 1e30 is
// finite as a double but gets the same refusal as NaN and infinity.
TEST(FinanceFiniteResult, RoundsToThirteenPlacesHalfToEven) {
    struct Case {
        double x;
        const char* expected;
    };
    const Case cases[] = {
        {0.30000000000000004, "0.3"},
        {0.10000000000000003, "0.1"},  // a converged solver value
        {2.5e-14, "0"},
        {5e-14, "0"},                  // the tie goes to the even 0
        {1.5e-13, "0.0000000000002"},  // and here to the even 2
        {-0.0, "0"},
        {-0.12345678901234567, "-0.1234567890123"},
        {1e30, "! finance::irr has no finite result here."},
        {std::nan(""), "! finance::irr has no finite result here."},
        {-std::numeric_limits<double>::infinity(), "! finance::irr has no finite result here."},
    };
    for (const Case& c : cases) EXPECT_EQ(finite_text(c.x), c.expected) << c.x;
    // Another function name is used here, and the failure must be a Value error that carries no
    // source position.
    Result<Value> failed = finance_finite_result(1e30, "xnpv");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().category, ErrorCategory::Value);
    EXPECT_FALSE(failed.error().position.has_value());
}

// The array is declared as dates whatever it holds, which lets the tests below put integers and
// blanks under a date type.
Value date_array(std::vector<Value> values) { return Value::array(std::move(values), Type::date()); }

// An offset is the difference in days divided by 365, even though 2024 is a leap year. The second
// date lies one day before the first, so its offset is negative: (19722 - 19723) / 365. The
// comparison is exact, so the division must be done in binary64 in just this way.
TEST(FinanceDatedFlows, YearOffsetsCountFromTheFirstDate) {
    // 2024-01-01 and 2023-12-31 as days since 1970-01-01.
    Result<std::vector<double>> years =
        finance_dated_flows(date_array({Value::date(Date{19723}), Value::date(Date{19722})}), 2, "xirr");
    ASSERT_TRUE(years.ok());
    ASSERT_EQ(years->size(), 2u);
    EXPECT_EQ((*years)[0], 0.0);
    EXPECT_EQ((*years)[1], -1.0 / 365.0);
}

// The first case breaks two rules at once, three elements for two flows and one of them an
// integer, and the date message must win. A value that isn't an array counts as 0 dates, so the
// text case fails on the counts. With no flows and no dates the counts agree, and only then does
// the check for empty flows speak.
TEST(FinanceDatedFlows, ItsFailuresInOrder) {
    struct Case {
        Value dates;
        size_t flows;
        const char* message;
    };
    const Case cases[] = {
        // An element that is not a date is found before the counts are compared.
        {date_array({Value::date(Date{0}), Value::integer(1), Value::date(Date{2})}), 2,
         "finance::xnpv's dates must be dates."},
        {date_array({Value::date(Date{0}), Value::blank()}), 2, "finance::xnpv's dates must be dates."},
        {date_array({Value::date(Date{0})}), 2,
         "finance::xnpv needs one date per cash flow (2 flows, 1 dates)."},
        {Value::text("2024-01-01"), 1, "finance::xnpv needs one date per cash flow (1 flows, 0 dates)."},
        {date_array({}), 0, "finance::xnpv needs cash flows."},
    };
    for (const Case& c : cases) {
        Result<std::vector<double>> years = finance_dated_flows(c.dates, c.flows, "xnpv");
        ASSERT_FALSE(years.ok()) << c.message;
        EXPECT_EQ(years.error().message, c.message);
        EXPECT_EQ(years.error().category, ErrorCategory::Value);
    }
}

// The factor is (1 + rate) to the power n: 1.01 to the 12th keeps all of its 24 decimal places,
// and 2 to the -2 is 0.25. A rate of -1 makes the base 0, which is fine for a positive n.
TEST(FinanceCompoundFactor, PowersAndTheirLimits) {
    const Decimal rate = *Decimal::parse("0.01");
    EXPECT_EQ(compound_factor(rate, 12)->to_plain_string(), "1.126825030131969720661201");
    EXPECT_EQ(compound_factor(rate, 0)->to_plain_string(), "1");
    EXPECT_EQ(compound_factor(Decimal::from_int(1), -2)->to_plain_string(), "0.25");
    EXPECT_EQ(compound_factor(Decimal::from_int(-1), 3)->to_plain_string(), "0");
    // The smallest int64 has no positive counterpart, so the power can't be found by simply
    // negating n. With a rate of 0 the base is 1 and the answer stays 1.
    EXPECT_EQ(compound_factor(Decimal(), std::numeric_limits<int64_t>::min())->to_plain_string(), "1");
    // 1 + rate = 0 with a negative n, and a power beyond the decimal range.
    for (const auto& [base_rate, n] :
         {std::pair{Decimal::from_int(-1), int64_t{-1}}, std::pair{rate, int64_t{10000}}}) {
        // Zero to the -1 would divide by zero, yet it is reported as Overflow, the same category
        // as 1.01 to the 10000th, which is about 1.6e43.
        Result<Decimal> factor = compound_factor(base_rate, n);
        ASSERT_FALSE(factor.ok());
        EXPECT_EQ(factor.error().category, ErrorCategory::Overflow);
    }
}

// The order of the entries is part of what is checked, and the index lookups at the end rely on
// it: 9 is rate, 10 is irr and 19 is db. Adding or moving a native means changing both the list
// and those indexes.
TEST(FinanceModule, EntriesAndTheirOrder) {
    const NamespaceEntries entries = module_natives_with_source("finance");
    std::vector<std::string> members;
    for (const NamespaceEntry& entry : entries) {
        members.push_back(entry.member);
        EXPECT_EQ(entry.builtin.name, entry.member);  // plain names, without the module prefix
        EXPECT_FALSE(entry.builtin.is_lazy());
        EXPECT_TRUE(entry.builtin.max_args.has_value());
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{"npv",      "fv",      "pv",   "pmt", "ipmt", "ppmt", "cumipmt",
                                        "cumprinc", "nper",    "rate", "irr", "xnpv", "xirr", "mirr",
                                        "effect",   "nominal", "sln",  "syd", "ddb",  "db"}));
    EXPECT_EQ(entries[9].builtin.min_args, 3u);  // rate's guess is optional
    EXPECT_EQ(*entries[9].builtin.max_args, 4u);
    EXPECT_EQ(entries[10].builtin.min_args, 1u);  // irr
    EXPECT_EQ(entries[19].builtin.min_args, 4u);  // db's months are optional
    EXPECT_EQ(*entries[19].builtin.max_args, 5u);
}

// The size and the count of line ends pin the embedded text byte for byte in length, so a
// conversion from CRLF to LF would show up at once. The test for index > 0 comes first so that a
// line feed at byte 0 fails without reading before the text.
TEST(FinanceModule, EmbeddedSourceKeepsItsBytesAndLineEnds) {
    const std::optional<std::string_view> source = embedded_module_source("finance");
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->size(), 894u);
    size_t line_ends = 0;
    for (size_t index = 0; index < source->size(); ++index) {
        if ((*source)[index] != '\n') continue;
        ++line_ends;
        EXPECT_TRUE(index > 0 && (*source)[index - 1] == '\r') << "bare line feed at byte " << index;
    }
    EXPECT_EQ(line_ends, 22u);
    EXPECT_TRUE(
        source->starts_with("//! Time-value-of-money helpers: loans, cash flows and depreciation. The\r\n"));
    // Importing finance gives exactly the natives: the text declares no function.
    EXPECT_EQ(eval_in_module("finance", "finance::fv(0.1, 2, 100.0)"), "121.0  (decimal)");
}

// The natives are added only when the given text is the embedded source itself, so an empty source
// finds no fv.
TEST(FinanceModule, ItsSourceSeesTheNativesUnderPlainNames) {
    const FunctionTable table = global_function_table();
    const std::string source(*embedded_module_source("finance"));
    const FunctionTable with_natives = function_table_for_source(source, table);
    for (const char* name : {"fv", "pv", "npv", "pmt", "ipmt", "ppmt", "irr", "db"})
        EXPECT_NE(with_natives.find(name), nullptr) << name;
    EXPECT_EQ(function_table_for_source("", table).find("fv"), nullptr);
    // A table's own entry of the same name is kept.
    FunctionTable with_fv = table;
    // This stand-alone fv takes no arguments and differs from the finance one, so the pointer
    // comparison below tells which of the two the resulting table holds.
    with_fv.insert("fv", builtin_new("fv", 0, 0, fixed_result_type("int"),
                                     [](std::span<Value>) -> Result<Value> { return Value::integer(0); }));
    const FunctionTable kept = function_table_for_source(source, with_fv);
    EXPECT_EQ(kept.find("fv"), with_fv.find("fv"));
    EXPECT_NE(kept.find("pv"), nullptr);
    // One changed byte and the text is an ordinary file.
    std::string changed = source;
    // Replacing a byte keeps the length at 894, so a check of the size alone would still take this
    // text for the finance source.
    changed[source.size() - 3] = 'x';
    EXPECT_EQ(function_table_for_source(changed, table).find("fv"), nullptr);
}

}  // namespace
}  // namespace yolt::testing
