/*
 * Implements the `blob` namespace: conversions between bytes and text, hex, Base64, binary digits
 * and bitstrings, along with sizes, joins and digests. A table ties each member to its signature,
 * parameter specs and evaluator. Evaluators read arguments through accessors that fall back to
 * empty or zero values, and build a new value or return an error. Hex output, including that of
 * the digests, goes through one shared helper. Wherever bytes are split into bits, the highest bit
 * of a byte comes first.
 */
#include "engine/stdlib/blob_module.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/literal_tokens.hpp"
#include "engine/values/blob_ops.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

using Bytes = std::vector<uint8_t>;

// The checks prove the argument types; another value reads as empty bytes, empty text or 0.
const Bytes& bytes_of(const Value& value) {
    // Static because a reference to it is returned, as with the empty text below.
    static const Bytes kNoBytes;
    return value.is(ValueKind::Blob) ? value.as_blob() : kNoBytes;
}
const std::string& text_of(const Value& value) {
    static const std::string kNoText;
    return value.is(ValueKind::Text) ? value.as_text() : kNoText;
}
int64_t int_of(const Value& value) { return value.is_int() ? value.as_int() : 0; }

ExpressionError value_error(std::string message) { return error_with(ErrorCategory::Value, std::move(message)); }

// Copies the text's stored bytes with no conversion, so the blob's length counts bytes, not
// characters.
Result<Value> blob_encode(std::span<Value> args) {
    const std::string& text = text_of(args[0]);
    return Value::blob(Bytes(text.begin(), text.end()));
}

// Only the strict policy can fail on the bytes themselves; its outcome is passed on as
// `blob_to_text` gives it. Policy names are matched exactly, so "Strict" is refused.
Result<Value> blob_decode(std::span<Value> args) {
    const std::string policy = args.size() > 1 ? text_of(args[1]) : "strict";
    const Bytes& bytes = bytes_of(args[0]);
    if (policy == "strict") return blob_to_text(bytes);
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The three bytes are U+FFFD, the replacement character, in UTF-8; "ignore" passes an empty
    // replacement instead.
    if (policy == "replace") return Value::text(decode_utf8_lossy(raw, "\xEF\xBF\xBD"));
    if (policy == "ignore") return Value::text(decode_utf8_lossy(raw, ""));
    return value_error(
        fmt::format("decode's on_error is \"strict\", \"replace\" or \"ignore\", not {}.", quote_text(policy)));
}

// `TRY` hands a decoding failure straight back to the caller, so a blob is made only from text
// that decoded.
Result<Value> blob_from_hex(std::span<Value> args) { return Value::blob(TRY(decode_hex(text_of(args[0])))); }

Result<Value> blob_to_hex(std::span<Value> args) { return hex_text_of_bytes(bytes_of(args[0])); }

// ---- Base64 (RFC 4648, standard alphabet, canonical padded form only) ----

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs up to three bytes into a 24-bit group and writes it as four six-bit characters. The two
// bytes 4D 61 form 0x4D6100, whose six-bit parts 19, 22 and 4 give "TWE", and "=" stands in for
// the missing third byte. An empty blob gives empty text.
Result<Value> blob_to_base64(std::span<Value> args) {
    const Bytes& bytes = bytes_of(args[0]);
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t index = 0; index < bytes.size(); index += 3) {
        const size_t available = std::min<size_t>(3, bytes.size() - index);
        // Bytes missing from the last group stay zero here, which yields the zero spare bits that
        // `decode_base64` insists on.
        uint32_t group = static_cast<uint32_t>(bytes[index]) << 16;
        if (available > 1) group |= static_cast<uint32_t>(bytes[index + 1]) << 8;
        if (available > 2) group |= bytes[index + 2];
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += available > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        out += available > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    return Value::text(std::move(out));
}

// The six-bit value of an alphabet character; -1 for any other byte.
std::array<int8_t, 256> base64_values() {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (size_t index = 0; index < kBase64Alphabet.size(); ++index)
        values[static_cast<unsigned char>(kBase64Alphabet[index])] = static_cast<int8_t>(index);
    return values;
}

// Returns nothing for input that is not canonical, so any accepted text is exactly what
// `blob_to_base64` would write for the same bytes.
std::optional<Bytes> decode_base64(std::string_view text) {
    static const std::array<int8_t, 256> kValues = base64_values();
    // Rejects unpadded text as well as stray characters that upset the count, and makes the four
    // reads per group valid. Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        // Padding: "xx==" or "xxx=", in the last group only.
        size_t padding = 0;
        // Only the last two characters are looked at. In "x===" the second "=" is therefore read
        // as a digit below and refused, as is padding in an earlier group.
        if (last && text[index + 3] == '=') padding = text[index + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t offset = 0; offset < 4 - padding; ++offset) {
            // The cast matters where `char` is signed: a byte above 0x7F would otherwise become a
            // negative index.
            const int8_t value = kValues[static_cast<unsigned char>(text[index + offset])];
            if (value < 0) return std::nullopt;
            // The characters land at shifts 18, 12, 6 and 0, the reverse of the encoder.
            group |= static_cast<uint32_t>(value) << (18 - 6 * offset);
        }
        // The bits below the last whole byte must be zero.
        if ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0)) return std::nullopt;
        // "TWE=" reaches this point as 0x4D6100 and yields 4D 61. "TWF=" makes 0x4D6140, whose low
        // byte is not zero, so it was refused above; otherwise two texts would decode to the same
        // bytes.
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

Result<Value> blob_from_base64(std::span<Value> args) {
    std::optional<Bytes> bytes = decode_base64(text_of(args[0]));
    if (!bytes) return value_error("Invalid Base64 input.");
    return Value::blob(std::move(*bytes));
}

// ---- Binary digits, sizes and joins ----

Result<Value> blob_from_binary(std::span<Value> args) {
    // Set by `collect_bit_digits` and tested before the digits are used.
    bool bad = false;
    const std::vector<bool> digits = collect_bit_digits(text_of(args[0]), bad);
    if (bad) return value_error("Binary input may contain only 0 and 1.");
    // Zeros pad the front up to whole bytes.
    const size_t padding = (8 - digits.size() % 8) % 8;
    // The outer `% 8` in the padding keeps full bytes unpadded: 8 digits need 0 zeros, not 8.
    // "101" gets 5 zeros and becomes the byte 0x05, 10 digits get 6 and fill two bytes, and empty
    // text gives an empty blob.
    Bytes bytes((digits.size() + padding) / 8, 0);
    for (size_t index = 0; index < digits.size(); ++index) {
        const size_t bit = index + padding;
        if (digits[index]) bytes[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
    return Value::blob(std::move(bytes));
}

Result<Value> blob_length(std::span<Value> args) { return Value::integer(static_cast<int64_t>(bytes_of(args[0]).size())); }

Result<Value> blob_repeat(std::span<Value> args) {
    const Bytes& bytes = bytes_of(args[0]);
    const int64_t count = int_of(args[1]);
    // Has to precede the unsigned cast below, which would turn a negative count into a huge one.
    if (count < 0) return value_error("Repeat count must not be negative.");
    uint64_t total = 0;
    // Both the overflow and the limit are tested before the allocation.
    if (__builtin_mul_overflow(static_cast<uint64_t>(bytes.size()), static_cast<uint64_t>(count), &total) ||
        total > kMaxRepeatedBlobBytes)
        return value_error("A blob is limited to 1 GiB.");
    // Doubling copies: a few large copies instead of one per repetition.
    Bytes out(total);
    // A zero count leaves `out` with no room, so the first copy below would write past its end if
    // this did not return.
    if (total == 0) return Value::blob(std::move(out));
    std::copy(bytes.begin(), bytes.end(), out.begin());
    // What is filled is a whole number of repetitions before each copy, so copying from the start
    // continues the pattern. For 3 bytes repeated 5 times, `filled` goes 3, 6, 12, 15. A chunk is
    // never longer than the filled part, so source and target do not overlap.
    for (size_t filled = bytes.size(); filled < total;) {
        const size_t chunk = std::min<size_t>(filled, total - filled);
        std::copy_n(out.begin(), chunk, out.begin() + static_cast<ptrdiff_t>(filled));
        filled += chunk;
    }
    return Value::blob(std::move(out));
}

Result<Value> blob_concat(std::span<Value> args) {
    // Adds up the sizes first so that the output is allocated once. With no arguments the result
    // is an empty blob.
    size_t total = 0;
    for (const Value& arg : args) total += bytes_of(arg).size();
    Bytes out;
    out.reserve(total);
    for (const Value& arg : args) out.insert(out.end(), bytes_of(arg).begin(), bytes_of(arg).end());
    return Value::blob(std::move(out));
}

Result<Value> blob_empty(std::span<Value>) { return Value::blob({}); }

// ---- Digests ----

Result<Value> digest_text(std::span<Value> args, const EVP_MD* algorithm) {
    const Bytes& bytes = bytes_of(args[0]);
    // Large enough for any digest of the library; `length` receives the size actually written, and
    // only that many bytes are turned into hex.
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    YOLT_CHECK(algorithm != nullptr);
    // `EVP_Digest` returns 1 on success. Digests accept any bytes, the empty blob included, so no
    // value error is reported for the input here.
    YOLT_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm, nullptr) == 1);
    return hex_text_of_bytes(std::span<const uint8_t>(digest.data(), length));
}

// The results are hex text, two digits per byte: 32 characters for MD5, 40 for SHA-1 and 64 for
// SHA-256.
Result<Value> blob_md5(std::span<Value> args) { return digest_text(args, EVP_md5()); }
Result<Value> blob_sha1(std::span<Value> args) { return digest_text(args, EVP_sha1()); }
Result<Value> blob_sha256(std::span<Value> args) { return digest_text(args, EVP_sha256()); }

Result<Value> blob_to_bitstring(std::span<Value> args) {
    const Bytes& bytes = bytes_of(args[0]);
    std::vector<bool> bits(bytes.size() * 8, false);
    // The highest bit of each byte comes first, so 0xA0 gives 10100000. This mirrors the packing
    // in `bitstring::to_blob`, and a blob taken through both comes back the same.
    for (size_t index = 0; index < bits.size(); ++index) bits[index] = (bytes[index / 8] >> (7 - index % 8)) & 1;
    return Value::bitstring(std::move(bits));
}

ParamTypeSpec plain(std::string name) { return {ParamTypeSpec::Kind::Plain, std::move(name)}; }

// `variadic` defaults to false, so only an entry that takes an open number of arguments has to
// mention it.
NamespaceEntry entry(std::string member, std::string signature, std::vector<ParamTypeSpec> params, uint32_t min_args,
                     Type result, NamespaceEval evaluate, bool variadic = false) {
    return namespace_builtin("blob", std::move(member), std::move(signature), std::move(params), min_args, variadic,
                             result, evaluate);
}

}  // namespace

// Defined outside the unnamed namespace, so code in other source files can link to it.
Value hex_text_of_bytes(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex_bytes(bytes, out);
    return Value::text(std::move(out));
}

NamespaceEntries blob_functions() {
    const Type blob = Type::blob();
    const Type text = Type::text();
    const std::string one_blob = "(value: blob)";
    const std::string one_text = "(text: text)";
    NamespaceEntries entries;
    entries.push_back(entry("encode", one_text, {plain("text")}, 1, blob, blob_encode));
    // The minimum of 1 makes `on_error` optional, so `blob_decode` has to test the argument count
    // before reading it.
    entries.push_back(entry("decode", "(value: blob[, on_error: text])", {plain("blob"), plain("text")}, 1, text,
                            blob_decode));
    entries.push_back(entry("from_hex", one_text, {plain("text")}, 1, blob, blob_from_hex));
    entries.push_back(entry("to_hex", one_blob, {plain("blob")}, 1, text, blob_to_hex));
    entries.push_back(entry("from_base64", one_text, {plain("text")}, 1, blob, blob_from_base64));
    entries.push_back(entry("to_base64", one_blob, {plain("blob")}, 1, text, blob_to_base64));
    entries.push_back(entry("from_binary", one_text, {plain("text")}, 1, blob, blob_from_binary));
    entries.push_back(entry("length", one_blob, {plain("blob")}, 1, Type::int_(), blob_length));
    entries.push_back(entry("repeat", "(value: blob, count: int)", {plain("blob"), plain("int")}, 2, blob, blob_repeat));
    // A minimum of 0 together with the variadic flag allows any number of blobs, including none.
    entries.push_back(entry("concat", "(values: many blob)", {plain("blob")}, 0, blob, blob_concat, true));
    entries.push_back(entry("empty", "()", {}, 0, blob, blob_empty));
    entries.push_back(entry("md5", one_blob, {plain("blob")}, 1, text, blob_md5));
    entries.push_back(entry("sha1", one_blob, {plain("blob")}, 1, text, blob_sha1));
    entries.push_back(entry("sha256", one_blob, {plain("blob")}, 1, text, blob_sha256));
    entries.push_back(entry("to_bitstring", one_blob, {plain("blob")}, 1, Type::bitstring(), blob_to_bitstring));
    return entries;
}

}  // namespace yolt
