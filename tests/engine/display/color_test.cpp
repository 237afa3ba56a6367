/*
 * Checks how text and numbers turn into colors and how readable two colors are together. Names and
 * hex codes are tested through their own parsers and again through parse_color, which accepts
 * either and words its error differently. HSL conversion and contrast are then checked against
 * channel values and ratios worked out beforehand. Colors are compared on four channels including
 * alpha, and a mismatch is printed as four numbers.
 */
#include "engine/values/color.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace yolt {
namespace {

bool same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
std::string show(Color c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

TEST(Colors, NameTableIsCompleteSortedAndUnique) {
    const auto names = css_color_names();
    // ASSERT, because the loops below rely on the table having its expected contents.
    ASSERT_EQ(names.size(), 148u);
    std::set<std::string_view> seen;
    for (size_t index = 0; index < names.size(); ++index) {
        if (index > 0) {
            // Strictly less, so equal neighbours fail as well as names out of order.
            EXPECT_LT(names[index - 1].name, names[index].name);
        }
        seen.insert(names[index].name);
        ASSERT_TRUE(css_color(names[index].name)) << names[index].name;
    }
    EXPECT_EQ(seen.size(), 148u);
    // Every grey has both spellings.
    for (const auto& entry : names) {
        // The entry's name is copied because the spelling is changed in place; the table itself
        // stays as it is.
        std::string name(entry.name);
        const size_t at = name.find("gray");
        if (at == std::string::npos) continue;
        name.replace(at, 4, "grey");
        const auto other = css_color(name);
        ASSERT_TRUE(other) << name;
        EXPECT_TRUE(same(*other, *css_color(entry.name))) << name;
    }
}

TEST(Colors, Names) {
    // Lookup ignores case, spaces, hyphens and underscores. The spaces include the no-break and
    // the ideographic kind, which a plain ASCII check would miss.
    const std::pair<std::string, Color> found[] = {
        {"seagreen", {46, 139, 87, 255}},      {"Sea Green", {46, 139, 87, 255}},
        {"sea-green", {46, 139, 87, 255}},     {"SEA_GREEN", {46, 139, 87, 255}},
        {" \tSea\u00a0Green\u3000", {46, 139, 87, 255}},
        {"Rebecca Purple", {102, 51, 153, 255}}, {"teal", {0, 128, 128, 255}},
        {"aliceblue", {240, 248, 255, 255}},   {"yellowgreen", {154, 205, 50, 255}},
        {"navy", {0, 0, 128, 255}},            {"LightGoldenrodYellow", {250, 250, 210, 255}},
    };
    for (const auto& [name, color] : found) {
        const auto got = css_color(name);
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(same(*got, color)) << name << " gave " << show(*got);
    }
    // The refused names include letters that only look right: a Cyrillic e and a full-width R. Hex
    // codes aren't names either.
    for (std::string_view name : {"transparent", "", "reed", "bluе" /* Cyrillic e */, "canvas", "#fff", "Ｒed"}) {
        EXPECT_FALSE(css_color(name)) << name;
    }
}

TEST(Colors, HexCodesAccepted) {
    // Short codes double each digit, so #abc is aa bb cc, or 170, 187, 204, and a fourth digit d
    // gives alpha dd, or 221. With eight digits the last pair is alpha: 80 is 128. Without one,
    // alpha is 255.
    const std::pair<std::string, Color> accepted[] = {
        {"#1F77B4", {31, 119, 180, 255}},   {"1F77B4", {31, 119, 180, 255}},
        {"##1f77b4", {31, 119, 180, 255}},  {"  #1f77b4 \n", {31, 119, 180, 255}},
        {"#abc", {170, 187, 204, 255}},     {"#abcd", {170, 187, 204, 221}},
        {"#1F77B480", {31, 119, 180, 128}}, {"#F00", {255, 0, 0, 255}},
        {"000", {0, 0, 0, 255}},            {"#FfFfFf00", {255, 255, 255, 0}},
    };
    for (const auto& [text, color] : accepted) {
        auto got = parse_hex_color(text);
        ASSERT_TRUE(got.ok()) << text;
        EXPECT_TRUE(same(*got, color)) << text << " gave " << show(*got);
        auto through_parse = parse_color(text);
        ASSERT_TRUE(through_parse.ok()) << text;
        EXPECT_TRUE(same(*through_parse, color)) << text;
    }
}

TEST(Colors, HexCodesRefused) {
    // The message quotes the input as it was given, with outer spaces kept and quotes, backslashes
    // and tabs escaped. Full-width digits are refused as well.
    const std::pair<std::string, std::string> refused[] = {
        {"#12345", "\"#12345\""},     {"#GG0000", "\"#GG0000\""}, {"", "\"\""},
        {"#", "\"#\""},               {"#1F77B4 0", "\"#1F77B4 0\""}, {"1F77B4FF0", "\"1F77B4FF0\""},
        {" #12 ", "\" #12 \""},       {"a\"b\\c", "\"a\\\"b\\\\c\""}, {"#ab\tc", "\"#ab\\tc\""},
        {"#１２３", "\"#１２３\""},
    };
    for (const auto& [text, quoted] : refused) {
        auto hex = parse_hex_color(text);
        ASSERT_FALSE(hex.ok()) << text;
        EXPECT_EQ(hex.error().message, quoted + " isn't a hex color like \"#1F77B4\".");
        EXPECT_EQ(hex.error().category, ErrorCategory::Value);
        EXPECT_FALSE(hex.error().position);

        auto color = parse_color(text);
        ASSERT_FALSE(color.ok()) << text;
        EXPECT_EQ(color.error().message,
                  quoted + " isn't a color: use a hex code like \"#1F77B4\" or a CSS name like \"teal\".");
        EXPECT_EQ(color.error().category, ErrorCategory::Value);
        EXPECT_FALSE(color.error().position);
    }
}

TEST(Colors, NameWinsOverHex) {
    // "bisque" is no hex code, but "add" is both a hex code and not a name.
    auto name = parse_color("Bisque");
    ASSERT_TRUE(name.ok());
    EXPECT_TRUE(same(*name, {255, 228, 196, 255}));
    // As a short hex code, add doubles to aa dd dd, which is 170, 221, 221.
    auto hex = parse_color("add");
    ASSERT_TRUE(hex.ok());
    EXPECT_TRUE(same(*hex, {170, 221, 221, 255}));
}

TEST(Colors, Hsl) {
    struct HslCase {
        double h, s, l;
        Color expected;
    };
    // Hue wraps around the circle, so 480 acts as 120 and -120 as 240, while saturation and
    // lightness are clamped to 0 to 1. For 210, 0.5, 0.75 the chroma is 0.25, so the channels run
    // from 0.625 to 0.875 with green halfway at 0.75; times 255 that rounds to 159, 191 and 223.
    const HslCase cases[] = {
        {0, 1, 0.5, {255, 0, 0, 255}},
        {120, 1, 0.25, {0, 128, 0, 255}},
        {240, 1, 0.5, {0, 0, 255, 255}},
        {-120, 1, 0.5, {0, 0, 255, 255}},
        {360, 1, 0.5, {255, 0, 0, 255}},
        {480, 1, 0.5, {0, 255, 0, 255}},
        {60, 2, 0.5, {255, 255, 0, 255}},
        {200, 0, 0.5, {128, 128, 128, 255}},
        {200, -1, 0.5, {128, 128, 128, 255}},
        {0, 0, 2, {255, 255, 255, 255}},
        {0, 1, -1, {0, 0, 0, 255}},
        {0, 1, 1, {255, 255, 255, 255}},
        {210, 0.5, 0.75, {159, 191, 223, 255}},
        {300, 0.6, 0.4, {163, 41, 163, 255}},
    };
    for (const HslCase& c : cases) {
        const Color got = hsl_to_color(c.h, c.s, c.l);
        EXPECT_TRUE(same(got, c.expected)) << c.h << "," << c.s << "," << c.l << " gave " << show(got);
    }
    // Not-a-number inputs still answer a colour.
    EXPECT_EQ(hsl_to_color(std::numeric_limits<double>::quiet_NaN(), 1, 0.5).a, 255);
    // An infinite hue has no remainder by 360, so it needs the same care as not-a-number.
    EXPECT_EQ(hsl_to_color(std::numeric_limits<double>::infinity(), 1, 0.5).a, 255);
}

// The ratio is the lighter luminance plus 0.05 over the darker plus 0.05, so black and white give
// 1.05 / 0.05 = 21 in either order. Alpha plays no part: the same blue with alpha 255 and 0 gives
// 1.
TEST(Colors, Contrast) {
    const Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
    EXPECT_DOUBLE_EQ(contrast_ratio(black, white), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio(white, black), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({31, 119, 180, 255}, {31, 119, 180, 0}), 1.0);
    EXPECT_NEAR(contrast_ratio({255, 0, 0, 255}, white), 3.998, 0.001);
    EXPECT_DOUBLE_EQ(relative_luminance(white), 1.0);
    EXPECT_DOUBLE_EQ(relative_luminance(black), 0.0);
    // Middle grey has a luminance of about 0.216, which gives roughly 5.3 against black and 3.9
    // against white, so black wins.
    EXPECT_TRUE(same(contrast_text_color({128, 128, 128, 255}), black));
    EXPECT_TRUE(same(contrast_text_color({0, 0, 128, 255}), white));
    EXPECT_TRUE(same(contrast_text_color({255, 255, 0, 10}), black));
    EXPECT_TRUE(same(contrast_text_color(black), white));
    EXPECT_TRUE(same(contrast_text_color(white), black));
}

}  // namespace
}  // namespace yolt
