// The bitstring module: counting, single bits, resizing, bitwise operations and folds,
// shifts, bit positions and packing into bytes, at the 10,000,000-bit limit too.
#include "engine/stdlib/bitstring_module.hpp"

#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// Indices count from 0 at the left. In b"0010110" the lone 1 at index 2 is followed by 0, so b"11"
// is first found at index 4. An empty pattern is found at 0, even in an empty value, and a pattern
// longer than the value gives blank.
TEST(BitstringModule, MeasuresAndSearches) {
    // octet_length rounds up to whole bytes: 0 bits give 0, 8 give 1 and 9 give 2.
    const ModuleCase cases[] = {
        {R"(bitstring::count(b"10110"))", "3  (int)"},
        {R"(bitstring::length(b"10110"))", "5  (int)"},
        {R"(bitstring::octet_length(b""))", "0  (int)"},
        {R"(bitstring::octet_length(b"00000000"))", "1  (int)"},
        {R"(bitstring::octet_length(b"000000000"))", "2  (int)"},
        {R"(bitstring::position(b"0110", b""))", "0  (int?)"},
        {R"(bitstring::position(b"", b""))", "0  (int?)"},
        {R"(bitstring::position(b"01", b"011"))", "blank  (int?)"},
        {R"(bitstring::position(b"0110", b"1"))", "1  (int?)"},
        {R"(bitstring::position(b"0010110", b"11"))", "4  (int?)"},
        {R"(bitstring::position(b"0000", b"1"))", "blank  (int?)"},
    };
    run_module_cases("bitstring", cases);
}

// Valid indices run from 0 to length - 1; -1 is refused and doesn't count from the end. An
// expected text that starts with "!" stands for an error, so one table covers both outcomes.
TEST(BitstringModule, GetSetAndResize) {
    // set(b"0110", -1, 2) is wrong twice and reports the index, so the index is checked before the
    // bit. The row with v and w shows that set leaves its input alone. resize adds zeros on the
    // left, and refuses to shrink b"0001" to 2 bits even though the dropped bits are zeros. A size
    // of 10000000 is accepted and one more is refused.
    const ModuleCase cases[] = {
        {R"(bitstring::get(b"0110", 1))", "1  (int)"},
        {R"(bitstring::get(b"0110", -1))", "! IndexError: Bit index -1 is outside a 4-bit value."},
        {R"(bitstring::get(b"0110", 4))", "! IndexError: Bit index 4 is outside a 4-bit value."},
        {R"(bitstring::set(b"0110", 0, 1))", "b\"1110\"  (bitstring)"},
        {R"(bitstring::set(b"0110", 1, 0))", "b\"0010\"  (bitstring)"},
        {R"(bitstring::set(b"0110", 4, 1))", "! IndexError: Bit index 4 is outside a 4-bit value."},
        {R"(bitstring::set(b"0110", 1, 2))", "! ValueError: A bit must be 0 or 1."},
        {R"(bitstring::set(b"0110", -1, 2))", "! IndexError: Bit index -1 is outside a 4-bit value."},
        {R"(let v = b"0110"; let w = bitstring::set(v, 0, 1); v)", "b\"0110\"  (bitstring)"},
        {R"(bitstring::resize(b"1", 4))", "b\"0001\"  (bitstring)"},
        {R"(bitstring::resize(b"0001", 4))", "b\"0001\"  (bitstring)"},
        {R"(bitstring::resize(b"0001", 2))", "! ValueError: Cannot resize a 4-bit value to 2 bits without losing bits."},
        {R"(bitstring::resize(b"1", -1))", "! ValueError: Cannot resize a 1-bit value to -1 bits without losing bits."},
        {R"(bitstring::count(bitstring::resize(b"1", 10000000)))", "1  (int)"},
        {R"(bitstring::resize(b"1", 10000001))", "! ValueError: A bitstring is limited to 10000000 bits."},
        {R"(bitstring::get(b"0110", 1.0))",
         "! TypeError: bitstring::get takes (value: bitstring, index: int), not (bitstring, decimal)."},
    };
    run_module_cases("bitstring", cases);
}

// Two operands must have the same length, as nothing is padded to fit. Shifts keep the width:
// b"1011" moved left by 1 loses its first bit and gains a 0, giving b"0110", and an amount of at
// least the length leaves zeros. A negative amount is an error, not a shift the other way.
TEST(BitstringModule, BitwiseOperationsAndShifts) {
    // xor_all works through the list: 0110 with 0011 is 0101, and that with 1111 is 1010. With
    // b"111" last, the message says 4 and 3 bits because the first two already agreed on 4. A bare
    // bitstring isn't taken as a list of one.
    const ModuleCase cases[] = {
        {R"(bitstring::and(b"1100", b"1010"))", "b\"1000\"  (bitstring)"},
        {R"(bitstring::or(b"1100", b"1010"))", "b\"1110\"  (bitstring)"},
        {R"(bitstring::xor(b"1100", b"1010"))", "b\"0110\"  (bitstring)"},
        {R"(bitstring::xor(b"", b""))", "b\"\"  (bitstring)"},
        {R"(bitstring::and(b"110", b"1010"))", "! ValueError: Bitwise AND needs bitstrings of equal length (3 and 4 bits)."},
        {R"(bitstring::not(b"1100"))", "b\"0011\"  (bitstring)"},
        {R"(bitstring::shift_left(b"1011", 1))", "b\"0110\"  (bitstring)"},
        {R"(bitstring::shift_right(b"1011", 1))", "b\"0101\"  (bitstring)"},
        {R"(bitstring::shift_left(b"1011", 4))", "b\"0000\"  (bitstring)"},
        {R"(bitstring::shift_right(b"1011", 9))", "b\"0000\"  (bitstring)"},
        {R"(bitstring::shift_left(b"1011", 0))", "b\"1011\"  (bitstring)"},
        {R"(bitstring::shift_right(b"1011", -1))", "! ValueError: Shift amount must not be negative."},
        {R"(bitstring::shift_left(b"1011", -1))", "! ValueError: Shift amount must not be negative."},
        {R"(bitstring::xor_all(array(b"0110", b"0011", b"1111")))", "b\"1010\"  (bitstring)"},
        {R"(bitstring::and_all(array(b"0110")))", "b\"0110\"  (bitstring)"},
        {R"(bitstring::or_all(column("c", b"01", b"10")))", "b\"11\"  (bitstring)"},
        {R"(bitstring::xor_all(array(b"0110", b"0011", b"111")))",
         "! ValueError: Bitwise XOR needs bitstrings of equal length (4 and 3 bits)."},
        {R"(bitstring::and_all(array(1, 2)))",
         "! TypeError: bitstring::and_all takes (values: array or column of bitstring), not (array{int})."},
        {R"(bitstring::and_all(b"01"))",
         "! TypeError: bitstring::and_all takes (values: array or column of bitstring), not (bitstring)."},
    };
    run_module_cases("bitstring", cases);
}

TEST(BitstringModule, FromPositionsAndPacking) {
    // Without bounds the result spans the smallest to the largest position, so 3 and 5 give the
    // three bits 101, and order and repeats don't matter. Bounds are inclusive: 0 to 10000000 is
    // one bit over the limit. Of 9 and -1, the first in the list is reported. The span of the two
    // extreme integers doesn't fit a signed 64-bit integer, yet it must end in the limit message.
    // to_blob refuses 10 bits, where octet_length would round up.
    const ModuleCase cases[] = {
        {R"(bitstring::from_positions(array(3, 5)))", "b\"101\"  (bitstring)"},
        {R"(bitstring::from_positions(array(5, 3, 5)))", "b\"101\"  (bitstring)"},
        {R"(bitstring::from_positions(array(-2, 1)))", "b\"1001\"  (bitstring)"},
        {R"(bitstring::from_positions(array(3, 5), 0, 7))", "b\"00010100\"  (bitstring)"},
        {R"(bitstring::from_positions(array(3), 5, 4))", "! ValueError: The range 5 to 4 is empty."},
        {R"(bitstring::from_positions(array(9), 0, 7))", "! ValueError: Position 9 is outside the range 0 to 7."},
        {R"(bitstring::from_positions(array(1, 9, -1), 0, 7))", "! ValueError: Position 9 is outside the range 0 to 7."},
        {R"(bitstring::length(bitstring::from_positions(array(0), 0, 9999999)))", "10,000,000  (int)"},
        {R"(bitstring::from_positions(array(0), 0, 10000000))", "! ValueError: from_positions is limited to 10000000 bits."},
        {R"(bitstring::from_positions(array(-9223372036854775807, 9223372036854775807)))",
         "! ValueError: from_positions is limited to 10000000 bits."},
        {R"(bitstring::from_positions(array(1), 0))", "! ValueError: from_positions needs both bounds, or neither."},
        {R"(bitstring::to_blob(b"0000000111111111"))", "x\"01ff\"  (blob)"},
        {R"(bitstring::to_blob(b""))", "x\"\"  (blob)"},
        {R"(bitstring::to_blob(b"0101010101"))",
         "! ValueError: A 10-bit value isn't whole bytes; bitstring::resize it to a multiple of 8 first."},
    };
    run_module_cases("bitstring", cases);
}

// Empty collections and blank cells, which the language's literals can't write directly.
TEST(BitstringModule, EmptyCollectionsAndBlankCells) {
    ValueList empty = {Value::array({}, Type::bitstring())};
    // eager runs directly on the built values, without source text. A fold over nothing has no
    // length to give its result, so it is an error, while from_positions below accepts an empty
    // array and gives an empty bitstring.
    Result<Value> folded = module_entry_of("bitstring", "xor_all").eager(empty);
    ASSERT_FALSE(folded.ok());
    EXPECT_EQ(folded.error().message, "xor_all needs at least one bitstring.");
    EXPECT_EQ(folded.error().category, ErrorCategory::Value);

    ValueList no_positions = {Value::array({}, Type::int_())};
    Result<Value> built = module_entry_of("bitstring", "from_positions").eager(no_positions);
    ASSERT_TRUE(built.ok());
    EXPECT_TRUE(built->as_bitstring().empty());

    // A blank cell reads as position 0, and as an empty bitstring in a fold.
    ValueList with_blank = {Value::column("p", {Value::integer(2), Value::blank()}, make_optional(Type::int_()))};
    // Positions 2 and 0 span 0 to 2, which sets the outer two of three bits.
    EXPECT_EQ(format_value(*module_entry_of("bitstring", "from_positions").eager(with_blank)), "b\"101\"");
    ValueList blank_fold = {Value::column("b", {Value::bitstring({true}), Value::blank()}, make_optional(Type::bitstring()))};
    EXPECT_EQ(module_entry_of("bitstring", "or_all").eager(blank_fold).error().message,
              "Bitwise OR needs bitstrings of equal length (1 and 0 bits).");
}

TEST(BitstringModule, LongValuesKeepEveryBit) {
    // Of 10,000,000 bits 3 are set, so the complement has 9,999,997. The shift by 1 moves the bit
    // at index 0 to index 1, and 10,000,000 / 8 is 1,250,000 bytes. Positions 7 and 15 are the
    // last bits of two bytes, so each byte is 01.
    const ModuleCase cases[] = {
        {R"(let v = bitstring::from_positions(array(0, 4999999, 9999999)); bitstring::count(bitstring::not(v)))",
         "9,999,997  (int)"},
        {R"(let v = bitstring::from_positions(array(0, 9999999)); bitstring::position(v, b"1"))", "0  (int?)"},
        {R"(let v = bitstring::from_positions(array(0, 9999999)); bitstring::get(bitstring::shift_right(v, 1), 1))",
         "1  (int)"},
        {R"(let v = bitstring::from_positions(array(0, 9999999)); bitstring::octet_length(v))", "1,250,000  (int)"},
        {R"(let v = bitstring::from_positions(array(7, 15), 0, 15); bitstring::to_blob(v))", "x\"0101\"  (blob)"},
    };
    run_module_cases("bitstring", cases);
    // Adding or removing a function changes this count, so it has to be updated along with the
    // cases.
    EXPECT_EQ(bitstring_functions().size(), 18u);
}

}  // namespace
}  // namespace yolt::testing
