/*
 * Turns calendar text into a HolidayCalendar, or into one Value error that names its source. The
 * text passes the bounds check, then the TOML library, then a check of the top-level keys, and
 * last each entry in file order. The helpers answer a Read, either a value or a bare problem
 * sentence, and parse_holiday_calendar puts the source name and entry label before it. The
 * calendar's own "observed" has to be read before the entries, because it decides their default.
 * Loading by path adds a size cap and a UTF-8 check and then takes the same route.
 */
#include "engine/holidays/calendar_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

// The reader runs header-only in this one file and answers parse results instead of throwing.
#define TOML_HEADER_ONLY 1
// Both macros must stand before the include, since the header reads them as it is compiled. Only
// in this mode does toml::parse answer a result with failed(), which the parser below relies on.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <array>
#include <limits>
#include <sstream>
#include <utility>

#include "engine/ground/quoting.hpp"
#include "engine/ground/file_reading.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/holidays/calendar_text_bounds.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/text_forms/text_conversions.hpp"

namespace yolt {
namespace {

// A key added to the format has to be listed here, or in kEntryKeys for an entry, or it is refused
// as unknown before its value is looked at.
constexpr std::array<std::string_view, 3> kSettingKeys = {"holiday", "name", "observed"};
constexpr std::array<std::string_view, 10> kEntryKeys = {"name", "date",  "nth",   "weekday", "month",
                                                         "easter", "on", "from", "until",   "observed"};
// The rule keys in the order that messages list them.
constexpr std::array<std::string_view, 4> kRuleKeys = {"date", "nth", "easter", "on"};
// The position is the weekday number that a rule stores, from 0 for monday to 6 for sunday. The
// year expansion compares it with weekday_index, so the order can't change.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"monday", "tuesday",  "wednesday", "thursday",
                                                           "friday", "saturday", "sunday"};

// A problem found while reading; the caller puts the source name (and entry label) before it.
using Problem = std::string;
// The value is the first alternative, so std::get<0> reads it and std::get_if<Problem> tests for
// failure. T can't be std::string itself: both alternatives would have one type and
// get_if<Problem> wouldn't compile.
template <class T>
using Read = std::variant<T, Problem>;

template <class Keys>
bool is_one_of(const Keys& keys, std::string_view key) {
    for (std::string_view known : keys)
        if (known == key) return true;
    return false;
}

// The first key in byte order that `keys` doesn't know, independent of how the table orders them.
template <class Keys>
std::optional<std::string> first_unknown_key(const toml::table& table, const Keys& keys) {
    std::optional<std::string> first;
    for (const auto& [key, node] : table) {
        const std::string_view name = key.str();
        // Keeps the smallest name seen so far: unknown keys "year" and "day" give "day", whichever
        // the table yields first.
        if (!is_one_of(keys, name) && (!first || name < *first)) first = std::string(name);
    }
    return first;
}

// Absent, a 64-bit integer, or the problem "{} must be a whole number.".
Read<std::optional<int64_t>> whole_number(const toml::table& entry, std::string_view key) {
    const toml::node* node = entry.get(key);
    if (!node) return std::optional<int64_t>();
    // A float isn't an integer node, so 2.0 is refused although it has no fraction.
    if (const auto* integer = node->as_integer()) return std::optional<int64_t>(integer->get());
    return fmt::format("{} must be a whole number.", quote_text(key));
}

// A year kept in 32 bits; a larger value is refused rather than cut down to its low bits.
Read<std::optional<int32_t>> year_bound(const toml::table& entry, std::string_view key) {
    Read<std::optional<int64_t>> number = whole_number(entry, key);
    if (auto* problem = std::get_if<Problem>(&number)) return std::move(*problem);
    const std::optional<int64_t> year = std::get<0>(number);
    if (!year) return std::optional<int32_t>();
    // Compared in 64 bits, before the cast: 4294969322 would otherwise end up as the year 2026.
    if (*year < std::numeric_limits<int32_t>::min() || *year > std::numeric_limits<int32_t>::max())
        return fmt::format("{} must be a year from {} to {}.", quote_text(key), std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max());
    return std::optional<int32_t>(static_cast<int32_t>(*year));
}

// The English weekday in full or by its first three letters, in any letter case.
std::optional<unsigned> weekday_from_name(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the full name or exactly three letters match: "TUE" and "Tuesday" both give 1, while
    // "tues" gives nothing.
    for (unsigned index = 0; index < kWeekdayNames.size(); ++index)
        if (lower == kWeekdayNames[index] || lower == kWeekdayNames[index].substr(0, 3)) return index;
    return std::nullopt;
}

// Digits with an optional leading '+'.
std::optional<unsigned> unsigned_number(std::string_view text) {
    // A lone "+" leaves an empty text, which the next line refuses.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');  // at most four digits here
    }
    return value;
}

// "MM-DD": five bytes, a month and a day that form a date in the leap year 2000.
std::optional<MonthDayRule> month_day(std::string_view text) {
    // Five bytes with at least one dash leave at most four digits, which is what keeps
    // unsigned_number from overflowing.
    if (text.size() != 5) return std::nullopt;
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto month = unsigned_number(text.substr(0, dash));
    const auto day = unsigned_number(text.substr(dash + 1));
    // The month has to be in range before days_in_month is asked about it, so the order of these
    // tests matters. "02-29" passes here and "02-30" doesn't; in a year without 29 February the
    // expansion finds no day for the rule.
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(2000, *month))
        return std::nullopt;
    return MonthDayRule{*month, *day};
}

// The text a TOML value stands for as an `on` date: a text as it is, a date, time or
// date-time in its standard form, anything else empty.
std::string on_text(const toml::node& node) {
    // Lets the bare date 2026-11-02 and the quoted "2026-11-02" go through one date parser in
    // read_rule.
    if (const auto* text = node.as_string()) return text->get();
    std::ostringstream out;
    if (const auto* date = node.as_date()) out << date->get();
    else if (const auto* time = node.as_time()) out << time->get();
    else if (const auto* date_time = node.as_date_time()) out << date_time->get();
    return out.str();
}

// Called only when the entry has "nth", so the number is present once whole_number reports no
// problem. The checks run in the order nth, weekday, month, and the first to fail is the one
// reported.
Read<HolidayRuleKind> read_nth_rule(const toml::table& entry) {
    Read<std::optional<int64_t>> nth = whole_number(entry, "nth");
    if (auto* problem = std::get_if<Problem>(&nth)) return std::move(*problem);
    const int64_t count = *std::get<0>(nth);
    // Zero is refused along with everything below -1. A 5 is accepted even though many months lack
    // a fifth such weekday; the expansion then gives no holiday for that year.
    if (count != -1 && (count < 1 || count > 5)) return Problem("\"nth\" must be 1 to 5, or -1 for the last.");
    const toml::node* weekday_node = entry.get("weekday");
    if (!weekday_node || !weekday_node->is_string())
        return Problem("an \"nth\" rule needs a \"weekday\", like \"mon\".");
    const std::string& weekday_text = weekday_node->as_string()->get();
    const std::optional<unsigned> weekday = weekday_from_name(weekday_text);
    if (!weekday) return fmt::format("\"weekday\" must be \"mon\" to \"sun\", not {}.", quote_text(weekday_text));
    Read<std::optional<int64_t>> month = whole_number(entry, "month");
    if (auto* problem = std::get_if<Problem>(&month)) return std::move(*problem);
    if (!std::get<0>(month)) return Problem("an \"nth\" rule needs a \"month\", 1 to 12.");
    const int64_t month_number = *std::get<0>(month);
    if (month_number < 1 || month_number > 12) return Problem("\"month\" must be 1 to 12.");
    // The range checks above ran on the 64-bit numbers, so these narrowing casts lose nothing.
    return HolidayRuleKind(NthWeekdayRule{static_cast<int>(count), *weekday, static_cast<unsigned>(month_number)});
}

Read<HolidayRuleKind> read_rule(const toml::table& entry, std::string_view key) {
    // `key` must be present in `entry`, because the node is dereferenced without a test.
    // read_entry passes a key it has just found there.
    const toml::node& node = *entry.get(key);
    if (key == "on") {
        const std::optional<Date> date = parse_date_text(on_text(node));
        if (!date) return Problem("\"on\" must be a date like 2026-11-02.");
        return HolidayRuleKind(OnDateRule{*date});
    }
    if (key == "nth") return read_nth_rule(entry);
    if (key == "date") {
        const auto* text = node.as_string();
        if (!text) return Problem("\"date\" must be text like \"12-25\".");
        const std::optional<MonthDayRule> rule = month_day(text->get());
        if (!rule)
            return fmt::format("\"date\" must be a month and day like \"12-25\", not {}.", quote_text(text->get()));
        return HolidayRuleKind(*rule);
    }
    // Only "easter" is left by now. The offset counts days from Easter Sunday, so -2 is Good
    // Friday; its size isn't limited here, and the expansion deals with sums that overflow or
    // leave the supported range.
    Read<std::optional<int64_t>> offset = whole_number(entry, "easter");
    if (auto* problem = std::get_if<Problem>(&offset)) return std::move(*problem);
    return HolidayRuleKind(EasterRule{*std::get<0>(offset)});
}

// One `[[holiday]]` entry, in the order of checks that decides which problem is reported.
Read<HolidayRule> read_entry(const toml::node& node, HolidayObservance observance) {
    const toml::table* entry = node.as_table();
    if (!entry) return Problem("must be a table.");
    // Comes before the field checks, so a misspelt key is named instead of being reported as a
    // missing field.
    if (auto unknown = first_unknown_key(*entry, kEntryKeys)) return fmt::format("unknown field {}.", quote_text(*unknown));
    const toml::node* name = entry->get("name");
    if (!name) return Problem("needs a \"name\".");
    if (!name->is_string()) return Problem("\"name\" must be text.");

    // Gathers every rule key present, so that the message can list them all. An entry with "on"
    // and "date" is reported as "date, on", in the order of kRuleKeys and not of the file.
    std::vector<std::string> rule_keys;
    for (std::string_view key : kRuleKeys)
        if (entry->contains(key)) rule_keys.emplace_back(key);
    if (rule_keys.empty()) return Problem("needs one rule: \"date\", \"nth\", \"easter\" or \"on\".");
    if (rule_keys.size() > 1) return fmt::format("has more than one rule: {}.", join_texts(rule_keys, ", "));

    HolidayRule rule;
    rule.name = name->as_string()->get();
    Read<HolidayRuleKind> kind = read_rule(*entry, rule_keys.front());
    if (auto* problem = std::get_if<Problem>(&kind)) return std::move(*problem);
    rule.rule = std::get<0>(kind);
    const bool is_nth = std::holds_alternative<NthWeekdayRule>(rule.rule);
    // "weekday" and "month" are known keys, so the unknown-key check lets them through on any
    // entry. Without this test a "date" rule with a "month" would be read with the "month"
    // silently ignored.
    if (!is_nth) {
        for (std::string_view key : {std::string_view("weekday"), std::string_view("month")})
            if (entry->contains(key)) return fmt::format("{} only goes with an \"nth\" rule.", quote_text(key));
    }

    Read<std::optional<int32_t>> from = year_bound(*entry, "from");
    if (auto* problem = std::get_if<Problem>(&from)) return std::move(*problem);
    Read<std::optional<int32_t>> until = year_bound(*entry, "until");
    if (auto* problem = std::get_if<Problem>(&until)) return std::move(*problem);
    rule.from = std::get<0>(from);
    rule.until = std::get<0>(until);
    // Equal bounds are allowed and limit the rule to a single year. A bound that is absent leaves
    // that side open.
    if (rule.from && rule.until && *rule.from > *rule.until) return Problem("\"from\" is after \"until\".");

    // The entry's own setting wins over the calendar's, even to turn observance on in a calendar
    // that says "none".
    if (const toml::node* observed = entry->get("observed")) {
        if (!observed->is_boolean()) return Problem("\"observed\" must be true or false.");
        rule.observed = observed->as_boolean()->get();
    } else {
        // By default only "date" and "nth" rules move to Monday. An "easter" rule with offset 0
        // falls on a Sunday every year, so including it would add an observed Monday each time.
        rule.observed = observance == HolidayObservance::SundayToMonday &&
                        (is_nth || std::holds_alternative<MonthDayRule>(rule.rule));
    }
    return rule;
}

// "holiday {}" with the entry's number, and its quoted name when it has a text one.
std::string entry_label(const toml::node& node, size_t number) {
    // Called after an entry has failed, so nothing about the node is taken for granted: it may not
    // be a table, or its name may be absent or not text.
    if (const toml::table* entry = node.as_table())
        if (const toml::node* name = entry->get("name"); name && name->is_string())
            return fmt::format("holiday {} ({})", number, quote_text(name->as_string()->get()));
    return fmt::format("holiday {}", number);
}

// The reader's description with exactly one full stop at its end.
std::string syntax_problem(std::string_view description) {
    while (!description.empty() && description.back() == '.') description.remove_suffix(1);
    return std::string(description) + ".";
}

ExpressionError calendar_error(std::string_view source_name, std::string_view problem) {
    return error_with(ErrorCategory::Value, fmt::format("{}: {}", source_name, problem));
}

}  // namespace

Result<HolidayCalendar> parse_holiday_calendar(std::string_view text, std::string_view source_name) {
    const CalendarTextCheck check = check_calendar_text(text);
    if (check.problem) return calendar_error(source_name, *check.problem);
    // `check` owns the mended text, so it has to stay in scope while the library reads the view.
    toml::parse_result parsed = toml::parse(check.mended ? std::string_view(*check.mended) : text, source_name);
    if (parsed.failed()) return calendar_error(source_name, syntax_problem(parsed.error().description()));
    const toml::table& document = parsed.table();
    if (auto unknown = first_unknown_key(document, kSettingKeys))
        return calendar_error(source_name, fmt::format("unknown setting {}.", quote_text(*unknown)));

    HolidayCalendar calendar;
    if (const toml::node* name = document.get("name")) {
        if (!name->is_string()) return calendar_error(source_name, "\"name\" must be text.");
        calendar.name = name->as_string()->get();
    }
    if (const toml::node* observed = document.get("observed")) {
        // `word` is null when the value isn't text, so `observed = true` at the top level ends in
        // the same error as an unknown word. Inside an entry the same key takes a boolean.
        const auto* word = observed->as_string();
        if (word && word->get() == "none") {
            calendar.observed = HolidayObservance::None;
        } else if (word && word->get() == "sunday-to-monday") {
            calendar.observed = HolidayObservance::SundayToMonday;
        } else {
            return calendar_error(source_name, "\"observed\" must be \"none\" or \"sunday-to-monday\".");
        }
    }
    // A calendar without any "holiday" key is valid and has no rules.
    if (const toml::node* holidays = document.get("holiday")) {
        const toml::array* entries = holidays->as_array();
        // A single [holiday] table isn't an array and is refused here. An array of other things,
        // such as [1, 2], gets past this line and fails in read_entry with "must be a table."
        if (!entries) return calendar_error(source_name, "\"holiday\" must be [[holiday]] entries.");
        for (size_t index = 0; index < entries->size(); ++index) {
            const toml::node& node = *entries->get(index);
            Read<HolidayRule> rule = read_entry(node, calendar.observed);
            // Entries are numbered from 1 in messages, so index 0 is reported as "holiday 1".
            if (auto* problem = std::get_if<Problem>(&rule))
                return calendar_error(source_name, fmt::format("{}: {}", entry_label(node, index + 1), *problem));
            // File order is kept because it carries meaning: when two rules fall on one date, the
            // earlier one gives the name.
            calendar.rules.push_back(std::move(std::get<0>(rule)));
        }
    }
    return calendar;
}

Result<HolidayCalendar> load_holiday_calendar_file(const std::string& path) {
    // One byte past the limit is enough to refuse a file as too large.
    RegularFileBytes file = read_regular_file(path, kMaxCalendarBytes + 1);
    // An oversized file was cut at the limit plus one byte, perhaps in the middle of a character,
    // so it skips the UTF-8 test. It goes on to the parser, whose bounds check reports the size
    // instead of a misleading encoding error.
    if (file.ok && file.text.size() <= kMaxCalendarBytes && !is_valid_utf8(file.text)) {
        file.ok = false;
        // When `ok` is false, `text` holds the reason instead of the content, and the message
        // below prints it.
        file.text = "stream did not contain valid UTF-8";
    }
    if (!file.ok) return error_with(ErrorCategory::Value, fmt::format("Cannot read {}: {}.", path, file.text));
    return parse_holiday_calendar(file.text, path);
}

std::optional<std::string> holidays_file_beside(const std::string& folder) {
    std::string path = folder;
    // An empty folder stays empty, giving the relative path "holidays.toml"; adding the slash
    // would look in the root directory.
    if (!path.empty() && path.back() != '/') path += '/';
    path += kProjectHolidaysFile;
    struct stat info{};
    // stat follows symbolic links, so a link to a regular file counts. If stat fails for whatever
    // reason, the answer is the same as for a file that isn't there.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

}  // namespace yolt
