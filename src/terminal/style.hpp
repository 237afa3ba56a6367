#pragma once
// Terminal styling: the once-per-process colour decision, the paint operations, the theme
// colours, the colour of a value by its type name, and display-width measuring and padding.
// Every painted text is its plain text wrapped in control sequences; with colour off it is
// the plain text itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yolt {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace theme {
inline constexpr Rgb kAccent{122, 162, 247};
inline constexpr Rgb kDim{86, 95, 137};
inline constexpr Rgb kFrame{65, 72, 104};
inline constexpr Rgb kRed{247, 118, 142};
inline constexpr Rgb kGreen{158, 206, 106};
inline constexpr Rgb kAmber{224, 175, 104};
inline constexpr Rgb kCyan{125, 207, 255};
inline constexpr Rgb kOrange{255, 158, 100};
inline constexpr Rgb kViolet{187, 154, 247};
}  // namespace theme

// The environment that the colour decision reads; an absent value is an unset variable
// (or one whose value isn't valid Unicode).
struct ColourEnvironment {
    std::optional<std::string> clicolor_force;
    std::optional<std::string> no_color;
    std::optional<std::string> clicolor;
    bool stdout_is_terminal = false;
};
bool decide_colour(const ColourEnvironment& environment);

// The process's colour decision, taken on first use.
bool colour_enabled();

// How painting writes its control sequences: whether colour is on at all, and whether RGB
// colours go out as 24-bit codes or reduced to the 16 basic colours.
struct Styling {
    bool colour = false;
    bool truecolor = true;
};
// Colour as given, 24-bit when `COLORTERM` says so (read once).
Styling styling_for(bool colour);
// `styling_for(colour_enabled())`.
Styling terminal_styling();

std::string paint(const Styling& styling, std::string_view text, Rgb foreground);
std::string paint_bold(const Styling& styling, std::string_view text, Rgb foreground);
// Bold without a colour (a result whose type has no colour).
std::string paint_bold_plain(const Styling& styling, std::string_view text);
std::string paint_on(const Styling& styling, std::string_view text, Rgb background, Rgb foreground);
// The same, appended to `out` (the renderers that write line by line).
void append_paint(std::string& out, const Styling& styling, std::string_view text, Rgb foreground);
void append_paint_bold(std::string& out, const Styling& styling, std::string_view text, Rgb foreground);
void append_paint_on(std::string& out, const Styling& styling, std::string_view text, Rgb background, Rgb foreground);
// The control sequences that `append_paint` (with `bold`, `append_paint_bold`) writes before
// and after a text, for a painted text written in pieces; both empty with colour off.
struct PaintMarks {
    std::string open;
    std::string close;
};
PaintMarks paint_marks(const Styling& styling, Rgb foreground, bool bold);
// The "warning:" label's basic yellow, bold.
std::string paint_warning_label(const Styling& styling, std::string_view text);

// The same, with the process's styling.
std::string paint(std::string_view text, Rgb foreground);
std::string paint_bold(std::string_view text, Rgb foreground);
std::string paint_on(std::string_view text, Rgb background, Rgb foreground);

// Index 0..15 of the nearest basic terminal colour (black, red, ..., white, then bright).
int nearest_basic_colour(Rgb colour);

bool is_numeric_type_name(std::string_view name);
std::optional<Rgb> cell_colour(std::string_view type_name, std::string_view text);

// A text as the terminal shows it in a printed value: every C0 control character, DEL and the
// C1 characters as `\u{1b}`-style escapes, so that no cell or value can move the cursor,
// clear the screen or retitle the window. With `line_breaks` (the cells of box tables) a line
// break, carriage return and tab become \n, \r and \t, else they stay as they are. A text
// without such characters comes back unchanged.
std::string escape_control_characters(std::string text, bool line_breaks);
// Whether `escape_control_characters` would change the text, and its escaped form appended.
bool needs_control_escapes(std::string_view text, bool line_breaks);
void append_escaped_controls(std::string& out, std::string_view text, bool line_breaks);

// Terminal columns of a whole text, measured by grapheme cluster.
size_t display_width(std::string_view text);
// The same for a text given in pieces, which may cut a cluster but no UTF-8 sequence: the
// width of the pieces so far, as `display_width` measures them joined.
class DisplayWidthCounter {
public:
    void add(std::string_view piece);
    size_t width() const;

private:
    size_t m_total = 0;  // of the clusters closed so far
    bool m_in_cluster = false;
    int32_t m_first = 0;     // the open cluster's first code point
    int32_t m_previous = 0;  // the code point before the next one
    int32_t m_state = 0;     // the grapheme-break state after `m_previous` (0: from its class)
    bool m_emoji_selector = false;
    bool m_flag_pair = false;
};
std::string pad_to_width(std::string_view text, size_t width, bool right_align);
// `pad_to_width` appended to `out`, given the text's display width.
void append_padded(std::string& out, std::string_view text, size_t text_width, size_t width, bool right_align);

}  // namespace yolt
