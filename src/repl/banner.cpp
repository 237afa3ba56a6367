/*
 * Builds the banner as one string, the logo rows first and the box below them. Each box line is
 * kept twice, plain for measuring and styled for output, because colour codes take up characters
 * but no columns on the screen. The wider plain line sets the inner width, and blanks fill up the
 * other. Both settings of colour share this layout.
 */
#include "repl/banner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "terminal/style.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// "yolt" in six rows of full blocks with a double-line shadow.
constexpr std::string_view kLogo = R"(
██╗   ██╗ ██████╗ ██╗     ████████╗
╚██╗ ██╔╝██╔═══██╗██║     ╚══██╔══╝
 ╚████╔╝ ██║   ██║██║        ██║
  ╚██╔╝  ██║   ██║██║        ██║
   ██║   ╚██████╔╝███████╗   ██║
   ╚═╝    ╚═════╝ ╚══════╝   ╚═╝
)";

constexpr std::string_view kTagline = "strongly typed spreadsheet-style expressions";
constexpr std::array<std::string_view, 5> kCommands = {":help", ":vars", ":clear", ":reset", ":quit"};
constexpr std::string_view kSeparator = "  ·  ";

constexpr Rgb kGradientTop{122, 162, 247};
constexpr Rgb kWordColour{187, 154, 247};
constexpr Rgb kHintColour{86, 95, 137};
constexpr Rgb kCommandColour{125, 207, 255};
constexpr Rgb kBorderColour{65, 72, 104};

// Clamping has to come before the cast, since converting a float outside the range of uint8_t is
// undefined.
uint8_t channel(float value) {
    float rounded = std::round(value);  // half away from zero
    return static_cast<uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

// The raw string begins and ends with a line break, which gives blank pieces; dropping them leaves
// the six logo rows. The views point into kLogo and stay valid because it is static.
std::vector<std::string_view> logo_rows() {
    std::vector<std::string_view> rows;
    size_t start = 0;
    while (start <= kLogo.size()) {
        size_t end = kLogo.find('\n', start);
        if (end == std::string_view::npos) end = kLogo.size();
        std::string_view row = kLogo.substr(start, end - start);
        if (!trim_white_space(row).empty()) rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

struct BoxLine {
    std::string plain;
    std::string styled;
};

}  // namespace

std::string render_banner(std::string_view version) { return render_banner(version, colour_enabled()); }

std::string render_banner(std::string_view version, bool colour) {
    const Styling styling = styling_for(colour);
    const std::vector<std::string_view> rows = logo_rows();
    const size_t count = rows.size();
    std::string out = "\n";
    for (size_t index = 0; index < count; ++index) {
        if (colour) {
            // `t` goes from 0 on the first row to 1 on the last, and the max avoids a division by
            // zero for a single row. Red rises from 122 to 187, green falls from 162 to 154 and
            // blue stays at 247, so the last row has kWordColour. The second of six rows has t =
            // 0.2 and red 135.
            float t = static_cast<float>(index) / static_cast<float>(std::max<size_t>(count - 1, 1));
            Rgb shade{channel(kGradientTop.r + 65.0f * t), channel(kGradientTop.g - 8.0f * t),
                      channel(kGradientTop.b + 0.0f * t)};
            out += paint_bold(styling, rows[index], shade);
        } else {
            out += rows[index];
        }
        out += '\n';
    }
    out += '\n';

    BoxLine version_line;
    version_line.plain = "yolt  v" + std::string(version) + "   " + std::string(kTagline);
    version_line.styled = paint_bold(styling, "yolt", kWordColour) + "  " +
                          paint(styling, "v" + std::string(version), kHintColour) + "   " +
                          paint(styling, kTagline, kHintColour);
    BoxLine command_line;
    for (size_t index = 0; index < kCommands.size(); ++index) {
        if (index > 0) {
            // Both forms must receive the same visible text, or the padding computed from `plain`
            // would not fit `styled`.
            command_line.plain += kSeparator;
            command_line.styled += paint(styling, kSeparator, kHintColour);
        }
        command_line.plain += kCommands[index];
        command_line.styled += paint(styling, kCommands[index], kCommandColour);
    }

    const size_t width = std::max(display_width(version_line.plain), display_width(command_line.plain));
    std::string rule;
    // The 2 covers the blank inside each side of the box. "─" is several bytes long, so it is
    // appended as a string rather than repeated as a char.
    for (size_t index = 0; index < width + 2; ++index) rule += "─";
    const std::string top = paint(styling, "╭" + rule + "╮", kBorderColour);
    const std::string bottom = paint(styling, "╰" + rule + "╯", kBorderColour);
    const std::string side = paint(styling, "│", kBorderColour);
    auto content = [&](const BoxLine& line) {
        // `width` is the larger of the two widths, so this subtraction can't wrap.
        return side + " " + line.styled + std::string(width - display_width(line.plain), ' ') + " " + side;
    };
    out += top + "\n" + content(version_line) + "\n" + content(command_line) + "\n" + bottom;
    out += '\n';
    return out;
}

}  // namespace yolt
