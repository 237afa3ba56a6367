// Highlight predicates translated into spreadsheet formulas: the written forms of references,
// operators, functions and literals, and the predicates that have no translation.
#include <gtest/gtest.h>

#include "engine/syntax/parser.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "files/formats/xlsx/formula.hpp"

namespace yolt {
namespace {

using Schema = std::vector<std::pair<std::string, Type>>;

const Schema& schema() {
    static const Schema columns{{"a", Type::int_()},        {"b", Type::text()},     {"c", Type::decimal()},
                                {"Tons", Type::tonnage()},  {"paid", Type::boolean()}, {"when", Type::datetime()},
                                {"note", make_optional(Type::text())}};
    return columns;
}

ExprPtr parse(const std::string& source) {
    Result<Parser> parser = new_parser(source);
    EXPECT_TRUE(parser.ok()) << source;
    Result<ExprPtr> expr = parse_complete_expression(*parser);
    EXPECT_TRUE(expr.ok()) << source << ": " << (expr.ok() ? "" : expr.error().message);
    return expr.ok() ? *expr : nullptr;
}

// The formula of `source`, or "none".
std::string formula(const std::string& source, const std::vector<std::pair<std::string, Value>>& captured = {}) {
    ExprPtr expr = parse(source);
    if (!expr) return "unparsed";
    std::optional<FormulaPart> part = expr_to_excel_formula(*expr, FormulaContext{schema(), captured});
    return part ? part->text : "none";
}

TEST(XlsxFormula, TranslatedPredicates) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([b] == "x")", R"(EXACT($B2,"x"))"},
        {"[c] == 100", "($C2=100)"},
        {"[c] = 100", "($C2=100)"},
        {"[c] != 100", "($C2<>100)"},
        {R"([b] != "x")", R"(NOT(EXACT($B2,"x")))"},
        {R"([note] <> "x")", R"(NOT(EXACT($G2,"x")))"},  // an optional text is text
        {"[tons] > 100t", "($D2>100)"},                   // column names match ignoring case
        {"[a] ^ 2 > 10", "(($A2^2)>10)"},
        {"[a] * 2 - [c] / 4 <= 1.5", "((($A2*2)-($C2/4))<=1.5)"},
        {"-[a] < +[c]", "(-($A2)<$C2)"},
        {"not [paid]", "NOT($E2)"},
        {"[a] > 1 and [c] < 2", "AND(($A2>1),($C2<2))"},
        {"[a] > 1 or [c] < 2 or [paid]", "OR(OR(($A2>1),($C2<2)),$E2)"},
        {"abs([c]) >= 3", "(ABS($C2)>=3)"},
        {"len([b]) > 3", "(LEN($B2)>3)"},
        {R"(upper([b]) == "X")", R"(EXACT(UPPER($B2),"X"))"},
        {R"(lower([b]) == "x")", R"(EXACT(LOWER($B2),"x"))"},
        {"isblank([a])", R"(($A2=""))"},
        {R"(contains([b], "p"))", R"(ISNUMBER(FIND("p",$B2)))"},
        {R"(starts_with([b], "ab"))", R"(EXACT(LEFT($B2,LEN("ab")),"ab"))"},
        {R"(ends_with([b], "ab"))", R"(EXACT(RIGHT($B2,LEN("ab")),"ab"))"},
        {"[when]::DATE == 2024-03-05", "(INT($F2)=DATE(2024,3,5))"},
        {"[a] == 10000000000000000", "($A2=10000000000000000)"},
        {"[c] == 2.0", "($C2=2)"},
        {"[c] > 0.0000001", "($C2>0.0000001)"},
        {"[c] > 5%", "($C2>0.05)"},
        {"[c] < $12.50", "($C2<12.5)"},
        {"[paid] == true", "($E2=TRUE)"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(formula(source), expected) << source;
}

TEST(XlsxFormula, PredicatesWithoutTranslation) {
    const char* cases[] = {
        "[a] % 2 == 0",          "[a] // 2 > 1",        "[nosuch] > 1",         "nosuch > 1",
        R"([b] + "x" == "yx")",  R"([b] < "m")",        "len([a]) > 1",         "[a]! > 2",
        "[when] > 10:30",        "[b]::upper() == \"X\"", R"([b] in array("x", "y"))", "round([c]) > 1",
        "contains([b])",
    };
    for (const char* source : cases) EXPECT_EQ(formula(source), "none") << source;
}

TEST(XlsxFormula, CapturedValuesAreEscapedLiterals) {
    const std::vector<std::pair<std::string, Value>> captured{
        {"b", Value::text("say \"hi\"")},  // also a column: the variable wins
        {"limit", Value::integer(5)},
        {"start", Value::date(Date{days_from_civil(2024, 1, 31)})},
        {"monthly", Value::duration(Duration{1, 0, DurationUnit::Month})},
        {"hours", Value::duration(Duration{0, 36LL * 3'600'000'000'000, DurationUnit::Hour})},
        {"evil", Value::text("\")+HYPERLINK(\"x")},
        {"bell", Value::text("a\x07")},
    };
    EXPECT_EQ(formula("[b] == b", captured), R"(EXACT($B2,"say ""hi"""))");
    EXPECT_EQ(formula("[a] > limit", captured), "($A2>5)");
    EXPECT_EQ(formula("[when] >= start", captured), "($F2>=DATE(2024,1,31))");
    EXPECT_EQ(formula("[c] > hours", captured), "($C2>1.5)");
    EXPECT_EQ(formula("[c] > monthly", captured), "none");
    // A captured text stays one literal whatever it holds.
    EXPECT_EQ(formula("[b] == evil", captured), R"(EXACT($B2,""")+HYPERLINK(""x"))");
    EXPECT_EQ(formula("[b] == bell", captured), "none");
}

// A name the predicate was written with refers to the column it became through later renames.
TEST(XlsxFormula, RenamedColumns) {
    auto renamed = [](const std::string& source, std::vector<std::pair<std::string, std::string>> renames) {
        ExprPtr expr = parse(source);
        std::optional<FormulaPart> part = expr_to_excel_formula(*expr, FormulaContext{schema(), {}, renames});
        return part ? part->text : std::string("none");
    };
    // x became a; a became c and b became a by a swap through a third name.
    EXPECT_EQ(renamed("[x] > 1", {{"x", "a"}}), "($A2>1)");
    EXPECT_EQ(renamed("[a] > 1 and [c] > 2", {{"a", "t"}, {"c", "a"}, {"t", "c"}}), "AND(($C2>1),($A2>2))");
    EXPECT_EQ(renamed("x > 1", {{"x", "a"}, {"a", "gone"}}), "none");
    // A column of the old name added after the rename is not the one the predicate meant.
    EXPECT_EQ(renamed("[paid]", {{"paid", "c"}}), "$C2");
}

TEST(XlsxFormula, Literals) {
    auto text_of = [](const Value& value) {
        std::optional<FormulaPart> part = literal_to_excel_formula(value);
        return part ? part->text : std::string("none");
    };
    EXPECT_EQ(text_of(Value::blank()), R"("")");
    EXPECT_TRUE(literal_to_excel_formula(Value::blank())->produces_text);
    EXPECT_EQ(text_of(Value::boolean(false)), "FALSE");
    EXPECT_EQ(text_of(Value::decimal(*Decimal::parse("-2.50"))), "-2.5");
    EXPECT_EQ(text_of(Value::datetime(DateTime{days_from_civil(2024, 3, 1), 43'200'000'000'000})), "45352.5");
    EXPECT_EQ(text_of(Value::time(Time{0})), "none");
    EXPECT_EQ(text_of(Value::fraction(Fraction{1, 2})), "none");
    // DATE() would read a year before 1900 as an offset from 1900: such dates are serials.
    EXPECT_EQ(text_of(Value::date(Date{days_from_civil(1900, 3, 1)})), "DATE(1900,3,1)");
    EXPECT_EQ(text_of(Value::date(Date{days_from_civil(1899, 12, 31)})), "1");
    EXPECT_EQ(text_of(Value::date(Date{days_from_civil(1850, 1, 1)})), "-18260");
    // A text literal holds at most 255 characters in a formula: longer ones are joined.
    const std::string long_text(300, 'x');
    EXPECT_EQ(text_of(Value::text(long_text)), "\"" + std::string(255, 'x') + "\"&\"" + std::string(45, 'x') + "\"");
}

TEST(XlsxFormula, ColumnReferences) {
    Schema wide;
    for (int i = 0; i < 703; ++i) wide.emplace_back("c" + std::to_string(i), Type::int_());
    EXPECT_EQ(excel_column_reference(wide, "C26")->text, "$AA2");
    EXPECT_EQ(excel_column_reference(wide, "c701")->text, "$ZZ2");
    EXPECT_EQ(excel_column_reference(wide, "c702")->text, "$AAA2");
    EXPECT_FALSE(excel_column_reference(wide, "c703"));
    EXPECT_FALSE(excel_column_reference(schema(), "a")->produces_text);
    EXPECT_TRUE(excel_column_reference(schema(), "NOTE")->produces_text);
}

}  // namespace
}  // namespace yolt
