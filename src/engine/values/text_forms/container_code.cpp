/*
 * Computes and verifies the check digit of shipping container numbers and builds container values
 * from them. parse_container trims and upper-cases one text, cuts it at fixed offsets and passes
 * the pieces to parse_container_number, which checks each part before container_check_digit
 * recomputes the digit. check_digit_source_error reaches the same computation for ten bytes that
 * don't have a digit yet. Failures come back as error results, and no state is kept between calls.
 */
#include "engine/values/text_forms/container_code.hpp"

#include <fmt/format.h>

#include <string>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {

namespace {

bool is_upper_ascii_letter(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Letter values of ISO 6346: A is 10 and the multiples of 11 are skipped.
uint32_t letter_value(char32_t letter) {
    // The three steps run in order on the value already raised: L starts at 21, becomes 22 and
    // then 23, so 22 is skipped; Z goes from 35 to 38.
    uint32_t value = 10 + static_cast<uint32_t>(letter - 'A');
    if (value >= 11) ++value;
    if (value >= 22) ++value;
    if (value >= 33) ++value;
    return value;
}

bool is_owner_code(std::string_view owner) {
    return owner.size() == 3 && is_upper_ascii_letter(owner[0]) && is_upper_ascii_letter(owner[1]) &&
           is_upper_ascii_letter(owner[2]);
}

}  // namespace

Result<uint32_t> container_check_digit(std::string_view code) {
    uint64_t sum = 0;
    uint32_t position = 0;
    for (size_t offset = 0; offset < code.size(); ++position) {
        const size_t start = offset;
        const char32_t c = decode_utf8_at(code, offset);
        const char32_t upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        uint64_t value = 0;
        if (is_ascii_digit(c)) {
            value = c - '0';
        } else if (is_upper_ascii_letter(upper)) {
            value = letter_value(upper);
        } else {
            return error_new(fmt::format("Invalid character in container code: {}", code.substr(start, offset - start)));
        }
        // The weights repeat modulo 11 with period 10 (2^10 = 1 mod 11), so long codes stay exact.
        sum = (sum + value * (uint64_t{1} << (position % 10))) % 11;
    }
    // A remainder of 10 is written as 0. For TQNU123456 the weighted sum is 5579, which leaves 2
    // modulo 11, the last digit of TQNU1234562.
    return static_cast<uint32_t>(sum % 11 % 10);
}

Result<uint32_t> check_digit_source_error(std::string_view code) {
    if (code.size() != 10)
        return error_new("A check digit is computed from 10 characters: owner code, category, and serial.");
    return container_check_digit(upper_case_full(code));
}

Result<Value> parse_container_number(std::string_view owner_code, std::string_view equipment_category,
                                     std::string_view serial_number, uint32_t check_digit) {
    std::string owner = upper_case_full(owner_code);
    std::string category = upper_case_full(equipment_category);
    if (!is_owner_code(owner)) return error_new("A container owner code must contain exactly three letters.");
    if (category != "U" && category != "J" && category != "Z") {
        return error_new("A container equipment category must be U, J, or Z.");
    }
    if (serial_number.size() != 6) return error_new("A container serial number must contain exactly six digits.");
    for (char c : serial_number) {
        if (!is_ascii_digit(static_cast<unsigned char>(c)))
            return error_new("A container serial number must contain exactly six digits.");
    }
    if (check_digit > 9) return error_new("A container check digit must be a single digit.");
    // The parts hold only ASCII letters and digits by now, so the digit is computed over exactly
    // ten characters.
    const uint32_t expected = TRY(container_check_digit(owner + category + std::string(serial_number)));
    if (expected != check_digit) {
        return error_new(fmt::format("Invalid container check digit: expected {}, got {}.", expected, check_digit));
    }
    return Value::container(std::move(owner), std::move(category), std::string(serial_number), check_digit);
}

Result<Value> parse_container(std::string_view text) {
    const std::string upper = upper_case_full(trim_white_space(text));
    bool ascii = true;
    // With ASCII alone a byte is a character, so the length test and the fixed offsets below can't
    // split one.
    for (char c : upper) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (upper.size() != 11 || !ascii) {
        return error_new(
            fmt::format("{} isn't a container number: expected 11 characters, like TQNU1234562.", quote_text(upper)));
    }
    // Tested before the subtraction below, which would otherwise wrap to a large number for a
    // character under '0'.
    if (!is_ascii_digit(static_cast<unsigned char>(upper[10]))) return error_new("Invalid container check digit.");
    const std::string_view view(upper);
    return parse_container_number(view.substr(0, 3), view.substr(3, 1), view.substr(4, 6),
                                  static_cast<uint32_t>(upper[10] - '0'));
}

}  // namespace yolt
