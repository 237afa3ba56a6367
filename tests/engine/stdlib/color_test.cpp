// The color module's colour functions: building, mixing, lightening, transparency, palettes,
// contrast and channels, with the checks that refuse near-miss argument types.
#include "stdlib_test_support.hpp"
#include "engine/values/elements.hpp"

namespace yolt::testing {
namespace {

// Each pair holds a module expression and the exact text its result must show, with "! " and the
// error kind in front of a refusal. A four-digit hex form doubles each digit, so #abc8 gives
// AABBCC88, alpha last. Channels are checked from left to right, so rgb(0, -1, 300) reports green
// and not blue. Hues wrap around the circle: -120 counts as 240 (blue) and 480.0 as 120 (green).
// The last case fails although its condition picks "teal", because the other branch is blank and
// the argument isn't plainly text.
TEST(ColorModule, BuildingColors) {
    const ModuleCase cases[] = {
        {R"(color::hex(" ##1f77b4 "))", "#1F77B4  (color)"},
        {R"(color::hex("#abc8"))", "#AABBCC88  (color)"},
        {R"(color::hex("#12345"))", "! ValueError: \"#12345\" isn't a hex color like \"#1F77B4\"."},
        {"color::rgb(1, 2, 3)", "#010203  (color)"},
        {"color::rgb(256, 0, 0)", "! ValueError: color::rgb's red must be 0 to 255, not 256."},
        {"color::rgb(0, -1, 300)", "! ValueError: color::rgb's green must be 0 to 255, not -1."},
        {"color::rgb(1.5, 0, 0)", "! TypeError: color::rgb takes (r: int, g: int, b: int), each 0 to 255."},
        {"color::hsl(120, 100%, 25%)", "#008000  (color)"},
        {"color::hsl(-120, 100%, 50%)", "#0000FF  (color)"},
        {"color::hsl(480.0, 100%, 50%)", "#00FF00  (color)"},
        {"color::hsl(120, 1.0, 0.5)",
         "! TypeError: color::hsl takes (hue: number, saturation: percent, lightness: percent)."},
        {R"(color::named("seagreen") == color::named("Sea Green"))", "TRUE  (boolean)"},
        {R"(color::named("sea-green"))", "#2E8B57  (color)"},
        {R"(color::named("sea grean"))", "! ValueError: \"sea grean\" isn't a CSS color name, like \"teal\" or \"seagreen\"."},
        {R"(color::named(if(len("a") > 0, "teal", blank())))", "! TypeError: color::named takes (name: text), a CSS color name."},
    };
    run_module_cases("color", cases);
}

// The fraction is held to 0% to 100%, and halves round up: black to rgb(1, 1, 1) at 50% is 0.5,
// shown as 01. Channels mix without weighting by alpha, so blue at 0% opacity still adds its
// share: red 255 * 0.75 = 191.25 (BF), blue 63.75 (40), alpha 191.25 (BF). Lighten and darken add
// to HSL lightness instead of scaling it: pure red goes from 50% to 70%, which lifts the lowest
// channels to 0.4 * 255 = 102 (66), or down to 30%, which leaves red at 153 (99). Alpha survives
// both, and a fully opaque color shows no alpha digits.
TEST(ColorModule, MixingLighteningAndAlpha) {
    const ModuleCase cases[] = {
        {"color::mix(color::rgb(0, 0, 0), color::rgb(1, 1, 1), 50%)", "#010101  (color)"},
        {"color::mix(color::rgb(0, 0, 0), color::rgb(9, 9, 9), 150%)", "#090909  (color)"},
        {"color::mix(color::rgb(0, 0, 0), color::rgb(9, 9, 9), -10%)", "#000000  (color)"},
        {"color::mix(color::rgb(255, 0, 0), color::with_alpha(color::rgb(0, 0, 255), 0%), 25%)", "#BF0040BF  (color)"},
        {"color::lighten(color::rgb(255, 0, 0), 20%)", "#FF6666  (color)"},
        {"color::darken(color::rgb(255, 0, 0), 20%)", "#990000  (color)"},
        {"color::lighten(color::with_alpha(color::rgb(255, 0, 0), 50%), 100%)", "#FFFFFF80  (color)"},
        {"color::darken(color::rgb(10, 200, 30), 100%)", "#000000  (color)"},
        {"color::with_alpha(color::rgb(1, 2, 3), 50%)", "#01020380  (color)"},
        {"color::with_alpha(color::rgb(1, 2, 3), 200%)", "#010203  (color)"},
        {"color::with_alpha(color::rgb(1, 2, 3), -5%)", "#01020300  (color)"},
        {"color::opacity(color::hex(\"#01020378\"))", "47.06%  (percent)"},
        {"color::opacity(color::rgb(1, 2, 3))", "100%  (percent)"},
        {"color::opacity(color::hex(\"#01020300\"))", "0%  (percent)"},
        {"color::mix(color::rgb(0, 0, 0), color::rgb(1, 1, 1), 0.5)",
         "! TypeError: color::mix takes (a: color, b: color, t: percent)."},
    };
    run_module_cases("color", cases);
}

// A ramp of n colors includes both ends, and n = 1 takes its middle. In the 17-color case the
// first and third entries, #440154 and #472D7B, average to 69.5, 23 and 103.5, which round to the
// second, #461768. The case with an unknown kind and a count of 0 fixes the order of checks: the
// count is refused first. Kinds are matched with their case.
TEST(ColorModule, PalettesContrastAndChannels) {
    // Contrast doesn't depend on the order of its arguments and runs from 1.0 to 21.0. Gray 119
    // shows why readable_text compares both candidates: white reaches 4.48 but black about 4.69,
    // so black wins. The channel sum gives red, green and blue a decimal digit each, so 321 would
    // change if two channels were swapped.
    const ModuleCase cases[] = {
        {R"(color::palette("sequential", 1))", "[#21918C]  (array{color})"},
        {R"(color::palette("diverging", 1))", "[#F7F7F7]  (array{color})"},
        {R"(color::palette("sequential", 3))", "[#440154, #21918C, #FDE725]  (array{color})"},
        {R"(color::palette("diverging", 2))", "[#053061, #67001F]  (array{color})"},
        // The second colour lies halfway between the first two stops.
        {R"(color::palette("sequential", 17))",
         "[#440154, #461768, #472D7B, #414083, #3B528B, #34628D, #2C728E, #27828D, #21918C, #25A086, #28AE80, "
         "#43BC71, #5EC962, #86D349, #ADDC30, #D5E22B, #FDE725]  (array{color})"},
        {R"(color::palette("categorical", 8))",
         "[#0072B2, #E69F00, #009E73, #CC79A7, #56B4E9, #D55E00, #F0E442, #000000]  (array{color})"},
        {R"(color::palette("categorical", 9))",
         "! ValueError: color::palette(\"categorical\", n) has 8 distinct colors; more can't all be told apart."},
        {R"(color::palette("Categorical", 2))",
         "! ValueError: color::palette's kind must be \"categorical\", \"sequential\" or \"diverging\", not "
         "\"Categorical\"."},
        {R"(color::palette("nonsense", 0))", "! ValueError: color::palette needs at least 1 color."},
        {R"(color::palette("sequential", 1000001))", "! ValueError: color::palette makes at most 1,000,000 colors."},
        {"color::contrast(color::rgb(0, 0, 0), color::rgb(255, 255, 255))", "21.0  (decimal)"},
        {"color::contrast(color::rgb(255, 255, 255), color::rgb(0, 0, 0))", "21.0  (decimal)"},
        {"color::contrast(color::rgb(9, 9, 9), color::rgb(9, 9, 9))", "1.0  (decimal)"},
        {"color::contrast(color::rgb(119, 119, 119), color::rgb(255, 255, 255))", "4.48  (decimal)"},
        {"color::readable_text(color::rgb(119, 119, 119))", "#000000  (color)"},
        {"color::readable_text(color::rgb(0, 0, 255))", "#FFFFFF  (color)"},
        {"color::red(color::rgb(1, 2, 3)) + color::green(color::rgb(1, 2, 3)) * 10 + color::blue(color::rgb(1, 2, 3)) * 100",
         "321  (int)"},
    };
    run_module_cases("color", cases);
}

// The position is (value - lo) / (hi - lo), held to the ends of the ramp. A descending range
// therefore works: 0 in 10 to 0 is at 1, the last color. When lo equals hi there is no such
// quotient, and the middle of the ramp is expected. A position of 0.25 gives red 191.25 and blue
// 63.75, hence BF0040, for decimals and durations alike. Integers and decimals may not be mixed.
TEST(ColorModule, InterpolateAlongARamp) {
    const std::string ramp = "let ramp = array(color::rgb(255, 0, 0), color::rgb(0, 0, 255)); ";
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"color::interpolate(5, 0, 10, ramp)", "#800080  (color)"},
        {"color::interpolate(-5, 0, 10, ramp)", "#FF0000  (color)"},
        {"color::interpolate(50, 0, 10, ramp)", "#0000FF  (color)"},
        {"color::interpolate(3, 3, 3, ramp)", "#800080  (color)"},
        {"color::interpolate(0, 10, 0, ramp)", "#0000FF  (color)"},
        {"color::interpolate(2.5, 0.0, 10.0, ramp)", "#BF0040  (color)"},
        {"color::interpolate(1d, 0d, 4d, ramp)", "#BF0040  (color)"},
        {"color::interpolate(7, 0, 10, array(color::rgb(9, 9, 9)))", "#090909  (color)"},
        {"color::interpolate(1, 0, 10.0, ramp)",
         "! TypeError: color::interpolate takes (value, lo, hi, colors: array{color}), with value, lo and hi one "
         "numeric type."},
        {"color::interpolate(\"a\", \"a\", \"b\", ramp)",
         "! TypeError: color::interpolate takes (value, lo, hi, colors: array{color}), with value, lo and hi one "
         "numeric type."},
    };
    for (const auto& c : cases) EXPECT_EQ(eval_in_module("color", ramp + c.source), c.expected) << c.source;
    // The entry is called directly with an empty array that is still typed as colors. The three
    // numbers are valid, so the empty ramp is the only thing left to refuse.
    ValueList args = {Value::integer(1), Value::integer(0), Value::integer(2),
                      Value::array(Elements::boxed({}), Type::color())};
    EXPECT_EQ(shown(module_entry_of("color", "interpolate").eager(args)),
              "! [ValueError] color::interpolate needs at least one color.");
}

}  // namespace
}  // namespace yolt::testing
