// The delimited-text and JSON-lines readers: cell texts, quoting, line ends, the column clean-up
// and the messages of bad files.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "files/formats/delimited/reader.hpp"
#include "files/formats/json_lines/reader.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::buffer_of;
using testing::table_lines;
using Lines = std::vector<std::string>;

// An empty error marks a case that should load; otherwise only the message counts and lines stays
// empty. The name, input and error are views, so the strings behind them must outlive the case.
struct ReadCase {
    std::string_view name;
    std::string_view input;
    Lines lines;            // expected header and rows, when the read succeeds
    std::string_view error;  // expected message, when it fails
    LongRows long_rows = {};  // the rows that lost text in fields past the header's
};

// Takes the result by value because the clean-up below changes the table. A failed ASSERT leaves
// only this function, so a loop over cases goes on to the next one.
void expect_read(const ReadCase& c, Result<RawTable> read) {
    SCOPED_TRACE(std::string(c.name));
    if (!c.error.empty()) {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, c.error);
        return;
    }
    ASSERT_TRUE(read.ok()) << read.error().message;
    // The expected lines describe the table after this step: a header "a,,c" over "1,,3" is
    // expected as "a|c".
    drop_unused_columns(*read);
    EXPECT_EQ(table_lines(*read), c.lines);
    // A case that gives no long rows is compared with a default LongRows, so a row wrongly counted
    // as long fails there too.
    EXPECT_EQ(read->long_rows.rows, c.long_rows.rows);
    EXPECT_EQ(read->long_rows.first_line, c.long_rows.first_line);
}

TEST(DelimitedReader, Cases) {
    const ReadCase cases[] = {
        {"plain", "a,b\n1,2\n3,4\n", {"a|b", "1|2", "3|4"}, ""},
        {"no final line feed", "a,b\n1,2", {"a|b", "1|2"}, ""},
        {"white space trimmed", " a , b \n 7 ,x y \n", {"a|b", "7|x y"}, ""},
        {"quoted delimiter and line break", "a,b\n\"x, y\",\"one\ntwo\"\n", {"a|b", "x, y|one\ntwo"}, ""},
        {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n\"\"\"\"\n", {"a", "say \"hi\"", "\""}, ""},
        {"spaces after a quoted field", "a,b\n\"x\"  ,1\n", {"a|b", "x|1"}, ""},
        {"quote inside an unquoted field", "a\n12\" pipe\n", {"a", "12\" pipe"}, ""},
        // A quote after a blank does not open the field: it is text, as are the delimiters and
        // doubled quotes after it (the text is trimmed after the split).
        {"blanks before a quote", "a,b\n  \"x\"  ,1\n", {"a|b", "\"x\"|1"}, ""},
        {"a blank before a quote splits at the delimiter", "id,text,more\n1, \"Hi, Mom!\"\n", {"id|text|more", "1|\"Hi|Mom!\""}, ""},
        {"a blank before a quote keeps every quote", "id,text\n1, \"Test line 1\"\n2, \"Test \"\" line 2\"\n3, \"Test \\\" line 3\"\n",
         {"id|text", "1|\"Test line 1\"", "2|\"Test \"\" line 2\"", "3|\"Test \\\" line 3\""}, ""},
        {"a blank before a quote: a line break ends the record", "a,b\n1, \"x\ny\"\n", {"a|b", "1|\"x", "y\"|"}, ""},
        {"a tab before a quote", "a,b,c\n1,\t\"x,y\"\n", {"a|b|c", "1|\"x|y\""}, ""},
        {"a header name after a blank", "a, \"b\"\n1,2\n", {"a|\"b\"", "1|2"}, ""},
        {"CRLF and lone CR", "a,b\r\n1,2\r3,4\r\n", {"a|b", "1|2", "3|4"}, ""},
        {"empty lines skipped", "\n\na,b\n\n1,2\n\r\n\n3,4\n", {"a|b", "1|2", "3|4"}, ""},
        {"short rows padded", "a,b,c\n1\n1,2\n", {"a|b|c", "1||", "1|2|"}, ""},
        {"extra empty fields dropped", "a,b\n1,2,,\n", {"a|b", "1|2"}, ""},
        {"byte-order mark", "\xEF\xBB\xBFid\n1\n", {"id", "1"}, ""},
        {"empty file", "", {""}, ""},
        {"header only", "a,b\n", {"a|b"}, ""},
        {"empty header column without data disappears", "a,,c\n1,,3\n", {"a|c", "1|3"}, ""},
        {"empty header column with data gets a name", "a,,c\n1,x,3\n", {"a|column_2|c", "1|x|3"}, ""},
        {"a header of blanks is trimmed to nothing", "a, \n1,\n", {"a", "1"}, ""},
        {"extra fields are dropped", "a,b\n1,2\n1,2,3\n", {"a|b", "1|2", "1|2"}, "", {1, 3}},
        {"long rows counted, blank extras not", "a,b\n1,2,x\r3,4\r\n5,6,,y\n\n7,8,\" \"\n9,10,\"z\"\n",
         {"a|b", "1|2", "3|4", "5|6", "7|8", "9|10"}, "", {3, 2}},
        {"a quote after a blank can make a row long", "a,b\n1, \"Hi, Mom!\"\n", {"a|b", "1|\"Hi"}, "", {1, 2}},
        {"unterminated quote", "a,b\n1,\"open\n2,3\n", {}, "line 2: a quoted field has no closing quote"},
        {"text after a closing quote", "a\n\"x\"y\n", {},
         "line 2: text follows the closing quote of a field (a quote inside a quoted field is written twice)"},
        {"lines counted inside quotes", "a,b\n\"1\n2\",3\n4,5,6\n", {"a|b", "1\n2|3", "4|5"}, "", {1, 4}},
        {"not UTF-8", "name\ncaf\xE9\n", {}, "line 2: the file is not valid UTF-8 text (byte 0xE9; save it as UTF-8)"},
        {"UTF-16", "\xFF\xFE" "a\0,\0", {}, "the file is UTF-16 text; save it as UTF-8"},
        {"a NUL is a character", "a\n1\0\n"sv, {"a", "1\0"s}, ""},
        {"NUL in a name, a quoted field and alone", "a\0b,c\n\"x\0,y\",\0\n"sv, {"a\0b|c"s, "x\0,y|\0"s}, ""},
        {"UTF-8 text", "näme,€\nü,2\n", {"näme|€", "ü|2"}, ""},
    };
    for (const ReadCase& c : cases) expect_read(c, parse_delimited_text(buffer_of(c.input), ','));
}

TEST(DelimitedReader, TabSeparated) {
    const ReadCase cases[] = {
        {"tabs", "a\tb\n1,5\t x \n", {"a|b", "1,5|x"}, ""},
        {"empty fields", "a\tb\tc\n\t\t3\n", {"a|b|c", "||3"}, ""},
        {"quoted tab", "a\tb\n\"x\ty\"\t2\n", {"a|b", "x\ty|2"}, ""},
        {"a blank before a quote", "a\tb\n \"x\ty\"\t2\n", {"a|b", "\"x|y\""}, "", {1, 2}},
    };
    for (const ReadCase& c : cases) expect_read(c, parse_delimited_text(buffer_of(c.input), '\t'));
}

// A field longer than a cell holds is refused at its line, however it is written; one as long
// as a cell holds, or one that is as long only with its blanks, loads. The limit is lowered to
// 8 bytes here (a cell holds 2^31 - 1).
TEST(DelimitedReader, FieldsPastTheCellLimit) {
    // A named object, so that the lowered limit lasts to the end of the test and covers the tab
    // and JSON checks after the loop.
    const CellLimitScope limit(8);
    const std::string too_long = "a field is longer than 8 bytes, the most a cell holds";
    // These strings are kept in variables because the cases only hold views of them.
    const std::string line1 = "line 1: " + too_long;
    const std::string line2 = "line 2: " + too_long;
    const std::string line3 = "line 3: " + too_long;
    // The limit applies to the field once its quotes are undone and its outer blanks are gone:
    // "ab""cdefg" has 9 bytes between its quotes but holds 8 and loads, while """12345678" holds 9
    // and is refused. A field over several lines is reported at the line where it starts, and with
    // two faults in a record the earlier one is reported.
    const ReadCase cases[] = {
        {"as long as a cell holds", "a,b\n12345678,\"abcdefgh\"\n\"ab\"\"cdefg\", 1234567 \n",
         {"a|b", "12345678|abcdefgh", "ab\"cdefg|1234567"}, ""},
        {"unquoted", "a,b\n1,2\n1,123456789\n", {}, line3},
        {"unquoted, the last field of the file", "a,b\n1,123456789", {}, line2},
        {"quoted", "a,b\n\"123456789\",1\n", {}, line2},
        {"quoted over lines", "a,b\n1,\"\n12345\n6789\"\n", {}, line2},
        {"doubled quotes undone", "a,b\n1,2\n1,\"\"\"12345678\"\n", {}, line3},
        {"a header name", "a,\"bbbbbbbbb\"\n1,2\n", {}, line1},
        {"before a quoting fault", "a,b\n123456789,\"x\"y\n", {}, line2},
        {"after a quoting fault", "a,b\n\"x\"y,123456789\n", {},
         "line 2: text follows the closing quote of a field (a quote inside a quoted field is written twice)"},
        {"in a field past the header's", "a\n1,123456789\n", {}, line2},
    };
    for (const ReadCase& c : cases) expect_read(c, parse_delimited_text(buffer_of(c.input), ','));
    // The input member stays empty here, as expect_read never looks at it; the text goes straight
    // to the reader.
    expect_read({"tabs", "", {}, line2}, parse_delimited_text(buffer_of("a\tb\n1\t123456789\n"), '\t'));
    expect_read({"JSON lines", "", {}, "line 2: the value of b is longer than 8 bytes, the most a cell holds"},
                parse_json_lines(buffer_of("{\"a\": 1}\n{\"b\": \"123456789\"}\n")));
    expect_read({"JSON lines at the limit", "", {"a", "12345678"}, ""}, parse_json_lines(buffer_of("{\"a\": \"12345678\"}\n")));
}

// Long fields cross the reader's 16-byte steps; every field keeps its exact bytes.
TEST(DelimitedReader, LongFields) {
    std::string text = "a,b\n";
    Lines lines = {"a|b"};
    // Lengths 0 to 69 let a field end at every position within a 16-byte step and run over several
    // steps. The letter changes with the length, so bytes taken from a neighbouring row would
    // show.
    for (size_t length = 0; length < 70; ++length) {
        const std::string field(length, static_cast<char>('a' + length % 26));
        text += field + "," + std::to_string(length) + "\n";
        lines.push_back(field + "|" + std::to_string(length));
    }
    expect_read({"long fields", text, lines, ""}, parse_delimited_text(buffer_of(text), ','));
}

// Quoted and unquoted stretches alternate across many records and the reader's 64-byte steps.
TEST(DelimitedReader, MixedQuotingOverManyRecords) {
    std::string text = "a,b,c\r\n";
    Lines lines = {"a|b|c"};
    for (int row = 0; row < 150; ++row) {
        // The length changes from row to row, so quotes, delimiters and line ends drift across the
        // 64-byte steps instead of meeting them at the same place.
        const std::string plain = std::string(static_cast<size_t>(row % 23), 'x') + std::to_string(row);
        if (row % 3 == 0) {
            // Row 3 is written as "q,""xxx3",xxx3, with CR LF and is expected as the cells q,"xxx3
            // and xxx3 and an empty one. The other rows end in a lone LF, so both line ends
            // alternate in one text.
            text += "\"q,\"\"" + plain + "\"," + plain + ",\r\n";
            lines.push_back("q,\"" + plain + "|" + plain + "|");
        } else {
            text += plain + ", " + plain + " ,\"\"\n";
            lines.push_back(plain + "|" + plain + "|");
        }
    }
    expect_read({"mixed", text, lines, ""}, parse_delimited_text(buffer_of(text), ','));
}

// The records read stretch by stretch from windows of a few bytes (each window copied into a
// buffer of its own, as a file is read) are those of one reading of the whole text, a fault is
// found at the same line, and the long rows are counted alike.
std::string read_in_windows(std::string_view text, size_t stretch, size_t window) {
    // The header is read once from the whole text, and only the records go through windows. The
    // result lists the names, then one line per row, then a "~" line if there were long rows;
    // read_whole must build the same form, as the two strings are compared directly.
    const DelimitedHeader header = read_delimited_header(DelimitedBytes{text.data(), text.size(), true, ','});
    EXPECT_FALSE(header.incomplete);
    std::string names;
    for (const std::string& name : header.names) names += name + "|";
    std::string out = names;
    ChunkCells cells;
    size_t pos = header.data_start;
    LongRows long_rows;
    // The reader's line (from 1) at an offset of the text.
    const auto line_at = [text](size_t offset) {
        bool carried = false;
        size_t lines = count_record_line_ends(text.substr(0, offset), carried);
        if (carried && offset < text.size() && text[offset] != '\n') ++lines;
        return lines + 1;
    };
    // A text without a header has no records to read, so the loop is skipped and the result stays
    // empty.
    while (pos < text.size() && !header.names.empty()) {
        // Each round starts again from the small window, even if the record before needed a larger
        // one.
        size_t room = window;
        while (true) {
            const size_t size = std::min(room, text.size() - pos);
            std::string buffer(text.substr(pos, size));
            // The padding lies outside the size given to the reader. As it is made of line feeds,
            // a reader that took it for text would end a cut-off record too early and the
            // comparison would fail.
            buffer.append(ByteBuffer::kPadding, '\n');
            // The third member tells the reader whether the text ends with this window; without it
            // a record cut by the window could not be told from the last record of the file.
            const DelimitedBytes bytes{buffer.data(), size, pos + size == text.size(), ','};
            const ChunkRead read = read_delimited_records(bytes, header.names.size(), 0, stretch, cells);
            // The fault's offset counts from the start of the window, so pos is added before the
            // line is looked up. Rows read so far are left out, because read_whole has only the
            // names and the message for a bad text.
            if (read.fault) return names + "!" + delimited_fault_message(*read.fault, line_at(pos + read.fault->offset));
            if (read.long_rows > 0) {
                // Only the first long row of the whole text sets the line; later windows just add
                // to the count.
                if (long_rows.rows == 0) long_rows.first_line = line_at(pos + read.first_long_row);
                long_rows.rows += read.long_rows;
            }
            // Not even one record fitted, so the same place is read again with twice the room: a
            // window of 1 grows to 2, 4, 8 and so on until a record fits or the text ends.
            if (read.incomplete && read.end == 0) {
                room *= 2;
                continue;
            }
            for (size_t row = 0; row < cells.rows; ++row) {
                out += "\n";
                for (size_t column = 0; column < header.names.size(); ++column) {
                    // The cells are looked up through the buffer's address, so they must be copied
                    // out before the buffer goes at the end of this round.
                    out += std::string(cells.column(buffer.data(), column)[row]) + "|";
                }
            }
            // Moves on only past the records that were read; one cut off by the window is read
            // again from its start in the next.
            pos += read.end;
            break;
        }
    }
    if (long_rows.rows > 0) out += "\n~" + std::to_string(long_rows.rows) + " from line " + std::to_string(long_rows.first_line);
    return out;
}

std::string read_whole(std::string_view text) {
    Result<RawTable> table = parse_delimited_text(buffer_of(text), ',');
    if (!table.ok()) {
        // A failed read gives no table, so the header is read again to put the names before the
        // message, as read_in_windows does.
        const DelimitedHeader header = read_delimited_header(DelimitedBytes{text.data(), text.size(), true, ','});
        std::string out;
        for (const std::string& name : header.names) out += name + "|";
        return out + "!" + table.error().message;
    }
    std::string out;
    // The table is used as parsed, without drop_unused_columns, because the windowed reading has
    // no such clean-up either.
    for (const std::string& name : table->header) out += name + "|";
    for (size_t row = 0; row < table->row_count; ++row) {
        out += "\n";
        for (size_t column = 0; column < table->header.size(); ++column) out += std::string(table->cell(column, row)) + "|";
    }
    const LongRows& long_rows = table->long_rows;
    if (long_rows.rows > 0) out += "\n~" + std::to_string(long_rows.rows) + " from line " + std::to_string(long_rows.first_line);
    return out;
}

TEST(DelimitedReader, StretchesAndWindowsReadTheSameRecords) {
    const std::string_view texts[] = {
        "a,b\n1,2\n3,4\n",
        "a,b\r\n1,2\r\n\r\n3,4\r5,6\r\n",
        "a,b\n\"x, y\",\"one\ntwo\"\n\"say \"\"hi\"\"\",\"\"\n7,8",
        "a,b,c\n1\n\n\n1,2\n,,\n",
        "a,b\n12\" pipe,\"q\r\nq\"\r\n  \"x\"  ,1\n",
        "a,b\n1,2,,\nx,\n",
        "a,b\n1,2\n1,2,3\n",
        "a,b\n1,\"open\n2,3\n",
        "a\n\"x\"y\n",
        "a,b\n\"1\n2\",3\n4,5,6\n",
        "a,b\r\r\n1,2\r\r3,4\r",
        "a,b\n1, \"x\ny\", z\n2, \"p,q\"\n3,\"r,s\",t\r4,5,6",
        "a,b\n1,2,x\r3,4\r\n5,6,,y\n\n7,8,\" \"\n9,10,\"z\"",
        "a\0,b\n1\0,\"\0\"\n\0\n"sv,
    };
    for (std::string_view text : texts) {
        const std::string expected = read_whole(text);
        // A window of 1 byte cuts between CR and LF and between doubled quotes, and forces the
        // doubling of the room, while 100 bytes hold the records of each of these texts at once.
        for (size_t stretch : {1, 2, 3, 5, 8, 64}) {
            for (size_t window : {1, 4, 7, 16, 100}) {
                EXPECT_EQ(read_in_windows(text, stretch, window), expected) << text << " stretch " << stretch << " window " << window;
            }
        }
    }
}

// The reader's rules in their plainest form, for the records of texts made of the bytes that
// matter: a quote opens a field only as its first byte, a doubled one stands for itself, blanks
// may follow the closing quote, CR, LF and CR LF end a record, empty lines are skipped and cells
// are trimmed. Nothing when the text has a quoting fault.
std::optional<std::vector<Lines>> plain_records(std::string_view text) {
    // Runs after the quotes are undone, so blanks and line ends at the edges of a quoted field go
    // too: a quoted " x " becomes x.
    const auto trim = [](std::string field) {
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!field.empty() && blank(field.back())) field.pop_back();
        size_t start = 0;
        while (start < field.size() && blank(field[start])) ++start;
        return field.substr(start);
    };
    const auto line_end = [&](size_t at) { return text[at] == '\n' || text[at] == '\r'; };
    std::vector<Lines> records;
    size_t pos = 0;
    while (pos < text.size()) {
        // Only a line without a single byte is skipped here; a line of one blank is a record with
        // one empty field.
        if (line_end(pos)) {
            // compare looks at no more than what is left of the text, so a CR as the last byte
            // counts as one.
            pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
            continue;
        }
        Lines fields;
        while (true) {
            std::string field;
            if (pos < text.size() && text[pos] == '"') {
                for (++pos;; ++pos) {
                    // The text ended inside the quotes, which is a fault.
                    if (pos >= text.size()) return std::nullopt;
                    if (text[pos] != '"') {
                        field += text[pos];
                    } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        // Adds one quote and steps over the first of the pair, and the loop steps
                        // over the second: "a""b" gives a"b.
                        field += text[pos++];
                    } else {
                        break;
                    }
                }
                ++pos;
                while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
                // After the closing quote and its blanks only a delimiter, a line end or the end
                // of the text may come.
                if (pos < text.size() && text[pos] != ',' && !line_end(pos)) return std::nullopt;
            } else {
                while (pos < text.size() && text[pos] != ',' && !line_end(pos)) field += text[pos++];
            }
            fields.push_back(trim(field));
            if (pos >= text.size()) break;
            if (text[pos] == ',') {
                // A delimiter as the last byte of the text still opens a field: "x," gives x and
                // an empty one.
                if (++pos == text.size()) fields.emplace_back();
                if (pos == text.size()) break;
                continue;
            }
            pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
            break;
        }
        records.push_back(fields);
    }
    return records;
}

// Random texts of quotes, delimiters, blanks and line ends read as the plain rules read them,
// whole and stretch by stretch from small windows.
TEST(DelimitedReader, RandomTextsReadAsThePlainRulesReadThem) {
    std::mt19937 random(7);
    // Repeated bytes are drawn more often: 3 of the 13 are quotes and 3 are commas, while LF and
    // CR come once each, so quoting cases are frequent and records keep several fields.
    const std::string_view bytes = "aab  ,,,\"\"\"\n\r";
    for (int round = 0; round < 3000; ++round) {
        // The header is fixed and closed by its own line feed, so the random bytes touch only the
        // records and the table has three columns in each round.
        std::string text = "a,b,c\n";
        const size_t length = random() % 200;
        for (size_t index = 0; index < length; ++index) text += bytes[random() % bytes.size()];
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::optional<std::vector<Lines>> expected = plain_records(text);
        Result<RawTable> read = parse_delimited_text(buffer_of(text), ',');
        // The plain rules only say that a text is faulty, not why, so success is compared and the
        // message is not.
        ASSERT_EQ(read.ok(), expected.has_value()) << (read.ok() ? "" : read.error().message);
        if (expected) {
            // The plain rules return the header as record 0, hence one record more than the table
            // has rows, and row + 1 below.
            ASSERT_EQ(read->row_count + 1, expected->size());
            for (size_t row = 0; row < read->row_count; ++row) {
                const Lines& fields = (*expected)[row + 1];
                for (size_t column = 0; column < 3; ++column) {
                    // Short records must read as empty cells up to the third column; fields past
                    // it are not compared.
                    EXPECT_EQ(read->cell(column, row), column < fields.size() ? fields[column] : "") << row << ", " << column;
                }
            }
        }
        // One round in ten, 300 in all, is also read through windows, including texts with a
        // fault, for which both sides give the names and the message.
        if (round % 10 == 0) {
            EXPECT_EQ(read_in_windows(text, 5, 16), read_whole(text));
        }
    }
}

TEST(JsonLinesReader, Cases) {
    // 200 open brackets, of which the 129th is refused. The message is about the nesting although
    // the value is an array, which shows that the line is parsed before it is checked for being an
    // object.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const ReadCase cases[] = {
        {"keys in order of first appearance", "{\"a\": 1}\n\n{\"b\": null, \"a\": true}\n", {"a|b", "1|", "true|"}, ""},
        {"strings unescaped, not trimmed", R"({"s": "tab\tq\"u\u00e9 "})", {"s", "tab\tq\"ué "}, ""},
        {"surrogate pair", R"({"s": "\ud83d\ude00"})", {"s", "😀"}, ""},
        {"nested values compact", R"({"a": [1, 2], "o": {"k": "v", "n": [ ]}})", {"a|o", "[1,2]|{\"k\":\"v\",\"n\":[]}"}, ""},
        {"numbers keep their digits", R"({"a": 1.50, "b": 2.00, "c": -0, "d": 1e3, "e": 12345678901234567890123, "f": 0.1234567890123456789012345})",
         {"a|b|c|d|e|f", "1.5|2.0|-0|1000.0|12345678901234567890123|0.1234567890123456789012345"}, ""},
        {"small exponents", R"({"a": 2.5E-4, "b": 1e-500})", {"a|b", "0.00025|0.0"}, ""},
        {"a key of one blank is kept", "{\"a\": 1, \" \": \"\"}\n", {"a| ", "1|"}, ""},
        {"CRLF lines", "{\"a\": 1}\r\n{\"a\": 2}\r\n", {"a", "1", "2"}, ""},
        {"blank lines counted", "{\"a\": 1}\n   \n\n{\"a\": }\n", {}, "line 4: expected value at line 1 column 7"},
        {"not an object", "[1]\n", {}, "line 1: each line must be a JSON object"},
        {"trailing characters", "{\"a\": 1} x\n", {}, "line 1: trailing characters at line 1 column 10"},
        {"trailing comma", "{\"a\": 1,}\n", {}, "line 1: trailing comma at line 1 column 9"},
        {"unterminated string", "{\"a\": \"x\n", {}, "line 1: EOF while parsing a string at line 1 column 9"},
        {"unterminated object", "{\"a\": 1\n", {}, "line 1: EOF while parsing an object at line 1 column 8"},
        {"bad literal", "{\"a\": tru}\n", {}, "line 1: expected ident at line 1 column 10"},
        {"leading zero", "{\"a\": 01}\n", {}, "line 1: invalid number at line 1 column 8"},
        {"key not a string", "{a: 1}\n", {}, "line 1: key must be a string at line 1 column 2"},
        {"duplicate key", "{\"a\": 1, \"a\": 2}\n", {}, "line 1: duplicate field `a` at line 1 column 16"},
        {"bad escape", R"({"a": "\x"})", {}, "line 1: invalid escape at line 1 column 9"},
        {"lone surrogate", R"({"a": "\ud800"})", {}, "line 1: lone leading surrogate in hex escape at line 1 column 14"},
        {"control character", "{\"a\": \"x\ty\"}", {}, "line 1: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"out of range", R"({"a": 1e999})", {}, "line 1: number out of range at line 1 column 12"},
        {"deep nesting", deep, {}, "line 1: recursion limit exceeded at line 1 column 129"},
        {"not UTF-8", "{\"a\": \"\xC3\"}\n", {}, "line 1: the file is not valid UTF-8 text (byte 0xC3; save it as UTF-8)"},
        // A NUL is text, which a JSON string holds only escaped.
        {"an escaped NUL", R"({"a": "x\u0000y"})", {"a", "x\0y"s}, ""},
        {"a NUL as it is", "{\"a\": \"x\0y\"}"sv, {}, "line 1: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
    };
    for (const ReadCase& c : cases) expect_read(c, parse_json_lines(buffer_of(c.input)));
}

}  // namespace
}  // namespace yolt
