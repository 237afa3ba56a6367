/*
 * Recognises a spreadsheet by its contents, hands it to the reader for that format, and turns
 * stored numbers, dates and paths into common forms. `open_workbook_file` opens a whole workbook
 * and reports why it can't; `open_sheet_rows` looks for a row-by-row reader of one sheet and
 * answers with nothing on failure. Both read the first bytes and then ask `package_kind`, so they
 * agree on the format of a zip package. `SheetCells` collects entries in any order, and its `sort`
 * then orders them and settles duplicates.
 */
#include "files/formats/workbook/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/formats/workbook/zip_archive.hpp"
#include "files/formats/xlsx/formula.hpp"

namespace yolt {
namespace {

// The signature of an OLE compound file. Its length also sets how many bytes of a file are read
// for recognition.
constexpr std::string_view kOleMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// 1904-01-01 as a serial of the 1900 date system.
constexpr double kDate1904Offset = 1462;

// A BOF record of any Excel version first: the file of Excel 2, 3 or 4 is its records alone,
// without a compound file around them.
bool looks_like_biff_stream(std::string_view head) {
    // A record starts with two type bytes and a little-endian 16-bit length. `09 08 10 00` gives
    // version 8 and size 16 and is accepted. The casts to unsigned keep bytes from 0x80 up from
    // turning negative.
    if (head.size() < 4 || head[0] != '\x09') return false;
    const uint8_t version = static_cast<uint8_t>(head[1]);
    const unsigned size = static_cast<uint8_t>(head[2]) | static_cast<unsigned>(static_cast<uint8_t>(head[3])) << 8;
    return (version == 0x00 || version == 0x02 || version == 0x04 || version == 0x08) && size >= 4 && size <= 20;
}

// Shared by the two refusals in `open_by_contents`: an unknown beginning, and a zip holding no
// workbook.
std::string not_a_workbook() { return "not a spreadsheet workbook (.xlsx, .xlsm, .xlsb, .xls or .ods)"; }

// Leaves bytes outside A to Z alone and ignores the locale, so format codes classify alike
// everywhere.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The date and time letters of a format code's first section, outside quoted texts,
// escapes and bracketed parts. An elapsed-time part ([h], [mm], [s]) sets `elapsed` to the
// unit of the first one.
std::string format_letters(std::string_view code, std::optional<DurationUnit>& elapsed) {
    std::string letters;
    for (size_t pos = 0; pos < code.size(); ++pos) {
        const char c = code[pos];
        // Later sections format other values, such as negative ones, and have no say in the kind.
        if (c == ';') break;
        if (c == '"') {
            // Jumps to the closing quote, so the letters of `"days"` don't count as date letters.
            // An unclosed quote ends the scan with what was found so far.
            pos = code.find('"', pos + 1);
            if (pos == std::string_view::npos) break;
        } else if (c == '\\' || c == '_' || c == '*') {
            // These three take the next character as their argument, so the `d` in `\d` is not a
            // day.
            ++pos;
        } else if (c == '[') {
            const size_t close = code.find(']', pos);
            if (close == std::string_view::npos) break;
            const std::string_view inside = code.substr(pos + 1, close - pos - 1);
            const char first = inside.empty() ? 0 : ascii_lower_char(inside[0]);
            // The whole part must repeat one letter: `[hh]` is elapsed hours, while `[magenta]`
            // starts with `m` but is no time unit.
            if ((first == 'h' || first == 'm' || first == 's') &&
                std::all_of(inside.begin(), inside.end(), [&](char x) { return ascii_lower_char(x) == first; })) {
                if (!elapsed) elapsed = first == 'h' ? DurationUnit::Hour : first == 'm' ? DurationUnit::Minute : DurationUnit::Second;
            }
            pos = close;
        } else {
            const char l = ascii_lower_char(c);
            // Kept in order and with repeats: `yyyy-mm-dd hh:mm` gives `yyyymmddhhmm`. Callers
            // just test which letters occur.
            if (l == 'y' || l == 'd' || l == 'm' || l == 'h' || l == 's') letters += l;
        }
    }
    return letters;
}

}  // namespace

// Adds to the row opened last, so the chunk must already hold one.
void ChunkRowCells::add(uint32_t row, bool named, uint32_t column, std::string_view text, bool duration) {
    SheetChunk::Row& current = m_chunk.rows.back();
    if (named) {
        // A cell that names a row other than its row's own number, or other than the one an
        // earlier cell named, marks the chunk as unusual. The cell is still added.
        if ((current.numbered && row != current.number) || (current.cells_row && *current.cells_row != row)) m_chunk.unusual = true;
        // A row without a number takes the one its cells name, for comparison with the cells that
        // follow.
        if (!current.numbered) current.cells_row = row;
    }
    m_chunk.add_cell(column, text, duration);
}

void add_workbook_cell(RowCells& out, uint32_t row, bool named, uint32_t column, const WorkbookCell& cell) {
    // An empty cell leaves no trace, so a gap and a stored empty cell look the same afterwards.
    if (cell.kind == WorkbookCell::Kind::Empty) return;
    out.add(row, named, column, workbook_cell_text(cell), cell.kind == WorkbookCell::Kind::Duration);
}

void SheetCells::add(uint32_t row, uint32_t column, const WorkbookCell& cell) {
    if (cell.kind == WorkbookCell::Kind::Empty) return;
    add_text(row, column, workbook_cell_text(cell), cell.kind == WorkbookCell::Kind::Duration);
}

// Copies the text into one shared byte buffer, so the caller's view need not outlive the call.
void SheetCells::add_text(uint32_t row, uint32_t column, std::string_view text, bool duration) {
    if (!is_valid_utf8(text)) {
        // Runs at most one level deep, as the repaired text is valid. Repair may lengthen the
        // text, so the size limit is applied to the repaired form.
        add_text(row, column, valid_workbook_text(text), duration);
        return;
    }
    if (text.size() > max_cell_bytes()) [[unlikely]] {
        // Keeps the smallest such row, because cells may arrive in any order. The cell itself
        // stays as an entry with empty text.
        if (!m_too_long_row || row < *m_too_long_row) m_too_long_row = row;
        text = std::string_view();
    }
    // The offset is taken before the bytes are appended. Offsets rather than pointers let the
    // buffer move as it grows.
    m_entries.push_back(Entry{row, column, m_bytes.size(), static_cast<uint32_t>(text.size()), duration});
    m_bytes.append(text);
}

// Shares the bytes of an existing entry instead of storing them again. The index counts entries in
// the order they were added, so it holds until `sort` rearranges them.
void SheetCells::add_copy(uint32_t row, uint32_t column, size_t entry_index) {
    const Entry& entry = m_entries[entry_index];
    // The new entry is complete before the vector grows, so the reference into it is no longer
    // needed if the storage moves.
    m_entries.push_back(Entry{row, column, entry.offset, entry.length, entry.duration});
}

std::string valid_workbook_text(std::string_view text) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        Utf8Step step = utf8_step_at(text, pos);
        // A surrogate written as three bytes (ED A0..BF 80..BF) stands for one character.
        if (!step.valid && static_cast<uint8_t>(text[pos]) == 0xED && pos + 2 < text.size() &&
            static_cast<uint8_t>(text[pos + 1]) >= 0xA0 && (static_cast<uint8_t>(text[pos + 2]) & 0xC0) == 0x80) {
            // Skipping the three bytes together gives one replacement character for the surrogate
            // instead of one per invalid step.
            step.length = 3;
        }
        if (step.valid) out.append(text.substr(pos, step.length));
        else out += kReplacement;
        // Advances by the decoded length, so valid text before and after a bad sequence is kept
        // byte for byte.
        pos += step.length;
    }
    return out;
}

// Has three outcomes: a number, an empty optional for text that isn't one, and an error for a
// number that isn't finite. Callers must tell the last two apart.
Result<std::optional<double>> workbook_number(std::string_view written) {
    std::string_view text = trim_white_space(written);
    // `std::from_chars` doesn't take a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so `12abc` is not read as 12. Out of range passes on,
    // because the spelling itself was a number.
    if (text.empty() || end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::optional<double>();
    // Out of range is an overflow or an underflow; the C reader (in the C locale the program
    // keeps) tells them apart.
    if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(text).c_str(), nullptr);
    // Also catches `inf` and `nan`, which `from_chars` reads without complaint.
    if (!std::isfinite(value)) return error_new(fmt::format("{} is not a finite number", written));
    return std::optional<double>(value);
}

// True for a decimal text already in its shortest plain form, such as `0`, `12` or `-0.5`.
// Exponents, plus signs and spaces fail the digit test.
bool is_plain_number(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Up to 15 significant digits survive a trip through a double unchanged. `.5` fails for its
    // missing whole part and `007` for its leading zeros.
    if (whole.empty() || whole.size() + fraction.size() > 15 || (whole[0] == '0' && whole.size() > 1)) return false;
    // With a point the fraction must exist and not end in 0, which refuses `1.` and `1.50`.
    // Without one, `-0` is refused, as it would lose its sign.
    if (point != std::string_view::npos ? fraction.empty() || fraction.back() == '0' : negative && whole == "0") return false;
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(whole) && digits(fraction);
}

std::string cell_reference(uint32_t row, uint32_t column) {
    // Rows are counted from 0 inside and from 1 in the reference. The sum is made in 64 bits, so
    // the largest row number can't wrap to 0.
    return excel_column_letters(column) + std::to_string(uint64_t{row} + 1);
}

ExpressionError too_sparse_sheet(std::string_view sheet, uint64_t rows, uint64_t columns, uint64_t values) {
    const auto count = [](uint64_t number) { return group_thousands(std::to_string(number)); };
    // The product is taken in 64 bits, enough whenever rows and columns each fit in 32.
    return error_new(fmt::format("sheet {} makes a table of {} rows by {} columns ({} cells) from {} values, too sparse to load",
                                 quote_text(sheet), count(rows), count(columns), count(rows * columns), count(values)));
}

ExpressionError password_protected_workbook() {
    return error_new("the workbook is password-protected (encrypted); yolt reads only workbooks saved without a password");
}

ExpressionError refused_cell(std::string_view sheet, uint32_t row, uint32_t column, std::string_view problem) {
    return error_new(fmt::format("sheet {}, cell {}: {}", quote_text(sheet), cell_reference(row, column), problem));
}

void SheetCells::sort() {
    auto before = [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; };
    // Entries already in order, as when a sheet is stored row by row, cost one pass and no sort.
    if (!std::is_sorted(m_entries.begin(), m_entries.end(), before)) {
        // Stability matters: entries at one place keep the order they were added in, and the loop
        // below relies on that to let the later one win.
        std::stable_sort(m_entries.begin(), m_entries.end(), before);
    }
    // Of two entries at one place the later one stays (in place: a big sheet is not copied).
    size_t kept = 0;
    // `kept` counts finished entries and never passes `at`, so nothing unread is overwritten. Two
    // entries for one cell followed by its neighbour give `kept` 1, then 1 with the entry
    // replaced, then 2.
    for (size_t at = 0; at < m_entries.size(); ++at) {
        if (kept > 0 && m_entries[kept - 1].row == m_entries[at].row && m_entries[kept - 1].column == m_entries[at].column) {
            m_entries[kept - 1] = m_entries[at];
        } else {
            m_entries[kept++] = m_entries[at];
        }
    }
    // Only the entries shrink; the text of a replaced one stays in the byte buffer.
    m_entries.resize(kept);
}

// A written format code decides by its letters; the id counts just when the code is empty.
SerialFormat classify_number_format(uint32_t format_id, std::string_view format_code) {
    using Kind = SerialFormat::Kind;
    if (format_code.empty()) {
        if (format_id == 22) return SerialFormat{Kind::DateAndClock};
        if ((format_id >= 14 && format_id <= 17) || (format_id >= 27 && format_id <= 36) ||
            (format_id >= 50 && format_id <= 58)) {
            return SerialFormat{Kind::Date};
        }
        // Tested apart from 46, the elapsed form, which lies between 45 and 47.
        if ((format_id >= 18 && format_id <= 21) || format_id == 45 || format_id == 47) return SerialFormat{Kind::TimeOfDay};
        if (format_id == 46) return SerialFormat{Kind::Duration, DurationUnit::Hour};  // [h]:mm:ss
        return SerialFormat{};
    }
    std::optional<DurationUnit> elapsed;
    const std::string letters = format_letters(format_code, elapsed);
    // An elapsed part outranks the other letters, so `[h]:mm:ss` is a duration and not a time of
    // day.
    if (elapsed) return SerialFormat{Kind::Duration, *elapsed};
    // `m` can be months or minutes and is left out of both tests. `mm:ss` is a time through its
    // `s`, `yyyy-mm` a date through its `y`, and `mmm` falls through to the last test.
    const bool date = letters.find_first_of("yd") != std::string::npos;
    const bool clock = letters.find_first_of("hs") != std::string::npos;
    if (date) return SerialFormat{clock ? Kind::DateAndClock : Kind::Date};
    if (clock) return SerialFormat{Kind::TimeOfDay};
    if (letters.find('m') != std::string::npos) return SerialFormat{Kind::Date};  // months alone
    return SerialFormat{};
}

WorkbookCell serial_cell(double value, SerialFormat format, bool date1904) {
    using Kind = SerialFormat::Kind;
    switch (format.kind) {
        case Kind::Number: return WorkbookCell::of_number(value);
        // A length of time has no starting date, so the 1904 offset is not applied.
        case Kind::Duration: return WorkbookCell::of_duration(value, format.elapsed_unit);
        case Kind::Date:
        case Kind::DateAndClock:
        case Kind::TimeOfDay: break;
    }
    // A time-of-day format on a serial past the first day shows a date as well.
    const bool time_only = format.kind == Kind::TimeOfDay && value >= 0 && value < 1;
    // Serial 0 of the 1904 system becomes 1462. A bare time is left alone, since adding days would
    // turn it into a date.
    WorkbookCell cell = WorkbookCell::of_number(!time_only && date1904 ? value + kDate1904Offset : value);
    cell.kind = time_only                             ? WorkbookCell::Kind::TimeOfDay
                : format.kind == Kind::DateAndClock ? WorkbookCell::Kind::DateAndClock
                                                    : WorkbookCell::Kind::DateTime;
    return cell;
}

WorkbookCell iso_date_cell(std::string_view text, SerialFormat format) {
    const std::optional<IsoSerial> parsed = iso_date_serial(text);
    if (!parsed) {
        // Text that doesn't parse as a date is kept as written instead of failing the sheet.
        WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::IsoText);
        cell.text = std::string(text);
        return cell;
    }
    // A time in the text is shown even under a date format, and a date-and-clock format shows one
    // even if the text has none.
    const bool clock = parsed->has_time || format.kind == SerialFormat::Kind::DateAndClock;
    return WorkbookCell::of_serial(parsed->serial, clock ? WorkbookCell::Kind::DateAndClock : WorkbookCell::Kind::DateTime);
}

WorkbookCell iso_time_cell(std::string_view text, SerialFormat format) {
    const std::optional<double> days = iso_duration_days(text);
    if (!days) {
        WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::IsoText);
        cell.text = std::string(text);
        return cell;
    }
    // A style that asks for elapsed time decides first, even for a value within one day.
    if (format.kind == SerialFormat::Kind::Duration) return WorkbookCell::of_duration(*days, format.elapsed_unit);
    // The file stores an elapsed time: within a day (to the millisecond a time shows) it is a
    // time of day, else (a day or more, or negative) the duration, however its style shows it.
    constexpr double kMillisPerDay = 86'400'000;
    // Rounded before the comparison: 0.9999999999 days comes to 86,400,000 milliseconds, a full
    // day, and so becomes a duration instead of a time.
    const double millis = std::round(*days * kMillisPerDay);
    if (millis >= 0 && millis < kMillisPerDay) return WorkbookCell::of_serial(*days, WorkbookCell::Kind::TimeOfDay);
    return WorkbookCell::of_duration(*days, DurationUnit::Hour);
}

// Bit 1 tells an integer from a floating-point value and bit 0 asks for a division by 100. 0x134B
// has both set: 0x134B >> 2 is 1234, giving 12.34.
double rk_number(uint32_t rk) {
    double value = 0;
    if (rk & 2) {
        // Made signed before the shift so that negative integers keep their sign: 0xFFFFFFFE gives
        // -1.
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        // The upper 30 bits are the top of a double whose remaining bits are 0; the two flag bits
        // are masked off. 0x3FF00000 gives 1.0.
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) ? value / 100 : value;
}

std::string package_part_path(std::string_view base_folder, std::string_view target) {
    // A leading slash starts at the package root. Otherwise the two are simply joined, so
    // `base_folder` must end in a slash: `xl/worksheets/` with `../media/a.xml` gives
    // `xl/media/a.xml`.
    std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_folder) + std::string(target);
    // Resolve "." and ".." segments.
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes the end of the text, where a final segment may be empty; empty segments
    // are dropped below.
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            // A `..` at the root is ignored, so the path can't climb out of the package.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

std::optional<size_t> choose_sheet(const std::vector<std::string>& names, const std::optional<std::string>& sheet) {
    // Without a requested name the first sheet is taken; a workbook without sheets gives nothing.
    if (!sheet) return names.empty() ? std::nullopt : std::optional<size_t>(0);
    for (size_t index = 0; index < names.size(); ++index) {
        // Returns the first match in workbook order, should two names differ in ASCII case alone.
        if (equals_ignoring_ascii_case(names[index], *sheet)) return index;
    }
    return std::nullopt;
}

namespace {

// The first bytes of a regular file. The open does not block, so a FIFO without a writer is
// refused instead of waiting for one.
Result<std::string> regular_file_head(const std::string& path, size_t count) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return error_new(std::strerror(errno));
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    // Saved at once, because the later `close` may change `errno`.
    const int stat_error = errno;
    std::string head(count, '\0');
    size_t got_total = 0;
    while (stated && S_ISREG(info.st_mode) && got_total < count) {
        const ssize_t got = ::read(fd, head.data() + got_total, count - got_total);
        // A signal interrupted the read before any data came, so it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        got_total += static_cast<size_t>(got);
    }
    ::close(fd);
    // The kind of file is judged after the close, so the descriptor is released on every path.
    if (!stated) return error_new(std::strerror(stat_error));
    if (S_ISDIR(info.st_mode)) return error_new(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return error_new("not a regular file");
    // Cuts off the zero bytes of a file shorter than `count`, which would otherwise pass for
    // contents.
    head.resize(got_total);
    return head;
}

// The format of a package: that of the workbook part its relationships name (a .bin part is a
// binary workbook's), else the one whose parts it holds.
enum class PackageKind : uint8_t { Xlsb, Ods, Ooxml, None };
PackageKind package_kind(const ZipArchive& archive) {
    const Result<WorkbookPart> named = find_workbook_part(archive, "");
    // The named part counts only if the archive holds it; otherwise the fixed part names below
    // decide.
    if (named.ok() && named->named && archive.has(named->part)) {
        const std::string_view part = named->part;
        return part.size() >= 4 && equals_ignoring_ascii_case(part.substr(part.size() - 4), ".bin") ? PackageKind::Xlsb : PackageKind::Ooxml;
    }
    // The order settles packages that hold several of these parts: the binary workbook comes
    // before `content.xml`, and the general XML parts come last.
    if (archive.has("xl/workbook.bin")) return PackageKind::Xlsb;
    if (archive.has("content.xml")) return PackageKind::Ods;
    if (archive.has("xl/workbook.xml") || archive.has("[Content_Types].xml")) return PackageKind::Ooxml;
    return PackageKind::None;
}

Result<std::unique_ptr<WorkbookFile>> open_by_contents(const std::string& path) {
    const std::string head = TRY(regular_file_head(path, kOleMagic.size()));
    // The head is exactly as long as the signature, so plain equality is enough. This reader gets
    // the path, whereas the zip formats take over the opened archive.
    if (head == kOleMagic || looks_like_biff_stream(head)) return open_xls_workbook(path);
    if (!looks_like_zip(head)) return error_new(not_a_workbook());
    Result<ZipArchive> archive = ZipArchive::open(path);
    // The file began like a zip, so the archive's own failure says more than "not a spreadsheet
    // workbook".
    if (!archive.ok()) return archive.take_failure();
    switch (package_kind(*archive)) {
        case PackageKind::Xlsb: return open_xlsb_workbook(std::move(*archive));
        case PackageKind::Ods: return open_ods_workbook(std::move(*archive));
        case PackageKind::Ooxml: return open_ooxml_workbook(std::move(*archive));
        case PackageKind::None: break;
    }
    return error_new(not_a_workbook());
}

}  // namespace

SheetRowsOpener package_rows_opener(const std::string& path, const std::string& part, MemberRowsMaker make) {
    // Captures copies and opens the archive anew on each call, so the opener depends on neither
    // the caller's strings nor an archive opened earlier.
    return [path, part, make = std::move(make)]() -> Result<std::unique_ptr<SheetRows>> {
        // Held on the heap so that the archive's address stays the same when ownership passes to
        // `PackageRows`.
        auto package = std::make_unique<ZipArchive>(TRY(ZipArchive::open(path)));
        std::optional<ZipArchive::Member> member = TRY(package->open_member(part));
        if (!member) return error_new(fmt::format("the package has no part {}", part));
        // Must be taken before `member` is moved into `make` on the next line.
        ZipArchive::Member::Rest rest = member->rest();
        std::unique_ptr<SheetRows> rows = TRY(make(std::move(*member)));
        // Package, rest and rows are handed over together, so the archive lives as long as the
        // rows read from it.
        return std::unique_ptr<SheetRows>(std::make_unique<PackageRows>(std::move(package), std::move(rest), std::move(rows)));
    };
}

// Failures turn into an empty result without a message. A caller that needs the reason can get it
// from `open_workbook_file`.
std::optional<SheetRowsOpener> open_sheet_rows(const std::string& path, const std::optional<std::string>& sheet) {
    Result<std::string> head = regular_file_head(path, kOleMagic.size());
    if (!head.ok() || !looks_like_zip(*head)) return std::nullopt;
    Result<ZipArchive> archive = ZipArchive::open(path);
    if (!archive.ok()) return std::nullopt;
    // Chosen as `open_by_contents` chooses.
    Result<std::optional<SheetRowsOpener>> opener = std::optional<SheetRowsOpener>();
    switch (package_kind(*archive)) {
        // The openers get the path as well, since this archive is gone when the function returns
        // while the rows are opened later.
        case PackageKind::Xlsb: opener = open_xlsb_sheet_rows(path, *archive, sheet); break;
        case PackageKind::Ods: opener = open_ods_sheet_rows(path, *archive, sheet); break;
        case PackageKind::Ooxml: opener = open_ooxml_sheet_rows(path, *archive, sheet); break;
        case PackageKind::None: break;
    }
    if (!opener.ok()) return std::nullopt;
    return std::move(*opener);
}

Result<std::unique_ptr<WorkbookFile>> open_workbook_file(const std::string& path) {
    std::unique_ptr<WorkbookFile> workbook = TRY(open_by_contents(path));
    // Repaired here in one place, whichever reader supplied the names, so they are valid UTF-8
    // before a caller sees them.
    for (std::string& name : workbook->m_sheet_names) {
        if (!is_valid_utf8(name)) name = valid_workbook_text(name);
    }
    return workbook;
}

}  // namespace yolt
