// The blob module: UTF-8 encoding and the three decoding policies, hexadecimal, strict Base64
// and binary digits, sizes, joins, the digests and the bitstring round trip.
#include "engine/stdlib/blob_module.hpp"

#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// on_error defaults to "strict", as the first two rows for x"61ff62" fail alike, and its names are
// case-sensitive. The reported byte counts from 0. Some expected strings are split because a
// letter such as b right after \xBD would be read as another hex digit.
TEST(BlobModule, EncodeAndDecodePolicies) {
    // In x"e282803161e28262" the first three bytes are a whole character, 3161 is "1a", and the
    // cut-off e282 becomes one U+FFFD before "b". In x"f0908061808062" the cut-off f09080 is one,
    // and the two stray 80 bytes after "a" are two more.
    const ModuleCase cases[] = {
        {R"(blob::encode("é!"))", "x\"c3a921\"  (blob)"},
        {R"(blob::encode(""))", "x\"\"  (blob)"},
        {R"(blob::decode(x"c3a921"))", "é!  (text)"},
        {R"(blob::decode(x"61ff62"))", "! ValueError: Blob contains invalid UTF-8 at byte 1."},
        {R"(blob::decode(x"61ff62", "strict"))", "! ValueError: Blob contains invalid UTF-8 at byte 1."},
        {R"(blob::decode(x"61ff62", "replace"))", "a\xEF\xBF\xBD" "b  (text)"},
        {R"(blob::decode(x"61ff62", "ignore"))", "ab  (text)"},
        // One U+FFFD per maximal ill-formed subsequence: a truncated three-byte sequence is one,
        // a lone continuation byte another.
        {R"(blob::decode(x"e282803161e28262", "replace"))",
         "\xE2\x82\x80" "1a\xEF\xBF\xBD" "b  (text)"},
        {R"(blob::decode(x"f0908061808062", "replace"))",
         "\xEF\xBF\xBD" "a\xEF\xBF\xBD\xEF\xBF\xBD" "b  (text)"},
        {R"(blob::decode(x"c0afed", "replace"))", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD  (text)"},
        {R"(blob::decode(x"c0afed", "ignore"))", "  (text)"},
        {R"(blob::decode(x"", "replace"))", "  (text)"},
        {R"(blob::decode(x"61", "REPLACE"))",
         "! ValueError: decode's on_error is \"strict\", \"replace\" or \"ignore\", not \"REPLACE\"."},
        {R"(blob::decode(x"61", "Strict"))",
         "! ValueError: decode's on_error is \"strict\", \"replace\" or \"ignore\", not \"Strict\"."},
        {R"(blob::decode("61"))", "! TypeError: blob::decode takes (value: blob[, on_error: text]), not (text)."},
    };
    run_module_cases("blob", cases);
}

TEST(BlobModule, HexadecimalAndBinaryDigits) {
    // Hex input may use either case but prints in lower case, and the position of a bad digit
    // counts from 0. from_binary fills up on the left to whole bytes: 101 becomes 00000101, which
    // is 05, and nine ones become 01ff. Hex input with an odd number of digits is refused instead
    // of filled up.
    const ModuleCase cases[] = {
        {R"(blob::from_hex("FF"))", "x\"ff\"  (blob)"},
        {R"(blob::from_hex("ff") == blob::from_hex("FF"))", "TRUE  (boolean)"},
        {R"(blob::from_hex(""))", "x\"\"  (blob)"},
        {R"(blob::from_hex("abc"))", "! ValueError: Hexadecimal input must contain an even number of digits."},
        {R"(blob::from_hex("0g"))", "! ValueError: Invalid hexadecimal character at position 1."},
        {R"(blob::to_hex(x"01ff05"))", "01ff05  (text)"},
        {R"(blob::to_hex(x""))", "  (text)"},
        {R"(blob::from_binary("101"))", "x\"05\"  (blob)"},
        {R"(blob::from_binary("111111111"))", "x\"01ff\"  (blob)"},
        {R"(blob::from_binary("00000001"))", "x\"01\"  (blob)"},
        {R"(blob::from_binary(""))", "x\"\"  (blob)"},
        {R"(blob::from_binary("1 0"))", "! ValueError: Binary input may contain only 0 and 1."},
        {R"(blob::from_binary("0b101"))", "! ValueError: Binary input may contain only 0 and 1."},
        {R"(blob::from_binary("1_0"))", "! ValueError: Binary input may contain only 0 and 1."},
    };
    run_module_cases("blob", cases);
}

TEST(BlobModule, Base64AcceptsOnlyTheCanonicalPaddedForm) {
    const ModuleCase cases[] = {
        {R"(blob::to_base64(blob::encode("f")))", "Zg==  (text)"},
        {R"(blob::to_base64(blob::encode("fo")))", "Zm8=  (text)"},
        {R"(blob::to_base64(blob::encode("foobar")))", "Zm9vYmFy  (text)"},
        {R"(blob::to_base64(x"fbff"))", "+/8=  (text)"},
        {R"(blob::to_base64(x""))", "  (text)"},
        {R"(blob::from_base64("Zg=="))", "x\"66\"  (blob)"},
        {R"(blob::from_base64("Zm8="))", "x\"666f\"  (blob)"},
        {R"(blob::from_base64("+/8="))", "x\"fbff\"  (blob)"},
        {R"(blob::from_base64(""))", "x\"\"  (blob)"},
    };
    run_module_cases("blob", cases);
    // "Zg==" carries 12 bits for one byte, and the 4 spare bits must be zero: "Zh==" has a spare
    // bit set, so it is refused, as is "Zm9=" beside the accepted "Zm8=". The other strings lack
    // padding, misplace it, go on after it, or hold a space, an escape or the URL-safe - and _.
    for (const char* refused : {"Zg", "Zh==", "Zg==\\n", "Zm9=", "Z===", "====", "Zg=a", "Zg==Zg==", "Zm 8=", "Zm-8",
                                "Zm_8", "Z\\tg="})
        EXPECT_EQ(eval_in_module("blob", std::string("blob::from_base64(\"") + refused + "\")"),
                  "! ValueError: Invalid Base64 input.")
            << refused;
}

TEST(BlobModule, SizesAndJoins) {
    // The limit applies to the size of the result, not to the count: an empty blob may be repeated
    // 9223372036854775807 times, though -1 is refused even there. 2 bytes times 536870913 is
    // 1,073,741,826, two over 1 GiB. For x"0000" the product doesn't fit a signed 64-bit integer
    // and still has to end in the limit message. concat takes its blobs as separate arguments, not
    // as an array.
    const ModuleCase cases[] = {
        {R"(blob::length(x"01ff05"))", "3  (int)"},
        {R"(blob::repeat(x"ab", 3))", "x\"ababab\"  (blob)"},
        {R"(blob::repeat(x"ab", 0))", "x\"\"  (blob)"},
        {R"(blob::repeat(x"", 9223372036854775807))", "x\"\"  (blob)"},
        {R"(blob::repeat(x"ab", -1))", "! ValueError: Repeat count must not be negative."},
        {R"(blob::repeat(x"", -1))", "! ValueError: Repeat count must not be negative."},
        {R"(blob::repeat(x"abcd", 536870913))", "! ValueError: A blob is limited to 1 GiB."},
        {R"(blob::repeat(x"00", 1073741825))", "! ValueError: A blob is limited to 1 GiB."},
        {R"(blob::repeat(x"0000", 9223372036854775807))", "! ValueError: A blob is limited to 1 GiB."},
        {R"(blob::concat())", "x\"\"  (blob)"},
        {R"(blob::concat(x"01", x"", x"0203"))", "x\"010203\"  (blob)"},
        {R"(blob::concat(array(x"01")))", "! TypeError: blob::concat takes (values: many blob), not (array{blob})."},
        {R"(blob::empty())", "x\"\"  (blob)"},
    };
    run_module_cases("blob", cases);
}

// The limit is inclusive: exactly 1 GiB is built.
TEST(BlobModule, RepeatBuildsExactlyOneGibibyte) {
    // Asking for the length keeps the printed result to a short number instead of two hex digits
    // per byte.
    EXPECT_EQ(eval_in_module("blob", "blob::length(blob::repeat(x\"00\", 1073741824))"), "1,073,741,824  (int)");
}

TEST(BlobModule, PublishedDigests) {
    // Digests come back as lower-case hex text, not as blobs. Text has to go through blob::encode
    // first, so the bytes being hashed are explicit.
    const ModuleCase cases[] = {
        {R"(blob::md5(x""))", "d41d8cd98f00b204e9800998ecf8427e  (text)"},
        {R"(blob::md5(blob::encode("abc")))", "900150983cd24fb0d6963f7d28e17f72  (text)"},
        {R"(blob::sha1(blob::encode("abc")))", "a9993e364706816aba3e25717850c26c9cd0d89d  (text)"},
        {R"(blob::sha1(x""))", "da39a3ee5e6b4b0d3255bfef95601890afd80709  (text)"},
        {R"(blob::sha256(blob::encode("abc")))",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  (text)"},
        {R"(blob::sha256(x""))", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  (text)"},
        {R"(blob::sha256("abc"))", "! TypeError: blob::sha256 takes (value: blob), not (text)."},
    };
    run_module_cases("blob", cases);
}

TEST(BlobModule, BitstringRoundTrip) {
    // A byte gives eight bits, highest first, with leading zeros kept: 05 becomes 00000101. The
    // length is therefore a multiple of 8, which bitstring::to_blob needs for the way back.
    const ModuleCase cases[] = {
        {R"(blob::to_bitstring(x"05"))", "b\"00000101\"  (bitstring)"},
        {R"(blob::to_bitstring(x""))", "b\"\"  (bitstring)"},
        {R"(blob::to_bitstring(x"80ff"))", "b\"1000000011111111\"  (bitstring)"},
    };
    run_module_cases("blob", cases);
    // Two modules are in play, so the source writes both imports itself instead of going through
    // eval_in_module.
    EXPECT_EQ(eval_source("import \"blob\" as blob; import \"bitstring\" as bits; bits::to_blob(blob::to_bitstring(x\"05\"))"),
              "x\"05\"  (blob)");
    EXPECT_EQ(hex_text_of_bytes(std::vector<uint8_t>{0x01, 0xff}).as_text(), "01ff");
    EXPECT_EQ(blob_functions().size(), 15u);
}

}  // namespace
}  // namespace yolt::testing
