#pragma once
// The bounds a calendar text keeps before the TOML library reads it: a size, a nesting depth
// (dotted keys count one level per part, as the library builds one table per part), table
// headers that start with a key and ASCII outside strings and comments. The library recurses
// once per level, asserts on some malformed headers and has undefined behaviour when it asks
// whether some characters beyond ASCII are white space, so such text never reaches it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yolt {

inline constexpr size_t kMaxCalendarBytes = size_t{1} << 20;
inline constexpr size_t kMaxCalendarDepth = 64;

// What the TOML library may read of a calendar text: a problem, as a sentence with its full
// stop, when the text is past the bounds; else, when it differs, the text to hand the library
// instead (the same document). Text that is not TOML is left to the library as soon as the scan
// meets it.
struct CalendarTextCheck {
    std::optional<std::string> problem;
    std::optional<std::string> mended;
};
CalendarTextCheck check_calendar_text(std::string_view text);

}  // namespace yolt
