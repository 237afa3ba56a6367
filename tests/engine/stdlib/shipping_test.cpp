// The shipping module: container numbers as values or error values, check digits, the parts
// of a container and the TEU of size-type codes.
#include "engine/stdlib/shipping_module.hpp"

#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// A bad number gives an error value, printed with "error:", while a wrong argument type or count
// fails the whole call, printed with "!". Input is trimmed and put in upper case first. Checks run
// in order: "T1NX12A4562" is wrong in owner, category and serial, and the owner is reported.
TEST(ShippingModule, ContainersAndCheckDigits) {
    // For TQNU123456 the letters count 31, 28, 25 and 32 and each position doubles the weight,
    // from 1 up to 512. The sum is 5579, which leaves 2 modulo 11. TQNU000003 sums to 1979, which
    // leaves 10, and that is written as 0.
    const ModuleCase cases[] = {
        {R"(shipping::container(" tqnu1234562 "))", "TQNU1234562  (container | error)"},
        {R"(shipping::is_valid(" tqnu1234562 "))", "TRUE  (boolean)"},
        {R"(shipping::container("TQNU1234563"))",
         "error: Invalid container check digit: expected 2, got 3.  (container | error)"},
        {R"(shipping::is_valid("TQNU1234563"))", "FALSE  (boolean)"},
        {R"(shipping::container("TQNU123456+"))", "error: Invalid container check digit.  (container | error)"},
        {R"(shipping::container("TQNU12345622"))",
         "error: \"TQNU12345622\" isn't a container number: expected 11 characters, like TQNU1234562.  (container | error)"},
        {R"(shipping::container("TQNX1234562"))",
         "error: A container equipment category must be U, J, or Z.  (container | error)"},
        {R"(shipping::container("T1NX12A4562"))",
         "error: A container owner code must contain exactly three letters.  (container | error)"},
        {R"(shipping::check_digit("TQNU123456"))", "2  (int | error)"},
        {R"(shipping::check_digit("  tqnu123456\t"))", "2  (int | error)"},
        {R"(shipping::check_digit("TQNU000003"))", "0  (int | error)"},
        {R"(shipping::check_digit("TQNU1234562"))",
         "error: A check digit is computed from 10 characters: owner code, category, and serial.  (int | error)"},
        {R"(shipping::check_digit("TQNU12345-"))", "error: Invalid character in container code: -  (int | error)"},
        {R"(shipping::category("TQNU1234562"::CONTAINER))", "U  (text)"},
        {R"(shipping::serial("TQNU1234562"::CONTAINER))", "123456  (text)"},
        {R"(shipping::owner("TQNU1234562"))", "! TypeError: shipping owner() takes a container, got text."},
        {R"(shipping::container(1))", "! TypeError: shipping container() takes a text, got int."},
        {R"(shipping::owner(shipping::container("TQNU1234562")))",
         "! TypeError: shipping owner() takes a container, got container | error."},
        {R"(shipping::teu())", "! TypeError: teu() requires exactly 1 argument."},
        {R"(shipping::teu("22G1", "x"))", "! TypeError: teu() requires exactly 1 argument."},
    };
    // The part functions need a value already typed as a container. The result of container() may
    // be an error, so owner() refuses it by type even when the number is valid.
    run_module_cases("shipping", cases);
}

TEST(ShippingModule, TeuReadsTheFirstCharacterOnly) {
    const ModuleCase cases[] = {
        {R"(shipping::teu("22G1"))", "1.0  (decimal | error)"},
        {R"(shipping::teu("45G1"))", "2.0  (decimal | error)"},
        {R"(shipping::teu(" l5G1"))", "2.0  (decimal | error)"},
        {R"(shipping::teu("MXXX"))", "2.0  (decimal | error)"},
        {R"(shipping::teu("1"))", "0.5  (decimal | error)"},
        {R"(shipping::teu("3??"))", "1.5  (decimal | error)"},
        {R"(shipping::teu(""))",
         "error: \"\" isn't an ISO 6346 size-type code, like 22G1 or 45G1.  (decimal | error)"},
        {R"(shipping::teu("  "))",
         "error: \"  \" isn't an ISO 6346 size-type code, like 22G1 or 45G1.  (decimal | error)"},
        {R"(shipping::teu(" 52G1"))",
         "error: \" 52G1\" isn't an ISO 6346 size-type code, like 22G1 or 45G1.  (decimal | error)"},
    };
    run_module_cases("shipping", cases);
}

TEST(ShippingModule, PartsOfAnotherValueAreRefused) {
    // The text spells a valid number, but it is not a container value. Calling the entry directly
    // skips the type check, so the function's own guard has to refuse it.
    ValueList args = {Value::text("TQNU1234562")};
    Result<Value> part = module_entry_of("shipping", "owner").eager(args);
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error().message, "Expected a container number.");
    EXPECT_FALSE(part.error().category.has_value());
    EXPECT_EQ(shipping_functions().size(), 7u);
}

}  // namespace
}  // namespace yolt::testing
