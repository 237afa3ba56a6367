// The cell texts of saved files, the CSV, TSV and JSON-lines writers, and save by extension:
// exact bytes, the refusals, and that a failed save leaves the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/formats/cell_text.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/formats/delimited/writer.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files/formats/json_lines/reader.hpp"
#include "files/formats/json_lines/writer.hpp"
#include "files/formats/json_lines/json_text.hpp"
#include "files/formats/table_file/table_file.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/row_pieces.hpp"
#include "files/saving/table_save.hpp"
#include "engine/tables/workers.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

using testing::eval_value;
using testing::read_file;
using testing::ScratchFolder;

// A table of one column per (name, source of its values); a source "blank" is a blank cell.
Value table_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& columns) {
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> cells;
    for (const auto& [name, sources] : columns) {
        ValueList values;
        std::optional<Type> type;
        bool blanks = false;
        for (const std::string& source : sources) {
            values.push_back(source == "blank" ? Value() : eval_value(source));
            if (values.back().is_blank()) {
                blanks = true;
            } else {
                type = static_type_of(values.back());
            }
        }
        const Type column_type = type.value_or(Type::text());
        schema.emplace_back(name, blanks ? make_optional(column_type) : column_type);
        cells.push_back(Elements(std::move(values)));
    }
    Result<Value> table = make_table(std::move(schema), std::move(cells));
    EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error().message);
    return table.ok() ? *table : Value();
}

TEST(CellText, EveryWritableKindReadsBack) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"42", "42"},
        {"-7", "-7"},
        {"2.50", "2.5"},
        {"3.0", "3"},
        {"-0.50", "-0.5"},
        {"0.1234567890123456789012345678", "0.1234567890123456789012345678"},
        {"100.00", "100"},
        {"0.00100", "0.001"},
        {"-12.3400", "-12.34"},
        {"0.0", "0"},
        {"-0.0", "0"},
        {"18446744073709551616.50", "18446744073709551616.5"},
        {"1844674407370955161.5", "1844674407370955161.5"},
        {"true", "true"},
        {"\"a \\\"quoted\\\" text\"", "a \"quoted\" text"},
        {"b\"101\"", "101"},
        {"$12.50", "$12.5"},
        {"-$3.10", "-$3.1"},
        {"-12.50 EUR", "-12.5 EUR"},
        {"12.5t", "12.5t"},
        {"50%", "50%"},
        {"-2.5%", "-2.5%"},
        {"x\"0aff\"", "x\"0aff\""},
        {"date(2024, 1, 2)", "2024-01-02"},
        {"date(1, 12, 31)", "0001-12-31"},
        {"date(9999, 10, 9)", "9999-10-09"},
        {"time(10, 30, 0)", "10:30"},
        {"1h 30min", "1h 30min"},
        {"3-4i", "3-4i"},
        {"'a'", "a"},
    };
    for (const Case& c : cases) {
        const Value value = eval_value(c.source);
        Result<std::string> text = render_table_file_cell(value);
        ASSERT_TRUE(text.ok()) << c.source << ": " << text.error().message;
        EXPECT_EQ(*text, c.text) << c.source;
        Result<Value> back = parse_cell_as_type(*text, static_type_of(value));
        ASSERT_TRUE(back.ok()) << c.source << ": " << back.error().message;
        EXPECT_EQ(format_value(*back), format_value(value)) << c.source;
    }
}

TEST(CellText, ValuesWithoutCellText) {
    EXPECT_EQ(render_table_file_cell(eval_value("fraction(1, 2)")).error().message,
              "can't write a fraction value to a workbench file");
    EXPECT_EQ(render_table_file_cell(Value()).error().message, "can't write a blank value to a workbench file");
    EXPECT_EQ(render_table_file_cell(eval_value("table(\"a:int\")")).error().message,
              "can't write a table{a: int} value to a workbench file");
}

TEST(DelimitedWriter, QuotesOnlyWhereNeeded) {
    const Value table = table_of({{"name", {"\"plain\"", "\"a, b\"", "\"say \\\"hi\\\"\"", "\"two\\nlines\"", "\"tab\\there\""}},
                                  {"qty", {"3", "blank", "5", "6", "7"}}});
    EXPECT_EQ(*delimited_text(table.as_table(), ','),
              "name,qty\nplain,3\n\"a, b\",\n\"say \"\"hi\"\"\",5\n\"two\nlines\",6\ntab\there,7\n");
    EXPECT_EQ(*delimited_text(table.as_table(), '\t'),
              "name\tqty\nplain\t3\na, b\t\n\"say \"\"hi\"\"\"\t5\n\"two\nlines\"\t6\n\"tab\there\"\t7\n");
}

TEST(DelimitedWriter, EdgesOfShape) {
    // No rows: the header alone. A lone empty field is quoted, so the record isn't an empty line.
    EXPECT_EQ(*delimited_text(eval_value("table(\"a:int, b:text\")").as_table(), ','), "a,b\n");
    EXPECT_EQ(*delimited_text(table_of({{"note", {"\"x\"", "blank", "\"\""}}}).as_table(), ','), "note\nx\n\"\"\n\"\"\n");
    EXPECT_EQ(delimited_text(table_of({{"f", {"fraction(1, 3)"}}}).as_table(), ',').error().message,
              "can't write a fraction value to a workbench file");
}

TEST(JsonText, StringsEscapeOnlyWhatJsonRequires) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"", "\"\""},
        {"plain é 日本", "\"plain é 日本\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("x\0y\x1f\x7f", 5), "\"x\\u0000y\\u001f\x7f\""},
        {"\"", "\"\\\"\""},
    };
    for (const auto& c : cases) {
        std::string out = ">";
        append_json_string(out, c.text);
        EXPECT_EQ(out, std::string(">") + c.json) << c.json;
    }
}

TEST(JsonLinesWriter, NumbersKeepTheirDigits) {
    const Value table = table_of({{"n", {"3", "blank"}},
                                  {"d", {"2.50", "2.00"}},
                                  {"big", {"0.1234567890123456789012345678", "79228162514264337593543950334.0"}},
                                  {"ok", {"true", "false"}},
                                  {"day", {"date(2024, 1, 2)", "blank"}},
                                  {"note", {"\"a\\\"b\"", "\"\""}}});
    const std::string text = *json_lines_text(table.as_table());
    EXPECT_EQ(text,
              "{\"n\":3,\"d\":2.5,\"big\":0.1234567890123456789012345678,\"ok\":true,\"day\":\"2024-01-02\",\"note\":\"a\\\"b\"}\n"
              "{\"n\":null,\"d\":2,\"big\":79228162514264337593543950334,\"ok\":false,\"day\":null,\"note\":\"\"}\n");
    // Read back through the JSON-lines reader: the digits are the decimal's own.
    Result<RawTable> back = parse_json_lines(testing::buffer_of(text));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->cell(2, 0), "0.1234567890123456789012345678");
    EXPECT_EQ(back->cell(2, 1), "79228162514264337593543950334");
    EXPECT_EQ(*json_lines_text(eval_value("table(\"a:int\")").as_table()), "");
    EXPECT_EQ(json_lines_text(table_of({{"f", {"1", "fraction(1, 3)"}}}).as_table()).error().message,
              "can't write a fraction value to a workbench file");
}

TEST(SaveTableFile, ChoosesTheWriterByExtension) {
    ScratchFolder folder;
    const Value table = table_of({{"a", {"1"}}, {"b", {"\"x,y\""}}});
    struct Case {
        const char* name;
        const char* bytes;  // null: a table file
    };
    const Case cases[] = {
        {"out.CSV", "a,b\n1,\"x,y\"\n"},
        {"out.Tsv", "a\tb\n1\tx,y\n"},
        {"out.jsonl", "{\"a\":1,\"b\":\"x,y\"}\n"},
        {"out.NDJSON", "{\"a\":1,\"b\":\"x,y\"}\n"},
        {"out.json", nullptr},
        {"out", nullptr},
        {".csv", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = folder.path(c.name);
        ASSERT_TRUE(save_table_file(table, path).ok()) << c.name;
        const std::string written = read_file(path);
        if (c.bytes) {
            EXPECT_EQ(written, c.bytes) << c.name;
        } else {
            EXPECT_TRUE(written.starts_with("{\n  \"version\": 2,")) << c.name;
        }
    }
    for (const char* refused : {"out.xlsm", "out.XLS", "out.ods", "out.xlsb"}) {
        std::string extension = std::string(refused).substr(4);
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(save_table_file(table, folder.path(refused)).error().message,
                  "yolt writes .xlsx workbooks, not ." + extension + ".");
        EXPECT_FALSE(std::filesystem::exists(folder.path(refused)));
    }
}

// A NUL is a character: each text format writes it as the format allows (as it is in CSV and
// TSV, escaped in JSON) and it reads back in its cell.
TEST(SaveTableFile, ANulComesBackFromEveryTextFormat) {
    ScratchFolder folder;
    const std::vector<std::string> texts = {std::string("x\0y", 3), std::string(1, '\0'), "plain"};
    Result<Value> table = make_table({{"t", Type::text()}}, {Elements::from_texts(std::span<const std::string>(texts))});
    ASSERT_TRUE(table.ok());
    const std::string delimited("t\nx\0y\n\0\nplain\n", 14);
    const struct {
        const char* name;
        std::string bytes;  // the file, or for a table file a part of it
    } cases[] = {
        {"out.csv", delimited},
        {"out.tsv", delimited},
        {"out.jsonl", "{\"t\":\"x\\u0000y\"}\n{\"t\":\"\\u0000\"}\n{\"t\":\"plain\"}\n"},
        {"out.json", "\"x\\u0000y\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path(c.name);
        ASSERT_TRUE(save_table_file(*table, path).ok());
        const std::string written = read_file(path);
        const bool table_file = std::string_view(c.name).ends_with(".json");
        if (table_file) {
            EXPECT_NE(written.find(c.bytes), std::string::npos) << written;
        } else {
            EXPECT_EQ(written, c.bytes);
        }
        clear_file_cache();
        Result<Value> back = table_file ? open_table_file(path) : load_with_schema(path, std::nullopt, "t:text");
        ASSERT_TRUE(back.ok()) << back.error().message;
        const Elements& cells = back->as_table().columns[0];
        ASSERT_EQ(cells.size(), texts.size());
        for (size_t row = 0; row < texts.size(); ++row) EXPECT_EQ(cells.at(row).as_text(), texts[row]) << row;
    }
    clear_file_cache();
}

// A table of every layout the writers have their own path for, texts that need quotes and
// escapes, coded texts and (with `blanks`) blank cells.
Value writer_table(size_t rows, bool blanks) {
    Items<int64_t> ints;
    Items<Decimal> decimals;
    Items<Date> dates;
    Items<uint8_t> bools;
    std::vector<std::string> texts;
    Items<uint32_t> codes;
    BlankMask blank_mask;
    const char* words[] = {"plain", "with, comma", "a \"quote\"", "line\nbreak", "tab\there", "é ü ✓", ""};
    for (size_t row = 0; row < rows; ++row) {
        const auto i = static_cast<int64_t>(row);
        ints.push_back(i * 7919 - 40000);
        // Now and then a mantissa beyond 64 bits and a date beyond the year 9999.
        const unsigned __int128 wide = (static_cast<unsigned __int128>(1) << 70) + 5;
        decimals.push_back(Decimal::from_parts(row % 97 == 3 ? wide : static_cast<unsigned __int128>(i * 31 % 1000) * (row % 3 == 0 ? 10 : 1),
                                               static_cast<int>(row % 4), row % 5 == 0));
        dates.push_back(Date{row % 89 == 7 ? 3'000'000 + i : i * 37 - 9000});
        bools.push_back(row % 3 == 0 ? 1 : 0);
        texts.push_back(std::string(words[row % 7]) + std::to_string(row));
        codes.push_back(static_cast<uint32_t>(row % 3));
        if (blanks && row % 11 == 4) blank_mask.set(row);
    }
    const std::string_view entries[] = {"KVB", "x,\"y\"", "ZEP"};
    Rc<TextDictionary> dictionary = TextDictionary::from_texts(entries);
    const Type optional_int = blanks ? make_optional(Type::int_()) : Type::int_();
    Result<Value> table = make_table(
        {{"n", optional_int}, {"tons", Type::decimal()}, {"day", Type::date()}, {"ok", Type::boolean()}, {"name", Type::text()},
         {"customer", Type::text()}},
        {Elements::from_ints(std::move(ints), std::move(blank_mask)), Elements::from_decimals(std::move(decimals)),
         Elements::from_dates(std::move(dates)), Elements::from_bools(std::move(bools)),
         Elements::from_texts(std::span<const std::string>(texts)), Elements::from_text_dictionary(dictionary, std::move(codes))});
    EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error().message);
    return *table;
}

// Written in pieces on several workers, every format holds the bytes one worker writes, and
// the whole texts of the CSV and JSON-lines writers.
TEST(SaveTableFile, SeveralWorkersWriteWhatOneWrites) {
    ScratchFolder folder;
    const Value with_blanks = writer_table(3001, true);
    const Value without_blanks = writer_table(3001, false);
    for (const char* name : {"out.csv", "out.tsv", "out.jsonl", "out.json"}) {
        const bool table_file = std::string_view(name).ends_with(".json");
        const Value& table = table_file ? without_blanks : with_blanks;
        const std::string path = folder.path(name);
        ASSERT_TRUE(save_table_file(table, path).ok()) << name;
        const std::string one = read_file(path);
        {
            const ScopedTableWorkers workers(4);
            const ScopedRowPieceRows pieces(7);
            ASSERT_TRUE(save_table_file(table, path).ok()) << name;
        }
        // Compared whole (a failure's diff of such texts would take long to print).
        EXPECT_TRUE(read_file(path) == one) << name;
        std::string whole;
        if (std::string_view(name) == "out.csv") whole = *delimited_text(table.as_table(), ',');
        if (std::string_view(name) == "out.tsv") whole = *delimited_text(table.as_table(), '\t');
        if (std::string_view(name) == "out.jsonl") whole = *json_lines_text(table.as_table());
        if (table_file) whole = table_file_json(*table_to_editor_state(table));
        EXPECT_TRUE(one == whole) << name;
    }
}

// Pieces made on several workers are all taken, in order, however the makers and the taker
// interleave: a piece made just as the taker lets go is taken too (where its request was lost,
// every worker waited for a free slot for ever, which the watchdog reports).
TEST(RowPieces, EveryPieceIsTakenInOrderHoweverTheWorkersInterleave) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int tick = 0; tick < 600 && !done.load(); ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done.load()) return;
        std::fputs("make_pieces_in_order: pieces left untaken, every worker waiting\n", stderr);
        std::abort();
    });
    for (int round = 0; round < 200; ++round) {
        size_t next = 0;
        bool ordered = true;
        const std::optional<std::string> failed = make_pieces_in_order(
            3000, 4,
            [](size_t piece, size_t, std::string& text) {
                text = std::to_string(piece);
                return Status{};
            },
            [&](std::string_view text) { ordered = ordered && text == std::to_string(next++); });
        ASSERT_FALSE(failed.has_value());
        ASSERT_TRUE(ordered);
        ASSERT_EQ(next, 3000U);
    }
    done = true;
    watchdog.join();
}

// The failure is the first failing row's, in whichever piece it lies; the old file stays.
TEST(SaveTableFile, PiecesFailAtTheirFirstFailingRow) {
    ScratchFolder folder;
    const std::string path = folder.write("t.json", "old");
    ValueList a(5000, Value::integer(1));
    ValueList b(5000, Value::integer(2));
    a[4321] = Value();
    b[1234] = Value();
    const Value table = *make_table({{"a", Type::int_()}, {"b", Type::int_()}}, {Elements::boxed(a), Elements::boxed(b)});
    for (size_t workers : {1, 4}) {
        const ScopedTableWorkers scoped(workers);
        const ScopedRowPieceRows pieces(100);
        EXPECT_EQ(save_table_file(table, path).error().message, "column b: can't write a blank value to a workbench file");
        EXPECT_EQ(read_file(path), "old");
    }
}

TEST(SaveTableFile, AFailedSaveLeavesTheOldFile) {
    ScratchFolder folder;
    const std::string path = folder.write("out.csv", "old contents\n");
    // A value without cell text: nothing is written at all.
    EXPECT_FALSE(save_table_file(table_of({{"f", {"1", "fraction(1, 3)"}}}), path).ok());
    EXPECT_EQ(read_file(path), "old contents\n");
    EXPECT_FALSE(save_table_file(table_of({{"f", {"blank"}}}), folder.path("t.table")).ok());
    EXPECT_FALSE(std::filesystem::exists(folder.path("t.table")));
    // A writer that faults halfway leaves the old file and no temporary file either.
    const auto faulting = [](FileSpill& spill) -> std::optional<std::string> {
        spill.write("half");
        YOLT_FAULT("a fault while writing");
    };
    EXPECT_THROW(write_file_atomically_from(path, faulting), InternalFault);
    EXPECT_EQ(read_file(path), "old contents\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) ++files;
    EXPECT_EQ(files, 1U);
    if (geteuid() != 0) {
        // A folder that refuses new files refuses the temporary file: the old file stays.
        const std::filesystem::path dir = std::filesystem::path(path).parent_path();
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        Status saved = save_table_file(table_of({{"a", {"1"}}}), path);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message, "Permission denied");
        EXPECT_EQ(read_file(path), "old contents\n");
    }
}

TEST(SaveTableFile, AFifoIsWrittenNotReplaced) {
    ScratchFolder folder;
    const std::string path = folder.path("pipe.csv");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(path); });
    // The writer opens without blocking, so it waits for the reader to open its end first.
    Status saved;
    for (int attempt = 0; attempt < 500; ++attempt) {
        saved = save_table_file(table_of({{"a", {"1"}}}), path);
        if (saved.ok()) break;
        usleep(10'000);
    }
    reader.join();
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(received, "a\n1\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace yolt
