// The core builtins through whole expressions: each source with its printed value and type,
// or the error kind and message.
#include "function_test_support.hpp"

namespace yolt::testing {
namespace {

// The smallest int is written as -9223372036854775807 - 1 because its digits without the sign
// exceed the int range. Its absolute value, and its quotient by -1 in fraction(), would be
// 9223372036854775808, one more than an int can hold, so both must report an overflow.
TEST(NumericBuiltins, AbsRoundFraction) {
    // By default halves go away from zero, so -2.5 gives -3. The mode "up" also means away from
    // zero: -2.31 at one place becomes -2.4. Negative places round to tens or hundreds and keep an
    // int: 1249 at -2 with "up" is 12.49 hundreds, so 1,300. Rounding 9223372036854775807 to tens
    // would need ...810, which no longer fits. fraction(6, -4) is reduced by 2 and carries its
    // sign on the numerator.
    const SourceCase cases[] = {
        {"abs(-5)", "5  (int)"},
        {"abs(-2.50)", "2.5  (decimal)"},
        {"abs(-9223372036854775807 - 1)", "! OverflowError: The result is too large to represent."},
        {"abs(\"x\")", "! TypeError: abs() accepts numbers, duration, currency, tonnage, percent, or complex."},
        {"round(2.5)", "3  (int)"},
        {"round(-2.5)", "-3  (int)"},
        {"round(2.49)", "2  (int)"},
        {"round(7)", "7  (int)"},
        {"round(3.14159, 2)", "3.14  (decimal)"},
        {"round(2.345, 2)", "2.35  (decimal)"},
        {"round(2.345, 2, \"down\")", "2.34  (decimal)"},
        {"round(2.341, 2, \"up\")", "2.35  (decimal)"},
        {"round(-2.31, 1, \"up\")", "-2.4  (decimal)"},
        {"round(1250, -2)", "1,300  (int)"},
        {"round(1249, -2, \"up\")", "1,300  (int)"},
        {"round(1299, -2, \"down\")", "1,200  (int)"},
        {"round(12, 3)", "12  (int)"},
        {"round(9223372036854775807, -1)", "! OverflowError: The result is too large to represent."},
        {"round(100000000000000000000.0)", "! OverflowError: The result is too large to represent."},
        {"round(1.5, 29)", "! ValueError: The number of decimal places can't exceed 28."},
        {"round(1.5, -29)", "! ValueError: The number of decimal places can't exceed 28."},
        {"let m = \"up\"; round(2.5, 0, m)",
         "! TypeError: round()'s mode must be \"up\" (away from zero) or \"down\" (toward zero)."},
        {"round(infinity())", "! ValueError: Cannot round an infinite value."},
        {"round(\"a\")", "! TypeError: round() accepts a number."},
        {"round(1.5, 1.0)", "! TypeError: The second argument to round() must be a whole number."},
        {"fraction(6, -4)", "-3/2  (fraction)"},
        {"fraction(0, 7)", "0/1  (fraction)"},
        {"fraction(1, 0)", "! DivisionByZeroError: Cannot divide by zero."},
        {"fraction(1.5, 2)",
         "! TypeError: fraction() takes a whole numerator and denominator, as in fraction(3, 4)."},
        {"fraction(-9223372036854775807 - 1, -1)", "! OverflowError: The result is too large to represent."},
    };
    // Every expected string is either the printed value, two spaces and the type in brackets, or
    // "! " with the error kind and message. Changing the wording of a builtin's message therefore
    // means changing it here as well.
    run_cases(cases);
}

// ceil() requires both arguments to be of one kind, so an int with a decimal multiple is refused
// where sum() would mix them. re() is equally strict and doesn't accept an int as a complex number
// with no imaginary part.
TEST(NumericBuiltins, ComplexPartsAndCeil) {
    // The quotient is rounded towards positive infinity and multiplied back: -7 / 5 = -1.4 gives
    // -1, so -5, and 0.31 / 0.25 = 1.24 gives 2, so 0.5. A value that is already a multiple stays
    // as it is. The largest int is odd, so its next multiple of 2 lies just outside the range and
    // must overflow.
    const SourceCase cases[] = {
        {"re(5)", "! TypeError: re() requires a complex number."},
        {"ceil(7, 5)", "10  (int)"},
        {"ceil(10, 5)", "10  (int)"},
        {"ceil(-7, 5)", "-5  (int)"},
        {"ceil(0.31, 0.25)", "0.5  (decimal)"},
        {"ceil(7, 2.5)", "! TypeError: ceil() requires x and multiple to be the same kind of value."},
        {"ceil(7, 0)", "! ValueError: ceil()'s multiple must be positive."},
        {"ceil(7, -5)", "! ValueError: ceil()'s multiple must be positive."},
        {"ceil(9223372036854775807, 2)", "! OverflowError: The result is too large to represent."},
        {"ceil(true, false)", "! TypeError: ceil() accepts numbers, quantities, or durations."},
    };
    run_cases(cases);
}

// sum() keeps ints as ints and reports an overflow instead of switching to decimal, while one
// decimal argument makes the whole result decimal. avg() gives a decimal even when the mean is
// whole: avg(2, 4) is 3.0. An empty sequence is an error for both, not zero.
TEST(Aggregates, SumAvgCount) {
    // count() skips blanks, descends into nested arrays and adds up its arguments, so array(1,
    // blank(), 3) with 5 gives 2 + 1 = 3. A second argument containing [_] switches it to
    // filtering: of 1, 5, blank and 8 only 5 and 8 exceed 3. The choice depends on the placeholder
    // and not on the type, so [_] + 1 is reported as a predicate that isn't boolean instead of
    // being counted as a value.
    const SourceCase cases[] = {
        {"sum(1, 2, 3)", "6  (int)"},
        {"sum(array(1, 2, 3))", "6  (int)"},
        {"sum(1, 2.5)", "3.5  (decimal)"},
        {"sum(2.5, 1)", "3.5  (decimal)"},
        {"sum(5)", "5  (int)"},
        {"sum(9223372036854775807, 1)", "! OverflowError: The result is too large to represent."},
        {"sum(array(\"a\"))",
         "! TypeError: sum() over a column requires a numeric, quantity, duration, or complex column."},
        {"sum(1, \"a\")", "! TypeError: sum() arguments must all be numbers, or all the same quantity, duration, or "
                          "complex type."},
        {"sum(range(0))", "! ValueError: sum() requires at least one value."},
        {"sum(infinity(), 1)", "∞  (decimal)"},
        {"sum(infinity(), -infinity())", "! ValueError: ∞ - ∞ is undefined."},
        {"avg(1, 2)", "1.5  (decimal)"},
        {"avg(array(1, 2))", "1.5  (decimal)"},
        {"avg(2, 4)", "3.0  (decimal)"},
        {"avg(array(\"a\"))", "! TypeError: avg() over a column requires a numeric, quantity, or complex column."},
        {"avg(range(0))", "! ValueError: avg() requires at least one value."},
        {"count()", "! TypeError: count() needs something to count, such as a column or array; count a table's rows "
                    "with rowcount(t), or a group's with count() inside summarize()."},
        {"count(array(1, blank(), 3))", "2  (int)"},
        {"count(array(1, blank(), 3), 5)", "3  (int)"},
        {"count(array(array(1, 2), array(3)))", "3  (int)"},
        {"count(\"long text\")", "1  (int)"},
        {"count(array(1, 5, blank(), 8), [_] > 3)", "2  (int)"},
        {"count(array(1, 2), 5)", "3  (int)"},
        {"count(5, [_] > 3)", "! TypeError: count()'s first argument must be a table."},
        {"count(array(1, 2), [_] + 1)", "! TypeError: count()'s predicate must be a boolean."},
        {"count(table(column(\"a\", 1)))", "! TypeError: count() counts values; count a table's rows with rowcount(t)."},
    };
    run_cases(cases);
}

// The result has the common type of all the arguments and not that of the one picked, so min(1,
// 2.5) prints 1.0 as a decimal. Without a decimal among the arguments, an int stays an int.
TEST(MinMax, PicksAndChecks) {
    // Text is compared by bytes, with capitals before small letters, so "B" wins over "a". An
    // empty range passes the type check, since its element type is int, and fails only when
    // evaluated. Booleans have no order and are refused.
    const SourceCase cases[] = {
        {"min(3, 1, 2)", "1  (int)"},
        {"max(3, 1, 2)", "3  (int)"},
        {"min(array(4, 2))", "2  (int)"},
        {"min(1, 2.5)", "1.0  (decimal)"},
        {"max(1, 2.5)", "2.5  (decimal)"},
        {"max(1, 2)", "2  (int)"},
        {"max(5)", "5  (int)"},
        {"min(\"b\", \"B\", \"a\")", "B  (text)"},
        {"min(fraction(1, 2), fraction(1, 3))", "1/3  (fraction)"},
        {"min(range(0))", "! ValueError: Cannot find min/max of empty sequence."},
        {"max(true, false)", "! TypeError: max() arguments must all have the same type."},
        {"min(1, \"a\")", "! TypeError: min() arguments must all have the same type."},
        {"max(array(true))", "! TypeError: max() over a column requires a number, date, datetime, time, currency, "
                             "tonnage, or percent column."},
    };
    run_cases(cases);
}

// 1 / 0 and 1 // 0 act as tripwires: a case that prints a value proves that the argument holding
// the division was not evaluated. The operators are chosen to fit the type rule of if(), since /
// gives a decimal to pair with 2.0 and // an int to pair with 1.
TEST(LogicBuiltins, ShortCircuitAndChecks) {
    // and() and or() evaluate from left to right and stop at the first deciding argument, so
    // or(false, 1 // 0 > 0, true) fails before it sees the last true. coalesce() does not stop
    // early: it raises the error even when its first value is usable. xor() is true for an odd
    // number of true arguments. blank_if() returns an optional type even when nothing matched,
    // compares decimals by value (1.50 matches 1.5), and refuses a match of another type.
    const SourceCase cases[] = {
        {"if(false, 1 / 0, 2.0)", "2.0  (decimal)"},
        {"if(true, 1, 1 // 0)", "1  (int)"},
        {"and(false, 1 // 0 > 0)", "FALSE  (boolean)"},
        {"or(true, 1 // 0 > 0)", "TRUE  (boolean)"},
        {"or(false, 1 // 0 > 0, true)", "! DivisionByZeroError: Cannot divide by zero."},
        {"coalesce(1, 1 // 0)", "! DivisionByZeroError: Cannot divide by zero."},
        {"and(true, true, true)", "TRUE  (boolean)"},
        {"or(false, false)", "FALSE  (boolean)"},
        {"xor(true, true, true)", "TRUE  (boolean)"},
        {"xor(true, true)", "FALSE  (boolean)"},
        {"not(not(true))", "TRUE  (boolean)"},
        {"if true then 1 else 2.5", "! TypeError: Both branches of if() must have the same type (got int and decimal)."},
        {"if 1 then 1 else 2", "! TypeError: The first argument to if() must be a boolean condition, such as a comparison."},
        {"and(true, 1)", "! TypeError: and()'s arguments must all be boolean."},
        {"or(1, true)", "! TypeError: or()'s arguments must all be boolean."},
        {"not(1)", "! TypeError: not() requires a boolean."},
        {"xor(true, 1)", "! TypeError: xor()'s arguments must be booleans."},
        {"coalesce(blank(), blank())", "blank  (blank)"},
        {"coalesce(blank(), 3)", "3  (int)"},
        {"coalesce(\"a\", blank(), 3)",
         "! TypeError: coalesce()'s argument 1 must be blank, the fallback's type, or that type's optional (T?)."},
        {"coalesce(\"a\", 3)",
         "! TypeError: coalesce()'s first argument must be blank, the fallback's type, or that type's optional (T?)."},
        {"let x = if true then 5 else blank(); coalesce(x, 0)", "5  (int)"},
        {"let x = if false then 5 else blank(); coalesce(x, 0)", "0  (int)"},
        {"let x = if true then 0 else blank(); blank_if(x, 0)", "blank  (int?)"},
        {"blank_if(1.50, 1.5)", "blank  (decimal?)"},
        {"blank_if(2, 1)", "2  (int?)"},
        {"blank_if(1, 1.0)", "! TypeError: blank_if()'s match must be int, the value's type; got decimal."},
    };
    run_cases(cases);
}

// Two sorts of failure must stay apart. Text that can't be parsed produces an error value, printed
// as "error: ..." with the type int | error, and evaluation goes on. An argument of the wrong type
// is a TypeError that ends the expression. The union type appears on success too, because the
// check can't know the outcome.
TEST(ErrorBuiltins, ErrorValuesAndParsing) {
    // Spaces around the text are ignored when parsing, yet the message quotes the text as it was
    // given, with its spaces and with inner quotes escaped. A date must exist in the calendar as
    // well as have the right shape: 30 February fails, and 29 February passes because 2024 is a
    // leap year.
    const SourceCase cases[] = {
        {"parse_int(\"42\")", "42  (int | error)"},
        {"parse_int(\" 42 \")", "42  (int | error)"},
        {"parse_int(\"4x\")", "error: \"4x\" is not a valid int  (int | error)"},
        {"parse_int(\" 4x\")", "error: \" 4x\" is not a valid int  (int | error)"},
        {"parse_int(\"\")", "error: \"\" is not a valid int  (int | error)"},
        {"parse_int(\"a\\\"b\")", "error: \"a\\\"b\" is not a valid int  (int | error)"},
        {"parse_decimal(\"2.50\")", "2.5  (decimal | error)"},
        {"parse_date(\"2024-02-30\")", "error: \"2024-02-30\" is not a valid date  (date | error)"},
        {"parse_date(\"2024-02-29\")", "2024-02-29  (date | error)"},
        {"parse_int(42)", "! TypeError: parse_int() takes text."},
        {"error(\"bad\")", "error: bad  (error)"},
        {"error(5)", "! TypeError: error() takes a text message."},
    };
    run_cases(cases);
}

// Type conflicts are TypeErrors, while lengths that don't agree are ValueErrors, since an array's
// type doesn't include its length. Blanks may sit among values and only make the element type
// optional. That is enough to set matrix rows apart, though: int? and int are different row types.
TEST(Collections, Constructors) {
    // Column names are normalised before they are compared, so "Id" and "ID" are both id and
    // clash, and a name without letters or digits leaves nothing to use. A column's name has to be
    // a literal because it becomes part of the column's type. table() given a single text reads it
    // as a column spec and yields the columns with no rows.
    const SourceCase cases[] = {
        {"array(1, 2.5)", "! TypeError: array()'s values must all be the same type."},
        {"array(1, \"a\", blank())", "! TypeError: array()'s values must all be the same type."},
        {"array(1, blank(), 2)", "[1, blank, 2]  (array{int?})"},
        {"array(blank())", "[blank]  (array{blank})"},
        {"array()", "! TypeError: array() requires at least 1 argument."},
        {"column(\"a\")", "! TypeError: column() requires at least 2 arguments."},
        {"rowcount(table(column(\"Unit Price\", 10, 20)))", "2  (int)"},
        {"colcount(table(column(\"Unit Price\", 10, 20)))", "1  (int)"},
        {"column(\"!!\", 1)",
         "! TypeError: column()'s name \"!!\" has no letters or digits to build a column name from."},
        {"let n = \"a\"; column(n, 1)", "! TypeError: column()'s first argument must be a literal text column name."},
        {"column(\"a\", 1, 2.5)", "! TypeError: column()'s values must all be the same type."},
        {"matrix(array(1, 2), array(3))",
         "! ValueError: matrix()'s rows must all have the same number of elements (2 vs 1)."},
        {"matrix(array(1, blank()), array(1, 2))", "! TypeError: matrix()'s rows must all have the same element type."},
        {"matrix(1)", "! TypeError: matrix()'s arguments must all be array()."},
        {"rowcount(matrix(array(1, 2), array(3, 4)))", "2  (int)"},
        {"colcount(matrix(range(0)))", "0  (int)"},
        {"table(column(\"a\", 1, 2), column(\"b\", 3))",
         "! ValueError: table()'s columns must all have the same number of rows (a has 2, b has 1)."},
        {"table(column(\"Id\", 1), column(\"ID\", 2))", "! TypeError: table() has a duplicate column name: id."},
        {"table(1)", "! TypeError: table()'s arguments must all be column()."},
        {"colcount(table(\"name:text, qty:tonnage\"))", "2  (int)"},
        {"rowcount(table(\"name:text, qty:tonnage\"))", "0  (int)"},
        {"table(\"name:money\")",
         "! TypeError: Unknown type money. Choose from: text, int, decimal, boolean, duration, date, datetime, "
         "time, currency, tonnage, percent, char, container, complex, bitstring, blob."},
        {"rowcount(1)", "! TypeError: rowcount() requires a table or matrix."},
        {"colcount(\"t\")", "! TypeError: colcount() requires a table or matrix."},
        {"rowcount(1, 2)", "! TypeError: rowcount() requires exactly 1 argument."},
    };
    run_cases(cases);
}

// The end is excluded by range() and .. but included by ..=, so 0..=9999999 holds exactly the
// permitted ten million and 0..=10000000 one too many. A step pointing away from the end gives an
// empty array, while a step of 0 is an error, even with an infinite end.
TEST(Ranges, IntCharAndLazy) {
    // Element counts must be computed in more than 64 bits. From -9223372036854775807 up to
    // 9223372036854775807 there are 2^64 - 2 elements, and the inclusive range over all ints has
    // 2^64, which even an unsigned 64-bit number can't hold. The smallest int to itself must still
    // give one element. Walking from U+D7FF reaches U+D800 first, which is a surrogate and not a
    // character, so the range is refused. Messages name the spelling used, range() or '..='.
    const SourceCase cases[] = {
        {"range(5)", "[0, 1, 2, 3, 4]  (array{int})"},
        {"range(2, 5)", "[2, 3, 4]  (array{int})"},
        {"range(5, 2)", "[]  (array{int})"},
        {"range(2, 2)", "[]  (array{int})"},
        {"range(10, 0, -3)", "[10, 7, 4, 1]  (array{int})"},
        {"range(0, 10, -1)", "[]  (array{int})"},
        {"range(0, 1, 0)", "! ValueError: range()'s step cannot be 0."},
        {"1..=3", "[1, 2, 3]  (array{int})"},
        {"3..=1", "[]  (array{int})"},
        {"count(range(0, 10000000))", "10,000,000  (int)"},
        {"range(0, 10000001)", "! ValueError: range() would produce 10000001 elements; the limit is 10000000."},
        {"count(0..=9999999)", "10,000,000  (int)"},
        {"0..=10000000", "! ValueError: '..=' would produce 10000001 elements; the limit is 10000000."},
        {"range(-9223372036854775807, 9223372036854775807)",
         "! ValueError: range() would produce 18446744073709551614 elements; the limit is 10000000."},
        {"(-9223372036854775807 - 1)..=9223372036854775807",
         "! ValueError: '..=' would produce 18446744073709551616 elements; the limit is 10000000."},
        {"(-9223372036854775807 - 1)..=(-9223372036854775807 - 1)", "[-9,223,372,036,854,775,808]  (array{int})"},
        {"'a'..'d'", "[a, b, c]  (array{char})"},
        {"'a'..='d'", "[a, b, c, d]  (array{char})"},
        {"range('a', 'd', 'b')",
         "! TypeError: range() with char arguments takes exactly a start and a stop (e.g. 'a'..'d'), not a step."},
        {"range('a', 3)", "! TypeError: range()'s argument 1 must be an int (or, for a two-argument char range like "
                          "'a'..'d', a char), got char."},
        {"'\\u{D7FF}'..'\\u{E000}'", "! ValueError: U+D800 isn't a valid character; range() can't include it."},
        {"range(1.5, ∞)", "! TypeError: range()'s argument 1 must be an int."},
        {"range(1.5)", "! TypeError: range()'s argument 1 must be an int (or, for a two-argument char range like "
                       "'a'..'d', a char), got decimal."},
        {"range(0, 2.5)", "! TypeError: range()'s argument 2 must be an int (or, for a two-argument char range like "
                          "'a'..'d', a char), got decimal."},
        {"range(5, ∞, 0)", "! ValueError: range()'s step cannot be 0."},
        {"true..=false", "! TypeError: '..='s argument 1 must be an int or a char, got boolean."},
    };
    run_cases(cases);
}

// Blank keys go last in both directions, so "desc" can't be done by reversing the ascending
// result. With the keys blank, 5 and 4 the value 1 ends up last either way, while 2 and 3 change
// places.
TEST(SortBy, OrderAndMessages) {
    // Equal keys keep their input order when descending too: keys 1, 1, 0 give a, b, c and not b,
    // a, c. The result is an array even when the values came as a column. A key count that doesn't
    // match is found only on evaluation and is a ValueError. The direction must be a literal in
    // lower case, so "DESC" and a variable holding "desc" are both type errors.
    const SourceCase cases[] = {
        {"sort_by(array(3, 1, 2), array(\"b\", \"c\", \"a\"))", "[2, 3, 1]  (array{int})"},
        {"sort_by(array(1, 2, 3), array(blank(), 5, 4))", "[3, 2, 1]  (array{int})"},
        {"sort_by(array(1, 2, 3), array(blank(), 5, 4), \"desc\")", "[2, 3, 1]  (array{int})"},
        {"sort_by(array(1, 2, 3), array(blank(), 4, 5))", "[2, 3, 1]  (array{int})"},
        {"sort_by(array(1, 2, 3), array(blank(), 4, 5), \"desc\")", "[3, 2, 1]  (array{int})"},
        {"sort_by(array(\"a\", \"b\", \"c\"), array(1, 1, 0))", "[c, a, b]  (array{text})"},
        {"sort_by(array(\"a\", \"b\", \"c\"), array(1, 1, 0), \"desc\")", "[a, b, c]  (array{text})"},
        {"sort_by(column(\"v\", 2, 1), column(\"k\", 2, 1))", "[1, 2]  (array{int})"},
        {"sort_by(range(0), range(0))", "[]  (array{int})"},
        {"sort_by(array(1, 2, 3), array(1, 2))", "! ValueError: sort_by() needs one key per value (3 values, 2 keys)."},
        {"sort_by(1, array(1))", "! TypeError: sort_by() takes the values, then an array or column of keys."},
        {"sort_by(array(1), array(1), \"DESC\")", "! TypeError: sort_by()'s direction must be \"asc\" or \"desc\"."},
        {"let d = \"desc\"; sort_by(array(1), array(1), d)",
         "! TypeError: sort_by()'s direction must be \"asc\" or \"desc\"."},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace yolt::testing
