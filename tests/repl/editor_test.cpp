// The line editor's parts that need no terminal: key decoding, the edit buffer, history,
// the key-by-key editing of an entry, screen layout and the plain-line reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "repl/edit_buffer.hpp"
#include "repl/entry_editor.hpp"
#include "repl/history.hpp"
#include "repl/key_decoder.hpp"
#include "repl/line_editor.hpp"
#include "repl/repl_helper.hpp"
#include "repl/screen_render.hpp"

namespace yolt {
namespace {

// Each decoded key reports how many bytes it used, so that the caller can drop them and decode the
// rest. Only typed and pasted text fills the text field; the other cases rely on its empty
// default.
TEST(KeyDecoder, DecodesKeysAndSequences) {
    struct Case {
        std::string bytes;
        EditKey key;
        size_t consumed;
        std::string text = {};
    };
    // "é!" uses 2 bytes and leaves the "!". The paste uses 6 bytes of opening mark, 4 of content
    // and 6 of closing mark, 16 in all, and leaves the "x"; its line break stays text instead of
    // becoming Enter. Sequences without a meaning here are still consumed whole, so their tails do
    // not turn up as typed characters. The literal for Escape and "b" is split because "b" is a
    // hex digit and would otherwise extend the \x escape.
    const Case cases[] = {
        {"a", EditKey::Text, 1, "a"},
        {"é!", EditKey::Text, 2, "é"},
        {"❯", EditKey::Text, 3, "❯"},
        {"\r", EditKey::Enter, 1},
        {"\n", EditKey::Enter, 1},
        {"\t", EditKey::Tab, 1},
        {"\x7f", EditKey::Backspace, 1},
        {"\x03", EditKey::Interrupt, 1},
        {"\x04", EditKey::DeleteOrEnd, 1},
        {"\x1b[A", EditKey::Up, 3},
        {"\x1bOB", EditKey::Down, 3},
        {"\x1b[1;5C", EditKey::WordRight, 6},
        {"\x1b[1;3D", EditKey::WordLeft, 6},
        {"\x1b[3~", EditKey::Delete, 4},
        {"\x1b[1~", EditKey::Home, 4},
        {"\x1b[F", EditKey::End, 3},
        {"\x1b\r", EditKey::Newline, 2},
        {"\x1b" "b", EditKey::WordLeft, 2},
        {"\x1b\x7f", EditKey::KillWordBack, 2},
        {"\x1b[200~a\r\nb\x1b[201~x", EditKey::Paste, 16, "a\r\nb"},
        {"\x1b[15~", EditKey::Ignored, 5},
        {"\x1b[?1;2c", EditKey::Ignored, 7},
        {"\xff", EditKey::Ignored, 1},
    };
    for (const Case& c : cases) {
        std::optional<DecodedKey> key = decode_key(c.bytes, false);
        ASSERT_TRUE(key) << c.bytes;
        EXPECT_EQ(key->key, c.key) << c.bytes;
        EXPECT_EQ(key->consumed, c.consumed) << c.bytes;
        EXPECT_EQ(key->text, c.text) << c.bytes;
    }
}

// A lone Escape byte may be the key or the start of a sequence, and 0xc3 is half of a two-byte
// character, so the decoder gives no answer yet. The second argument tells it to stop waiting: an
// unfinished sequence then becomes Escape, and an unfinished paste yields the text so far.
TEST(KeyDecoder, WaitsForTheRestOfASequenceUntilTold) {
    for (std::string partial : {"\x1b", "\x1b[", "\x1b[1;5", "\xc3", "\x1b[200~abc"})
        EXPECT_FALSE(decode_key(partial, false)) << partial;
    EXPECT_EQ(decode_key("\x1b", true)->key, EditKey::Escape);
    EXPECT_EQ(decode_key("\x1b[1;5", true)->key, EditKey::Escape);
    std::optional<DecodedKey> paste = decode_key("\x1b[200~abc", true);
    EXPECT_EQ(paste->key, EditKey::Paste);
    EXPECT_EQ(paste->text, "abc");
}

TEST(EditBuffer, MovesAndDeletesByGraphemeAndWord) {
    EditBuffer buffer;
    // The text is 5 bytes long and the accented letter takes bytes 1 to 3, so two steps left go
    // from 5 to 4 to 1. One step right and one backspace then remove all three bytes together.
    buffer.insert("ae\u0301b");  // e with a combining acute: one grapheme
    ASSERT_TRUE(buffer.left());
    ASSERT_TRUE(buffer.left());
    EXPECT_EQ(buffer.cursor(), 1u);
    buffer.right();
    EXPECT_TRUE(buffer.backspace());
    EXPECT_EQ(buffer.text(), "ab");

    buffer.set("let total = qty_a + 1");
    // From the end at 21 the first step lands on the "1" at 20, and the second passes over the
    // operator and blanks to "qty_a" at 12. Killing that word leaves the blanks on both sides, so
    // yanking it back at the cursor restores the line exactly.
    buffer.word_left();
    buffer.word_left();
    EXPECT_EQ(buffer.cursor(), 12u);
    buffer.kill_word_forward();
    EXPECT_EQ(buffer.text(), "let total =  + 1");
    buffer.yank();
    EXPECT_EQ(buffer.text(), "let total = qty_a + 1");
    buffer.end();
    buffer.kill_word_back();
    EXPECT_EQ(buffer.text(), "let total = qty_a + ");
    buffer.kill_to_start();
    EXPECT_EQ(buffer.text(), "");
}

TEST(EditBuffer, LinesOfAMultiLineEntry) {
    EditBuffer buffer;
    // Setting the text leaves the cursor at its end, byte 15, column 4 of the last line. The
    // second line starts at byte 5, hence 9 after moving up.
    buffer.set("f(1,\n  22,\n  3)");
    EXPECT_TRUE(buffer.on_last_line());
    EXPECT_TRUE(buffer.line_up());
    EXPECT_EQ(buffer.cursor(), 9u);  // the same column of "  22,"
    buffer.home();
    EXPECT_EQ(buffer.cursor(), 5u);
    buffer.end();
    EXPECT_EQ(buffer.cursor(), 10u);
    buffer.kill_to_end();  // at the line end: joins the next line
    EXPECT_EQ(buffer.text(), "f(1,\n  22,  3)");
    EXPECT_TRUE(buffer.line_up());
    EXPECT_FALSE(buffer.line_up());
    EXPECT_TRUE(buffer.on_first_line());
    EXPECT_TRUE(buffer.line_down());
    EXPECT_FALSE(buffer.line_down());
}

// Only a repeat of the newest entry is refused: "1" is accepted again once "2" has come between.
// The loop brings the total to 153, so the oldest 53 go, the three short ones and "entry 0" to
// "entry 49". Index 0 is the oldest entry kept.
TEST(History, KeepsTheLastHundredWithoutRepeats) {
    History history;
    EXPECT_TRUE(history.add("1"));
    EXPECT_FALSE(history.add("1"));
    EXPECT_TRUE(history.add("2"));
    EXPECT_TRUE(history.add("1"));
    EXPECT_EQ(history.size(), 3u);
    for (int index = 0; index < 150; ++index) history.add("entry " + std::to_string(index));
    EXPECT_EQ(history.size(), kHistoryLimit);
    EXPECT_EQ(history.at(0), "entry 50");
    EXPECT_EQ(history.at(99), "entry 149");
}

DecodedKey text_key(std::string text) { return DecodedKey{EditKey::Text, text, text.size()}; }
DecodedKey key(EditKey code) { return DecodedKey{code, {}, 1}; }

// The cells are declared before the helper because members are initialised in declaration order
// and the helper is built from them.
struct EditorFixture : ::testing::Test {
    ReplCells cells;
    ReplHelper helper{cells};
    History history;

    EditorFixture() { cells.names->assign({"qty_a", "qty_b", "round", "rowcount"}); }

    // Sends one key per byte, so it suits ASCII only; a longer character would be split into
    // several broken text keys.
    void type(EntryEditor& editor, std::string_view text) {
        for (char c : text) editor.handle(text_key(std::string(1, c)));
    }
};

// Tab inserts as much as all matches share, so "q" becomes "qty_". When that adds nothing and
// several names remain, it asks for the list instead, and without a match it rings the bell. "rou"
// has one match, because "rowcount" differs at the third letter.
TEST_F(EditorFixture, TabCompletesTheCommonPrefixThenLists) {
    EntryEditor editor(helper, history);
    type(editor, "1 + q");
    EXPECT_EQ(editor.handle(key(EditKey::Tab)), EditAction::Redraw);
    EXPECT_EQ(editor.buffer().text(), "1 + qty_");
    EXPECT_EQ(editor.handle(key(EditKey::Tab)), EditAction::ListCandidates);
    EXPECT_EQ(editor.candidates(), (std::vector<std::string>{"qty_a", "qty_b"}));
    type(editor, "b");
    editor.handle(key(EditKey::Tab));
    EXPECT_EQ(editor.buffer().text(), "1 + qty_b");
    type(editor, " + rou");
    editor.handle(key(EditKey::Tab));
    EXPECT_EQ(editor.buffer().text(), "1 + qty_b + round");
    type(editor, " + x");
    EXPECT_EQ(editor.handle(key(EditKey::Tab)), EditAction::Bell);
}

TEST_F(EditorFixture, EnterContinuesUnfinishedEntriesAndAcceptsOthers) {
    EntryEditor editor(helper, history);
    type(editor, "round(2.5,");
    EXPECT_EQ(editor.handle(key(EditKey::Enter)), EditAction::Redraw);
    EXPECT_EQ(editor.buffer().text(), "round(2.5,\n  ");
    type(editor, "1)");
    EXPECT_EQ(editor.handle(key(EditKey::Enter)), EditAction::Accept);
    EXPECT_EQ(editor.buffer().text(), "round(2.5,\n  1)");

    // The first two Enters each add an indented blank line, and with two of them present the third
    // hands over the entry although its bracket is still open.
    EntryEditor forced(helper, history);
    type(forced, "f(");
    forced.handle(key(EditKey::Enter));
    forced.handle(key(EditKey::Enter));
    EXPECT_EQ(forced.handle(key(EditKey::Enter)), EditAction::Accept);

    // A trailing colon continues an ordinary entry, but a line that starts as a command is
    // accepted at once.
    EntryEditor command(helper, history);
    type(command, ":");
    EXPECT_EQ(command.handle(key(EditKey::Enter)), EditAction::Accept);
}

// The same key ends the input on an empty buffer and deletes under the cursor otherwise. At the
// end of a non-empty line it does nothing, so it cannot quit by accident while text remains.
TEST_F(EditorFixture, InterruptAndEndOfInputAreDistinct) {
    EntryEditor editor(helper, history);
    EXPECT_EQ(editor.handle(key(EditKey::DeleteOrEnd)), EditAction::EndOfInput);
    type(editor, "ab");
    editor.handle(key(EditKey::Left));
    EXPECT_EQ(editor.handle(key(EditKey::DeleteOrEnd)), EditAction::Redraw);
    EXPECT_EQ(editor.buffer().text(), "a");
    EXPECT_EQ(editor.handle(key(EditKey::DeleteOrEnd)), EditAction::None);  // nothing under the cursor
    EXPECT_EQ(editor.handle(key(EditKey::Interrupt)), EditAction::Interrupt);
}

TEST_F(EditorFixture, ArrowsRecallHistoryAndKeepTheDraft) {
    history.add("1 + 1");
    history.add("f(1,\n  2)");
    EntryEditor editor(helper, history);
    type(editor, "draft");
    editor.handle(key(EditKey::Up));
    EXPECT_EQ(editor.buffer().text(), "f(1,\n  2)");
    editor.handle(key(EditKey::Up));  // first moves within the recalled entry
    EXPECT_EQ(editor.buffer().text(), "f(1,\n  2)");
    editor.handle(key(EditKey::Up));
    EXPECT_EQ(editor.buffer().text(), "1 + 1");
    EXPECT_EQ(editor.handle(key(EditKey::Up)), EditAction::Bell);
    // Two steps down suffice, although the entry between has two lines: a recalled entry is
    // entered on its last line, so the next Down leaves it.
    editor.handle(key(EditKey::Down));
    editor.handle(key(EditKey::Down));
    EXPECT_EQ(editor.buffer().text(), "draft");
}

// The prompt takes 2 columns, and lines after a break are indented by the same 2, which puts the
// cursor of "f(\n  1)" at column 2 + 4 = 6. Rows made by wrapping start at column 0. The hint
// counts towards the end position but not the cursor: "round(" stops at 8, and the 3 columns of "
// x)" run over width 10 to column 1 of the next row.
TEST(ScreenLayout, WrapsAtTheWidthAndIndentsContinuationLines) {
    struct Case {
        std::string text;
        size_t cursor;
        std::string hint;
        size_t width;
        ScreenPos at_cursor;
        ScreenPos end;
    };
    const Case cases[] = {
        {"abc", 3, "", 80, {0, 5}, {0, 5}},
        {"abc", 1, "", 80, {0, 3}, {0, 5}},
        {"abcdefgh", 8, "", 10, {1, 0}, {0, 10}},   // a full row wraps when the next character comes
        {"abcdefghi", 9, "", 10, {1, 1}, {1, 1}},
        {"f(\n  1)", 7, "", 80, {1, 6}, {1, 6}},
        {"round(", 6, " x)", 10, {0, 8}, {1, 1}},
        {"abcdefg日", 7, "", 10, {1, 0}, {1, 2}},  // a wide character that does not fit moves down
    };
    for (const Case& c : cases) {
        EntryLayout layout = layout_entry(2, c.text, c.cursor, c.hint, c.width);
        EXPECT_EQ(layout.cursor, c.at_cursor) << c.text;
        EXPECT_EQ(layout.end, c.end) << c.text;
    }
}

TEST(ScreenLayout, RedrawReturnsToTheFirstRowAndPlacesTheCursor) {
    EntryDrawing drawing{"❯ ", "❯ ", "f(\n  1)", "f(\n  1)", 2, " x)", " x)"};
    size_t row = 0;
    // The 3 is the row the cursor was left on, so drawing goes up three rows and clears from
    // there. The new text ends on row 1, and the cursor belongs after "f(", so it goes up one and
    // right 2 + 2 columns. The last argument receives the cursor's new row for the next redraw.
    std::string bytes = render_entry(3, drawing, 80, row);
    EXPECT_EQ(bytes, "\x1b[3A\r\x1b[J❯ f(\r\n    1) x)\x1b[1A\r\x1b[4C");
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(printable_text("a\tb\x01\n"), "a b?\n");
    // Names fill columns downwards. Each column takes 5 characters and a gap of 2, so two fit into
    // 16, and three names need two rows.
    EXPECT_EQ(render_candidate_list({"qty_a", "qty_b", "round"}, 16), "qty_a  round\r\nqty_b\r\n");
}

struct PlainFixture : EditorFixture {
    std::vector<ReadResult> read_all(const std::string& input) {
        FILE* file = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        std::unique_ptr<LineEditor> editor = open_plain_editor(helper, file, nullptr);
        std::vector<ReadResult> results;
        // The result that ends the loop is kept as well, so the list is one longer than the number
        // of entries.
        while (true) {
            results.push_back(editor->read("❯ "));
            if (results.back().status != ReadStatus::Entry) break;
        }
        std::fclose(file);
        return results;
    }
};

TEST_F(PlainFixture, PlainLinesJoinUnfinishedEntries) {
    // The carriage return is dropped, and joined lines get the indentation Enter would insert, so
    // "1)" arrives behind two blanks. Two blank lines close "f(", and "last" counts as an entry
    // without a line break after it.
    std::vector<ReadResult> results = read_all("1 + 1\r\nround(2.5,\n1)\n:\nf(\n\n\nlast");
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].text, "1 + 1");
    EXPECT_EQ(results[1].text, "round(2.5,\n  1)");
    EXPECT_EQ(results[2].text, ":");
    EXPECT_EQ(results[3].text, "f(\n  \n  ");
    EXPECT_EQ(results[4].text, "last");
    EXPECT_EQ(results[5].status, ReadStatus::EndOfInput);
    // Input that ends inside an entry hands over what there is.
    std::vector<ReadResult> cut = read_all("f(1,\n");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].text, "f(1,\n  ");
    EXPECT_EQ(read_all("").front().status, ReadStatus::EndOfInput);
}

}  // namespace
}  // namespace yolt
