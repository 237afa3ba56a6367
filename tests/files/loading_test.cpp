// Cells as values of declared types, the parse cache, and loading files under declared, partial
// and inferred schemas with their problem lists and warnings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "engine/ground/large_blocks.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/input/data_file_kind.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "engine/ground/quoting.hpp"
#include "files/builtins/file_builtins.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

// Follows a cell from its text to a loaded table: texts parsed as declared types, files parsed and
// cached, and schemas that are declared, partly declared or inferred. Most tests write small files
// into a scratch folder, get a schema text from load_schema_spec, pass it to load_with_schema and
// compare displays or error messages exactly. The cache and the pending warnings outlive a single
// test, so tests that count entries or collect warnings clear them first. Where it matters whether
// a file counts as changed, its modification time is set by hand.
struct CellCase {
    std::string_view type;
    std::string_view text;
    std::string_view shown;  // the value's display, or the error message
    // True by default, so that just the failing rows need to spell it out.
    bool ok = true;
};

TEST(CellValues, Cases) {
    // Spaces around a cell are dropped for int and blob but kept for text. A date-time may have a
    // T here, though the inference scanner refuses it: a declared type reads more forms than
    // inference would pick by itself. Cells are read as literals and not evaluated, so 2t + 3t and
    // print(1) are errors.
    const CellCase cases[] = {
        {"int", " 42 ", "42"},
        {"int", "4x", "4x is not a valid integer.", false},
        {"decimal", "41.120", "41.12"},
        {"decimal", "-0.5", "-0.5"},
        {"decimal", "1e3", "1,000.0"},
        {"decimal", "abc", "abc is not a valid decimal number.", false},
        {"boolean", "True", "TRUE"},
        {"date", "2024-02-29", "2024-02-29"},
        {"date", "2023-02-29", "2023-02-29 is not a valid date.", false},
        {"datetime", "2024-01-02 10:30", "2024-01-02 10:30:00"},
        {"datetime", "2024-01-02T10:30:05", "2024-01-02 10:30:05"},
        {"time", "9:05", "09:05"},
        {"currency", "$12.50", "$12.50"},
        {"text", " kept as is ", " kept as is "},
        {"tonnage", "12.5t", "12.500 t"},
        {"tonnage", "12.5 t", "12.500 t"},
        {"tonnage", "-3t", "-3.000 t"},
        {"tonnage", "2t + 3t", "Cannot cast text to tonnage: 2t + 3t is not a tonnage, such as 12.5t.", false},
        {"tonnage", "abc", "Cannot cast text to tonnage: abc is not a tonnage, such as 12.5t.", false},
        {"percent", "25%", "25%"},
        {"percent", "-2.5%", "-2.5%"},
        {"percent", "1 + 1", "Cannot cast text to percent: 1 + 1 is not a percentage, such as 25%.", false},
        {"duration", "3d", "3d"},
        {"duration", "-2h", "-2h"},
        {"duration", "print(1)", "Cannot cast text to duration: print(1) is not a duration, such as 3d or 1h 30min.", false},
        {"complex", "3+4i", "3+4i"},
        {"complex", "-2.5i", "-2.5i"},
        {"complex", "1-1i", "1-1i"},
        {"complex", "3*4i", "Cannot cast text to complex: 3*4i is not a complex, such as 3+4i.", false},
        // A literal of another type is named by its type.
        {"tonnage", "2.5", "Expected tonnage, got decimal.", false},
        {"tonnage", "-3", "Expected tonnage, got int.", false},
        {"tonnage", "25%", "Expected tonnage, got percent.", false},
        {"percent", "0.25", "Expected percent, got decimal.", false},
        {"percent", "\"25%\"", "Expected percent, got text.", false},
        {"duration", "2024-01-02", "Expected duration, got date.", false},
        {"duration", "true", "Expected duration, got boolean.", false},
        {"complex", "5t", "Expected complex, got tonnage.", false},
        {"complex", "'i'", "Expected complex, got char.", false},
        // The forms values are written in: signed duration groups, a complex without an
        // imaginary part as its real number; a literal's own forms (digit groups, a spaced minus).
        {"duration", "1mo -1d -2h", "1mo -1d -2h"},
        {"duration", "-90s", "-90s"},
        {"duration", "1d + 2h", "Cannot cast text to duration: 1d + 2h is not a duration, such as 3d or 1h 30min.", false},
        {"complex", "3", "3"},
        {"complex", "-1.5", "-1.5"},
        {"complex", "-3-4i", "-3-4i"},
        {"tonnage", "1_000t", "1,000.000 t"},
        {"tonnage", "- 3t", "-3.000 t"},
        {"tonnage", "1e3t", "1,000.000 t"},
        {"blob", "x\"0aff\"", "x\"0aff\""},
        {"blob", " 0aff ", "x\"0aff\""},
        {"bitstring", "0101", "b\"0101\""},
        {"char", "é", "é"},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::string(c.text));
        Result<Value> value = parse_cell_as_type(c.text, Type::named(c.type));
        // Stops the test on a wrong outcome and shows what came back instead, the value or the
        // error.
        ASSERT_EQ(value.ok(), c.ok) << (value.ok() ? format_value(*value) : value.error().message);
        // One comparison serves both kinds of row, since the assertion above has made sure that
        // value.ok() agrees with the row.
        EXPECT_EQ(value.ok() ? format_value(*value) : value.error().message, c.shown);
    }
}

// The quick decimal path reads exactly what the decimal parser reads.
TEST(CellValues, QuickDecimalsMatchTheParser) {
    // The long texts have 18, 19 and 20 digits; the last of them, 12345678901234567890, no longer
    // fits a signed 64-bit integer. The others try a bare point on either side, trailing zeros, a
    // negative zero and 18 decimal places.
    for (std::string_view text : {"0", "-0", "5.0", "41.124", "-41.120", "3.", ".5", "-.5", "123456789012345678",
                                  "1234567890123456789", "12345678901234567890", "0.000000000000000001"}) {
        Result<Value> value = parse_cell_as_type(text, Type::decimal());
        ASSERT_TRUE(value.ok()) << text;
        const std::optional<Decimal> parsed = Decimal::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        // The three parts are compared one by one because equality of the values could hide a
        // difference: 50 at scale 1 equals 5 at scale 0, and -0 equals 0.
        EXPECT_EQ(value->as_decimal().mantissa(), parsed->mantissa()) << text;
        EXPECT_EQ(value->as_decimal().scale(), parsed->scale()) << text;
        EXPECT_EQ(value->as_decimal().negative(), parsed->negative()) << text;
    }
}

// Sets the time to the nanosecond, which the cache tests need to tell two writes apart or to make
// them look alike. The function returns void because ASSERT_EQ requires it; a failure leaves this
// helper but doesn't by itself stop the calling test.
void set_modified(const std::string& path, int64_t seconds, int64_t nanos) {
    // The first entry is the access time, the second the modification time.
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileCache, StampsAndEviction) {
    // Entries left by earlier tests would upset the counts and the order checked below.
    clear_file_cache();
    ScratchFolder folder;
    const std::string path = folder.write("a.csv", "x\n1\n");
    set_modified(path, 1'700'000'000, 100);
    const SharedRawTable first = *read_table_rows(path, std::nullopt);
    // The same address means that the second read was served from the cache and not parsed again.
    EXPECT_EQ(read_table_rows(path, std::nullopt)->get(), first.get());
    // Same size, a modification time one nanosecond later: read again, one entry kept.
    folder.write("a.csv", "x\n2\n");
    set_modified(path, 1'700'000'000, 101);
    // `first` keeps its parse alive, so the new one can't land at the same address and the
    // comparison below is meaningful.
    const SharedRawTable second = *read_table_rows(path, std::nullopt);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->cell(0, 0), "2");
    EXPECT_EQ(first->cell(0, 0), "1");  // a holder keeps its parse
    // Same modification time, another size: read again.
    folder.write("a.csv", "x\n33\n");
    set_modified(path, 1'700'000'000, 101);
    EXPECT_EQ((*read_table_rows(path, std::nullopt))->cell(0, 0), "33");
    // Three versions of a.csv have been read, yet they take one place: a new parse replaces the
    // older one of the same path.
    EXPECT_EQ(cached_file_keys().size(), 1U);
    // Eight more files: the ninth distinct file pushes the oldest out; the eighth does not.
    for (int index = 1; index <= 7; ++index) {
        const std::string other = folder.write("f" + std::to_string(index) + ".csv", "x\n1\n");
        ASSERT_TRUE(read_table_rows(other, std::nullopt).ok());
    }
    EXPECT_EQ(cached_file_keys().size(), 8U);
    // Keys are listed from the oldest to the newest. a.csv and the seven files of the loop make
    // eight, which still fits, so a.csv is at the front.
    EXPECT_EQ(cached_file_keys().front().first, path);
    ASSERT_TRUE(read_table_rows(folder.write("f8.csv", "x\n1\n"), std::nullopt).ok());
    EXPECT_EQ(cached_file_keys().size(), 8U);
    // f8.csv was the ninth, so a.csv had to go and the size stays at eight.
    EXPECT_NE(cached_file_keys().front().first, path);
    // A failed read stores nothing.
    folder.write("bad.csv", "x\n\"open\n");
    // The quote is never closed, which makes the parse fail.
    EXPECT_FALSE(read_table_rows(folder.path("bad.csv"), std::nullopt).ok());
    // The newest entry is still f8.csv, so the failed read neither took a place nor pushed a file
    // out.
    EXPECT_EQ(cached_file_keys().back().first, folder.path("f8.csv"));
    clear_file_cache();
    EXPECT_TRUE(cached_file_keys().empty());
}

// A file with its old size and modification time is still read again when it changed: rewritten
// in place with its time set back, another file renamed over it, or a symlink turned to another
// file; for the rows as texts and for a typed load alike. An unchanged file is served from the
// cache.
TEST(FileCache, AChangedFileWithItsOldSizeAndTimeIsReadAgain) {
    clear_file_cache();
    ScratchFolder folder;
    const std::string path = folder.write("t.csv", "n\n1\n");
    set_modified(path, 1'700'000'000, 100);
    // Reads the rows as texts, while `loaded` below makes a typed table. Each change is checked
    // through both, so neither may answer with what it kept from before.
    auto cell = [](const std::string& file) { return std::string((*read_table_rows(file, std::nullopt))->cell(0, 0)); };
    auto loaded = [](const std::string& file) {
        return format_value(load_with_schema(file, std::nullopt, "n:int")->as_table().columns[0].at(0));
    };
    const SharedRawTable first = *read_table_rows(path, std::nullopt);
    EXPECT_EQ(read_table_rows(path, std::nullopt)->get(), first.get());
    EXPECT_EQ(loaded(path), "1");

    folder.write("t.csv", "n\n2\n");
    // Puts back the time that the write has just moved. The contents are again four bytes long, so
    // size and modification time alone would take this for the old file.
    set_modified(path, 1'700'000'000, 100);
    EXPECT_EQ(cell(path), "2");
    EXPECT_EQ(loaded(path), "2");

    const std::string copy = folder.write("copy.csv", "n\n3\n");
    set_modified(copy, 1'700'000'000, 100);
    // The rename brings the copy's size and time along, both equal to those of the file it
    // replaces. Only the file behind the path is another one.
    ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
    EXPECT_EQ(cell(path), "3");
    EXPECT_EQ(loaded(path), "3");

    const std::string other = folder.write("other.csv", "n\n4\n");
    set_modified(other, 1'700'000'000, 100);
    const std::string link = folder.path("link.csv");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // The link leads to t.csv, which holds 3 since the rename.
    EXPECT_EQ(cell(link), "3");
    EXPECT_EQ(loaded(link), "3");
    // The old link has to go first, because symlink fails when the name already exists. Afterwards
    // the same path leads to a file of equal size and time, so the cache must look at the target
    // to notice.
    ASSERT_EQ(std::remove(link.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    EXPECT_EQ(cell(link), "4");
    EXPECT_EQ(loaded(link), "4");
    clear_file_cache();
}

TEST(FileCache, KeysWithSheets) {
    clear_file_cache();
    // An empty table is enough, as only keys and stamps are compared here. The file book.xlsx need
    // not exist, since entries are stored directly.
    const auto table = std::make_shared<const RawTable>();
    store_cached_file({"book.xlsx", std::nullopt, FileStamp{1, 1}, table});
    store_cached_file({"book.xlsx", std::string("Jan"), FileStamp{1, 1}, table});
    store_cached_file({"book.xlsx", std::string("Jan"), FileStamp{2, 2}, table});
    // Three stores leave two entries: the path with its sheet is the key, and the stamp isn't part
    // of it. The second "Jan" therefore replaced the first, and a lookup with the old stamp {1, 1}
    // finds nothing.
    EXPECT_EQ(cached_file_keys().size(), 2U);
    EXPECT_TRUE(find_cached_file("book.xlsx", std::string("Jan"), FileStamp{2, 2}));
    EXPECT_FALSE(find_cached_file("book.xlsx", std::string("Jan"), FileStamp{1, 1}));
    // Sheet names are matched by exact case in the cache.
    EXPECT_FALSE(find_cached_file("book.xlsx", std::string("jan"), FileStamp{2, 2}));
    clear_file_cache();
}

// A load of an unchanged file under the same schema shares the table an earlier one made, from
// a delimited file and from one read as texts alike; another schema, a rewritten file or a
// shortage of memory (which empties the cache) makes it anew.
TEST(FileCache, ARepeatedLoadOfAnUnchangedFileSharesItsTable) {
    clear_file_cache();
    ScratchFolder folder;
    // The delimited file can be converted while it is scanned, the JSON lines file is read as
    // texts first; both must end up sharing tables.
    for (const std::string name : {"t.csv", "t.jsonl"}) {
        SCOPED_TRACE(name);
        const bool csv = name.ends_with(".csv");
        const std::string path = folder.write(name, csv ? "n,s\n1,a\n2,b\n" : "{\"n\": 1, \"s\": \"a\"}\n{\"n\": 2, \"s\": \"b\"}\n");
        set_modified(path, 1'700'000'000, 100);
        const std::string schema = *load_schema_spec(path, std::nullopt, std::nullopt, LoadPass::Convert);
        const Value first = *load_with_schema(path, std::nullopt, schema);
        // Compares the addresses of the table payloads, since equal contents would also come from
        // a second conversion.
        EXPECT_EQ(&load_with_schema(path, std::nullopt, schema)->as_table(), &first.as_table());
        const Value other = *load_with_schema(path, std::nullopt, "s:text");
        EXPECT_NE(&other.as_table(), &first.as_table());
        // The load under another schema in between made its own table without displacing this one.
        EXPECT_EQ(&load_with_schema(path, std::nullopt, schema)->as_table(), &first.as_table());

        folder.write(name, csv ? "n,s\n3,c\n4,d\n" : "{\"n\": 3, \"s\": \"c\"}\n{\"n\": 4, \"s\": \"d\"}\n");
        set_modified(path, 1'700'000'000, 200);
        const Value rewritten = *load_with_schema(path, std::nullopt, schema);
        // `first` is still held, so its address can't have been reused for the new table.
        EXPECT_NE(&rewritten.as_table(), &first.as_table());
        EXPECT_EQ(format_value(rewritten.as_table().columns[0].at(0)), "3");
        EXPECT_EQ(format_value(first.as_table().columns[0].at(0)), "1");  // a holder keeps its table

        // Stands in for a shortage of memory. The answer must be true, as the cache had something
        // to give up.
        ASSERT_TRUE(release_spare_memory());
        EXPECT_TRUE(cached_file_keys().empty());
        // The file hasn't changed since `rewritten` was loaded, so only the emptied cache can be
        // the reason for a new table.
        EXPECT_NE(&load_with_schema(path, std::nullopt, schema)->as_table(), &rewritten.as_table());
    }
    clear_file_cache();
}

TEST(DataFileReader, ChoosesTheReaderByExtension) {
    ScratchFolder folder;
    EXPECT_EQ(data_file_extension("DATA.TSV"), "tsv");
    // The dot belongs to the folder's name, so the file has no extension.
    EXPECT_EQ(data_file_extension("dir.v2/data"), "");
    // The comma stays inside the first cell, which shows that the upper-case extension still chose
    // tabs as the separator.
    EXPECT_EQ((*read_table_rows(folder.write("DATA.TSV", "a\tb\n1,2\t3\n"), std::nullopt))->cell(0, 0), "1,2");
    EXPECT_EQ((*read_table_rows(folder.write("data.txt", "a,b\n1,2\n"), std::nullopt))->cell(1, 0), "2");
    // Without an extension the file is read as comma-separated, just like .txt.
    EXPECT_EQ((*read_table_rows(folder.write("data", "a,b\n1,2\n"), std::nullopt))->cell(1, 0), "2");
    EXPECT_EQ((*read_table_rows(folder.write("d.ndjson", "{\"a\":1}\n"), std::nullopt))->cell(0, 0), "1");
    Result<SharedRawTable> sheet = read_table_rows(folder.path("data.txt"), std::string("Sales"));
    ASSERT_FALSE(sheet.ok());
    EXPECT_EQ(sheet.error().message, folder.path("data.txt") + ": only a spreadsheet (.xlsx, .ods, …) has sheets");
    // These two bytes begin a zip archive, but there is no workbook behind them; the error names
    // the accepted kinds.
    Result<SharedRawTable> workbook = read_table_rows(folder.write("book.xlsx", "PK"), std::nullopt);
    ASSERT_FALSE(workbook.ok());
    EXPECT_EQ(workbook.error().message,
              folder.path("book.xlsx") + ": not a spreadsheet workbook (.xlsx, .xlsm, .xlsb, .xls or .ods)");
    Result<SharedRawTable> missing = read_table_rows(folder.path("none.csv"), std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, folder.path("none.csv") + ": No such file or directory");
    // An empty name gives the path of the scratch folder itself.
    Result<SharedRawTable> folder_read = read_table_rows(folder.path(""), std::nullopt);
    ASSERT_FALSE(folder_read.ok());
    EXPECT_NE(folder_read.error().message.find("Is a directory"), std::string::npos);
}

TEST(SchemaLoading, SchemaTexts) {
    // Empty items and the spaces around items are dropped, so doubled and trailing commas do no
    // harm.
    EXPECT_EQ(split_schema_text("name:text, , qty:tonnage ,"), (std::vector<std::string_view>{"name:text", "qty:tonnage"}));
    EXPECT_EQ(parse_declared_column_type("int?"), make_optional(Type::int_()));
    EXPECT_EQ(parse_declared_column_type("decimal"), Type::decimal());
    ScratchFolder folder;
    const std::string path = folder.write("d.csv", "Unit Price,Qty,Name,Note\n1.5,2,a,10\n2,3,b,N/A\n");
    // Warnings of earlier loads would otherwise turn up in the exact list compared below.
    clear_warnings();
    // Header names are turned into lower case with underscores: Unit Price becomes unit_price.
    EXPECT_EQ(*load_schema_spec(path, std::nullopt, std::nullopt),
              "unit_price:decimal, qty:int, name:text, note:text");
    EXPECT_EQ(*load_schema_spec(path, std::nullopt, std::string("..")),
              "unit_price:decimal, qty:int, name:text, note:text");
    // Names match whatever their case, and ".." fills in the remaining columns by inference. The
    // result follows the file's order, so qty stays second although it is declared first.
    EXPECT_EQ(*load_schema_spec(path, std::nullopt, std::string("QTY:decimal, ..")),
              "unit_price:decimal, qty:decimal, name:text, note:text");
    // The warning of the numeric-looking column is kept once.
    EXPECT_EQ(take_warnings(),
              (std::vector<std::string>{path + ": column \"note\" looked numeric, but row 3 is \"N/A\", so it's text. "
                                               "Pass a schema to load() to make that an error instead."}));
    // A complete schema is returned as written, without reading the file.
    EXPECT_EQ(*load_schema_spec(folder.path("none.csv"), std::nullopt, std::string(" qty : INT ")), " qty : INT ");
    const auto failure = [&](std::optional<std::string> schema) {
        Result<std::string> text = load_schema_spec(path, std::nullopt, schema);
        return text.ok() ? std::string("ok") : text.error().message;
    };
    EXPECT_EQ(failure(std::string("qty")), "Schema item qty must use name:type.");
    EXPECT_EQ(failure(std::string("qty:money")),
              "Unknown type money. Choose from: text, int, decimal, boolean, duration, date, datetime, time, "
              "currency, tonnage, percent, char, container, complex, bitstring, blob.");
    EXPECT_EQ(failure(std::string("weight:decimal, ..")),
              path + ": no column named \"weight\" in the header (Unit Price, Qty, Name, Note)");
    // A declared column isn't judged by its cells: qty holds just the whole number 2 and 3's like,
    // yet comes out as declared, while its neighbour gets an inferred reason.
    const std::vector<InferredColumn> partial = *load_inferred(path, std::nullopt, {{"qty", "decimal"}});
    EXPECT_EQ(partial[1].reason, "Declared in the schema");
    EXPECT_EQ(partial[1].confidence, "high");
    EXPECT_EQ(partial[0].reason, "All values numbers");
}

// The inferred schema text of such a header does not parse, so the load fails.
TEST(SchemaLoading, HeaderNamesThatMakeNoSchema) {
    ScratchFolder folder;
    const auto load = [&](const std::string& name, const std::string& text) {
        const std::string path = folder.write(name, text);
        // Making the schema text succeeds for each of these headers; the refusal comes from
        // load_with_schema, which has to parse that text.
        const std::string schema = load_schema_spec(path, std::nullopt, std::nullopt).value();
        Result<Value> table = load_with_schema(path, std::nullopt, schema);
        return table.ok() ? schema : table.error().message;
    };
    // Nothing is left of the dashes once the name is normalized.
    EXPECT_EQ(load("dashes.csv", "---,b\n1,2\n"), "Column name cannot be empty.");
    EXPECT_EQ(load("twice.csv", "Price,price\n1,2\n"), "Duplicate column name price.");
    // An empty header, unlike one of dashes, is named after its position counted from 1, so this
    // file loads.
    EXPECT_EQ(load("unnamed.csv", ",b\n1,2\n"), "column_1:int, b:int");
}

TEST(SchemaLoading, TablesAndProblems) {
    ScratchFolder folder;
    const std::string path = folder.write("data.csv", "name,qty,price\na,1,2.5\nb,,3\nc,abc,x\n");
    // The x under price causes no problem here, because columns that the schema doesn't name
    // aren't converted.
    Result<Value> table = load_with_schema(path, std::nullopt, "QTY:int?, name:text");
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().message, path + ": 1 problem(s):\n  row 4, column \"qty\": abc is not a valid integer.");
    // Problems come column by column in the schema's order, and by row within a column, with the
    // header as row 1. The empty qty cell counts now that the type is int and not int?, which
    // makes one problem for price and two for qty.
    Result<Value> two = load_with_schema(path, std::nullopt, "price:decimal, qty:int");
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().message, path + ": 3 problem(s):\n  row 4, column \"price\": x is not a valid decimal number."
                                          "\n  row 3, column \"qty\":  is not a valid integer."
                                          "\n  row 4, column \"qty\": abc is not a valid integer.");
    Result<Value> missing = load_with_schema(path, std::nullopt, "weight:decimal");
    EXPECT_EQ(missing.error().message, path + ": no column named \"weight\" in the header (name, qty, price)");
    const std::string good = folder.write("good.csv", "Name,Qty\na,1\nb,\n");
    Result<Value> loaded = load_with_schema(good, std::nullopt, "qty:int?, name:text");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    const TablePayload& payload = loaded->as_table();
    ASSERT_EQ(payload.schema.size(), 2U);
    // The schema's order decides the order of the columns: qty comes first although the file has
    // it second.
    EXPECT_EQ(payload.schema[0].first, "qty");
    EXPECT_EQ(payload.schema[0].second, make_optional(Type::int_()));
    EXPECT_EQ(payload.row_count(), 2U);
    EXPECT_EQ(format_value(payload.columns[0].at(1)), "blank");
}

// Loaded columns keep their cells unboxed where the type has a typed layout.
TEST(SchemaLoading, TypedColumns) {
    ScratchFolder folder;
    const std::string path = folder.write("typed.csv", "n,d,when,ok,at,t,name,w\n1,2.5,2024-01-02,true,2024-01-02 10:00:00,10:30,a,2t\n"
                                                        ",-3,2024-02-03,false,2024-01-03 11:00:00,11:45,,3 t\n");
    const std::string schema = *load_schema_spec(path, std::nullopt, std::nullopt);
    EXPECT_EQ(schema, "n:int?, d:decimal, when:date, ok:boolean, at:datetime, t:time, name:text?, w:tonnage");
    const Value table = *load_with_schema(path, std::nullopt, schema);
    const std::vector<Elements>& columns = table.as_table().columns;
    // Tonnage has no typed layout, so its cells are stored boxed.
    const ElementLayout expected[] = {ElementLayout::Int,      ElementLayout::Decimal, ElementLayout::Date,
                                      ElementLayout::Bool,     ElementLayout::DateTime, ElementLayout::Time,
                                      ElementLayout::Text,     ElementLayout::Boxed};
    for (size_t index = 0; index < columns.size(); ++index) EXPECT_EQ(columns[index].layout(), expected[index]) << index;
    // The blanks must survive in the unboxed layouts too, in the int column as well as in the text
    // column.
    EXPECT_TRUE(columns[0].is_blank(1));
    EXPECT_TRUE(columns[6].is_blank(1));
    EXPECT_EQ(format_value(columns[1].at(1)), "-3.0");
    EXPECT_EQ(format_value(columns[7].at(1)), "3.000 t");
}

// The one pass over a delimited file: a check that its run follows converts while it infers
// and leaves the columns for the run, which takes them (and keeps the table they make with
// the cache's tables); a check without a run converts nothing; a second run shares the table.
TEST(SchemaLoading, OnePassHandsTheTableToTheRun) {
    ScratchFolder folder;
    const std::string path = folder.write("pass.csv", "n,name\n1,a\n2,b\n,c\n");
    // take_pending moves the columns out, so asking is itself a step: a true answer would use up
    // what a later load was to take.
    const auto pending = [&] {
        const SharedScannedLoad scan = find_cached_scan(path, *file_stamp(path));
        return scan && scan->take_pending().has_value();
    };
    FunctionTable functions = global_function_table();
    register_file_builtins(functions);
    clear_file_cache();
    // A check alone has no run to hand columns to. It leaves the scan in the cache, as the next
    // two lines show, with nothing pending.
    ASSERT_TRUE(guarded_check_source("load(" + string_literal(path) + ")", Variables(), functions, nullptr).ok());
    EXPECT_TRUE(find_cached_scan(path, *file_stamp(path)));
    EXPECT_FALSE(pending());
    // Drops the scan of the check, so that the next call has to read the file again and can
    // convert along the way.
    clear_file_cache();
    const std::string schema = *load_schema_spec(path, std::nullopt, std::nullopt, LoadPass::Convert);
    EXPECT_EQ(schema, "n:int?, name:text");
    // Takes the columns that the Convert pass left behind, after which nothing may be pending.
    const Value taken = *load_with_schema(path, std::nullopt, schema);
    EXPECT_FALSE(pending());
    const Value again = *load_with_schema(path, std::nullopt, schema);
    ASSERT_EQ(taken.as_table().columns.size(), 2U);
    EXPECT_EQ(&again.as_table(), &taken.as_table());
    clear_file_cache();
    Result<RunResult> run =
        guarded_run_source("let t = load(" + string_literal(path) + "); rowcount(t)", Variables(), functions, nullptr);
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(format_value(run->value), "3");
    EXPECT_TRUE(find_cached_scan(path, *file_stamp(path)));
    EXPECT_FALSE(pending());
    clear_file_cache();
}

// Rows longer than the header lose their extra fields, and every load tells of the rows that
// lost text once: inferred, declared, partly declared, the schema report, two loads in one run,
// and again from the cache for a later run.
TEST(SchemaLoading, RowsLongerThanTheHeaderWarnOncePerLoad) {
    ScratchFolder folder;
    const std::string path = folder.write("long.csv", "a,b\n1,2\n3,4,5\n6,7,,\n8,9,x,y\n");
    const std::string warning = path + ": 2 rows have more fields than the header (first: line 3); the extra fields were dropped.";
    FunctionTable functions = global_function_table();
    register_file_builtins(functions);
    const std::string quoted = string_literal(path);
    const std::string loads[] = {
        "let t = load(" + quoted + "); sum(pull(t, \"a\")) + sum(pull(t, \"b\"))",
        "let t = load(" + quoted + ", \"b:int\"); sum(pull(t, \"b\"))",
        "let t = load(" + quoted + ", \"b:int, ..\"); sum(pull(t, \"a\")) + sum(pull(t, \"b\"))",
        "rowcount(schema_of(" + quoted + "))",
        "rowcount(load(" + quoted + ")) + rowcount(load(" + quoted + ", \"a:int\"))",
    };
    // Column a adds up to 1 + 3 + 6 + 8 = 18 and b to 2 + 4 + 7 + 9 = 22, together 40. schema_of
    // gives one row for each of the two columns, and the last source counts four rows twice.
    const std::string sums[] = {"40", "22", "40", "2", "8"};
    clear_file_cache();
    // The second round finds the file in the cache and must still warn, so the warning has to be
    // kept with the parse.
    for (int round = 0; round < 2; ++round) {
        for (size_t index = 0; index < std::size(loads); ++index) {
            SCOPED_TRACE(loads[index] + (round ? " (cached)" : ""));
            Result<RunResult> run = guarded_run_source(loads[index], Variables(), functions, nullptr);
            ASSERT_TRUE(run.ok()) << run.error().message;
            EXPECT_EQ(format_value(run->value), sums[index]);
            // Exactly one warning, even for the last source, which loads the file twice under
            // different schemas.
            EXPECT_EQ(run->warnings, std::vector<std::string>{warning});
        }
    }
    clear_file_cache();
    // One long row switches the warning to its singular wording.
    const std::string one = folder.write("one.csv", "a,b\n1,2,3\n");
    clear_warnings();
    ASSERT_TRUE(load_inferred(one, std::nullopt, {}).ok());
    EXPECT_EQ(take_warnings(),
              std::vector<std::string>{one + ": 1 row has more fields than the header (first: line 2); the extra fields were dropped."});
    clear_file_cache();
}

// Checks and runs of different threads may share one parsed file.
TEST(SchemaLoading, SharedParsesAcrossThreads) {
    ScratchFolder folder;
    std::string text = "a,b\n";
    for (int row = 0; row < 2000; ++row) text += std::to_string(row) + ",x" + std::to_string(row) + "\n";
    const std::string path = folder.write("many.csv", text);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes to its own element without a lock and
    // the vector doesn't move.
    std::vector<std::string> schemas(4);
    for (size_t index = 0; index < schemas.size(); ++index) {
        // The index is captured by value because the loop goes on changing it; the path and the
        // results are shared by reference and outlive the threads.
        threads.emplace_back([&, index] { schemas[index] = load_schema_spec(path, std::nullopt, std::nullopt).value(); });
    }
    // All threads must be done before their results are read.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& schema : schemas) EXPECT_EQ(schema, "a:int, b:text");
}

}  // namespace
}  // namespace yolt
