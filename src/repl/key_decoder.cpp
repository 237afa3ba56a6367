/*
 * Decodes the key at the start of a byte buffer and reports how many bytes it took, keeping no
 * state between calls. The first byte selects the path: an escape sequence, a control byte or a
 * UTF-8 character. No result means the bytes are empty or only begin a key, so the caller keeps
 * them and calls again with more, or with `final` set. With `final`, a non-empty buffer always
 * yields a key, and each key takes at least one byte, so a loop over the input advances.
 */
#include "repl/key_decoder.hpp"

namespace yolt {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

DecodedKey key_of(EditKey key, size_t consumed) { return DecodedKey{key, std::string(), consumed}; }

// No result here means that the byte has no binding, not that more input is needed; `decode_key`
// turns it into Ignored.
std::optional<DecodedKey> control_key(unsigned char byte) {
    switch (byte) {
        case 0x01: return key_of(EditKey::Home, 1);
        case 0x02: return key_of(EditKey::Left, 1);
        case 0x03: return key_of(EditKey::Interrupt, 1);
        case 0x04: return key_of(EditKey::DeleteOrEnd, 1);
        case 0x05: return key_of(EditKey::End, 1);
        case 0x06: return key_of(EditKey::Right, 1);
        case 0x08: return key_of(EditKey::Backspace, 1);
        case 0x09: return key_of(EditKey::Tab, 1);
        case 0x0A: return key_of(EditKey::Enter, 1);
        case 0x0B: return key_of(EditKey::KillToEnd, 1);
        case 0x0C: return key_of(EditKey::ClearScreen, 1);
        case 0x0D: return key_of(EditKey::Enter, 1);
        case 0x0E: return key_of(EditKey::Down, 1);
        case 0x10: return key_of(EditKey::Up, 1);
        case 0x14: return key_of(EditKey::Transpose, 1);
        case 0x15: return key_of(EditKey::KillToStart, 1);
        case 0x17: return key_of(EditKey::KillWordBack, 1);
        case 0x19: return key_of(EditKey::Yank, 1);
        case 0x1A: return key_of(EditKey::Suspend, 1);
        case 0x7F: return key_of(EditKey::Backspace, 1);
        default: return std::nullopt;
    }
}

// The xterm modifier parameter (2 shift, 3 alt, 5 ctrl, ...) moves by words with alt or ctrl.
bool word_modifier(int modifier) { return modifier >= 3 && ((modifier - 1) & (2 | 4)) != 0; }

EditKey cursor_key(char final_byte, int modifier) {
    // The parameter is one plus a bit mask: 5 gives 4, the ctrl bit, and moves by words; 2 gives
    // 1, shift alone, and does not.
    bool word = word_modifier(modifier);
    switch (final_byte) {
        case 'A': return EditKey::Up;
        case 'B': return EditKey::Down;
        case 'C': return word ? EditKey::WordRight : EditKey::Right;
        case 'D': return word ? EditKey::WordLeft : EditKey::Left;
        case 'H': return EditKey::Home;
        case 'F': return EditKey::End;
        default: return EditKey::Ignored;
    }
}

EditKey tilde_key(int number) {
    switch (number) {
        case 1:
        case 7: return EditKey::Home;
        case 3: return EditKey::Delete;
        case 4:
        case 8: return EditKey::End;
        default: return EditKey::Ignored;
    }
}

// ESC [ parameters intermediates final.
std::optional<DecodedKey> decode_csi(std::string_view bytes, bool final) {
    size_t index = 2;
    while (index < bytes.size() && bytes[index] >= 0x30 && bytes[index] <= 0x3F) ++index;
    while (index < bytes.size() && bytes[index] >= 0x20 && bytes[index] <= 0x2F) ++index;
    // There is no final byte yet. With `final` only the escape byte is taken, and later calls
    // decode the rest as ordinary input.
    if (index >= bytes.size()) {
        if (final) return key_of(EditKey::Escape, 1);
        return std::nullopt;
    }
    char final_byte = bytes[index];
    size_t consumed = index + 1;
    // A byte that cannot end a sequence is left for the next call: ESC [ 1 followed by "\r" takes
    // three bytes, and the "\r" is still decoded as Enter.
    if (final_byte < 0x40 || final_byte > 0x7E) return key_of(EditKey::Ignored, consumed - 1);
    std::string_view params = bytes.substr(2, index - 2);
    int first = 0;
    int modifier = 0;
    size_t semicolon = params.find(';');
    for (char c : params.substr(0, semicolon)) {
        if (c < '0' || c > '9') break;
        first = first * 10 + (c - '0');
        // Stopping here keeps a long run of digits from overflowing the int; a value this large
        // matches no key.
        if (first > 10000) break;
    }
    // ESC [ 1 ; 5 C gives first 1 and modifier 5, hence WordRight. Without a semicolon the
    // modifier stays 0, which is no word motion.
    if (semicolon != std::string_view::npos) {
        for (char c : params.substr(semicolon + 1)) {
            if (c < '0' || c > '9') break;
            modifier = modifier * 10 + (c - '0');
            if (modifier > 10000) break;
        }
    }
    if (final_byte == '~') {
        if (first == 200) {
            // The paste is delivered whole, so nothing is returned until its end marker is in the
            // buffer or `final` is set. Escape sequences inside the paste stay part of its text.
            size_t end = bytes.find(kPasteEnd, consumed);
            if (end == std::string_view::npos) {
                if (!final) return std::nullopt;
                end = bytes.size();
            }
            DecodedKey paste{EditKey::Paste, std::string(bytes.substr(consumed, end - consumed)), 0};
            // The end marker is consumed but not part of the text: a pasted "hi" takes 6 + 2 + 6 =
            // 14 bytes. A marker that was found starts before the end of the bytes, so equality
            // means there is none to skip.
            paste.consumed = end == bytes.size() ? end : end + kPasteEnd.size();
            return paste;
        }
        return key_of(tilde_key(first), consumed);
    }
    return key_of(cursor_key(final_byte, modifier), consumed);
}

std::optional<DecodedKey> decode_escape(std::string_view bytes, bool final) {
    // A single escape byte may be the Escape key or the start of a sequence; only `final` can
    // settle it.
    if (bytes.size() < 2) {
        if (final) return key_of(EditKey::Escape, 1);
        return std::nullopt;
    }
    unsigned char next = static_cast<unsigned char>(bytes[1]);
    if (next == '[') return decode_csi(bytes, final);
    if (next == 'O') {
        if (bytes.size() < 3) {
            if (final) return key_of(EditKey::Escape, 1);
            return std::nullopt;
        }
        return key_of(cursor_key(bytes[2], 0), 3);
    }
    switch (next) {
        case '\r':
        case '\n': return key_of(EditKey::Newline, 2);
        case 0x7F:
        case 0x08: return key_of(EditKey::KillWordBack, 2);
        case 'b':
        case 'B': return key_of(EditKey::WordLeft, 2);
        case 'f':
        case 'F': return key_of(EditKey::WordRight, 2);
        case 'd':
        case 'D': return key_of(EditKey::KillWordForward, 2);
        case '<': return key_of(EditKey::HistoryFirst, 2);
        case '>': return key_of(EditKey::HistoryLast, 2);
        // Only the first escape is taken, as the second may start a sequence of its own.
        case 0x1B: return key_of(EditKey::Escape, 1);
        // A byte from 0x80 up may start a UTF-8 character, so it is left for the next call; an
        // unbound ASCII byte is swallowed along with the escape rather than inserted as text.
        default: return key_of(EditKey::Ignored, next >= 0x80 ? 1 : 2);
    }
}

// Returns 0 for bytes that cannot start a character: continuation bytes, C0 and C1 (overlong
// forms) and those above F4 (beyond U+10FFFF).
size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view bytes, bool final) {
    if (bytes.empty()) return std::nullopt;
    unsigned char lead = static_cast<unsigned char>(bytes[0]);
    // Must precede the control test, since 0x1B is also below 0x20.
    if (lead == 0x1B) return decode_escape(bytes, final);
    if (lead < 0x20 || lead == 0x7F) {
        if (std::optional<DecodedKey> key = control_key(lead)) return key;
        return key_of(EditKey::Ignored, 1);
    }
    size_t length = utf8_length(lead);
    if (length == 0) return key_of(EditKey::Ignored, 1);
    // The bytes present are checked before the length, so a broken character is dropped at once
    // instead of waiting for more. Only its lead byte is taken: C3 41 gives Ignored, then the text
    // "A".
    for (size_t index = 1; index < length && index < bytes.size(); ++index)
        if ((static_cast<unsigned char>(bytes[index]) & 0xC0) != 0x80) return key_of(EditKey::Ignored, 1);
    if (bytes.size() < length) {
        if (final) return key_of(EditKey::Ignored, bytes.size());
        return std::nullopt;
    }
    return DecodedKey{EditKey::Text, std::string(bytes.substr(0, length)), length};
}

}  // namespace yolt
