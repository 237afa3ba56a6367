// The engineering module below the language: how unit symbols resolve against the table and
// the metric prefixes, and the module's entries.
#include <gtest/gtest.h>

#include <string>

#include "engine/stdlib/engineering/module.hpp"
#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// "dimension factor base-symbol", "none", or "! message".
std::string resolved(std::string_view symbol) {
    Result<std::optional<EngineeringUnit>> unit = resolve_unit(symbol);
    if (!unit.ok()) return "! " + unit.error().message;
    if (!*unit) return "none";
    return std::string((*unit)->dimension) + " " + (*unit)->factor.normalized().to_plain_string() + " " +
           std::string((*unit)->base_symbol);
}

TEST(EngineeringUnits, SymbolsResolveWholeFirstThenWithAPrefix) {
    struct Case {
        const char* symbol;
        const char* expected;
    };
    const Case cases[] = {
        // Table symbols are never split into a prefix and a unit.
        {"ha", "area 10000 ha"},
        {"min", "time 60 min"},
        {"PS", "power 735.49875 PS"},
        {"d", "time 86400 d"},
        {"m/h", "speed 0.0002777777777777777777777778 m/h"},
        // Prefixes on units that take one; the base symbol drops the prefix.
        {"km", "length 1000 m"},
        {"dam", "length 10 m"},
        {"kWh", "energy 3600000 Wh"},
        {"mK", "temperature 0.001 K"},
        {"ucal", "energy 0.0000041868 cal"},
        {"am", "length 0.000000000000000001 m"},
        {"Ybar", "! The result is too large to represent."},
        // Nothing: no prefix for this unit, no such unit, too short, or not a prefix letter.
        {"kft", "none"},
        {"km2", "none"},
        {"mC", "none"},
        {"daday", "none"},
        {"k", "none"},
        {"", "none"},
        {"xm", "none"},
        {"\xC2\xB5m", "none"},  // the micro sign is not a prefix
        {"Km", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolved(c.symbol), c.expected) << c.symbol;
}

TEST(EngineeringModule, EntriesCarryTheQualifiedName) {
    const NamespaceEntries entries = module_natives("engineering").value_or(NamespaceEntries{});
    ASSERT_EQ(entries.size(), 3u);
    const char* members[] = {"to_base", "from_base", "convert"};
    for (size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries[index].member, members[index]);
        EXPECT_EQ(entries[index].builtin.name, std::string("engineering::") + members[index]);
    }
    EXPECT_EQ(entries[0].builtin.min_args, 2u);
    EXPECT_EQ(*entries[0].builtin.max_args, 3u);
}

}  // namespace
}  // namespace yolt::testing
