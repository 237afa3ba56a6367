#pragma once
// Turns the bytes a terminal sends in raw mode into editing keys: UTF-8 text, control
// keys, escape sequences (CSI and SS3 forms, xterm modifiers), Alt combinations and
// bracketed paste.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yolt {

enum class EditKey : uint8_t {
    Text,            // `text` holds one character
    Paste,           // `text` holds the pasted text, line breaks as "\n"
    Enter,
    Newline,         // Alt-Enter: a line break without accepting
    Tab,
    Backspace,
    Delete,
    DeleteOrEnd,     // Ctrl-D: delete forward, or end of input on an empty entry
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    WordLeft,
    WordRight,
    KillToEnd,       // Ctrl-K
    KillToStart,     // Ctrl-U
    KillWordBack,    // Ctrl-W, Alt-Backspace
    KillWordForward, // Alt-D
    Yank,            // Ctrl-Y
    Transpose,       // Ctrl-T
    ClearScreen,     // Ctrl-L
    Interrupt,       // Ctrl-C
    Suspend,         // Ctrl-Z
    HistoryFirst,    // Alt-<
    HistoryLast,     // Alt->
    Escape,
    Ignored,         // a sequence the editor does not use
};

struct DecodedKey {
    EditKey key = EditKey::Ignored;
    std::string text;
    size_t consumed = 0;  // bytes of the input the key took
};

// The first key of `bytes`, or none when `bytes` holds only the start of one. With `final`
// (no more bytes came in time) a lone or unfinished escape is the Escape key and an
// unfinished paste is pasted as far as it went.
std::optional<DecodedKey> decode_key(std::string_view bytes, bool final);

}  // namespace yolt
