/*
 * Decides whether and how the terminal gets colour, wraps text in control sequences, escapes
 * control characters in values, and measures and pads text in columns. Painting runs through
 * `append_wrapped`, apart from the warning label with its fixed codes; the overloads without a
 * `Styling` use the process's one. The environment is read once and cached, so later changes to it
 * have no effect. Padding relies on `display_width`, which has a shortcut for ASCII and otherwise
 * uses `DisplayWidthCounter`. Control sequences would be counted as columns, so a text's width has
 * to be taken before it is painted.
 */
#include "terminal/style.hpp"
#include "engine/ground/text_helpers.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <utf8proc.h>

namespace yolt {

namespace {


// An environment variable; set but empty counts as set, a value that isn't UTF-8 as unset.
std::optional<std::string> read_env(const char* name) {
    // The pointer belongs to the environment and a later change may invalidate it, hence the copy.
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Reference values of the 16 basic colours, in code order.
constexpr std::array<Rgb, 16> kBasicColours = {{
    {0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0}, {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
    {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {92, 92, 255}, {255, 0, 255}, {0, 255, 255},
    {255, 255, 255},
}};

// Digits are stored lowest first and written backwards: 205 is stored as 5, 0, 2. The do loop
// makes zero print as "0". The buffer holds four digits, enough for the callers here, which pass
// at most 255; the higher digits of a longer number would be lost.
void append_number(std::string& out, unsigned value) {
    char digits[4];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof digits);
    while (count > 0) out += digits[--count];
}

// Writes just the parameters of a sequence; `append_wrapped` supplies the introducer, the
// separators between attributes and the final 'm'.
void append_colour_code(std::string& out, const Styling& styling, Rgb colour, bool background) {
    if (styling.truecolor) {
        out += background ? "48;2;" : "38;2;";
        append_number(out, colour.r);
        out += ';';
        append_number(out, colour.g);
        out += ';';
        append_number(out, colour.b);
        return;
    }
    int index = nearest_basic_colour(colour);
    // The basic colours sit in two code ranges, normal and bright, for each of foreground and
    // background. Index 1 gives 31 or 41; index 9 gives 90 + 1 = 91 or 100 + 1 = 101.
    int base = background ? (index < 8 ? 40 : 100) : (index < 8 ? 30 : 90);
    append_number(out, static_cast<unsigned>(base + index % 8));
}

constexpr std::string_view kReset = "\x1b[0m";

// All attributes share one sequence, so bold `kRed` in 24-bit colour opens with
// "\x1b[1;38;2;247;118;142m". The closing reset clears every attribute, so painting a text that
// already contains painted parts loses the outer style after the first inner reset.
void append_wrapped(std::string& out, const Styling& styling, std::string_view text, bool bold,
                    std::optional<Rgb> background, std::optional<Rgb> foreground) {
    // With no attribute to write, the sequence would be "\x1b[m", which is itself a reset, so the
    // text goes out bare.
    if (!styling.colour || (!bold && !background && !foreground)) {
        out += text;
        return;
    }
    out += "\x1b[";
    bool first = true;
    auto separate = [&] {
        if (!first) out += ';';
        first = false;
    };
    if (bold) {
        separate();
        out += '1';
    }
    if (background) {
        separate();
        append_colour_code(out, styling, *background, true);
    }
    if (foreground) {
        separate();
        append_colour_code(out, styling, *foreground, false);
    }
    out += 'm';
    out += text;
    out += kReset;
}

std::string wrap(const Styling& styling, std::string_view text, bool bold, std::optional<Rgb> background,
                 std::optional<Rgb> foreground) {
    std::string out;
    append_wrapped(out, styling, text, bold, background, foreground);
    return out;
}

// The comparison is exact and case-sensitive; any other value, or none, means the 16 basic
// colours. The static makes the first call's answer final, and its initialisation is thread-safe.
bool colorterm_is_truecolor() {
    static const bool truecolor = [] {
        auto value = read_env("COLORTERM");
        return value && (*value == "truecolor" || *value == "24bit");
    }();
    return truecolor;
}

// Columns of one grapheme cluster, given its first code point and what else it holds.
size_t cluster_width(utf8proc_int32_t first, bool has_emoji_selector, bool is_flag_pair) {
    // The selector check lets a keycap cluster, a digit followed by U+FE0F, fall through to two
    // columns.
    if (first < 0x80 && !has_emoji_selector) return 1;  // ASCII, a control character too
    if (utf8proc_category(first) == UTF8PROC_CATEGORY_CC) return 1;  // CR LF is one cluster, too
    if (has_emoji_selector || is_flag_pair) return 2;
    // The first code point speaks for the whole cluster, so combining marks after it add nothing.
    // A negative width counts as 0 rather than wrapping to a huge size.
    int width = utf8proc_charwidth(first);
    return width < 0 ? 0 : static_cast<size_t>(width);
}

// The length of the control character at `index` (1 for C0 and DEL, 2 for the two bytes of
// a C1 character), 0 for any other byte.
size_t control_length(std::string_view text, size_t index) {
    // Unsigned, because where `char` is signed, bytes from 0x80 up would be negative and pass the
    // test below 0x20.
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. C2 A0, the no-break space, is not a control
    // character, and a C2 at the very end of the text counts as an ordinary byte.
    if (byte == 0xC2 && index + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[index + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

}  // namespace

// The exemption for line breaks and tabs has to match the one in `append_escaped_controls`: a
// false here makes `escape_control_characters` skip the escaping altogether.
bool needs_control_escapes(std::string_view text, bool line_breaks) {
    for (size_t index = 0; index < text.size(); ++index) {
        if (control_length(text, index) > 0 &&
            (line_breaks || (text[index] != '\n' && text[index] != '\r' && text[index] != '\t')))
            return true;
    }
    return false;
}

void append_escaped_controls(std::string& out, std::string_view text, bool line_breaks) {
    // The bytes between two escapes are appended as one run.
    size_t run_start = 0;
    for (size_t index = 0; index < text.size();) {
        const size_t length = control_length(text, index);
        const char byte = text[index];
        if (length == 0 || (!line_breaks && (byte == '\n' || byte == '\r' || byte == '\t'))) {
            ++index;
            continue;
        }
        out.append(text.substr(run_start, index - run_start));
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else {
            const unsigned code = length == 1 ? static_cast<unsigned char>(byte)
                                              : static_cast<unsigned char>(text[index + 1]);
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
            out += buffer;
        }
        index += length;
        run_start = index;
    }
    out.append(text.substr(run_start));
}

std::string escape_control_characters(std::string text, bool line_breaks) {
    // The usual text needs no escapes and is handed back without building a second string.
    if (!needs_control_escapes(text, line_breaks)) return text;
    std::string out;
    out.reserve(text.size() + 8);
    append_escaped_controls(out, text, line_breaks);
    return out;
}

// A `clicolor_force` other than "0" beats everything, `no_color` included, even when output is
// piped; an empty one forces colour too. Next, `no_color` turns colour off by being present,
// whatever its value. Only then do `clicolor` and the terminal check count.
bool decide_colour(const ColourEnvironment& environment) {
    bool base = (!environment.clicolor || *environment.clicolor != "0") && environment.stdout_is_terminal;
    if (environment.clicolor_force && *environment.clicolor_force != "0") return true;
    if (environment.no_color) return false;
    return base;
}

bool colour_enabled() {
    static std::once_flag once;
    static bool enabled = false;
    // `call_once` makes concurrent first callers wait for one decision, which then holds even if
    // standard output is redirected later.
    std::call_once(once, [] {
        ColourEnvironment environment{read_env("CLICOLOR_FORCE"), read_env("NO_COLOR"), read_env("CLICOLOR"),
                                      isatty(STDOUT_FILENO) == 1};
        enabled = decide_colour(environment);
    });
    return enabled;
}

// `COLORTERM` is looked up only when colour is on; with colour off, `truecolor` is false as well.
Styling styling_for(bool colour) { return Styling{colour, colour && colorterm_is_truecolor()}; }
Styling terminal_styling() { return styling_for(colour_enabled()); }

void append_paint(std::string& out, const Styling& styling, std::string_view text, Rgb foreground) {
    append_wrapped(out, styling, text, false, std::nullopt, foreground);
}
void append_paint_bold(std::string& out, const Styling& styling, std::string_view text, Rgb foreground) {
    append_wrapped(out, styling, text, true, std::nullopt, foreground);
}
void append_paint_on(std::string& out, const Styling& styling, std::string_view text, Rgb background, Rgb foreground) {
    // An empty text adds nothing here, whereas `append_paint` would still write the opening
    // sequence and the reset.
    if (!text.empty()) append_wrapped(out, styling, text, false, background, foreground);
}

PaintMarks paint_marks(const Styling& styling, Rgb foreground, bool bold) {
    PaintMarks marks;
    // Wraps an empty text and cuts the reset off the end, so the marks can't drift from what
    // `append_paint` writes. With colour off nothing is written, and the early return is needed
    // because the size subtraction would wrap below zero.
    append_wrapped(marks.open, styling, "", bold, std::nullopt, foreground);
    if (marks.open.empty()) return marks;
    marks.open.resize(marks.open.size() - kReset.size());
    marks.close = kReset;
    return marks;
}

std::string paint(const Styling& styling, std::string_view text, Rgb foreground) {
    return wrap(styling, text, false, std::nullopt, foreground);
}
std::string paint_bold(const Styling& styling, std::string_view text, Rgb foreground) {
    return wrap(styling, text, true, std::nullopt, foreground);
}
std::string paint_bold_plain(const Styling& styling, std::string_view text) {
    return wrap(styling, text, true, std::nullopt, std::nullopt);
}
std::string paint_on(const Styling& styling, std::string_view text, Rgb background, Rgb foreground) {
    if (text.empty()) return std::string();
    return wrap(styling, text, false, background, foreground);
}
// Uses the basic yellow code even when 24-bit colour is available, so the terminal's palette picks
// the shade.
std::string paint_warning_label(const Styling& styling, std::string_view text) {
    if (!styling.colour) return std::string(text);
    return "\x1b[1;33m" + std::string(text) + "\x1b[0m";
}

std::string paint(std::string_view text, Rgb foreground) { return paint(terminal_styling(), text, foreground); }
std::string paint_bold(std::string_view text, Rgb foreground) { return paint_bold(terminal_styling(), text, foreground); }
std::string paint_on(std::string_view text, Rgb background, Rgb foreground) {
    return paint_on(terminal_styling(), text, background, foreground);
}

// Compares squared distances in RGB; -1 means no candidate yet, and a tie keeps the lower index.
// `kAccent` (122, 162, 247) is nearest to index 12 (92, 92, 255), at 900 + 4900 + 64 = 5864, and
// so goes out as foreground code 94.
int nearest_basic_colour(Rgb colour) {
    int best = 0;
    long best_distance = -1;
    for (int index = 0; index < static_cast<int>(kBasicColours.size()); ++index) {
        const Rgb& reference = kBasicColours[index];
        long dr = long(colour.r) - reference.r, dg = long(colour.g) - reference.g, db = long(colour.b) - reference.b;
        long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

bool is_numeric_type_name(std::string_view name) {
    return name == "int" || name == "number" || name == "decimal" || name == "tonnage" || name == "percent" ||
           name == "complex" || name == "currency" || name == "container";
}

std::optional<Rgb> cell_colour(std::string_view type_name, std::string_view text) {
    if (type_name == "date" || type_name == "time" || type_name == "datetime" || type_name == "duration")
        return theme::kAmber;
    if (type_name == "text" || type_name == "char") return theme::kGreen;
    if (type_name == "currency") return theme::kCyan;
    // This is the one type whose text matters. It is trimmed so that a padded cell still matches,
    // and anything but an exact "TRUE", such as "true" or an empty cell, is red.
    if (type_name == "boolean") {
        size_t start = text.find_first_not_of(" \t\n\r\f\v");
        size_t end = text.find_last_not_of(" \t\n\r\f\v");
        std::string_view trimmed = start == std::string_view::npos ? std::string_view() : text.substr(start, end - start + 1);
        return trimmed == "TRUE" ? theme::kGreen : theme::kRed;
    }
    // Tonnage and percent are numeric type names too, so they must be tested before
    // `is_numeric_type_name`, which would make them cyan.
    if (type_name == "tonnage") return theme::kOrange;
    if (type_name == "percent") return theme::kViolet;
    if (is_numeric_type_name(type_name)) return theme::kCyan;
    return std::nullopt;
}

size_t display_width(std::string_view text) {
    // ASCII: one column per byte, except that CR LF together take one.
    bool ascii = true;
    size_t crlf_pairs = 0;
    for (size_t index = 0; index < text.size(); ++index) {
        unsigned char byte = static_cast<unsigned char>(text[index]);
        if (byte >= 0x80) {
            ascii = false;
            break;
        }
        if (byte == '\r' && index + 1 < text.size() && text[index + 1] == '\n') ++crlf_pairs;
    }
    // "a\r\nb" is 4 bytes with one pair, so 3 columns. Control characters count as one column,
    // which agrees with `cluster_width`.
    if (ascii) return text.size() - crlf_pairs;
    // One byte outside ASCII discards the tally, and the whole text is measured again from its
    // start.
    DisplayWidthCounter counter;
    counter.add(text);
    return counter.width();
}

// The last cluster stays open when a piece ends, since the next piece may extend it. Its width is
// added only on closing, because a later emoji selector or second flag letter can still change it.
void DisplayWidthCounter::add(std::string_view piece) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(piece.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(piece.size());
    auto close_cluster = [&] {
        if (m_in_cluster) m_total += cluster_width(m_first, m_emoji_selector, m_flag_pair);
        m_in_cluster = false;
    };
    auto open_cluster = [&](utf8proc_int32_t first) {
        close_cluster();
        m_in_cluster = true;
        m_first = first;
        m_emoji_selector = false;
        m_flag_pair = false;
    };
    while (remaining > 0) {
        const utf8proc_uint8_t byte = *bytes;
        // An ASCII byte after a non-ASCII code point takes the slower path, because some
        // characters join with whatever follows them.
        if (byte < 0x80 && (!m_in_cluster || m_previous < 0x80)) {
            // After an ASCII character an ASCII one always starts a cluster, but for the LF of
            // CR LF; the break state after it is the one its class starts.
            if (!(m_in_cluster && m_previous == '\r' && byte == '\n')) open_cluster(byte);
            m_previous = byte;
            m_state = 0;
            bytes += 1;
            remaining -= 1;
            continue;
        }
        utf8proc_int32_t codepoint = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codepoint);
        if (length <= 0) {
            // A byte that isn't UTF-8 takes one column of its own.
            close_cluster();
            // Added straight to the total, outside any cluster. The next code point then opens a
            // new cluster, so the outdated `m_previous` isn't consulted.
            m_total += 1;
            m_state = 0;
            bytes += 1;
            remaining -= 1;
            continue;
        }
        if (!m_in_cluster || utf8proc_grapheme_break_stateful(m_previous, codepoint, &m_state)) {
            open_cluster(codepoint);
        } else {
            // U+FE0F asks for emoji presentation, which makes a narrow symbol such as U+2764 two
            // columns wide.
            if (codepoint == 0xFE0F) m_emoji_selector = true;
            // These are the regional indicators. The break state pairs them up, so two form one
            // flag of two columns and a third starts a new cluster.
            if (codepoint >= 0x1F1E6 && codepoint <= 0x1F1FF && m_first >= 0x1F1E6 && m_first <= 0x1F1FF)
                m_flag_pair = true;
        }
        m_previous = codepoint;
        bytes += length;
        remaining -= length;
    }
}

// Counts the open cluster without closing it, so it can be called between pieces: "e" gives 1, and
// still 1 after a combining accent is added.
size_t DisplayWidthCounter::width() const {
    return m_total + (m_in_cluster ? cluster_width(m_first, m_emoji_selector, m_flag_pair) : 0);
}

// A text that is already wide enough is written whole, never cut, and the check keeps the unsigned
// subtraction from wrapping. Because the width is passed in, a painted text can be padded by the
// width of its plain form.
void append_padded(std::string& out, std::string_view text, size_t text_width, size_t width, bool right_align) {
    const size_t fill = text_width >= width ? 0 : width - text_width;
    if (right_align) out.append(fill, ' ');
    out += text;
    if (!right_align) out.append(fill, ' ');
}

std::string pad_to_width(std::string_view text, size_t width, bool right_align) {
    std::string out;
    const size_t current = display_width(text);
    // Bytes plus fill, not `width`, since one column may take several bytes: a two-byte "é" padded
    // to 5 columns needs 2 + 4 = 6 bytes.
    out.reserve(text.size() + (current >= width ? 0 : width - current));
    append_padded(out, text, current, width, right_align);
    return out;
}

}  // namespace yolt
