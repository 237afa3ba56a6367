/*
 * Builds the color namespace: making colors from codes, channels, HSL or names, mixing and shading
 * them, sampling palettes, and reading channels, opacity and contrast. color_functions ties each
 * evaluator to a predicate, and the evaluators rely on it for the number and kinds of their
 * arguments. Colors are held as four 8-bit channels, while the arithmetic runs in doubles and is
 * rounded on the way back. Lightening and darkening share one path through HSL. Bad values, such
 * as an unknown name or palette kind, come back as Value errors.
 */
#include "engine/stdlib/color_module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/styles.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/color.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/styles.hpp"

namespace yolt {
namespace {

// A sequential or diverging palette larger than this is refused rather than built.
constexpr int64_t kMaxPaletteColors = 1'000'000;

// The order of the stops is the order of the ramp, from position 0 to position 1, for this table
// and the next.
constexpr uint32_t kDiverging[] = {0x053061, 0x2166ac, 0x4393c3, 0x92c5de, 0xd1e5f0, 0xf7f7f7,
                                   0xfddbc7, 0xf4a582, 0xd6604d, 0xb2182b, 0x67001f};
constexpr uint32_t kSequential[] = {0x440154, 0x472d7b, 0x3b528b, 0x2c728e, 0x21918c,
                                    0x28ae80, 0x5ec962, 0xaddc30, 0xfde725};
// A categorical palette takes its colors from the front, so the order decides which ones a small
// palette gets. The length of this table is also the largest count allowed.
constexpr uint32_t kCategorical[] = {0x0072b2, 0xe69f00, 0x009e73, 0xcc79a7, 0x56b4e9, 0xd55e00, 0xf0e442, 0x000000};

// Reads red from the top of the 24 bits and blue from the bottom; each cast keeps just the low 8
// bits of the shifted value. 0x102030 gives 16, 32 and 48.
Color opaque(uint32_t rgb) {
    return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

std::vector<Color> opaque_colors(std::span<const uint32_t> rgbs) {
    std::vector<Color> colors;
    colors.reserve(rgbs.size());
    for (uint32_t rgb : rgbs) colors.push_back(opaque(rgb));
    return colors;
}

// Rounds halves away from zero, so 127.5 becomes 128. The clamp has to come before the cast,
// because converting a double outside the range of uint8_t is undefined.
uint8_t channel(double value) { return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

// A percent's fraction or a decimal as a double.
double fraction_of(const Value& value) {
    if (value.is(ValueKind::Quantity)) return value.as_quantity().value.to_double();
    // The two number branches serve the hue of color::hsl, which may be an int or a decimal; the
    // other callers pass percents.
    if (value.is_int()) return static_cast<double>(value.as_int());
    return value.as_decimal().to_double();
}

Result<Value> color_hex(std::span<Value> args) { return Value::color(TRY(parse_hex_color(args[0].as_text()))); }

// Refuses a channel outside 0 to 255 instead of clamping it. The first bad channel ends the loop,
// so rgb(300, -1, 0) reports red.
Result<Value> color_rgb(std::span<Value> args) {
    constexpr std::string_view kWords[] = {"red", "green", "blue"};
    uint8_t channels[3] = {};
    for (size_t index = 0; index < 3; ++index) {
        const int64_t value = args[index].as_int();
        if (value < 0 || value > 255)
            return error_with(ErrorCategory::Value,
                              fmt::format("color::rgb's {} must be 0 to 255, not {}.", kWords[index], value));
        channels[index] = static_cast<uint8_t>(value);
    }
    return Value::color(Color{channels[0], channels[1], channels[2], 255});
}

// The hue is passed on as given, in the degrees that hsl_of also produces, and the two percents as
// fractions.
Result<Value> color_hsl(std::span<Value> args) {
    return Value::color(hsl_to_color(fraction_of(args[0]), fraction_of(args[1]), fraction_of(args[2])));
}

Result<Value> color_named(std::span<Value> args) {
    const std::string& name = args[0].as_text();
    if (std::optional<Color> found = css_color(name)) return Value::color(*found);
    return error_with(ErrorCategory::Value,
                      fmt::format("{} isn't a CSS color name, like \"teal\" or \"seagreen\".", quote_text(name)));
}

Result<Value> color_mix(std::span<Value> args) {
    const Color a = args[0].as_color();
    const Color b = args[1].as_color();
    // Keeps the blend between the two colors: 0% or less gives the first and 100% or more the
    // second.
    const double t = std::clamp(fraction_of(args[2]), 0.0, 1.0);
    // Each channel moves in a straight line, so 10 and 21 at 50% give 10 + 11 * 0.5 = 15.5, stored
    // as 16. Opacity is blended the same way, independently of the other channels.
    auto mixed = [t](uint8_t x, uint8_t y) { return channel(x + (static_cast<double>(y) - x) * t); };
    return Value::color(Color{mixed(a.r, b.r), mixed(a.g, b.g), mixed(a.b, b.b), mixed(a.a, b.a)});
}

// The hue is in degrees from 0 up to 360, the other two are fractions from 0 to 1. Greys keep the
// default hue and saturation of 0.
struct Hsl {
    double hue = 0;
    double saturation = 0;
    double lightness = 0;
};

// The inverse step to hsl_to_color, leaving out opacity. For channels 51, 102 and 153 the extremes
// are 0.6 and 0.2, so lightness is 0.4, saturation 0.4 / 0.8 = 0.5, and blue as the largest gives
// sector -0.5 + 4 = 3.5, a hue of 210.
Hsl hsl_of(Color color) {
    const double r = color.r / 255.0;
    const double g = color.g / 255.0;
    const double b = color.b / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    Hsl hsl;
    hsl.lightness = (max + min) / 2;
    // Equal channels make a grey, which has no hue. Returning here also avoids dividing by zero
    // below, including the saturation of pure black and pure white.
    if (max == min) return hsl;
    const double d = max - min;
    hsl.saturation = hsl.lightness > 0.5 ? d / (2 - max - min) : d / (max + min);
    double sector = 0;
    // The exact comparison is sound because max is a copy of one of the three. When two channels
    // tie for the largest, either branch gives the same hue: equal red and green with no blue is
    // sector 1, or 60 degrees. The added 6 keeps the hue from going negative when blue exceeds
    // green.
    if (r == max)
        sector = (g - b) / d + (g < b ? 6 : 0);
    else if (g == max)
        sector = (b - r) / d + 2;
    else
        sector = (r - g) / d + 4;
    hsl.hue = sector * 60;
    return hsl;
}

// Adds the amount to the lightness itself and doesn't scale it: 10% takes a lightness of 0.4 to
// 0.5 when lightening and to 0.3 when darkening.
Result<Value> shift_lightness(std::span<Value> args, double direction) {
    const Color color = args[0].as_color();
    const Hsl hsl = hsl_of(color);
    Color shifted = hsl_to_color(hsl.hue, hsl.saturation, hsl.lightness + direction * fraction_of(args[1]));
    // The HSL values carry no opacity, so the original one has to be put back.
    shifted.a = color.a;
    return Value::color(shifted);
}

Result<Value> color_lighten(std::span<Value> args) { return shift_lightness(args, 1); }
Result<Value> color_darken(std::span<Value> args) { return shift_lightness(args, -1); }

// Replaces the opacity and doesn't multiply it by the old one. 50% is 127.5, stored as 128, so
// color_opacity later reads it back as 50.2%.
Result<Value> color_with_alpha(std::span<Value> args) {
    Color color = args[0].as_color();
    color.a = channel(std::clamp(fraction_of(args[1]), 0.0, 1.0) * 255);
    return Value::color(color);
}

// The kind must match exactly, including case. Categorical colors are taken from a fixed table,
// while the other kinds are sampled at even steps along a ramp.
Result<Value> color_palette(std::span<Value> args) {
    const std::string& kind = args[0].as_text();
    const int64_t count = args[1].as_int();
    // Guards the conversions to size_t below, which would turn a negative count into a huge one.
    if (count < 1) return error_with(ErrorCategory::Value, "color::palette needs at least 1 color.");
    std::vector<Color> colors;
    if (kind == "categorical") {
        constexpr size_t kDistinct = std::size(kCategorical);
        if (count > static_cast<int64_t>(kDistinct))
            return error_with(ErrorCategory::Value,
                              fmt::format("color::palette(\"categorical\", n) has {} distinct colors; more can't all be "
                                          "told apart.",
                                          kDistinct));
        colors = opaque_colors(std::span(kCategorical).first(static_cast<size_t>(count)));
    } else if (kind == "sequential" || kind == "diverging") {
        // Tested before any memory is reserved, so an enormous count fails with an error and not
        // an allocation.
        if (count > kMaxPaletteColors)
            return error_with(ErrorCategory::Value,
                              fmt::format("color::palette makes at most {} colors.", "1,000,000"));
        const std::vector<Color> stops =
            kind == "sequential" ? opaque_colors(kSequential) : opaque_colors(kDiverging);
        // One color has no even spacing, since count - 1 would be a zero divisor, so it is taken
        // from the middle of the ramp.
        if (count == 1) {
            colors.push_back(sample_color_ramp(stops, 0.5));
        } else {
            colors.reserve(static_cast<size_t>(count));
            // Both ends of the ramp are included: a count of 5 samples 0, 0.25, 0.5, 0.75 and 1.
            for (int64_t index = 0; index < count; ++index)
                colors.push_back(sample_color_ramp(stops, static_cast<double>(index) / static_cast<double>(count - 1)));
        }
    } else {
        return error_with(ErrorCategory::Value,
                          fmt::format("color::palette's kind must be \"categorical\", \"sequential\" or \"diverging\", "
                                      "not {}.",
                                      quote_text(kind)));
    }
    ValueList values;
    values.reserve(colors.size());
    for (Color color : colors) values.push_back(Value::color(color));
    return make_array(Elements(std::move(values)), Type::color());
}

Result<Value> color_contrast(std::span<Value> args) {
    // The conversion from double may yield no decimal, in which case the ratio is reported as 0.
    // Normalising drops trailing zeros, so 4.50 is returned as 4.5.
    const Decimal ratio = Decimal::from_double(contrast_ratio(args[0].as_color(), args[1].as_color())).value_or(Decimal());
    return Value::decimal(ratio.round(2, RoundingMode::HalfEven).normalized());
}

Result<Value> color_readable_text(std::span<Value> args) {
    return Value::color(contrast_text_color(args[0].as_color()));
}

Result<Value> color_red(std::span<Value> args) { return Value::integer(args[0].as_color().r); }
Result<Value> color_green(std::span<Value> args) { return Value::integer(args[0].as_color().g); }
Result<Value> color_blue(std::span<Value> args) { return Value::integer(args[0].as_color().b); }

// Stores the share as a fraction with four decimals, which is two decimals of a percent: 128 / 255
// becomes 0.502, or 50.2%.
Result<Value> color_opacity(std::span<Value> args) {
    const std::optional<Decimal> share = Decimal::div(Decimal::from_int(args[0].as_color().a), Decimal::from_int(255));
    const Decimal opacity = share.value_or(Decimal()).round(4, RoundingMode::HalfEven).normalized();
    return Value::quantity(Quantity{opacity, QuantityUnit::percent()});
}

// These predicates check the argument count themselves before indexing, so a wrong count is a
// plain mismatch.
bool one_text(std::span<const Type> types) { return types.size() == 1 && is_text_type(types[0]); }
bool three_ints(std::span<const Type> types) {
    return types.size() == 3 && std::all_of(types.begin(), types.end(), [](Type t) { return t == Type::int_(); });
}
bool hue_and_percents(std::span<const Type> types) {
    return types.size() == 3 && (types[0] == Type::int_() || types[0] == Type::decimal()) &&
           is_percent_type(types[1]) && is_percent_type(types[2]);
}
bool two_colors_and_percent(std::span<const Type> types) {
    return types.size() == 3 && is_color_type(types[0]) && is_color_type(types[1]) && is_percent_type(types[2]);
}
bool color_and_percent(std::span<const Type> types) {
    return types.size() == 2 && is_color_type(types[0]) && is_percent_type(types[1]);
}
bool text_and_int(std::span<const Type> types) {
    return types.size() == 2 && is_text_type(types[0]) && types[1] == Type::int_();
}
bool two_colors(std::span<const Type> types) {
    return types.size() == 2 && is_color_type(types[0]) && is_color_type(types[1]);
}
bool one_color(std::span<const Type> types) { return types.size() == 1 && is_color_type(types[0]); }

}  // namespace

// Builds a new list on each call. The signature texts only describe the arguments; the acceptance
// rules are in the predicates, so a change to one needs the other changed too.
NamespaceEntries color_functions() {
    const Type color = Type::color();
    // An array type is described by a single unnamed field that holds the element type. It must
    // agree with the element type color_palette gives make_array.
    const Type colors = Type::with_fields("array", {TypeField{std::nullopt, color}});
    NamespaceEntries entries;
    entries.push_back(color_namespace_fn("hex", 1, 1, "(code: text)", one_text, color, color_hex));
    entries.push_back(color_namespace_fn("rgb", 3, 3, "(r: int, g: int, b: int), each 0 to 255", three_ints, color, color_rgb));
    entries.push_back(color_namespace_fn("hsl", 3, 3, "(hue: number, saturation: percent, lightness: percent)",
                                         hue_and_percents, color, color_hsl));
    entries.push_back(color_namespace_fn("named", 1, 1, "(name: text), a CSS color name", one_text, color, color_named));
    entries.push_back(
        color_namespace_fn("mix", 3, 3, "(a: color, b: color, t: percent)", two_colors_and_percent, color, color_mix));
    entries.push_back(
        color_namespace_fn("lighten", 2, 2, "(c: color, amount: percent)", color_and_percent, color, color_lighten));
    entries.push_back(
        color_namespace_fn("darken", 2, 2, "(c: color, amount: percent)", color_and_percent, color, color_darken));
    entries.push_back(
        color_namespace_fn("with_alpha", 2, 2, "(c: color, opacity: percent)", color_and_percent, color, color_with_alpha));
    entries.push_back(color_namespace_fn("palette", 2, 2, "(kind: text, n: int)", text_and_int, colors, color_palette));
    entries.push_back(
        color_namespace_fn("contrast", 2, 2, "(a: color, b: color)", two_colors, Type::decimal(), color_contrast));
    entries.push_back(
        color_namespace_fn("readable_text", 1, 1, "(background: color)", one_color, color, color_readable_text));
    entries.push_back(color_namespace_fn("red", 1, 1, "(c: color)", one_color, Type::int_(), color_red));
    entries.push_back(color_namespace_fn("green", 1, 1, "(c: color)", one_color, Type::int_(), color_green));
    entries.push_back(color_namespace_fn("blue", 1, 1, "(c: color)", one_color, Type::int_(), color_blue));
    entries.push_back(color_namespace_fn("opacity", 1, 1, "(c: color)", one_color, Type::percent(), color_opacity));
    // The table styling entries join the same namespace after the color ones. They are moved out,
    // so table_styling_functions has to hand over a list that nothing else still uses.
    for (NamespaceEntry& entry : table_styling_functions()) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace yolt
