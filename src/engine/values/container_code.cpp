/*
 * Validates container numbers in two layers and computes their check digit. The text entry point
 * trims and upper-cases its input, insists on eleven ASCII characters and cuts them into owner,
 * category, serial and digit. The four-part entry point then tests each part in turn and compares
 * the digit given with the computed one, so the first failing test decides the message and a value
 * is built after they have passed.
 */
#include "engine/values/container_code.hpp"

#include <fmt/format.h>

#include <string>

#include "engine/ground/text_helpers.hpp"

namespace yolt {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_upper_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Letter values of ISO 6346: A is 10 and the multiples of 11 are skipped.
uint32_t letter_value(char letter) {
    // Each test sees the value already raised by the one before, so their order matters: L starts
    // at 21, the first step makes it 22 and the second then lifts it to 23.
    uint32_t value = 10 + static_cast<uint32_t>(letter - 'A');
    if (value >= 11) ++value;
    if (value >= 22) ++value;
    if (value >= 33) ++value;
    return value;
}

}  // namespace

// Weights double from 1 to 512 along the ten characters. "TQNU123456" sums to 5579, which leaves 2
// modulo 11, hence TQNU1234562.
uint32_t container_check_digit(std::string_view ten_characters) {
    uint32_t sum = 0;
    uint32_t weight = 1;
    for (char c : ten_characters) {
        const uint32_t value = is_ascii_digit(c) ? static_cast<uint32_t>(c - '0') : letter_value(c);
        sum += value * weight;
        weight *= 2;
    }
    // The second modulo turns a remainder of 10 into 0, so the result stays one digit.
    return sum % 11 % 10;
}

Result<Value> parse_container_number(std::string_view owner_code, std::string_view equipment_category,
                                     std::string_view serial_number, uint32_t check_digit) {
    std::string owner = ascii_upper_text(owner_code);
    std::string category = ascii_upper_text(equipment_category);
    // The size is tested first because the letter tests index the text.
    if (owner.size() != 3 || !is_ascii_letter(owner[0]) || !is_ascii_letter(owner[1]) || !is_ascii_letter(owner[2])) {
        return error_new("A container owner code must contain exactly three letters.");
    }
    if (category != "U" && category != "J" && category != "Z") {
        return error_new("A container equipment category must be U, J, or Z.");
    }
    if (serial_number.size() != 6) return error_new("A container serial number must contain exactly six digits.");
    for (char c : serial_number) {
        if (!is_ascii_digit(c)) return error_new("A container serial number must contain exactly six digits.");
    }
    if (check_digit > 9) return error_new("A container check digit must be a single digit.");
    const uint32_t expected = container_check_digit(owner + category + std::string(serial_number));
    if (expected != check_digit) {
        return error_new(fmt::format("Invalid container check digit: expected {}, got {}.", expected, check_digit));
    }
    return Value::container(std::move(owner), std::move(category), std::string(serial_number), check_digit);
}

Result<Value> parse_container(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    bool ascii = true;
    for (char c : trimmed) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Text with other characters is upper-cased just for the message, since it is rejected below.
    const std::string upper = ascii ? ascii_upper_text(trimmed) : upper_case_simple(trimmed);
    if (upper.size() != 11 || !ascii) {
        return error_new(fmt::format("{} isn't a container number: expected 11 characters, like TQNU1234562.", upper));
    }
    if (!is_ascii_digit(upper[10])) return error_new("Invalid container check digit.");
    const std::string_view view(upper);
    return parse_container_number(view.substr(0, 3), view.substr(3, 1), view.substr(4, 6),
                                  static_cast<uint32_t>(upper[10] - '0'));
}

}  // namespace yolt
