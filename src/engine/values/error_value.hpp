#pragma once
// The error value of the language: the struct "error" with one text field `message`, and the
// error-set variants that count as errors.
#include <optional>
#include <string>

#include "engine/values/value.hpp"

namespace yolt {

Value make_error_value(std::string message);
bool is_error_value(const Value& value);
std::optional<std::string> error_message_of(const Value& value);

}  // namespace yolt
