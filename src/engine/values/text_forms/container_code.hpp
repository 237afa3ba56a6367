#pragma once
// ISO 6346 container numbers: the checks shared by the shipping module, the text cast and
// container literals. Errors carry only their message (no position, no category).
#include <cstdint>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The ISO 6346 check digit of a code (callers pass the ten characters of owner code, category
// and serial): digits count as themselves, letters of either case by the standard's letter
// values, each weighted by 2 to the power of its position. The empty code gives 0; any other
// character fails with "Invalid character in container code: {}".
Result<uint32_t> container_check_digit(std::string_view code);

// The check digit of exactly ten bytes (upper-cased first); another length fails.
Result<uint32_t> check_digit_source_error(std::string_view code);

// Checks the four parts (owner and category are upper-cased first) and the check digit and
// answers the `ContainerNumber` value.
Result<Value> parse_container_number(std::string_view owner_code, std::string_view equipment_category,
                                     std::string_view serial_number, uint32_t check_digit);

// A container number written as one text ("TQNU1234562", white space around it allowed,
// either letter case).
Result<Value> parse_container(std::string_view text);

}  // namespace yolt
