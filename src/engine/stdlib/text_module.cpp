/*
 * Implements the text functions: cutting around a delimiter, repeating, searching, cleaning,
 * escaping, and recognising e-mail addresses and URLs. Each evaluator reads its arguments by
 * position and relies on the type check registered beside it in the entry list to have admitted
 * only matching types. Searching and slicing work on UTF-8 byte offsets, while positions that
 * callers pass in or get back count characters, so the code converts between the two by decoding.
 * A search or cut that finds nothing answers blank, and an argument outside its allowed range
 * raises a Value error.
 */
#include "engine/stdlib/text_module.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// Bounds the loop even for empty text, whose byte total stays 0 whatever the count.
constexpr int64_t kMaxRepeatTimes = 1'000'000;
// Counts bytes, not characters, and is itself allowed: 10 bytes repeated 1,000,000 times just
// fits.
constexpr uint64_t kMaxRepeatBytes = 10'000'000;

bool is_text_type(Type type) { return type == Type::text(); }

bool one_text(std::span<const Type> types) { return types.size() == 1 && is_text_type(types[0]); }
bool text_and_int(std::span<const Type> types) {
    return types.size() == 2 && is_text_type(types[0]) && is_int_type(types[1]);
}

// Returns a reference into the argument, valid as long as `args` is, and needs a text value at
// that index.
const std::string& text_arg(std::span<Value> args, size_t index) { return args[index].as_text(); }

// The byte offsets at which the delimiter occurs, left to right and without overlap; an empty
// delimiter occurs at every character boundary, both ends included.
std::vector<size_t> occurrence_starts(std::string_view value, std::string_view delimiter) {
    // Searching "aaa" for "aa" gives only 0, because the next search starts at 2. An empty
    // delimiter in "ab" gives 0, 1 and 2, and in an empty text just 0.
    std::vector<size_t> starts;
    if (delimiter.empty()) {
        // The loop has no step of its own: decode_utf8_at moves `offset` past the character, so a
        // two-byte character adds one boundary and not two.
        for (size_t offset = 0; offset < value.size();) {
            starts.push_back(offset);
            decode_utf8_at(value, offset);
        }
        starts.push_back(value.size());
        return starts;
    }
    for (size_t found = value.find(delimiter); found != std::string_view::npos;
         found = value.find(delimiter, found + delimiter.size()))
        starts.push_back(found);
    return starts;
}

enum class CutSide : uint8_t { Before, After };

// Turns the signed instance into an index into the occurrences, then keeps one side of that
// delimiter. In "a-b-c" with "-" the starts are 1 and 3: before with instance 2 gives "a-b", and
// after with instance -2 gives "b-c".
Result<Value> cut_at_instance(std::span<Value> args, CutSide side) {
    const std::string& value = text_arg(args, 0);
    const std::string& delimiter = text_arg(args, 1);
    const int64_t instance = args.size() > 2 ? args[2].as_int() : 1;
    // Zero must be refused first, since the index formula below would turn it into the count, one
    // past the last start.
    if (instance == 0)
        return error_with(ErrorCategory::Value, "The instance must not be 0 (1 is the first, -1 the last).");
    const std::vector<size_t> starts = occurrence_starts(value, delimiter);
    const auto count = static_cast<int64_t>(starts.size());
    // -1 is the last occurrence; a magnitude beyond the count picks none.
    if (instance > count || instance < -count) return Value::blank();
    // With 2 occurrences, instance 2 picks index 1 and instance -1 picks 2 - 1 = 1 as well. The
    // range test above keeps the index below the count.
    const size_t start = starts[static_cast<size_t>(instance > 0 ? instance - 1 : count + instance)];
    if (side == CutSide::Before) return Value::text(value.substr(0, start));
    // A delimiter at the very end makes this offset equal to the length, which substr accepts and
    // answers with empty text.
    return Value::text(value.substr(start + delimiter.size()));
}

Result<Value> text_before(std::span<Value> args) { return cut_at_instance(args, CutSide::Before); }
Result<Value> text_after(std::span<Value> args) { return cut_at_instance(args, CutSide::After); }

Result<Value> text_repeat(std::span<Value> args) {
    const std::string& value = text_arg(args, 0);
    const int64_t times = args[1].as_int();
    // The order matters: a negative count must be caught before the cast to unsigned, and the cap
    // on the count comes before the product is formed.
    if (times < 0 || times > kMaxRepeatTimes ||
        static_cast<uint64_t>(value.size()) * static_cast<uint64_t>(times) > kMaxRepeatBytes)
        return error_with(ErrorCategory::Value, "text::repeat would make text too long.");
    std::string out;
    // The size is already bounded, so the full result is reserved at once and the loop needn't
    // reallocate.
    out.reserve(value.size() * static_cast<size_t>(times));
    for (int64_t round = 0; round < times; ++round) out += value;
    return Value::text(std::move(out));
}

// Answers a zero-based character position, or blank if the text isn't found. In "héllo", "l" is
// found at byte 3, which is character 2, because é takes two bytes.
Result<Value> text_index_of(std::span<Value> args) {
    const std::string& value = text_arg(args, 0);
    const std::string& search = text_arg(args, 1);
    // A negative start skips nothing and so behaves like 0.
    const int64_t start = args.size() > 2 ? args[2].as_int() : 0;
    // The byte offset of character `start`, or the end when the text is shorter.
    size_t offset = 0;
    // Counts the characters really passed, which is fewer than `start` when the text ends early;
    // an empty search from 9 in "héllo" therefore gives 5.
    int64_t skipped = 0;
    for (; skipped < start && offset < value.size(); ++skipped) decode_utf8_at(value, offset);
    const size_t found = value.find(search, offset);
    if (found == std::string::npos) return Value::blank();
    // The count covers only the stretch from `offset` to the match, so the characters skipped
    // before it are added back.
    return Value::integer(skipped + static_cast<int64_t>(count_chars(std::string_view(value).substr(offset, found - offset))));
}

Result<Value> text_clean(std::span<Value> args) { return Value::text(strip_control_chars(text_arg(args, 0))); }

// The unreserved characters of RFC 3986. Plain ranges make the answer independent of the locale.
bool is_url_unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Escapes byte by byte, so é becomes %C3%A9 and a space %20. Separators such as "/" and ":" are
// escaped too, which suits a single URL component and not a whole URL.
Result<Value> text_encode_url(std::span<Value> args) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text_arg(args, 0)) {
        // Without the cast a byte above 127 could be negative, and the shift below would index
        // outside the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (is_url_unreserved(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
    return Value::text(std::move(out));
}

// Decodes first, because white space beyond ASCII takes several bytes.
bool has_white_space(std::string_view text) {
    for (const char32_t c : collect_chars(text))
        if (is_unicode_white_space(c)) return true;
    return false;
}

bool is_email(std::string_view value) {
    const size_t at = value.find('@');
    // Refusing an "@" at the front also guarantees a non-empty local part, which front() and
    // back() below need.
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view local = value.substr(0, at);
    const std::string_view domain = value.substr(at + 1);
    if (has_white_space(local) || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return false;
    // Also refuses an empty domain, and guarantees that the rfind on the next line finds a dot.
    if (domain.find('.') == std::string_view::npos || has_invalid_domain_label(domain)) return false;
    return is_alphabetic_word(domain.substr(domain.rfind('.') + 1));
}

// Every dot-separated label non-empty and made of letters, numbers and "-".
bool host_labels_valid(std::string_view host) {
    size_t label_start = 0;
    while (true) {
        // "example.com" is tested as "example" and "com". In "example.com." the label after the
        // last dot is empty, so the host is refused.
        const size_t dot = host.find('.', label_start);
        const std::string_view label = host.substr(label_start, dot == std::string_view::npos ? dot : dot - label_start);
        if (label.empty()) return false;
        for (const char32_t c : collect_chars(label))
            if (c != '-' && !is_unicode_alphanumeric(c)) return false;
        if (dot == std::string_view::npos) return true;
        label_start = dot + 1;
    }
}

bool is_url(std::string_view value) {
    if (value.empty() || has_white_space(value)) return false;
    std::string_view rest;
    bool prefixed = false;
    for (const std::string_view prefix : {"https://", "http://", "ftp://"}) {
        if (value.starts_with(prefix)) {
            rest = value.substr(prefix.size());
            prefixed = true;
            break;
        }
    }
    if (!prefixed) {
        if (!value.starts_with("www.")) return false;
        rest = value;
    }
    // The host ends at the first "/", "?" or "#"; with none of them, substr takes the whole rest.
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        bool digits = true;
        for (const char c : port) digits = digits && c >= '0' && c <= '9';
        // "example.com:8080" is cut to "example.com", and an empty port is dropped as well. A
        // colon followed by anything else stays in the host, where host_labels_valid refuses it.
        if (digits) host = host.substr(0, colon);
    }
    return host.find('.') != std::string_view::npos && host_labels_valid(host);
}

Result<Value> text_is_email(std::span<Value> args) { return Value::boolean(is_email(text_arg(args, 0))); }
Result<Value> text_is_url(std::span<Value> args) { return Value::boolean(is_url(text_arg(args, 0))); }

}  // namespace

bool is_int_type(Type type) { return type == Type::int_(); }

bool text_delimiter_args_check(std::span<const Type> types) {
    // The size is tested before the indexing, and the third type is read only if there are more
    // than two.
    if (types.size() < 2 || !is_text_type(types[0]) || !is_text_type(types[1])) return false;
    return types.size() == 2 || is_int_type(types[2]);
}

NamespaceEntries text_functions() {
    // The functions that can answer blank, before, after and index_of, declare optional results; a
    // plain type here would contradict what they return.
    const Type optional_text = make_optional(Type::text());
    const std::string delimiter_signature = "(value: text, delimiter: text[, instance: int])";
    NamespaceEntries entries;
    entries.push_back(text_namespace_fn("before", 2, 3, delimiter_signature, text_delimiter_args_check, optional_text,
                                        text_before));
    entries.push_back(text_namespace_fn("after", 2, 3, delimiter_signature, text_delimiter_args_check, optional_text,
                                        text_after));
    entries.push_back(
        text_namespace_fn("repeat", 2, 2, "(value: text, times: int)", text_and_int, Type::text(), text_repeat));
    // index_of shares the delimiter check because its arguments have the same shape: two texts and
    // an optional int.
    entries.push_back(text_namespace_fn("index_of", 2, 3, "(value: text, search: text[, start: int])",
                                        text_delimiter_args_check, make_optional(Type::int_()), text_index_of));
    entries.push_back(text_namespace_fn("clean", 1, 1, "(value: text)", one_text, Type::text(), text_clean));
    entries.push_back(text_namespace_fn("encode_url", 1, 1, "(value: text)", one_text, Type::text(), text_encode_url));
    entries.push_back(text_namespace_fn("is_email", 1, 1, "(value: text)", one_text, Type::boolean(), text_is_email));
    entries.push_back(text_namespace_fn("is_url", 1, 1, "(value: text)", one_text, Type::boolean(), text_is_url));
    return entries;
}

}  // namespace yolt
