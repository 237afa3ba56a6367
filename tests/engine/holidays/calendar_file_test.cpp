// The strict reader of calendar files: what it accepts and the one message of the first
// problem it finds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/holidays/calendar_file.hpp"
#include "engine/holidays/default_calendar.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

// A rule in a short form: name, kind and its fields, bounds and the observed flag.
std::string described(const HolidayRule& rule) {
    // std::visit needs a call operator for every alternative of the rule variant, so a new kind of
    // rule doesn't compile here until it gets its own short form.
    struct Visitor {
        // Both numbers are padded to two digits, so 1 January reads "01-01" whatever spelling the
        // calendar used.
        std::string operator()(const MonthDayRule& r) const { return fmt::format("date {:02}-{:02}", r.month, r.day); }
        std::string operator()(const NthWeekdayRule& r) const {
            // The weekday is shown as the stored number, not the text from the file: "TUESDAY" and
            // "Tue" both come out as 1.
            return fmt::format("nth {} weekday {} month {}", r.nth, r.weekday, r.month);
        }
        std::string operator()(const EasterRule& r) const { return fmt::format("easter {}", r.offset); }
        std::string operator()(const OnDateRule& r) const { return "on " + format_date(r.date); }
    };
    std::string text = rule.name + ": " + std::visit(Visitor{}, rule.rule);
    // The test is whether a bound is present, not its value, so a missing bound prints nothing.
    // With both set to 2020 the text gains " from 2020 until 2020", always in this order.
    if (rule.from) text += fmt::format(" from {}", *rule.from);
    if (rule.until) text += fmt::format(" until {}", *rule.until);
    // This is the flag the parser settled on, not what the entry says. An entry without "observed"
    // can therefore still print it, when its calendar moves Sundays.
    return text + (rule.observed ? " observed" : "");
}

// "name|observance|rule; rule" for a calendar, "! message" for a failure.
std::string read(const std::string& text) {
    // The second argument is the name that failures start with, hence the "cal.toml: " in the
    // expected messages below.
    Result<HolidayCalendar> calendar = parse_holiday_calendar(text, "cal.toml");
    if (!calendar.ok()) {
        // Checked here, so each failing row of the tables also covers category and position while
        // listing only its message. These must be EXPECT: the ASSERT forms return without a value
        // and don't compile in a function that returns a string.
        EXPECT_EQ(calendar.error().category, ErrorCategory::Value);
        EXPECT_FALSE(calendar.error().position.has_value());
        return "! " + calendar.error().message;
    }
    // Every observance other than SundayToMonday is shown as "none", so a further enum value would
    // need its own word here to be told apart.
    std::string shown = calendar->name + (calendar->observed == HolidayObservance::SundayToMonday ? "|sunday|" : "|none|");
    // The separator goes before each rule but the first, so a calendar without rules ends at its
    // second bar, as in "custom|none|".
    for (size_t index = 0; index < calendar->rules.size(); ++index)
        shown += (index ? "; " : "") + described(calendar->rules[index]);
    return shown;
}

// One row of a table: the calendar text and the exact string read() must return for it, either the
// "|" form or the "! " form.
struct Case {
    const char* text;
    const char* expected;
};

void run_cases(std::span<const Case> cases) {
    // A mismatch doesn't stop the loop, so one run reports every wrong row, each with its calendar
    // text.
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

// Besides the syntax, the rows pin how the observed flag gets its default. Under
// "sunday-to-monday" the date rule A and the nth rule B become observed without asking, while the
// Easter rule C and the single date D don't. An entry's own flag wins both ways: E turns it on, F
// turns it off, and in the next row A is observed although the calendar says "none".
TEST(CalendarFile, AcceptedCalendars) {
    const Case cases[] = {
        {"", "custom|none|"},
        {"holiday = []", "custom|none|"},
        {"name = \"Mine\"\nobserved = \"none\"", "Mine|none|"},
        {"observed = \"sunday-to-monday\"\n"
         "[[holiday]]\nname = \"A\"\ndate = \"12-25\"\n"
         "[[holiday]]\nname = \"B\"\nnth = -1\nweekday = \"TUESDAY\"\nmonth = 12\n"
         "[[holiday]]\nname = \"C\"\neaster = 1\n"
         "[[holiday]]\nname = \"D\"\non = 2026-06-30\n"
         "[[holiday]]\nname = \"E\"\neaster = -2\nobserved = true\n"
         "[[holiday]]\nname = \"F\"\ndate = \"02-29\"\nobserved = false\n",
         "custom|sunday|A: date 12-25 observed; B: nth -1 weekday 1 month 12 observed; C: easter 1; D: on 2026-06-30; "
         "E: easter -2 observed; F: date 02-29"},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nobserved = true\nfrom = 2026\n"
         "[[holiday]]\nname = \"B\"\nnth = 5\nweekday = \"Tue\"\nmonth = 3\nfrom = 2020\nuntil = 2020",
         "custom|none|A: date 01-01 from 2026 observed; B: nth 5 weekday 1 month 3 from 2020 until 2020"},
        {"holiday = [{name = \"X\", on = \"2026-11-02\"}, {name = \"Y\", on = 2026-11-02}]",
         "custom|none|X: on 2026-11-02; Y: on 2026-11-02"},
        {"[[holiday]]\nname = \"Plus\"\ndate = \"+1-01\"", "custom|none|Plus: date 01-01"},
    };
    run_cases(cases);
}

// Of several unknown settings the alphabetically first is reported, not the first in the text:
// "alpha" wins over the earlier "zeta". The observance is matched with its case, unlike weekday
// names, and the last row carries the TOML parser's own wording.
TEST(CalendarFile, TopLevelProblems) {
    const Case cases[] = {
        {"zeta = 1\nalpha = 2", "! cal.toml: unknown setting \"alpha\"."},
        {"name = 3", "! cal.toml: \"name\" must be text."},
        {"observed = \"Sunday-to-Monday\"", "! cal.toml: \"observed\" must be \"none\" or \"sunday-to-monday\"."},
        {"observed = true", "! cal.toml: \"observed\" must be \"none\" or \"sunday-to-monday\"."},
        {"[holiday]\nname = \"A\"", "! cal.toml: \"holiday\" must be [[holiday]] entries."},
        {"a = ", "! cal.toml: Error while parsing key-value pair: encountered end-of-file."},
    };
    run_cases(cases);
}

// Entries are counted from 1, and the name joins the prefix once it is known to be text, with
// quotes inside it escaped. When rules clash, they are listed in a fixed order: "date, on", though
// "on" comes first in the text. Whole numbers are judged by type, so 2.0 is refused. "04-31" fails
// because no year has it, whereas "02-29" is accepted above and left to the expansion.
TEST(CalendarFile, EntryProblems) {
    const Case cases[] = {
        {"holiday = [1]", "! cal.toml: holiday 1: must be a table."},
        {"[[holiday]]\nname = 5\ndate = \"01-01\"", "! cal.toml: holiday 1: \"name\" must be text."},
        {"[[holiday]]\ndate = \"01-01\"", "! cal.toml: holiday 1: needs a \"name\"."},
        {"[[holiday]]\nname = \"A\"\nzeta = 1\nalpha = 1\ndate = \"01-01\"",
         "! cal.toml: holiday 1 (\"A\"): unknown field \"alpha\"."},
        {"[[holiday]]\nname = \"A\"", "! cal.toml: holiday 1 (\"A\"): needs one rule: \"date\", \"nth\", \"easter\" or \"on\"."},
        {"[[holiday]]\nname = \"A\"\non = 2026-01-01\ndate = \"01-01\"",
         "! cal.toml: holiday 1 (\"A\"): has more than one rule: date, on."},
        {"[[holiday]]\nname = \"A\"\non = 2026-01-01T10:00:00", "! cal.toml: holiday 1 (\"A\"): \"on\" must be a date like 2026-11-02."},
        {"[[holiday]]\nname = \"A\"\non = 10:00:00", "! cal.toml: holiday 1 (\"A\"): \"on\" must be a date like 2026-11-02."},
        {"[[holiday]]\nname = \"A\"\non = 20260101", "! cal.toml: holiday 1 (\"A\"): \"on\" must be a date like 2026-11-02."},
        {"[[holiday]]\nname = \"A\"\nnth = 0\nweekday = \"mon\"\nmonth = 1",
         "! cal.toml: holiday 1 (\"A\"): \"nth\" must be 1 to 5, or -1 for the last."},
        {"[[holiday]]\nname = \"A\"\nnth = 6\nweekday = \"mon\"\nmonth = 1",
         "! cal.toml: holiday 1 (\"A\"): \"nth\" must be 1 to 5, or -1 for the last."},
        {"[[holiday]]\nname = \"A\"\nnth = 2.0\nweekday = \"mon\"\nmonth = 1",
         "! cal.toml: holiday 1 (\"A\"): \"nth\" must be a whole number."},
        {"[[holiday]]\nname = \"A\"\nnth = 1\nmonth = 1",
         "! cal.toml: holiday 1 (\"A\"): an \"nth\" rule needs a \"weekday\", like \"mon\"."},
        {"[[holiday]]\nname = \"A\"\nnth = 1\nweekday = 1\nmonth = 1",
         "! cal.toml: holiday 1 (\"A\"): an \"nth\" rule needs a \"weekday\", like \"mon\"."},
        {"[[holiday]]\nname = \"Founders Day\"\nnth = 1\nweekday = \"tues\"\nmonth = 1",
         "! cal.toml: holiday 1 (\"Founders Day\"): \"weekday\" must be \"mon\" to \"sun\", not \"tues\"."},
        {"[[holiday]]\nname = \"A\"\nnth = 1\nweekday = \"mon\"",
         "! cal.toml: holiday 1 (\"A\"): an \"nth\" rule needs a \"month\", 1 to 12."},
        {"[[holiday]]\nname = \"A\"\nnth = 1\nweekday = \"mon\"\nmonth = 13",
         "! cal.toml: holiday 1 (\"A\"): \"month\" must be 1 to 12."},
        {"[[holiday]]\nname = \"A\"\nnth = 1\nweekday = \"mon\"\nmonth = \"1\"",
         "! cal.toml: holiday 1 (\"A\"): \"month\" must be a whole number."},
        {"[[holiday]]\nname = \"A\"\ndate = 1225", "! cal.toml: holiday 1 (\"A\"): \"date\" must be text like \"12-25\"."},
        {"[[holiday]]\nname = \"A\"\ndate = \"2-29\"",
         "! cal.toml: holiday 1 (\"A\"): \"date\" must be a month and day like \"12-25\", not \"2-29\"."},
        {"[[holiday]]\nname = \"A\"\ndate = \"13-01\"",
         "! cal.toml: holiday 1 (\"A\"): \"date\" must be a month and day like \"12-25\", not \"13-01\"."},
        {"[[holiday]]\nname = \"A\"\ndate = \"04-31\"",
         "! cal.toml: holiday 1 (\"A\"): \"date\" must be a month and day like \"12-25\", not \"04-31\"."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nweekday = \"mon\"\nmonth = 1",
         "! cal.toml: holiday 1 (\"A\"): \"weekday\" only goes with an \"nth\" rule."},
        {"[[holiday]]\nname = \"A\"\neaster = 0\nmonth = 1", "! cal.toml: holiday 1 (\"A\"): \"month\" only goes with an \"nth\" rule."},
        {"[[holiday]]\nname = \"A\"\neaster = \"1\"", "! cal.toml: holiday 1 (\"A\"): \"easter\" must be a whole number."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nfrom = 2026\nuntil = 2025",
         "! cal.toml: holiday 1 (\"A\"): \"from\" is after \"until\"."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nuntil = 2025.0",
         "! cal.toml: holiday 1 (\"A\"): \"until\" must be a whole number."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nobserved = \"yes\"",
         "! cal.toml: holiday 1 (\"A\"): \"observed\" must be true or false."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\n[[holiday]]\nname = \"B\\\"\"\nday = 1",
         "! cal.toml: holiday 2 (\"B\\\"\"): unknown field \"day\"."},
    };
    run_cases(cases);
}

// Years are kept in 32 bits: a larger one is refused, never cut down to its low bits (4294969322
// would otherwise read as 2026).
TEST(CalendarFile, YearsBeyond32BitsAreRefused) {
    // The second row is one below the smallest 32-bit value; the third takes both limits
    // themselves, so the range includes its ends.
    const Case cases[] = {
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nfrom = 4294969322",
         "! cal.toml: holiday 1 (\"A\"): \"from\" must be a year from -2147483648 to 2147483647."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nuntil = -2147483649",
         "! cal.toml: holiday 1 (\"A\"): \"until\" must be a year from -2147483648 to 2147483647."},
        {"[[holiday]]\nname = \"A\"\ndate = \"01-01\"\nfrom = -2147483648\nuntil = 2147483647",
         "custom|none|A: date 01-01 from -2147483648 until 2147483647"},
    };
    run_cases(cases);
}

TEST(CalendarFile, TheBuiltInCalendar) {
    const HolidayCalendar calendar = default_holiday_calendar();
    EXPECT_EQ(calendar.name, "Seychelles");
    EXPECT_EQ(calendar.observed, HolidayObservance::SundayToMonday);
    // Must be an ASSERT: the lines below index up to rule 18, which would read past the end of a
    // shorter list.
    ASSERT_EQ(calendar.rules.size(), 19u);
    // Positions matter as well as contents, since the earlier rule keeps a date that two rules
    // share. Moving a rule in the built-in text changes these indexes and may change which name a
    // day gets.
    EXPECT_EQ(described(calendar.rules[0]), "New Year's Day: date 01-01 observed");
    EXPECT_EQ(described(calendar.rules[2]), "End of Slavery Day: date 02-01 from 2026 observed");
    EXPECT_EQ(described(calendar.rules[3]), "Good Friday: easter -2");
    // Offsets count days from Easter Sunday: 20 April 2025 plus 60 is Thursday 19 June. As an
    // Easter rule it isn't observed by default.
    EXPECT_EQ(described(calendar.rules[8]), "Corpus Christi: easter 60");
    EXPECT_EQ(described(calendar.rules[10]), "Independence (National) Day: date 06-29 observed");
    EXPECT_EQ(described(calendar.rules[15]), "Election holiday: on 2025-10-11");
    EXPECT_EQ(described(calendar.rules[18]), "50th Independence Day: on 2026-06-30");
}

TEST(CalendarFile, FilesOnDisk) {
    namespace fs = std::filesystem;
    // mkdtemp writes the unique name over the six X's, so this has to be a writable array, and
    // root may be built only after the call.
    char pattern[] = "/tmp/yolt_holidays_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const auto write = [](const fs::path& path, std::string_view bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before anything reads them. Binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
    };
    fs::create_directories(root / "project");
    // Creates a directory that is itself called holidays.toml, used both for the lookup and for
    // the read failure below.
    fs::create_directories(root / "folder" / "holidays.toml");
    write(root / "project" / "holidays.toml", "name = \"P\"\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, but a quote follows it, so the file is
    // malformed before any TOML is parsed.
    write(root / "latin1.toml", "name = \"\xE9\"\n");

    EXPECT_EQ(holidays_file_beside((root / "project").string()), (root / "project" / "holidays.toml").string());
    EXPECT_EQ(holidays_file_beside((root / "folder").string()), std::nullopt);  // a folder of that name
    // A folder that doesn't exist counts as having no calendar, not as an error.
    EXPECT_EQ(holidays_file_beside((root / "missing").string()), std::nullopt);
    Result<HolidayCalendar> project = load_holiday_calendar_file((root / "project" / "holidays.toml").string());
    ASSERT_TRUE(project.ok());
    EXPECT_EQ(project->name, "P");

    const std::string missing = (root / "missing.toml").string();
    const std::string folder = (root / "folder" / "holidays.toml").string();
    const std::string latin1 = (root / "latin1.toml").string();
    // The expected messages are put together at run time because they contain the full path, which
    // differs on each run.
    const std::pair<std::string, std::string> failures[] = {
        {missing, "Cannot read " + missing + ": No such file or directory."},
        {folder, "Cannot read " + folder + ": Is a directory."},
        {latin1, "Cannot read " + latin1 + ": stream did not contain valid UTF-8."},
    };
    for (const auto& [path, message] : failures) {
        Result<HolidayCalendar> calendar = load_holiday_calendar_file(path);
        ASSERT_FALSE(calendar.ok()) << path;
        EXPECT_EQ(calendar.error().message, message);
        // A file that can't be read has the same category as one with bad contents, so callers
        // tell them apart only by the message.
        EXPECT_EQ(calendar.error().category, ErrorCategory::Value);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace yolt
