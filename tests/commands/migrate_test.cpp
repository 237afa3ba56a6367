// The deprecated-syntax rewriter: rewritten texts and rewrite counts.
#include <gtest/gtest.h>

#include <string>

#include "engine/ground/error.hpp"
#include "commands/migrate.hpp"

namespace yolt {
namespace {

// Each case pairs a source text with the text migrate_source must produce and the number of
// rewrites it must report. The test feeds every result back in and expects zero rewrites, so a
// migrated script stays as it is on a second pass. Source that does not lex or parse must come
// back as an error instead of a half-rewritten text.
struct MigrateCase {
    const char* source;
    const char* migrated;
    size_t rewrites;
};

// One rewrite is one changed construct, not one edited token: turning dayname_ph(x) into dayname
// with two added arguments counts as 1. The longest case reaches 3 through that call, the = that
// becomes ==, and the style argument added to the second dayname.
TEST(MigrateSource, RewritesAndCounts) {
    const MigrateCase cases[] = {
        {"if 1 = 1 then 2 else 3", "if 1 == 1 then 2 else 3", 1},
        {"1 <> 2", "1 != 2", 1},
        {"1 == 2", "1 == 2", 0},
        {"1 != 2", "1 != 2", 0},
        {"1<=2", "1<=2", 0},
        {"let a = 1\na = 2 and a <> 3", "let a = 1\na == 2 and a != 3", 2},
        {"dayname(2024-01-01, \"%A\")", "dayname(2024-01-01, \"full\")", 1},
        {"dayname(2024-01-01, \"%a\")", "dayname(2024-01-01, \"abbreviated\")", 1},
        {"dayname(2024-01-01, \"full\")", "dayname(2024-01-01, \"full\")", 0},
        {"dayname(2024-01-01)", "dayname(2024-01-01, \"abbreviated\")", 1},
        {"dayname()", "dayname(\"abbreviated\")", 1},
        {"dayname_ph(2024-01-01)", "dayname(2024-01-01, \"abbreviated\", true)", 1},
        {"dayname_ph(2024-01-01) = dayname(2024-01-02)",
         "dayname(2024-01-01, \"abbreviated\", true) == dayname(2024-01-02, \"abbreviated\")", 3},
        {"", "", 0},
        {"// only a comment\n", "// only a comment\n", 0},
    };
    for (const MigrateCase& c : cases) {
        Result<MigratedSource> migrated = migrate_source(c.source);
        // Stops the test here, since the lines below read through the result.
        ASSERT_TRUE(migrated.ok()) << c.source << ": " << migrated.error().message;
        EXPECT_EQ(migrated->text, c.migrated) << c.source;
        EXPECT_EQ(migrated->rewrites, c.rewrites) << c.source;
        // The result needs nothing more.
        Result<MigratedSource> again = migrate_source(migrated->text);
        ASSERT_TRUE(again.ok()) << migrated->text;
        EXPECT_EQ(again->rewrites, 0u) << migrated->text;
    }
    clear_warnings();
}

// In the first source the second = stands where an operand is needed; in the second, ~ is the
// offending character.
TEST(MigrateSource, ParseErrorIsReturned) {
    Result<MigratedSource> migrated = migrate_source("1 = = 2");
    EXPECT_FALSE(migrated.ok());
    Result<MigratedSource> lexed = migrate_source("1 ~ 2");
    EXPECT_FALSE(lexed.ok());
    clear_warnings();
}

}  // namespace
}  // namespace yolt
