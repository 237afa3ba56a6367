#pragma once
// Colour helpers: CSS colour names and hex codes to `Color`, HSL to `Color`, and the WCAG
// luminance and contrast computations that pick readable text colours.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

struct CssColorName {
    std::string_view name;  // lower case, no separators
    uint32_t rgb;           // 0xRRGGBB
};

// The 148 named colours of CSS, alphabetical.
std::span<const CssColorName> css_color_names();

// A CSS colour name, ignoring white space, "-", "_" and ASCII case ("Sea Green",
// "SEA_GREEN"); the colour is opaque.
std::optional<Color> css_color(std::string_view name);
// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (any number of leading "#", white space around).
Result<Color> parse_hex_color(std::string_view text);
// A CSS name, else a hex code.
Result<Color> parse_color(std::string_view text);

// Hue in degrees (any value, taken modulo 360), saturation and lightness clamped to 0..1.
Color hsl_to_color(double hue, double saturation, double lightness);

// The WCAG 2 relative luminance (alpha ignored), 0..1.
double relative_luminance(Color color);
// The WCAG contrast ratio, 1..21.
double contrast_ratio(Color a, Color b);
// Opaque black or white, whichever contrasts more with the background (black on a tie).
Color contrast_text_color(Color background);

}  // namespace yolt
