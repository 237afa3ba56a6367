// Finding the first malformed UTF-8 sequence, wherever it falls against the eight-byte steps
// taken over ASCII.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

TEST(TextHelpers, FirstInvalidUtf8) {
    const std::string ascii = "abcdefghijklmnopqrstuvwxyz";
    for (size_t at = 0; at <= ascii.size(); ++at) {
        EXPECT_EQ(first_invalid_utf8(ascii.substr(0, at)), std::nullopt);
        // A lone continuation byte, a truncated sequence and an encoded surrogate, at every place.
        for (const std::string bad : {"\x80", "\xE2\x82", "\xED\xA0\x80"}) {
            const std::string text = ascii.substr(0, at) + bad + ascii.substr(at);
            EXPECT_EQ(first_invalid_utf8(text), std::optional<size_t>(at)) << at;
        }
        const std::string text = ascii.substr(0, at) + "\xE2\x82\xAC\xC3\xA9" + ascii.substr(at);
        EXPECT_EQ(first_invalid_utf8(text), std::nullopt) << at;
    }
}

}  // namespace
}  // namespace yolt
