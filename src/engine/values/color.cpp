/*
 * Turns colour text and HSL numbers into 8-bit RGBA colours and measures how well two colours
 * contrast. Text goes to parse_color, which first looks for a CSS name by bisecting a constant
 * sorted table and then falls back to the hex reader. HSL input is split into three shifted hue
 * lookups, and each result is rounded to a channel. The contrast functions all rest on
 * relative_luminance, which first undoes the sRGB encoding of each channel. The name table is the
 * only shared data and is constant, so calls may come in any order.
 */
#include "engine/values/color.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/ground/text_helpers.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Alphabetical: `css_color` searches it by bisection.
constexpr CssColorName kCssColors[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};
// Pins the number of entries only, not their order: a name inserted out of alphabetical place
// would still compile, but the bisection could miss it or its neighbours.
static_assert(std::size(kCssColors) == 148);

// Each cast keeps the lowest eight bits, so no masks are needed: 0x4682B4 shifted by 8 is 0x4682,
// which narrows to 0x82.
constexpr Color opaque(uint32_t rgb) {
    return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

// Answers -1 for anything that isn't a hex digit, so a caller must test the sign before using the
// result.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Maps 0..1 to 0..255, so 0.5 becomes 127.5 and rounds to 128. The range tests come before the
// cast because converting an out-of-range double to an integer type is undefined.
uint8_t to_channel(double value) {
    const double scaled = std::round(value * 255.0);  // halves away from zero
    if (!(scaled > 0.0)) return 0;                     // also NaN
    if (scaled >= 255.0) return 255;
    return static_cast<uint8_t>(scaled);
}

// One channel of the HSL formula, with t as a fraction of a full turn. The value climbs from p to
// q over the first sixth, stays at q until one half, falls back to p by two thirds and rests
// there. The pieces meet: at t = 1/2 the falling branch would give (2/3 - 1/2) * 6 = 1, which is q
// again.
double hue_channel(double p, double q, double t) {
    t = std::fmod(t, 1.0);
    // fmod keeps the sign of its first argument, so -1/3 stays -1/3 and needs a whole turn added
    // to become 2/3.
    if (t < 0.0) t += 1.0;
    if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
    if (t < 1.0 / 2.0) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

// Undoes the sRGB transfer curve, which is a straight line near black and a power curve above it.
// Channel 10 (0.0392) takes the line, channel 11 (0.0431) the power.
double linear_channel(uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const CssColorName> css_color_names() { return kCssColors; }

// Builds a lower-case key without separators, so "Sea_Green" becomes "seagreen", and then needs an
// exact match in the table.
std::optional<Color> css_color(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    size_t pos = 0;
    while (pos < name.size()) {
        const size_t start = pos;
        // Decoding moves pos past the character, which is what ends the loop; start to pos then
        // spans its bytes.
        const char32_t c = decode_utf8_at(name, pos);
        if (is_unicode_white_space(c) || c == '-' || c == '_') continue;
        // Bytes outside A..Z are copied as they are, so a non-ASCII letter stays in the key and
        // prevents a match instead of silently vanishing.
        for (size_t index = start; index < pos; ++index) {
            const char byte = name[index];
            key += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
        }
    }
    const auto* found = std::lower_bound(std::begin(kCssColors), std::end(kCssColors), key,
                                         [](const CssColorName& entry, const std::string& wanted) { return entry.name < wanted; });
    // lower_bound gives the first entry not less than the key, which may be a mere neighbour:
    // "sea" lands on "seagreen". An empty key lands on the first entry and fails the comparison
    // too.
    if (found == std::end(kCssColors) || found->name != key) return std::nullopt;
    return opaque(found->rgb);
}

Result<Color> parse_hex_color(std::string_view text) {
    std::string_view digits = trim_white_space(text);
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    const auto refuse = [&] {
        return error_with(ErrorCategory::Value, quote_text(text) + " isn't a hex color like \"#1F77B4\".");
    };
    int values[8];
    // This test must precede the loop: it keeps the index within the eight slots of values. Empty
    // text and a lone "#" are refused here with a length of 0.
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return refuse();
    for (size_t index = 0; index < digits.size(); ++index) {
        values[index] = hex_digit_value(digits[index]);
        if (values[index] < 0) return refuse();
    }
    if (digits.size() <= 4) {
        // Multiplying by 17 repeats the digit, as the short form demands: A is 10, and 10 * 17 =
        // 170 = 0xAA.
        const auto short_channel = [&](size_t index) { return static_cast<uint8_t>(values[index] * 17); };
        return Color{short_channel(0), short_channel(1), short_channel(2),
                     digits.size() == 4 ? short_channel(3) : static_cast<uint8_t>(255)};
    }
    // Joins two neighbouring digits, high one first: "1F" gives 1 * 16 + 15 = 31.
    const auto long_channel = [&](size_t index) { return static_cast<uint8_t>(values[2 * index] * 16 + values[2 * index + 1]); };
    return Color{long_channel(0), long_channel(1), long_channel(2),
                 digits.size() == 8 ? long_channel(3) : static_cast<uint8_t>(255)};
}

// The hex reader's own error is replaced, since it would mention only hex codes although a name
// was acceptable too.
Result<Color> parse_color(std::string_view text) {
    if (auto named = css_color(text)) return *named;
    Result<Color> hex = parse_hex_color(text);
    if (hex.ok()) return hex;
    return error_with(ErrorCategory::Value,
                      quote_text(text) + " isn't a color: use a hex code like \"#1F77B4\" or a CSS name like \"teal\".");
}

// Hue 120 with saturation 1 and lightness 0.5 gives q = 1, p = 0 and t0 = 1/3; green is then
// looked up at 1/3 and gets 255, while red and blue get 0.
Color hsl_to_color(double hue, double saturation, double lightness) {
    const double h = std::fmod(hue, 360.0);
    const double s = std::clamp(saturation, 0.0, 1.0);
    const double l = std::clamp(lightness, 0.0, 1.0);
    // Without saturation p and q would both equal the lightness, so the hue has no influence.
    if (s == 0.0) {
        const uint8_t grey = to_channel(l);
        return Color{grey, grey, grey, 255};
    }
    // q is the highest and p the lowest channel level, with the lightness midway: l = 0.25 and s =
    // 1 give q = 0.5 and p = 0.
    const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    const double t0 = (h < 0.0 ? h + 360.0 : h) / 360.0;
    // Red is read a third of a turn ahead of the hue and blue a third behind. The sums may leave
    // 0..1, and hue_channel wraps them.
    return Color{to_channel(hue_channel(p, q, t0 + 1.0 / 3.0)), to_channel(hue_channel(p, q, t0)),
                 to_channel(hue_channel(p, q, t0 - 1.0 / 3.0)), 255};
}

// The weights add up to 1, so black gives 0 and white gives 1.
double relative_luminance(Color color) {
    return 0.2126 * linear_channel(color.r) + 0.7152 * linear_channel(color.g) + 0.0722 * linear_channel(color.b);
}

double contrast_ratio(Color a, Color b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Uses the contrast_ratio formula with the luminances of black (0) and white (1) filled in. Pure
// red has luminance 0.2126, giving 5.25 against black and about 4.0 against white, so black wins.
Color contrast_text_color(Color background) {
    const double luminance = relative_luminance(background);
    const double with_black = (luminance + 0.05) / 0.05;
    const double with_white = 1.05 / (luminance + 0.05);
    return with_black >= with_white ? Color{0, 0, 0, 255} : Color{255, 255, 255, 255};
}

}  // namespace yolt
