// The text builtins through whole expressions, and the text helpers other subsystems call.
#include "../functions/function_test_support.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt::testing {
namespace {

// Checks text builtins by evaluating expressions and comparing the shown value and type, then
// calls a few C++ helpers directly. Positions, lengths and widths count characters, not bytes, so
// the cases mix accented, Greek and other multi-byte letters with ASCII. Several inputs join long
// ASCII runs to other characters, because both kinds must give the same result wherever they meet.
// Wrong argument types come back as TypeError and bad values, such as negative counts, as
// ValueError or IndexError.
TEST(TextBuiltins, CaseMapping) {
    // Case mapping can change the length: ß becomes SS, and the single ligature ﬁ becomes FI. In
    // lower, a sigma that ends a word turns into ς, even before a full stop, but one standing
    // alone stays σ. title works letter by letter without that rule, so its last sigma is σ. It
    // starts a new word after anything that isn't a letter, which gives X2Y and Don'T. An optional
    // text is refused even when it holds a value.
    const SourceCase cases[] = {
        {"upper(\"straße\")", "STRASSE  (text)"},
        {"upper(\"ﬁx ǰ\")", "FIX J̌  (text)"},
        {"lower(\"ΟΔΟΣ\")", "οδος  (text)"},
        {"lower(\"ΣΑΣ ΟΔΟΣ.\")", "σας οδος.  (text)"},
        {"lower(\"Σ\")", "σ  (text)"},
        {"lower(\"İ\")", "i̇  (text)"},
        // ASCII runs beside other characters, and texts of ASCII only.
        {"upper(\"item 1,234 ßx éa\")", "ITEM 1,234 SSX ÉA  (text)"},
        {"lower(\"Hello, WORLD 42~\")", "hello, world 42~  (text)"},
        {"lower(\"ABC ÀÉ ΣΑΣ xY\")", "abc àé σας xy  (text)"},
        // Eight bytes at a time: the letters' neighbours in ASCII stay as they are.
        {"upper(\"`abcdefghijklmnopqrstuvwxyz{@AZ[\")", "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{@AZ[  (text)"},
        {"lower(\"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[`az{\")", "@abcdefghijklmnopqrstuvwxyz[`az{  (text)"},
        {"upper(\"abcdefgh~ijklmnoé\")", "ABCDEFGH~IJKLMNOÉ  (text)"},
        {"title(\"ΟΔΟΣ\")", "Οδοσ  (text)"},
        {"title(\"hello WORLD\")", "Hello World  (text)"},
        {"title(\"o'neil\")", "O'Neil  (text)"},
        {"title(\"don't stop\")", "Don'T Stop  (text)"},
        {"title(\"x2y\")", "X2Y  (text)"},
        {"title(\"mcDONALD\")", "Mcdonald  (text)"},
        {"title(\"ßa\")", "SSa  (text)"},
        {"capitalize(\"hELLO wORLD\")", "Hello world  (text)"},
        {"capitalize(\"éCOLE\")", "École  (text)"},
        {"upper(\"\") == \"\" and title(\"\") == \"\" and capitalize(\"\") == \"\"", "TRUE  (boolean)"},
        {"upper(5)", "! TypeError: upper() requires text."},
        {"let t = if true then \"a\" else blank(); lower(t)", "! TypeError: lower() requires text."},
    };
    run_cases(cases);
}

TEST(TextBuiltins, CuttingLengthAndIndexing) {
    // Without a count, left and right take one character. Asking for more than there is returns
    // what exists, and mid starting at the length returns empty text; only negative numbers are
    // errors. at is stricter: index 3 in a text of length 3 fails, since indices run from 0 to 2.
    // A matrix needs a row and a column, text and arrays exactly one index. len accepts arrays but
    // not columns.
    const SourceCase cases[] = {
        {"left(\"abc\")", "a  (text)"},
        {"right(\"abc\")", "c  (text)"},
        {"left(\"abc\", 10)", "abc  (text)"},
        {"concat(\"[\", right(\"abc\", 0), \"]\")", "[]  (text)"},
        {"right(\"héllo\", 4)", "éllo  (text)"},
        {"left(\"abc\", -1)", "! ValueError: Character count cannot be negative."},
        {"left(\"abc\", 2.0)", "! TypeError: left()'s character count must be a whole number."},
        {"right(1, 2)", "! TypeError: right() requires text as its first argument."},
        {"mid(\"hello\", 1, 3)", "ell  (text)"},
        {"mid(\"hello\", 4, 10)", "o  (text)"},
        {"len(mid(\"hello\", 5, 1))", "0  (int)"},
        {"mid(\"hello\", -1, 2)", "! ValueError: mid()'s start index cannot be negative."},
        {"mid(\"hello\", 1, -2)", "! ValueError: mid()'s character count cannot be negative."},
        {"mid(\"hello\", 1.0, 2)", "! TypeError: mid()'s start index must be a whole number."},
        {"len(\"héllo\")", "5  (int)"},
        {"len(\"\")", "0  (int)"},
        {"len(\"abcdefghijklmnop\")", "16  (int)"},
        {"len(\"abcdefghé\")", "9  (int)"},
        {"len(array(1, 2))", "2  (int)"},
        {"len(column(\"a\", 1, 2))", "! TypeError: len() requires an array or text."},
        {"at(\"héllo\", 1)", "é  (char)"},
        {"at(\"abc\", 3)", "! IndexError: Index 3 is out of range for text of length 3 (at() is 0-indexed)."},
        {"at(\"abc\", -1)", "! IndexError: Index -1 is out of range for text of length 3 (at() is 0-indexed)."},
        {"at(array(5, 6), 1)", "6  (int)"},
        {"at(array(5, 6), 2)", "! IndexError: Index 2 is out of range for an array of length 2 (at() is 0-indexed)."},
        {"at(matrix(array(1, 2, 3), array(4, 5, 6)), 1, 2)", "6  (int)"},
        {"at(matrix(array(1, 2, 3), array(4, 5, 6)), 1, 3)",
         "! IndexError: Index (1, 3) is out of range for a 2x3 matrix (at() is 0-indexed)."},
        {"at(matrix(array(1, 2)), 0)", "! TypeError: at() on a matrix takes exactly two indices (row, column)."},
        {"at(\"abc\", 1, 2)", "! TypeError: at() on text takes exactly one index."},
        {"at(array(1), 0, 0)", "! TypeError: at() on an array takes exactly one index."},
        {"at(\"abc\", 1.0)", "! TypeError: at()'s index must be a whole number."},
        {"at(5, 0)", "! TypeError: at() requires text, an array, or a matrix."},
    };
    run_cases(cases);
}

TEST(TextBuiltins, JoiningAndSplitting) {
    // When a boolean comes second with more arguments after it, concat treats the first text as a
    // separator and the boolean as whether to skip empties. With false, a blank still takes a
    // place and gives \"a, , c\"; with true, both blank and empty text vanish. A matrix is read
    // row by row. split gives one piece more than there are separators, so empty text gives one
    // piece. Matches run from the left without overlapping: \"aaa\" cut at \"aa\" leaves an empty
    // piece and \"a\". replace doesn't search its own insertions, so X to XX ends.
    const SourceCase cases[] = {
        {"concat(\"a\", \"b\", \"c\")", "abc  (text)"},
        {"concat(\"a\", blank(), \"c\")", "ac  (text)"},
        {"concat(\", \", false, \"a\", blank(), \"c\")", "a, , c  (text)"},
        {"concat(\", \", true, \"a\", blank(), \"\", \"c\")", "a, c  (text)"},
        {"concat(\", \", true, \"x\")", "x  (text)"},
        {"concat(\"-\", false, array(\"a\", \"b\"), matrix(array(\"c\", \"d\"), array(\"e\", \"f\")))",
         "a-b-c-d-e-f  (text)"},
        {"concat(\"a\", true)", "! TypeError: concat() accepts text, blank, or collections of text and not boolean"},
        {"concat(array(1, 2))", "! TypeError: concat() accepts text, blank, or collections of text and not array{int}"},
        {"split(\"a,b,,c\", \",\")", "[a, b, , c]  (array{text})"},
        {"len(split(\"\", \",\"))", "1  (int)"},
        {"split(\"a,\", \",\")", "[a, ]  (array{text})"},
        {"split(\"aaa\", \"aa\")", "[, a]  (array{text})"},
        {"split(\"abc\", \"\")", "! ValueError: split()'s separator cannot be empty."},
        {"split(\"abc\", 1)", "! TypeError: split() takes text and a text separator."},
        {"replace(\"aaa\", \"aa\", \"b\")", "ba  (text)"},
        {"replace(\"abc\", \"x\", \"y\")", "abc  (text)"},
        {"replace(\"aXbX\", \"X\", \"XX\")", "aXXbXX  (text)"},
        {"replace(\"abc\", \"\", \"y\")", "! ValueError: replace()'s search text cannot be empty."},
        {"replace(\"abc\", 1, \"y\")", "! TypeError: replace() only works on text."},
    };
    run_cases(cases);
}

TEST(TextBuiltins, SearchingTrimmingAndPadding) {
    // An empty part is found in any text, at its start and at its end. In a collection, numbers
    // compare by value, so 2.0 is found among ints, while looking for an int among texts is a type
    // error. trim removes the no-break and ideographic spaces and the tab, but a zero-width space
    // isn't white space and stays, giving length 3. Padding never shortens: a width below the
    // length returns the text as it was. The result's size is limited, so a huge width is refused
    // with an error.
    const SourceCase cases[] = {
        {"contains(\"abc\", \"\")", "TRUE  (boolean)"},
        {"contains(\"abc\", \"B\")", "FALSE  (boolean)"},
        {"contains(array(1, 2, 3), 2)", "TRUE  (boolean)"},
        {"contains(array(1, 2, 3), 2.0)", "TRUE  (boolean)"},
        {"contains(column(\"c\", \"x\", \"y\"), \"z\")", "FALSE  (boolean)"},
        {"contains(array(\"a\"), 1)", "! TypeError: contains() can't look for int among text elements."},
        {"contains(5, 1)", "! TypeError: contains() takes text and a text part, or an array/column and a value."},
        {"starts_with(\"abc\", \"\") and ends_with(\"abc\", \"\")", "TRUE  (boolean)"},
        {"starts_with(\"ab\", \"abc\")", "FALSE  (boolean)"},
        {"ends_with(\"abc\", \"bc\")", "TRUE  (boolean)"},
        {"ends_with(\"abc\", 1)", "! TypeError: ends_with() only works on text."},
        {"trim(\"\u00a0\u3000 a b \t\")", "a b  (text)"},
        {"len(trim(\"\u200ba\u200b\"))", "3  (int)"},
        {"trim(1)", "! TypeError: trim() only works on text."},
        {"concat(\"[\", pad_left(\"abc\", 5), \"]\")", "[  abc]  (text)"},
        {"concat(\"[\", pad_right(\"abc\", 5), \"]\")", "[abc  ]  (text)"},
        {"pad_left(\"abcdef\", 3)", "abcdef  (text)"},
        {"len(pad_left(\"é\", 2))", "2  (int)"},
        {"pad_left(\"abc\", -1)", "! ValueError: pad_left()'s width cannot be negative."},
        {"pad_right(\"abc\", 2.0)", "! TypeError: pad_right()'s width must be a whole number."},
        {"pad_right(1, 2)", "! TypeError: pad_right() pads text."},
        {"pad_left(\"a\", 9223372036854775807)",
         "! ValueError: pad_left() would produce 9223372036854775807 characters; the limit is 10000000."},
    };
    run_cases(cases);
}

TEST(TextHelpers, HelpersOfOtherSubsystems) {
    // Tab, newline, DEL and U+0085 go, while the no-break space and the zero-width space remain.
    // The literal is split after \\x7f because a hex escape takes in each hex digit that follows,
    // and the d would become part of it.
    EXPECT_EQ(strip_control_chars("a\tb\nc\x7f" "d\u0085e\u00a0f\u200b"), "abcde\u00a0f\u200b");
    // Underscores disappear and the letter after them is capitalised; runs of them count as one,
    // and a name made only of underscores ends up empty. Digits at the front stay, so 2024_report
    // gives 2024Report. Only ASCII letters are raised, which leaves the ü of über_data small.
    const std::pair<const char*, const char*> pascal[] = {
        {"my_sales_2024", "MySales2024"}, {"__a__b_", "AB"},       {"data", "Data"},
        {"2024_report", "2024Report"},    {"über_data", "überData"}, {"", ""},
        {"___", ""},
    };
    for (const auto& [input, expected] : pascal) EXPECT_EQ(to_pascal_case(input), expected) << input;
    // Commas are counted from the right, so 1234 splits into 1 and 234, and three digits or fewer
    // stay as they are.
    const std::pair<const char*, const char*> grouped[] = {{"1234567", "1,234,567"}, {"123", "123"}, {"1234", "1,234"}, {"", ""}};
    for (const auto& [input, expected] : grouped) EXPECT_EQ(group_thousands(input), expected) << input;

    const std::vector<std::string> hints = {"price", "qty"};
    // A hint matches anywhere inside the name, as price does in unit_price.
    EXPECT_TRUE(name_matches_any_hint("unit_price", hints));
    // Case matters: the hint is price, and Price doesn't contain it.
    EXPECT_FALSE(name_matches_any_hint("Price", hints));
    EXPECT_FALSE(name_matches_any_hint("x", {}));
    // An empty hint is contained in any name, so it matches; an empty list of hints, just above,
    // matches nothing.
    EXPECT_TRUE(name_matches_any_hint("x", std::vector<std::string>{""}));

    // The flag says whether the domain is invalid. Labels are the parts between dots: an empty one
    // is invalid, which covers a doubled, leading or trailing dot and empty text. So is a label
    // that begins or ends with a hyphen or contains an underscore. Hyphens inside a label,
    // non-ASCII letters and labels made only of digits are accepted.
    const std::pair<const char*, bool> domains[] = {
        {"example.com", false}, {"my-host.example2.org", false}, {"bücher.de", false}, {"123.456", false},
        {"a..com", true},       {"example.com.", true},          {".example.com", true}, {"-a.com", true},
        {"a-.com", true},       {"a_b.com", true},               {"", true},
    };
    for (const auto& [domain, invalid] : domains) EXPECT_EQ(has_invalid_domain_label(domain), invalid) << domain;
}

}  // namespace
}  // namespace yolt::testing
