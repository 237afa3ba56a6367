// Column type inference: the cell scanners, the chosen type with its reason and confidence, the
// note of a numeric-looking text column, and the alias text of the schema subcommand.
#include <gtest/gtest.h>

#include "files/loading/cells/cell_scanners.hpp"
#include "files/loading/cells/type_inference.hpp"

namespace yolt {
namespace {

// Feeds tables of literal cases to the cell scanners, the column inference and the schema alias
// text, and compares the answers exactly. Scanner rows go straight to cell_parses_as, one text at
// a time, while inference rows pass through infer, which wraps the cells in a one-column raw table
// and hands that column to infer_column_type. The rounding test also drives ColumnInference by
// hand, through add, merge and finish. The tables are built in memory and no file is written.
struct ScanCase {
    std::string_view candidate;
    std::string_view text;
    bool accepted;
};

TEST(CellScanners, Cases) {
    // The int rows stand on both sides of the signed 64-bit limits. Padding zeros don't count
    // towards the range, so the maximum with five zeros before it still passes. One past the
    // maximum fails as int but passes as decimal, which is how inference can fall back from one to
    // the other.
    const ScanCase cases[] = {
        {"boolean", "TRUE", true}, {"boolean", "false", true}, {"boolean", "True", true}, {"boolean", "yes", false},
        {"int", "-12", true}, {"int", "007", true}, {"int", "+5", false}, {"int", "1e3", false}, {"int", "-", false},
        {"int", "9223372036854775807", true}, {"int", "9223372036854775808", false},
        {"int", "-9223372036854775808", true}, {"int", "-9223372036854775809", false},
        {"int", "000009223372036854775807", true},
        {"decimal", "9223372036854775808", true}, {"decimal", "1.5", true}, {"decimal", "-3", true},
        {"decimal", ".5", true}, {"decimal", "1e3", true}, {"decimal", "2.5E-4", true}, {"decimal", "3.", true},
        {"decimal", "+5", false}, {"decimal", "1,000", false}, {"decimal", "$5", false}, {"decimal", ".", false},
        {"decimal", "1.2.3", false}, {"decimal", "1e", false}, {"decimal", "-", false},
        {"decimal", "0.1234567890123456789012345678901", true}, {"decimal", "99999999999999999999999999999999", false},
        {"date", "2024-02-29", true}, {"date", "2023-02-29", false}, {"date", "2024-1-1", false},
        {"date", "2024-13-01", false}, {"date", "2024-01-01T10:00", false},
        // A year outside 0 to 9999 as dates are written: a sign and four digits or more.
        {"date", "+10000-01-01", true}, {"date", "-0001-12-31", true}, {"date", "+262142-12-31", true},
        {"date", "-262143-01-01", true}, {"date", "+262143-01-01", false}, {"date", "+2024-01-01", false},
        {"date", "-0000-01-01", false}, {"date", "+010000-01-01", false}, {"date", "-001-12-31", false},
        {"date", "+10000-02-30", false}, {"date", "+10000-1-01", false}, {"date", "+1000a-01-01", false},
        {"datetime", "2024-01-02 10:30", true}, {"datetime", "2024-01-02 10:30:15.25", true},
        {"datetime", "+10000-01-01 00:00:00", true}, {"datetime", "-0001-12-31 10:30", true},
        {"datetime", "+10000-01-01", false}, {"datetime", "+10000-01-01 ", false},
        {"datetime", "2024-01-02T10:30:15", false}, {"datetime", "2024-01-02 24:00", false},
        {"time", "10:30", true}, {"time", "9:05:59", true}, {"time", "10:30:15.5", true}, {"time", "10:60", false},
        {"time", "10:30.5", false},
        {"currency", "$12.50", true}, {"currency", "-$3", true}, {"currency", "12.50 EUR", true},
        {"currency", "-12.50 EUR", true}, {"currency", "12.50 eur", false}, {"currency", "12.50  EUR", false},
        {"currency", "EUR 12.50", false}, {"currency", "$1,000", false}, {"currency", "$.5", false},
        {"currency", "12.50 XYZ", false},
        {"percent", "15%", true}, {"percent", "-2.5%", true}, {"percent", "15 %", false}, {"percent", "%", false},
        {"tonnage", "12t", true}, {"tonnage", "12.5 t", true}, {"tonnage", "t", false}, {"tonnage", "abct", false},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(cell_parses_as(c.candidate, c.text), c.accepted) << c.candidate << " " << c.text;
    }
    // The int scanner accepts 007, so this separate check is what lets inference keep such a
    // column as text. A zero counts as leading only when a digit follows it, after an optional
    // minus: 0, 0.5 and 0x don't qualify.
    EXPECT_TRUE(has_leading_zero("007"));
    EXPECT_TRUE(has_leading_zero("-01"));
    EXPECT_FALSE(has_leading_zero("0"));
    EXPECT_FALSE(has_leading_zero("0.5"));
    EXPECT_FALSE(has_leading_zero("0x"));
}

// Which decimal texts lose digits to the decimal type: more than 28 places (trailing zeros
// aside), or more significant digits than its 96-bit mantissa takes.
TEST(CellScanners, DecimalTextsThatRound) {
    // Places are counted after the exponent is applied: 1.25e-26 has 2 + 26 = 28 and fits,
    // 1.25e-27 has 29 and rounds. 100e-30 is 1e-28 once its trailing zeros are gone, so it fits.
    // The mantissa's limit is 2^96 - 1 = 79228162514264337593543950335, and the same digits ending
    // in 6 round.
    const std::pair<std::string_view, bool> cases[] = {
        {"1.5", false}, {"-0.25", false}, {"0.1234567890123456789012345678", false},
        {"0.12345678901234567890123456789", true}, {"0.10000000000000000000000000000000", false},
        {"5E-104", true}, {"6.1257422745431001E-17", true}, {"6.1257422745431E-17", true},
        {"1.25e-26", false}, {"1.25e-27", true}, {"100e-30", false}, {"0e-200", false}, {"0.000", false},
        {"79228162514264337593543950335", false}, {"7.9228162514264337593543950335", false},
        {"7.9228162514264337593543950336", true}, {"123456789012345678901234567.891", true}, {"5e28", false},
    };
    for (const auto& [text, rounds] : cases) {
        // Rounding is asked only of texts that scan as decimals, so a text the scanner refuses
        // ends the test here.
        ASSERT_TRUE(scan_decimal(text)) << text;
        EXPECT_EQ(decimal_text_rounds(text), rounds) << text;
    }
}

struct InferCase {
    std::string_view name;
    std::vector<std::string> cells;
    std::string_view type;
    std::string_view reason;
    std::string_view confidence;
    // The row the note must name, counted with the header as row 1: the third cell, at index 2, is
    // row 4. Left out, the case expects no note.
    std::optional<size_t> note_row = std::nullopt;
};

// The table's own header is a fixed "x"; the name under test goes to infer_column_type separately.
InferredColumn infer(std::string_view name, const std::vector<std::string>& cells) {
    Result<RawTable> table = raw_table_from_rows({"x"}, [&] {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& cell : cells) rows.push_back({cell});
        return rows;
    }());
    return infer_column_type(name, table->column(0));
}

TEST(TypeInference, Cases) {
    // Cells that are empty or just spaces add a "?" to the type and don't speak against it. A text
    // column gets the "Looked numeric" reason with one number in two cells, but not with two in
    // five, nor when the other cell is a date. All-digit columns named zip, customer_id or
    // order_ref become text, while zip_code and zipper stay int.
    const InferCase cases[] = {
        {"qty", {"1", "2", ""}, "int?", "All values whole numbers; name agrees", "high"},
        {"weight", {"1", "2.5"}, "decimal", "All values numbers; name agrees", "high"},
        {"x", {"1", "2.5"}, "decimal", "All values numbers", "medium"},
        {"x", {"007", "010"}, "text", "Leading zeros; kept as text", "low"},
        {"x", {"0", "0.5"}, "decimal", "All values numbers", "medium"},
        {"zip", {"12345", "67890"}, "text", "All digits; demoted by name", "low"},
        {"customer_id", {"12345", ""}, "text?", "All digits; demoted by name", "low"},
        {"order_ref", {"1"}, "text", "All digits; demoted by name", "low"},
        {"zip_code", {"12345"}, "int", "All values whole numbers", "medium"},
        {"zipper", {"12345"}, "int", "All values whole numbers", "medium"},
        {"x", {"10", "12", "N/A", "15"}, "text", "Looked numeric; row 4 is \"N/A\"", "low", 4},
        {"x", {"a", "b", "1"}, "text", "Non-numeric values", "high"},
        {"x", {"", "  ", ""}, "text?", "Every cell is empty", "low"},
        {"is_open", {"TRUE", "false", "True"}, "boolean", "All values true/false; name agrees", "high"},
        {"x", {"yes", "no"}, "text", "Non-numeric values", "high"},
        {"created_at", {"2024-01-02"}, "date", "All values ISO dates; name agrees", "high"},
        {"x", {"2024-01-02 10:30"}, "datetime", "All values ISO date-times", "medium"},
        {"start", {"10:30", "9:00:01"}, "time", "All values times of day", "medium"},
        {"price", {"$12.50", "3 EUR"}, "currency", "All values $-prefixed or with an ISO currency code; name agrees", "high"},
        {"rate", {"15%"}, "percent", "All values %-suffixed; name agrees", "high"},
        {"cargo", {"12t", "3 t"}, "tonnage", "All values t-suffixed (tonnes); name agrees", "high"},
        {"x", {"1", "2024-01-02"}, "text", "Non-numeric values", "high"},
        {"x", {"9223372036854775807"}, "int", "All values whole numbers", "medium"},
        {"x", {"9223372036854775808"}, "decimal", "All values numbers", "medium"},
        {"x", {" 12 ", "3"}, "int", "All values whole numbers", "medium"},
        {"x", {"1", "2", "a", "b", "c"}, "text", "Non-numeric values", "high"},
        {"x", {"1", "a"}, "text", "Looked numeric; row 3 is \"a\"", "low", 3},
    };
    for (const InferCase& c : cases) {
        const InferredColumn column = infer(c.name, c.cells);
        // None of the case texts has more digits than the decimal type holds, so the count must
        // stay zero.
        EXPECT_EQ(column.rounded, 0U);
        SCOPED_TRACE(std::string(c.name) + " " + std::string(c.reason));
        EXPECT_EQ(column.column, c.name);
        EXPECT_EQ(column.type, c.type);
        EXPECT_EQ(column.reason, c.reason);
        EXPECT_EQ(column.confidence, c.confidence);
        EXPECT_EQ(column.note.has_value(), c.note_row.has_value());
        // Both sides are tested before either is read: a mismatch has already been reported above,
        // and reading an empty optional would be undefined.
        if (column.note && c.note_row) {
            EXPECT_EQ(column.note->row, *c.note_row);
        }
    }
}

// Rounded cells are counted in a column that ends decimal, by the full step and by the loop of
// a decimal column alike, and in nothing else.
TEST(TypeInference, CountsTheDecimalsThatRound) {
    // 5E-104 and the long fraction round, 1.5 and 2 don't, which makes two.
    EXPECT_EQ(infer("x", {"1.5", "5E-104", "0.0000000000000000000000000000001", "2"}).rounded, 2U);
    EXPECT_EQ(infer("x", {"5E-104"}).rounded, 1U);
    // The n/a turns the column into text, which keeps the digits as written, so the rounded cell
    // no longer counts.
    EXPECT_EQ(infer("x", {"5E-104", "n/a"}).rounded, 0U);
    ColumnInference first;
    first.add(0, "1e-40");
    ColumnInference later;
    later.add(0, "2e-40");
    // Each part numbers its cells from 0; the 1 matches the single cell that `first` already
    // holds. The counts of both parts add up, 1 + 1 = 2.
    first.merge(later, 1);
    EXPECT_EQ(first.finish("x", "").rounded, 2U);
}

// The folder and the last extension are dropped, the rest is split into words at spaces, dashes
// and dots, and each word gets a capital first letter with the others in lower case. A name that
// doesn't start with an ASCII letter gets a T in front: "2024 report.csv" gives T2024Report. With
// no name left, as for "dir/", the alias is Data.
TEST(SchemaAlias, Names) {
    const std::pair<std::string, std::string> cases[] = {
        {"sales.csv", "Sales"},         {"sales 2024.csv", "Sales2024"}, {"2024.csv", "T2024"},
        {"2024 report.csv", "T2024Report"}, {"my-data.tsv", "MyData"},   {"SalesData.csv", "Salesdata"},
        {"dir/", "Data"},               {"été.csv", "Tété"},             {"a/b.c/data.tar.csv", "DataTar"},
    };
    for (const auto& [path, alias] : cases) EXPECT_EQ(schema_alias_name(path), alias) << path;
}

TEST(SchemaAlias, Text) {
    const std::vector<InferredColumn> columns = {
        {"qty", "int", "All values whole numbers; name agrees", std::nullopt, "high"},
        {"name", "text", "Non-numeric values", std::nullopt, "high"},
    };
    // The quotes split the name into a and b, hence AB. They stay as they are in the comment text
    // but are escaped inside the load call, which has to be a valid string literal when pasted.
    // The last column has no comma after it.
    EXPECT_EQ(render_schema_alias("a \"b\".csv", columns),
              "// Inferred from a \"b\".csv. Paste into your script, then load(\"a \\\"b\\\".csv\", AB).\n"
              "type AB = table{\n"
              "  // high: All values whole numbers; name agrees\n"
              "  qty: int,\n"
              "  // high: Non-numeric values\n"
              "  name: text\n"
              "}");
}

}  // namespace
}  // namespace yolt
