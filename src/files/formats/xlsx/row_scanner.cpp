#include "files/formats/xlsx/row_scanner.hpp"

#include <array>
#include <cstring>

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// The deepest nesting read here.
constexpr size_t kMostOpen = 64;
// The most digits of a number attribute or value read here.
constexpr size_t kMostDigits = 18;

// What a byte is to the scanner.
enum : uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4, kTextStop = 8, kValueStop = 16 };
constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (start) classes[c] |= kNameStart;
        if (start || (c >= '0' && c <= '9') || c == '-' || c == '.') classes[c] |= kNameChar;
    }
    for (const char c : {' ', '\t', '\n', '\r'}) classes[static_cast<uint8_t>(c)] |= kSpace;
    // Character data ends at '<'; '&' and CR are replaced; NUL is left to the XML parser.
    for (const char c : {'<', '&', '\r', '\0'}) classes[static_cast<uint8_t>(c)] |= kTextStop;
    // An attribute value ends at its quote; references and white space are replaced.
    for (const char c : {'"', '\'', '&', '\r', '\n', '\t', '\0'}) classes[static_cast<uint8_t>(c)] |= kValueStop;
    return classes;
}();
inline bool is(char c, uint8_t kind) { return (kClasses[static_cast<uint8_t>(c)] & kind) != 0; }

// Whether `name` is `expected` (a comparison the compiler writes out for a literal).
template <size_t N>
bool named(std::string_view name, const char (&expected)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), expected, N - 1) == 0;
}


// The number of a text of digits only; false for any other text.
bool digits_number(std::string_view text, uint64_t& number) {
    if (text.empty() || text.size() > kMostDigits) return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The character a reference at the start of `text` stands for and its length; false for one
// read otherwise here (an unknown entity, a code that is no character, an unusual spelling).
bool read_reference(std::string_view text, char32_t& code, size_t& length) {
    static constexpr struct {
        std::string_view name;
        char32_t code;
    } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& named : kNamed) {
        if (text.starts_with(named.name)) {
            code = named.code;
            length = named.name.size();
            return true;
        }
    }
    if (!text.starts_with("&#")) return false;
    const bool hex = text.size() > 2 && text[2] == 'x';
    size_t at = hex ? 3 : 2;
    const size_t first = at;
    uint32_t value = 0;
    for (; at < text.size() && at - first < (hex ? 6 : 7); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(c - '0');
        } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
            value = value * 16 + static_cast<uint32_t>((c | ' ') - 'a' + 10);
        } else {
            break;
        }
    }
    if (at == first || at >= text.size() || text[at] != ';') return false;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
    code = value;
    length = at + 1;
    return true;
}

}  // namespace

bool OoxmlRowScanner::decode(std::string_view raw, bool attribute, bool cdata, bool plain, Text& text) {
    if (plain) {
        text = Text{static_cast<uint32_t>(raw.data() - m_row.data()), static_cast<uint32_t>(raw.size()), false};
        return true;
    }
    const size_t start = m_decoded.size();
    for (size_t at = 0; at < raw.size();) {
        const char c = raw[at];
        if (c == '\r') {
            m_decoded += attribute ? ' ' : '\n';
            at += at + 1 < raw.size() && raw[at + 1] == '\n' ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            m_decoded += ' ';
            ++at;
        } else if (c == '&' && !cdata) {
            char32_t code = 0;
            size_t length = 0;
            if (!read_reference(raw.substr(at), code, length)) return false;
            append_utf8(m_decoded, code);
            at += length;
        } else {
            m_decoded += c;
            ++at;
        }
    }
    text = Text{static_cast<uint32_t>(start), static_cast<uint32_t>(m_decoded.size() - start), true};
    return true;
}

bool OoxmlRowScanner::add_text(std::string_view raw, bool cdata, bool plain) {
    if (m_open.empty()) return false;
    switch (m_open.back().role) {
    case Role::Value: {
        Cell& cell = m_cells.back();
        if (cell.value_has_text) return true;
        cell.value_has_text = true;
        return decode(raw, false, cdata, plain, cell.value);
    }
    case Role::InlineText: {
        Cell& cell = m_cells.back();
        if (cell.inline_t_has_text) return true;
        cell.inline_t_has_text = true;
        return decode(raw, false, cdata, plain, cell.inline_t);
    }
    case Role::RunText: {
        Run& run = m_runs.back();
        if (run.has_text) return true;
        run.has_text = true;
        return decode(raw, false, cdata, plain, run.t);
    }
    default:
        return true;  // character data no cell reads (it never fails to parse)
    }
}

bool OoxmlRowScanner::start_tag(size_t& pos) {
    const std::string_view row = m_row;
    size_t at = pos + 1;
    if (at >= row.size() || !is(row[at], kNameStart)) return false;
    size_t local_start = at;  // after the first colon, when there is one
    for (; at < row.size() && is(row[at], kNameChar); ++at) {
        if (row[at] == ':' && local_start == pos + 1) local_start = at + 1;
    }
    const std::string_view name = row.substr(pos + 1, at - pos - 1);
    const std::string_view local = row.substr(local_start, at - local_start);
    if (m_open.size() >= kMostOpen) return false;
    Role role = Role::Other;
    if (m_open.empty()) {
        if (!named(local, "row")) return false;
        role = Role::Row;
    } else {
        switch (m_open.back().role) {
        case Role::Row:
            if (named(local, "c")) {
                role = Role::Cell;
                m_cells.emplace_back();
                m_cells.back().first_run = m_cells.back().end_run = static_cast<uint32_t>(m_runs.size());
            }
            break;
        case Role::Cell: {
            Cell& cell = m_cells.back();
            if (named(local, "v") && !cell.has_value) {
                role = Role::Value;
                cell.has_value = true;
            } else if (named(local, "is") && !cell.has_inline) {
                role = Role::Inline;
                cell.has_inline = true;
            }
            break;
        }
        case Role::Inline: {
            Cell& cell = m_cells.back();
            if (named(local, "t") && !cell.inline_has_t) {
                role = Role::InlineText;
                cell.inline_has_t = true;
            } else if (named(local, "r")) {
                role = Role::Run;
                m_runs.emplace_back();
                cell.end_run = static_cast<uint32_t>(m_runs.size());
            }
            break;
        }
        case Role::Run:
            if (named(local, "t") && !m_runs.back().has_t) {
                role = Role::RunText;
                m_runs.back().has_t = true;
            }
            break;
        default:
            break;
        }
    }
    bool closed = false;
    while (true) {
        const size_t space = at;
        while (at < row.size() && is(row[at], kSpace)) ++at;
        if (at >= row.size()) return false;
        const char c = row[at];
        if (c == '>') {
            ++at;
            break;
        }
        if (c == '/') {
            if (at + 1 >= row.size() || row[at + 1] != '>') return false;
            at += 2;
            closed = true;
            break;
        }
        if (at == space || !is(c, kNameStart)) return false;
        const size_t name_start = at;
        while (at < row.size() && is(row[at], kNameChar)) ++at;
        const std::string_view attribute = row.substr(name_start, at - name_start);
        while (at < row.size() && is(row[at], kSpace)) ++at;
        if (at >= row.size() || row[at] != '=') return false;
        ++at;
        while (at < row.size() && is(row[at], kSpace)) ++at;
        if (at >= row.size() || (row[at] != '"' && row[at] != '\'')) return false;
        const char quote = row[at++];
        const size_t value_start = at;
        bool plain = true;
        while (true) {
            if (at >= row.size()) return false;
            const char v = row[at];
            if (is(v, kValueStop)) {
                if (v == quote) break;
                if (v == '\0') return false;
                if (v != '"' && v != '\'') plain = false;
            }
            ++at;
        }
        const std::string_view value = row.substr(value_start, at - value_start);
        ++at;
        Attribute* target = nullptr;
        if (role == Role::Row && named(attribute, "r")) {
            target = &m_row_number;
        } else if (role == Role::Cell && attribute.size() == 1) {
            Cell& cell = m_cells.back();
            target = attribute[0] == 'r' ? &cell.reference : attribute[0] == 't' ? &cell.type : attribute[0] == 's' ? &cell.style : nullptr;
        }
        if (!target) continue;
        if (target->present || !decode(value, true, false, plain, target->text)) return false;
        target->present = true;
    }
    pos = at;
    m_open.push_back(Open{role, name});
    if (closed) return close_element();
    return true;
}

bool OoxmlRowScanner::end_tag(size_t& pos) {
    const std::string_view row = m_row;
    size_t at = pos + 2;
    const size_t name_start = at;
    while (at < row.size() && is(row[at], kNameChar)) ++at;
    if (m_open.empty()) return false;
    const std::string_view open = m_open.back().name;
    if (at - name_start != open.size()) return false;
    for (size_t i = 0; i < open.size(); ++i) {
        if (row[name_start + i] != open[i]) return false;
    }
    while (at < row.size() && is(row[at], kSpace)) ++at;
    if (at >= row.size() || row[at] != '>') return false;
    pos = at + 1;
    return close_element();
}

bool OoxmlRowScanner::close_element() {
    const Role role = m_open.back().role;
    m_open.pop_back();
    if (role == Role::Row) return m_row_number.present ? digits_number(view(m_row_number.text), m_row_number.number) : true;
    if (role != Role::Cell) return true;
    // The numbers a cell's attributes and value are read as, for texts of digits only.
    Cell& cell = m_cells.back();
    if (cell.style.present && !digits_number(view(cell.style.text), cell.style.number)) return false;
    // A value is read as a number only for a shared string.
    if (cell.has_value && cell.value_has_text && cell.type.present && named(view(cell.type.text), "s") &&
        !digits_number(view(cell.value), cell.value_number)) {
        cell.value_number = UINT64_MAX;
        if (!trim_white_space(view(cell.value)).empty()) return false;
    }
    return true;
}

bool OoxmlRowScanner::scan(std::string_view row) {
    m_row = row;
    m_decoded.clear();
    m_row_number = Attribute();
    m_cells.clear();
    m_runs.clear();
    m_open.clear();
    if (row.empty() || row[0] != '<' || row.size() > UINT32_MAX) return false;
    size_t pos = 0;
    do {
        if (pos >= row.size()) return false;
        if (row[pos] != '<') {
            size_t at = pos;
            bool plain = true;
            while (true) {
                if (at >= row.size()) return false;
                const char c = row[at];
                if (is(c, kTextStop)) {
                    if (c == '<') break;
                    if (c == '\0') return false;
                    plain = false;
                }
                ++at;
            }
            if (!add_text(row.substr(pos, at - pos), false, plain)) return false;
            pos = at;
            continue;
        }
        const std::string_view rest = row.substr(pos);
        if (rest.size() > 1 && rest[1] == '/') {
            if (!end_tag(pos)) return false;
        } else if (rest.size() > 1 && rest[1] != '!') {
            if (!start_tag(pos)) return false;
        } else if (rest.starts_with("<!--")) {
            const size_t end = row.find("-->", pos + 4);
            if (end == std::string_view::npos || std::memchr(row.data() + pos, 0, end - pos)) return false;
            pos = end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const size_t end = row.find("]]>", pos + 9);
            if (end == std::string_view::npos || std::memchr(row.data() + pos, 0, end - pos)) return false;
            const std::string_view data = row.substr(pos + 9, end - pos - 9);
            if (!add_text(data, true, data.find('\r') == std::string_view::npos)) return false;
            pos = end + 3;
        } else {
            return false;
        }
    } while (!m_open.empty());
    return pos == row.size();
}

Result<std::optional<uint32_t>> OoxmlRowScanner::row_number(std::string_view part) const {
    return ooxml_row_number(m_row_number.present ? std::optional<std::string_view>(view(m_row_number.text)) : std::nullopt,
                            m_row_number.number, part);
}

Status OoxmlRowScanner::read_cells(const OoxmlBook& book, std::string_view part, std::string_view sheet, uint32_t row_index,
                                   RowCells& out) {
    uint32_t next_column = 0;
    for (const Cell& cell : m_cells) {
        OoxmlCell c;
        if (cell.reference.present) c.reference = view(cell.reference.text);
        if (cell.type.present) c.type = view(cell.type.text);
        c.style = cell.style.number;
        if (cell.has_value) {
            c.value = cell.value_has_text ? view(cell.value) : std::string_view();
            c.value_number = cell.value_number;
        }
        if (c.type == "inlineStr" && cell.has_inline) {
            if (cell.inline_has_t) {
                const std::string_view t = cell.inline_t_has_text ? view(cell.inline_t) : std::string_view();
                if (t.find("_x") == std::string_view::npos) {
                    c.inline_text = t;
                } else {
                    m_scratch.clear();
                    append_ooxml_text(m_scratch, t);
                    c.inline_text = m_scratch;
                }
            } else {
                m_scratch.clear();
                for (uint32_t run = cell.first_run; run < cell.end_run; ++run) {
                    if (m_runs[run].has_text) append_ooxml_text(m_scratch, view(m_runs[run].t));
                }
                c.inline_text = m_scratch;
            }
        }
        TRY_STATUS(add_ooxml_cell(book, part, sheet, c, row_index, next_column, out));
    }
    return Status();
}

}  // namespace yolt
