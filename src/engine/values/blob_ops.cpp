/*
 * Builds a text value from raw bytes by checking the whole span for valid UTF-8 first, so a
 * malformed sequence is reported by byte offset, not copied.
 */
#include "engine/values/blob_ops.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "engine/ground/text_helpers.hpp"

namespace yolt {

Result<Value> blob_to_text(std::span<const uint8_t> bytes) {
    if (const auto offset = first_invalid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        return error_with(ErrorCategory::Value, fmt::format("Blob contains invalid UTF-8 at byte {}.", *offset));
    }
    return Value::text(std::string(bytes.begin(), bytes.end()));
}

}  // namespace yolt
