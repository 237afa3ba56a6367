#include "engine/values/blob_ops.hpp"

#include <fmt/format.h>

#include <string>

namespace yolt {

std::optional<size_t> invalid_utf8_offset(std::span<const uint8_t> bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const uint8_t lead = bytes[pos];
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        size_t length = 0;
        // The allowed range of the second byte excludes overlong forms, surrogates and
        // code points above U+10FFFF.
        uint8_t second_low = 0x80, second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) second_low = 0xA0;
            if (lead == 0xED) second_high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) second_low = 0x90;
            if (lead == 0xF4) second_high = 0x8F;
        } else {
            return pos;
        }
        if (pos + length > bytes.size()) return pos;
        if (bytes[pos + 1] < second_low || bytes[pos + 1] > second_high) return pos;
        for (size_t index = 2; index < length; ++index) {
            if ((bytes[pos + index] & 0xC0) != 0x80) return pos;
        }
        pos += length;
    }
    return std::nullopt;
}

Result<Value> blob_to_text(std::span<const uint8_t> bytes) {
    if (const auto offset = invalid_utf8_offset(bytes)) {
        return error_with(ErrorCategory::Value, fmt::format("Blob contains invalid UTF-8 at byte {}.", *offset));
    }
    return Value::text(std::string(bytes.begin(), bytes.end()));
}

}  // namespace yolt
