/*
 * Checks that a value written out piece by piece comes to the same text that format_value builds
 * in one string. Source snippets are run in a session to get values, a few large ones are built
 * directly, and the writer sends its text to a sink that joins the pieces and counts the calls.
 * The same sink can refuse a piece or a poll, which shows that the writer stops and passes the
 * failure on. The sink's counters add up over its life, so each write gets a fresh one.
 */
#include "engine/values/text_forms/value_text_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

// Joins what it is given; fails at piece number `fail_at` or at the first poll when asked to.
class Pieces final : public TextPieceSink {
public:
    Status write(std::string_view piece) override {
        // Tested before the count goes up, so a refused piece is neither counted nor joined: with
        // fail_at at 3, three pieces are kept and the fourth call fails.
        if (fail_at && count == *fail_at) return error_new("stopped");
        ++count;
        largest = std::max(largest, piece.size());
        joined += piece;
        return {};
    }
    Status poll() override {
        // Counted before the failure is returned, so a refused poll still shows up as one.
        ++polls;
        if (fail_polls) return error_new("stopped");
        return {};
    }

    std::string joined;
    size_t count = 0;
    size_t largest = 0;
    size_t polls = 0;
    std::optional<size_t> fail_at;
    bool fail_polls = false;
};

Value evaluated(const std::string& source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. The error is read only when the result has failed.
    EXPECT_TRUE(result.ok()) << source << ": " << (result.ok() ? "" : result.error().one_line());
    return result.ok() ? result->value : Value();
}

TEST(ValueTextWriter, PiecesJoinToTheFormattedText) {
    const char* sources[] = {
        "1234567", "-0.50", "true", "blank", "date(2024, 2, 29)", "'x'", "3/4", "$1234.5", "b\"1011\"",
        "enum Colour { Red, Green }; Colour::Green",
        "x\"00ff10\"", "\"a\\nb\\u{1b}[H\\u{85}\"", "array(1, 2, 3)", "array(\"a\", blank(), \"日本\")",
        "array(array(1), array(2, 3))", "column(\"c\", 1.5, blank())", "parse_int(\"4x\")",
        "struct P { x: int, s: text }; P { x: 1, s: \"a\\nb\" }",
        "matrix(array(1, 22), array(333, 4))",
        "table(column(\"k\", 1, 22), column(\"name\", \"a\\u{1b}b\", \"日本\\u{301}\"), column(\"when\", date(2024, 1, 2), blank()))",
        "table(column(\"xs\", array(1, 2), array(3)))", "let t = table(column(\"k\", 1, 2)); array(t, t)",
        "table(pull(zip(range(0, 5000), range(0, 5000)), \"first\"))",
    };
    for (const char* source : sources) {
        const Value value = evaluated(source);
        ValueTextWriter writer;
        // Twice with one writer: the second time reads the widths it kept.
        for (int pass = 0; pass < 2; ++pass) {
            // A new sink for each pass, or joined would hold the text twice in the second.
            Pieces pieces;
            ASSERT_TRUE(writer.write(value, pieces).ok()) << source;
            EXPECT_EQ(pieces.joined, format_value(value)) << source << " pass " << pass;
        }
    }
    std::vector<Value> built = {Value::text(std::string(5000, 'x') + "\n"), Value::blob(std::vector<uint8_t>(20000, 0xAB)),
                                Value::bitstring(std::vector<bool>(70000, true)), Value::text("")};
    for (const Value& value : built) {
        Pieces pieces;
        ASSERT_TRUE(ValueTextWriter().write(value, pieces).ok());
        EXPECT_EQ(pieces.joined, format_value(value));
    }
}

TEST(ValueTextWriter, ALongTableGoesOutInSmallPieces) {
    const Value table = evaluated("table(pull(zip(range(0, 200000), range(0, 200000)), \"first\"))");
    Pieces pieces;
    ASSERT_TRUE(ValueTextWriter().write(table, pieces).ok());
    EXPECT_EQ(pieces.joined, format_value(table));
    EXPECT_GT(pieces.count, 50u);
    // Bounds the largest single piece at 20 * 1024 = 20,480 bytes, so a writer that joined the
    // whole table first would fail here.
    EXPECT_LE(pieces.largest, size_t{20} << 10);
    EXPECT_GT(pieces.polls, 0u);
}

TEST(ValueTextWriter, AFailingSinkStopsIt) {
    const Value table = evaluated("table(pull(zip(range(0, 100000), range(0, 100000)), \"first\"))");
    Pieces failing;
    failing.fail_at = 3;
    EXPECT_FALSE(ValueTextWriter().write(table, failing).ok());
    EXPECT_EQ(failing.count, 3u);
    // The widths are measured before anything is written: a poll that fails stops it there.
    Pieces polled;
    polled.fail_polls = true;
    EXPECT_FALSE(ValueTextWriter().write(table, polled).ok());
    EXPECT_EQ(polled.count, 0u);
    EXPECT_EQ(polled.polls, 1u);
}

}  // namespace
}  // namespace yolt
