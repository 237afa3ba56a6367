#pragma once
// Byte services shared by the casts and the blob operators.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The bytes decoded as UTF-8, as a `Text` value; fails (category `Value`) at the first
// invalid sequence.
Result<Value> blob_to_text(std::span<const uint8_t> bytes);

}  // namespace yolt
