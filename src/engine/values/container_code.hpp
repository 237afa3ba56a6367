#pragma once
// ISO 6346 container numbers: the checks shared by the shipping module, the text cast and
// container literals.
#include <cstdint>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The ISO 6346 check digit of ten characters (owner code, category, serial), which must be
// upper-case ASCII letters and digits.
uint32_t container_check_digit(std::string_view ten_characters);

// Checks the four parts (owner and category are upper-cased first) and the check digit and
// answers the `ContainerNumber` value. Errors carry neither position nor category.
Result<Value> parse_container_number(std::string_view owner_code, std::string_view equipment_category,
                                     std::string_view serial_number, uint32_t check_digit);

// A container number written as one text ("TQNU1234562", white space around it allowed,
// either letter case).
Result<Value> parse_container(std::string_view text);

}  // namespace yolt
