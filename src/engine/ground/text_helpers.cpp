/*
 * Turns UTF-8 text into characters and back, and builds trimming, case mapping, counting,
 * validation and name checks on that. Two decoders divide the work: decode_utf8_at yields
 * characters and passes a malformed sequence one byte at a time, while utf8_step_at only measures
 * sequences and takes a whole ill-formed run as one step. Several loops handle ASCII apart, some
 * of them eight bytes at once. No state is kept between calls.
 */
#include "engine/ground/text_helpers.hpp"

#include "engine/ground/unicode_tables.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace yolt {

// Builds the code point from the lead byte's payload bits and six bits of each continuation byte:
// E2 82 AC gives 0x2, then 0x82, then 0x20AC. Every path moves `pos` forward, so loops over a text
// end. A returned U+FFFD may also be a real one in the text; only the distance moved (three bytes,
// not one) tells them apart.
char32_t decode_utf8_at(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t index) { return static_cast<uint8_t>(text[index]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t index = 1; index < length; ++index) {
        const uint8_t next = byte(pos + index);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 AF collects to 0x2F, below the
    // three-byte minimum 0x800, and is refused.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return code;
}

std::vector<char32_t> collect_chars(std::string_view text) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) chars.push_back(decode_utf8_at(text, pos));
    return chars;
}

bool is_unicode_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The range ends at U+200A, so the zero width space U+200B is not white space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_unicode_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_MC:
            return true;
        default:
            break;
    }
    // Circled and squared letters are alphabetic symbols.
    return (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
           (c >= 0x1F170 && c <= 0x1F189);
}

std::string_view trim_white_space_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const uint8_t byte = static_cast<uint8_t>(text[pos]);
        if (byte < 0x80) {  // ASCII, told apart without decoding
            if (!is_unicode_white_space(byte)) break;
            ++pos;
            continue;
        }
        size_t next = pos;
        // Decoding moves `next` alone, so `pos` still marks the start of the character when it
        // turns out not to be white space.
        if (!is_unicode_white_space(decode_utf8_at(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

namespace {

// Start of the UTF-8 character that ends just before `end` (`end` > 0).
size_t previous_char_start(std::string_view text, size_t end) {
    // Steps back over continuation bytes, at most to four bytes before `end`: for E3 80 80 ending
    // at 3 the start is 0. Malformed input can give a start whose character does not reach `end`,
    // which the caller has to check.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    text = trim_white_space_start(text);
    size_t end = text.size();
    while (end > 0) {
        const uint8_t last = static_cast<uint8_t>(text[end - 1]);
        if (last < 0x80) {
            if (!is_unicode_white_space(last)) break;
            --end;
            continue;
        }
        size_t start = previous_char_start(text, end);
        size_t cursor = start;
        const char32_t c = decode_utf8_at(text, cursor);
        // In an x, a space and a stray 80 byte, the step back from the stray byte reaches the
        // space, which decodes as white space but ends one byte short. Without the cursor test the
        // stray byte would be trimmed with it.
        if (cursor != end || !is_unicode_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

// The value's range chooses one to four bytes: U+00E9 falls in the second and gives C3 A9. Nothing
// here tests for surrogates or numbers above U+10FFFF, so callers must pass a scalar value.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string upper_case_simple(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode_utf8_at(text, pos);
        append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

}  // namespace yolt

namespace yolt {
namespace {

bool is_cased(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const auto code = static_cast<utf8proc_int32_t>(c);
    switch (utf8proc_category(code)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default:
            return utf8proc_islower(code) || utf8proc_isupper(code);
    }
}

// Characters a word's casing looks through: marks, format characters, modifiers and the
// in-word punctuation (apostrophes, full stop, colon, middle dot).
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case '\'': case '.': case ':': case '^': case '`': case 0xB7: case 0x387: case 0x5F4: case 0x2018:
        case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E:
        case 0xFF1A:
            return true;
        default:
            break;
    }
    if (c < 0x80) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return false;
    }
}

// The final-sigma condition for the capital sigma at `index`: a cased letter before it and
// none after it, looking through case-ignorable characters.
bool is_final_sigma(const std::vector<char32_t>& chars, size_t index) {
    // Ignorable characters are tested first, so one that is also cased is passed over. After an
    // alpha, a sigma followed by a full stop and the end is final; with a beta after the stop it
    // is not, and a lone sigma never is.
    bool cased_before = false;
    for (size_t back = index; back > 0; --back) {
        const char32_t c = chars[back - 1];
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    for (size_t next = index + 1; next < chars.size(); ++next) {
        const char32_t c = chars[next];
        if (is_case_ignorable(c)) continue;
        return !is_cased(c);
    }
    return true;
}

bool is_number_char(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

bool is_invalid_label(std::string_view label) {
    // The emptiness test must come first, since front() and back() need a character.
    if (label.empty() || label.front() == '-' || label.back() == '-') return true;
    size_t pos = 0;
    while (pos < label.size()) {
        const char32_t c = decode_utf8_at(label, pos);
        if (c != '-' && !is_unicode_alphabetic(c) && !is_number_char(c)) return true;
    }
    return false;
}

}  // namespace

size_t count_chars(std::string_view text) {
    // Takes whole ASCII words first and does not return to them once a word holds another byte.
    // The result equals the size collect_chars would give, as both move one byte past a malformed
    // one.
    size_t count = 0;
    size_t pos = 0;
    // Runs of ASCII are counted eight bytes at a time.
    while (pos + 8 <= text.size()) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + pos, sizeof word);
        if (word & 0x8080808080808080ULL) break;
        pos += 8;
        count += 8;
    }
    while (pos < text.size()) {
        if (static_cast<uint8_t>(text[pos]) < 0x80) {
            ++pos;
        } else {
            decode_utf8_at(text, pos);
        }
        ++count;
    }
    return count;
}

void append_upper_full(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return;
    }
    // The expanding mappings must be asked for first: the simple mapping returns one character and
    // would lose the rest.
    const auto special = special_upper_mapping(c);
    if (!special.empty()) {
        for (char32_t mapped : special) append_utf8(out, mapped);
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

void append_lower_full(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return;
    }
    if (c == 0x130) {  // capital I with dot above: "i" and a combining dot above
        out += 'i';
        append_utf8(out, 0x307);
        return;
    }
    // A capital sigma becomes the ordinary small sigma here; lower_case_full handles that letter
    // itself and does not pass it on.
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = kEveryByte * 0x80;

// Eight ASCII bytes with the letters from `first` to `first + 25` switched to the other case
// (their bit 5 flipped); no byte may have its high bit set.
uint64_t switch_ascii_case(uint64_t word, unsigned char first) {
    // Each sum sets a byte's top bit when the byte is at least the bound. For `first` = 'a' this
    // one adds 0x1F, so 'a' (0x61) gives 0x80. The next adds 0x05, so 'z' (0x7A) gives 0x7F and
    // '{' gives 0x80. ASCII bytes stay below 0x100 after the addition, so no carry reaches the
    // neighbouring byte.
    const uint64_t from_first = word + kEveryByte * (0x80 - first);
    const uint64_t past_last = word + kEveryByte * (0x80 - (first + 26));
    // The top bit is left only in bytes inside the range; shifted right by two, 0x80 becomes 0x20,
    // the bit that separates the cases.
    const uint64_t letters = from_first & ~past_last & kHighBits;
    return word ^ (letters >> 2);
}

// Maps the leading ASCII bytes of `from` into `to` eight at a time, then one at a time; the
// count mapped (the position of the first other byte, or the size).
size_t map_ascii_case(const char* from, char* to, size_t size, unsigned char first) {
    size_t pos = 0;
    for (; pos + 8 <= size; pos += 8) {
        uint64_t word = 0;
        std::memcpy(&word, from + pos, sizeof word);
        // The word is left unmapped; the loop below maps its ASCII bytes up to the first other
        // one.
        if (word & kHighBits) break;
        word = switch_ascii_case(word, first);
        std::memcpy(to + pos, &word, sizeof word);
    }
    for (; pos < size; ++pos) {
        const auto byte = static_cast<unsigned char>(from[pos]);
        if (byte >= 0x80) break;
        // Bytes below `first` wrap to large values, so one comparison checks both ends: '0' minus
        // 'a' is 207 as an unsigned byte.
        to[pos] = static_cast<char>(static_cast<unsigned char>(byte - first) < 26 ? byte ^ 0x20 : byte);
    }
    return pos;
}

}  // namespace

std::string upper_case_full(std::string_view text) {
    // The leading ASCII run maps byte by byte into place; decoding starts at the first other byte.
    std::string out(text.size(), '\0');
    size_t pos = map_ascii_case(text.data(), out.data(), text.size(), 'a');
    if (pos == text.size()) return out;
    // Drops the unused tail so that appending goes on right after the mapped run. For "straße"
    // four bytes are kept, the sharp s appends SS and the e is mapped on its own.
    out.resize(pos);
    while (pos < text.size()) {
        // ASCII bytes map by themselves, without decoding.
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
            ++pos;
            continue;
        }
        append_upper_full(out, decode_utf8_at(text, pos));
    }
    return out;
}

std::string lower_case_full(std::string_view text) {
    // All-ASCII text maps byte by byte; any other needs the characters (final sigma).
    std::string out(text.size(), '\0');
    if (map_ascii_case(text.data(), out.data(), text.size(), 'A') == text.size()) return out;
    // The partial result is thrown away, because a sigma after the ASCII run may need the letters
    // before it.
    out.clear();
    const std::vector<char32_t> chars = collect_chars(text);
    for (size_t index = 0; index < chars.size(); ++index) {
        const char32_t c = chars[index];
        if (c == 0x3A3) {
            append_utf8(out, is_final_sigma(chars, index) ? 0x3C2 : 0x3C3);
        } else {
            append_lower_full(out, c);
        }
    }
    return out;
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = decode_utf8_at(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        // Copies the source bytes and not `c`, so malformed bytes pass through unchanged. C2 85
        // decodes to a control and is dropped, while a lone 85 byte decodes as U+FFFD and stays.
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string to_pascal_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // Equality allows a last, empty piece after a trailing underscore. Empty pieces add nothing,
    // so repeated underscores vanish too.
    while (start <= text.size()) {
        size_t end = text.find('_', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const char first = piece.front();
            out += (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
            out.append(piece.substr(1));
        }
        start = end + 1;
    }
    return out;
}

bool name_matches_any_hint(std::string_view name, std::span<const std::string> hints) {
    for (const std::string& hint : hints) {
        if (name.find(hint) != std::string_view::npos) return true;
    }
    return false;
}

bool has_invalid_domain_label(std::string_view domain) {
    size_t start = 0;
    while (true) {
        const size_t end = domain.find('.', start);
        // An empty domain is a single empty label and a trailing dot leaves one at the end, so
        // both count as invalid.
        if (is_invalid_label(domain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::string join_texts(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (size_t index = 0; index < items.size(); ++index) {
        if (index) out += separator;
        out += items[index];
    }
    return out;
}

// Unlike decode_utf8_at, this narrows the range of the second byte, so a bad sequence is told by
// its bytes without building the code point. E2 82 41 starts with one bad step of two bytes, while
// ED A0 80, a surrogate, makes three steps of one.
Utf8Step utf8_step_at(std::string_view text, size_t pos) {
    const auto byte = [&text](size_t index) { return static_cast<uint8_t>(text[index]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) return {1, true};
    size_t expected = 0;
    // The allowed range of the second byte excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    uint8_t second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        expected = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        expected = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {1, false};
    }
    if (pos + 1 >= text.size() || byte(pos + 1) < second_low || byte(pos + 1) > second_high) return {1, false};
    size_t length = 2;
    while (length < expected && pos + length < text.size() && (byte(pos + length) & 0xC0) == 0x80) ++length;
    return {length, length == expected};
}

std::optional<size_t> first_invalid_utf8(std::string_view text) {
    // Returns to the eight-byte test after each multi-byte character, unlike count_chars, so long
    // ASCII stretches later in the text are also quick.
    for (size_t pos = 0; pos < text.size();) {
        if (text.size() - pos >= 8) {  // eight ASCII bytes at a time
            uint64_t word = 0;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        if (static_cast<uint8_t>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = utf8_step_at(text, pos);
        if (!step.valid) return pos;
        pos += step.length;
    }
    return std::nullopt;
}

std::string decode_utf8_lossy(std::string_view text, std::string_view substitute) {
    std::string out;
    out.reserve(text.size());
    size_t valid_from = 0;  // start of the valid run not yet copied
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_step_at(text, pos);
        if (!step.valid) {
            // Flushes the valid run before the substitute. For an FF byte between a and b, with ?
            // as substitute, a is copied, ? is added and the run restarts at 2, so b follows at
            // the end.
            out.append(text.substr(valid_from, pos - valid_from));
            out += substitute;
            valid_from = pos + step.length;
        }
        pos += step.length;
    }
    out.append(text.substr(valid_from));
    return out;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Changing ASCII case never alters the length, so unequal sizes settle it. Non-ASCII bytes
    // must match exactly.
    if (a.size() != b.size()) return false;
    for (size_t index = 0; index < a.size(); ++index) {
        char x = a[index];
        char y = b[index];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace yolt
