// A delimited file loads the same however its pass is cut up: one chunk on one thread, tiny
// chunks in tiny windows on one or several threads, the defaults. Types, warnings, every cell
// (decimals to the scale, texts coded alike) and every error message agree, and agree with the
// reading of the whole file cell by cell (inference one cell at a time, each cell converted
// alone), on the data fixtures and on files made to change type late, cross chunk borders
// inside quotes, mislead the quote count, and break late.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <span>

#include <fmt/format.h>

#include "engine/ground/large_blocks.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/formats/delimited/reader.hpp"
#include "files/formats/json_lines/reader.hpp"
#include "files/loading/cells/cell_scanners.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files_test_support.hpp"
#include "table_print.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

// What loading a file gives: the schema text and warnings of its check, then the table (or
// the error) and the run's own warnings, by the check's pass that converts, and by a pass of
// the run alone.
std::string load_print(const std::string& path, const std::optional<std::string>& schema) {
    std::string out;
    for (const LoadPass pass : {LoadPass::Convert, LoadPass::InferOnly}) {
        clear_file_cache();
        clear_warnings();
        Result<std::string> spec = load_schema_spec(path, std::nullopt, schema, pass);
        if (!spec.ok()) {
            out += "! " + spec.error().message + "\n";
            continue;
        }
        out += *spec + "\n";
        for (const std::string& warning : take_warnings()) out += "warning: " + warning + "\n";
        Result<Value> table = load_with_schema(path, std::nullopt, *spec);
        out += table.ok() ? table_print(*table, true) : "! " + table.error().message + "\n";
        for (const std::string& warning : take_warnings()) out += "run warning: " + warning + "\n";
    }
    clear_file_cache();
    return out;
}

// The same from the whole file read as texts, one cell at a time: the inference of each
// column fed cell by cell, then each cell converted alone. A delimiter of 'j' reads JSON lines.
std::string oracle_print(const std::string& path, char delimiter) {
    Result<RawTable> read = delimiter == 'j' ? read_json_lines(path) : read_delimited_rows(path, delimiter);
    if (!read.ok()) return "! " + read.error().message;
    RawTable& table = *read;
    drop_unused_columns(table);
    // No columns: the schema text is empty, which declares no table.
    if (table.header.empty()) return "! Define at least one column, for example name:text, qty:tonnage.";
    std::string schema;
    std::vector<Type> types;
    for (size_t column = 0; column < table.header.size(); ++column) {
        const std::string name = normalize_column_name(table.header[column]);
        const InferredColumn inferred = infer_column_type(name, table.column(column));
        schema += (column ? ", " : "") + name + ":" + inferred.type;
        types.push_back(parse_declared_column_type(inferred.type));
    }
    std::string out = schema + "\n";
    for (size_t column = 0; column < table.header.size(); ++column) {
        const bool optional = is_union_type(types[column]);
        const Type base = optional ? types[column].fields()[0].ty : types[column];
        for (size_t row = 0; row < table.row_count; ++row) {
            const std::string_view cell = table.cell(column, row);
            if (optional && trimmed_cell(cell).empty()) {
                out += "_|";
                continue;
            }
            Result<Value> value = parse_cell_as_type(cell, base);
            out += value.ok() ? cell_print(*value) + "|" : "!" + value.error().message + "|";
        }
        out += "\n";
    }
    return out;
}

// The oracle's form of a loaded table: the schema line, then the cells of each column.
std::string oracle_form(const std::string& path, const std::string& spec) {
    Result<Value> table = load_with_schema(path, std::nullopt, spec);
    if (!table.ok()) return "! " + table.error().message;
    std::string out = spec + "\n";
    const TablePayload& payload = table->as_table();
    for (const Elements& cells : payload.columns) {
        for (size_t row = 0; row < cells.size(); ++row) out += cell_print(cells.at(row)) + "|";
        out += "\n";
    }
    return out;
}

struct PassCut {
    const char* name;
    ScanOptions options;
};

const PassCut kCuts[] = {
    {"one chunk", {1, size_t{1} << 30, size_t{1} << 30}},
    {"one thread, small chunks", {1, 64, 256}},
    {"four threads, small chunks", {4, 64, 512}},
    {"three threads, tiny chunks", {3, 7, 97}},
    {"two threads, 1 KiB", {2, 1024, 4096}},
};

// Every cut gives what the first gives, and a file whose schema is inferred gives the oracle's.
void expect_same_loads(const std::string& path, char delimiter, const std::vector<std::optional<std::string>>& schemas,
                       std::span<const PassCut> cuts = kCuts) {
    SCOPED_TRACE(path);
    for (const std::optional<std::string>& schema : schemas) {
        SCOPED_TRACE(schema.value_or("(inferred)"));
        std::string first;
        for (const PassCut& cut : cuts) {
            const ScanOptionsScope scope(cut.options);
            const std::string loaded = load_print(path, schema);
            if (first.empty()) {
                first = loaded;
            } else {
                EXPECT_EQ(loaded, first) << cut.name;
            }
        }
        {
            const ScanOptionsScope scope(scan_options_for(std::filesystem::file_size(path)));
            EXPECT_EQ(load_print(path, schema), first) << "default options";
        }
        if (!schema) {
            clear_file_cache();
            clear_warnings();
            Result<std::string> spec = load_schema_spec(path, std::nullopt, std::nullopt);
            const std::string oracle = oracle_print(path, delimiter);
            if (spec.ok()) {
                EXPECT_EQ(oracle_form(path, *spec), oracle);
                // The rows that lost text are those of the whole file read as texts.
                std::vector<std::string> told;
                for (const std::string& warning : take_warnings()) {
                    if (warning.find("more fields than the header") != std::string::npos) told.push_back(warning);
                }
                Result<RawTable> whole = delimiter == 'j' ? read_json_lines(path) : read_delimited_rows(path, delimiter);
                ASSERT_TRUE(whole.ok());
                std::vector<std::string> expected;
                if (whole->long_rows.rows > 0) expected.push_back(long_rows_warning(path, whole->long_rows));
                EXPECT_EQ(told, expected);
            } else {
                EXPECT_EQ("! " + spec.error().message, oracle);
            }
            clear_file_cache();
        }
    }
}

std::string rows_of(size_t count, const std::function<std::string(size_t)>& row) {
    std::string text;
    for (size_t index = 0; index < count; ++index) text += row(index);
    return text;
}

struct MadeFile {
    const char* name;
    std::string text;
    std::vector<std::optional<std::string>> schemas = {std::nullopt};
};

std::vector<MadeFile> made_files() {
    std::vector<MadeFile> files;
    const auto plain = [](size_t i) { return fmt::format("{},{}.{},{}\n", i, i % 13, i % 7, i % 3 == 0 ? "Done" : "Open"); };
    files.push_back({"late_decimal.csv", "n,x,s\n" + rows_of(400, [](size_t i) { return fmt::format("{},{},a\n", i, i); }) + "401,2.5,a\n"});
    files.push_back({"late_text.csv", "n,x,s\n" + rows_of(400, plain) + "401,n/a,Open\n"});
    files.push_back({"late_leading_zero.csv", "code_x,x\n" + rows_of(300, [](size_t i) { return fmt::format("{},{}\n", i + 1, i); }) + "007,1\n"});
    files.push_back({"negative_zero.csv", "x,y\n" + rows_of(200, [](size_t i) { return i == 3 ? std::string("-0,1\n") : fmt::format("{},1\n", i); }) + "0.5,2\n"});
    files.push_back({"blanks_at_ends.csv", "a,b,c\n,,\n ,1,\n" + rows_of(300, plain) + ",,\n,2,\n"});
    files.push_back({"quoted_breaks.csv",
                     "id,note,v\n" + rows_of(300, [](size_t i) {
                         return i % 4 == 0 ? fmt::format("{},\"line one\nline \"\"two\"\", {}\r\nend\",{}\n", i, i, i % 9)
                                           : fmt::format("{},plain {},{}\n", i, i, i % 9);
                     })});
    files.push_back({"stray_quotes.csv",
                     "id,size,v\n" + rows_of(300, [](size_t i) {
                         return i % 5 == 1 ? fmt::format("{},{}\" pipe,{}\n", i, i, i) : fmt::format("{},{} mm,{}\n", i, i, i);
                     })});
    // A stray quote turns the quote count, so cuts land inside the quoted fields that follow.
    files.push_back({"stray_then_quoted.csv",
                     "id,size,note\n" + rows_of(300, [](size_t i) {
                         return i % 2 == 0 ? fmt::format("{},{}\" pipe,x\n", i, i)
                                           : fmt::format("{},1,\"a long note\nover\nthree lines {} with, commas\"\n", i, i);
                     })});
    files.push_back({"line_ends.csv", "\xEF\xBB\xBF\r\n\r\na,b\r\n" + rows_of(300, [](size_t i) {
                         return fmt::format("{},{}{}", i, i * 3, i % 3 == 0 ? "\r" : i % 3 == 1 ? "\r\n" : "\n\n");
                     })});
    files.push_back({"ragged.csv", "a,b,c\n" + rows_of(300, [](size_t i) {
                         return i % 3 == 0 ? fmt::format("{}\n", i) : i % 3 == 1 ? fmt::format("{},{},{},,\n", i, i, i) : fmt::format("{},{}\n", i, i);
                     })});
    files.push_back({"kinds.csv",
                     "is_on,day,at,clock,price,rate,cargo,zip,customer_id\n" + rows_of(250, [](size_t i) {
                         return fmt::format("{},2024-{:02}-{:02},2024-01-02 10:{:02}:05,{}:30,${}.50,{}%,{} t,{:05},{}\n",
                                            i % 2 ? "true" : "FALSE", i % 12 + 1, i % 28 + 1, i % 60, i % 24, i, i % 100,
                                            i * 2, i * 7, i);
                     }) + "TRUE,2024-01-01,2024-01-02 10:00,9:15:01.5,3 EUR,1.5%,2t,12.5,x7\n"});
    files.push_back({"kinds_turn_text.csv",
                     "flag,day,at,clock,price\n" + rows_of(250, [](size_t i) {
                         return fmt::format("{},2024-01-{:02},2024-01-02 10:00:00,10:30,${}\n", i % 2 ? "true" : "false",
                                            i % 28 + 1, i);
                     }) + "maybe,someday,later,noon,free\n"});
    files.push_back({"dictionaries.csv",
                     "few,many,late_many,sparse\n" + rows_of(5000, [](size_t i) {
                         return fmt::format("k{},id{},{},{}\n", i % 3, i, i < 4000 ? fmt::format("v{}", i % 10) : fmt::format("w{}", i),
                                            i % 50 == 0 ? "x" : "");
                     })});
    files.push_back({"looked_numeric.csv", "v,w\n" + rows_of(300, [](size_t i) { return fmt::format("{},{}\n", i, i % 2 ? "a" : "1"); }) + "N/A,2\n"});
    files.push_back({"empty_columns.csv", "a,,c,\n" + rows_of(200, [](size_t i) { return fmt::format("{},,{},{}\n", i, i, i == 150 ? "z" : ""); })});
    files.push_back({"header_only.csv", "a,b\n"});
    files.push_back({"empty.csv", ""});
    files.push_back({"mark_only.csv", "\xEF\xBB\xBF\n\n"});
    files.push_back({"late_bad_utf8.csv", "a,b\n" + rows_of(300, plain) + "x,caf\xE9\n" + rows_of(20, plain)});
    files.push_back({"late_nul.csv", "a,b\n" + rows_of(300, plain) + std::string("x,1\0\n", 5) + rows_of(20, plain)});
    files.push_back({"late_extra_field.csv", "a,b\n" + rows_of(300, plain) + "1,2,3\n" + rows_of(20, plain)});
    // Rows that lose text past the header, the first late, some of their extra fields quoted or
    // over several lines, others with only blank extra fields (which lose nothing).
    files.push_back({"long_rows.csv",
                     "a,b\n" + rows_of(200, [](size_t i) { return fmt::format("{},{},\n", i, i % 9); }) +
                         rows_of(400, [](size_t i) {
                             return i % 7 == 3   ? fmt::format("{},x{},\"lost\nover, lines\"\r\n", i, i)
                                    : i % 7 == 5 ? fmt::format("{},y{},,\" \",{}\n", i, i, i)
                                                 : fmt::format("{},z{}, ,\"\"\n", i, i);
                         }),
                     {std::nullopt, std::string("a:int"), std::string("b:text, ..")}});
    // Quotes after a blank are text: the fields split at the delimiters and line breaks inside
    // them, which turns the quote count of the cuts.
    files.push_back({"blank_quotes.csv",
                     "id,text,more\n" + rows_of(400, [](size_t i) {
                         return i % 3 == 0   ? fmt::format("{}, \"Hi, Mom {}!\"\n", i, i)
                                : i % 3 == 1 ? fmt::format("{}, \"open\n{}, \"\"shut\"\n", i, i)
                                             : fmt::format("{},\"p, {}\", \"q\"\n", i, i);
                     })});
    // NULs in cells that would be numbers, dates, times and booleans: such a cell is text.
    files.push_back({"nul_cells.csv",
                     "n,d,t,b,s\n" + rows_of(300, [](size_t i) {
                         std::string row = fmt::format("{},2024-01-{:02},10:{:02},true,s{}\n", i, i % 28 + 1, i % 60, i);
                         if (i % 50 == 7) row.insert(row.find(','), 1, '\0');
                         return row;
                     }) + std::string("1\0,2024-01-01\0,10:30\0,\0true,\0\n", 30)});
    files.push_back({"extra_field_then_bad_utf8.csv", "a,b,c,d\n1,2,3,4,5\n" + rows_of(300, plain) + "\xFF\n"});
    files.push_back({"late_open_quote.csv", "a,b\n" + rows_of(300, plain) + "1,\"open\n2,3\n"});
    files.push_back({"text_after_quote.csv", "a,b\n" + rows_of(300, plain) + "1,\"q\"x\n"});
    files.push_back({"declared.csv", "name,qty,price\n" + rows_of(300, [](size_t i) {
                         return fmt::format("n{},{},{}\n", i % 4, i % 17 == 5 ? "lots" : std::to_string(i), i % 29 == 3 ? "" : "1.5");
                     }),
                     {std::nullopt, std::string("qty:int, name:text"), std::string("QTY:int?, price:decimal?, name:text"),
                      std::string("price:decimal, .."), std::string("qty:text, .."), std::string("weight:int"),
                      std::string("qty:int, QTY:text"), std::string("name:text?, name:text")}});
    return files;
}

TEST(ParallelLoad, MadeFilesLoadTheSameHoweverTheyAreCut) {
    ScratchFolder folder;
    for (const MadeFile& file : made_files()) expect_same_loads(folder.write(file.name, file.text), ',', file.schemas);
    const std::string tabs = "a\tb\tc\n" + rows_of(400, [](size_t i) { return fmt::format("{}\t\"x\ty{}\"\t{}.5\n", i, i, i); });
    expect_same_loads(folder.write("tabs.tsv", tabs), '\t', {std::nullopt});
}

// Random files of cells that sit on the borders of the types: each column keeps one kind of
// cell for a while, then takes others, so that types change at any row and in any chunk.
TEST(ParallelLoad, RandomBorderCellsLoadTheSame) {
    const std::vector<std::vector<std::string>> kinds = {
        {"0", "-0", "12", "-7", "9223372036854775807", "-9223372036854775808", "42"},
        {"1.5", "-0.0", "0.00", ".5", "5.", "1e3", "2.5E-4", "12.50"},
        {"007", "-01", "00"},
        {"true", "FALSE", "True"},
        {"2024-02-29", "0024-01-01", "2023-12-31"},
        {"2024-01-02 10:30", "2024-01-02 10:30:05.25"},
        {"9:15", "23:59:59"},
        {"$12.50", "3 EUR", "-$1"},
        {"5%", "-1.5%"},
        {"12t", "3 t"},
        {"", " ", ""},
        {"abc", "N/A", "x y", "9223372036854775808", "2023-02-29", "-", "."},
    };
    std::mt19937 random(44);
    ScratchFolder folder;
    for (int file = 0; file < 200; ++file) {
        // Every fourth file wide enough that a merge takes its columns on several threads.
        const size_t columns = file % 4 == 3 ? 8 + random() % 8 : 1 + random() % 4;
        const size_t rows = 1 + random() % 160;
        std::string text;
        for (size_t column = 0; column < columns; ++column) text += (column ? "," : "") + fmt::format("c{}", column);
        text += "\n";
        std::vector<size_t> kind(columns);
        for (size_t& k : kind) k = random() % kinds.size();
        for (size_t row = 0; row < rows; ++row) {
            for (size_t column = 0; column < columns; ++column) {
                if (random() % 25 == 0) kind[column] = random() % kinds.size();
                const std::vector<std::string>& cells = kinds[kind[column]];
                text += (column ? "," : "") + cells[random() % cells.size()];
            }
            text += "\n";
        }
        expect_same_loads(folder.write(fmt::format("random{}.csv", file), text), ',', {std::nullopt});
    }
}

TEST(ParallelLoad, DataFixturesLoadTheSame) {
    const std::filesystem::path fixtures = std::filesystem::path(YOLT_TEST_DIR) / ".." / "e2e" / "fixtures";
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".csv" && extension != ".tsv") continue;
        expect_same_loads(entry.path().string(), extension == ".tsv" ? '\t' : ',', {std::nullopt});
        ++files;
    }
    EXPECT_GE(files, 7U);
}

// A file rewritten while a pass reads it, found out when a late type change reads earlier cells
// again: the pass starts over and gives the new file's columns.
TEST(ParallelLoad, AFileRewrittenDuringThePassIsReadAgain) {
    ScratchFolder folder;
    const std::string old_text = "n\n" + rows_of(500, [](size_t i) { return fmt::format("{}\n", i); }) + "late\n";
    const std::string new_text = "n\n" + rows_of(600, [](size_t i) { return fmt::format("{}\n", i * 2); }) + "later\n";
    const std::string path = folder.write("moving.csv", old_text);
    const std::string settled = folder.write("settled.csv", new_text);
    int plans = 0;
    const ScanPlanner planner = [&](const std::vector<std::string>& header) {
        // The first pass finds the file rewritten (the size changes) after its header.
        if (plans++ == 0) folder.write("moving.csv", new_text);
        std::vector<ColumnPlan> result(header.size());
        for (ColumnPlan& plan : result) {
            plan.role = ColumnPlan::Role::Infer;
            plan.convert = true;
        }
        return result;
    };
    const auto print = [](const ScannedFile& file) {
        std::string out = fmt::format("{} rows; {}\n", file.rows, file.columns[0].inference.finish("n", file.columns[0].note_text).type);
        for (size_t row = 0; row < file.rows; ++row) out += cell_print(file.columns[0].values->at(row)) + "|";
        return out;
    };
    const ScanOptions options{1, 64, 256};
    Result<ScannedFile> scanned = scan_delimited_file(path, ',', planner, options);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message;
    EXPECT_GE(plans, 2);
    Result<ScannedFile> expected = scan_delimited_file(settled, ',', planner, options);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(print(*scanned), print(*expected));
}

// A file that changes under every pass is read whole at last, and counts its long rows as the
// passes do.
TEST(ParallelLoad, AFileThatKeepsChangingIsReadWholeWithItsLongRows) {
    ScratchFolder folder;
    const auto text_of = [](size_t rows) {
        return "n,m\n" + rows_of(rows, [](size_t i) { return i % 100 == 42 ? fmt::format("{},1,lost\n", i) : fmt::format("{},1\n", i); }) +
               "late,1\n";
    };
    const std::string path = folder.write("changing.csv", text_of(500));
    int plans = 0;
    const ScanPlanner planner = [&](const std::vector<std::string>& header) {
        // Each pass finds the file rewritten (its size changes) after its header; the whole read
        // does not.
        if (++plans <= 3) folder.write("changing.csv", text_of(500 + 100 * static_cast<size_t>(plans)));
        std::vector<ColumnPlan> result(header.size());
        for (ColumnPlan& plan : result) {
            plan.role = ColumnPlan::Role::Infer;
            plan.convert = true;
        }
        return result;
    };
    Result<ScannedFile> scanned = scan_delimited_file(path, ',', planner, ScanOptions{1, 64, 256});
    ASSERT_TRUE(scanned.ok()) << scanned.error().message;
    EXPECT_EQ(plans, 4);
    EXPECT_EQ(scanned->rows, 801U);
    EXPECT_EQ(scanned->long_rows, (LongRows{8, 44}));
    const std::string settled = folder.write("settled.csv", text_of(800));
    Result<ScannedFile> passed = scan_delimited_file(settled, ',', planner, ScanOptions{1, 64, 256});
    ASSERT_TRUE(passed.ok());
    EXPECT_EQ(passed->long_rows, scanned->long_rows);
}

// The peers' dataset (gen_dataset.py's rows), and the same with a word in the last row's tons.
TEST(ParallelLoad, PeersDatasetLoadsTheSame) {
    static constexpr const char* kCustomers[] = {"KVB", "JVX", "TQN", "VOLMAR", "ZEP"};
    std::string moves = "container,customer,vessel,date,tons,status\n";
    for (size_t i = 0; i < 100'000; ++i) {
        moves += fmt::format("C{:07},{},V{},2026-{:02}-{:02},{}.{},{}\n", i, kCustomers[i % 5], i % 37, i % 12 + 1, i % 28 + 1,
                             (i * 7919) % 40 + 5, (i * 31) % 1000, i % 4 == 3 ? "Cancelled" : "Done");
    }
    ScratchFolder folder;
    const std::string path = folder.write("moves.csv", moves);
    std::string first;
    for (const ScanOptions options : {ScanOptions{1, size_t{1} << 30, size_t{1} << 30}, ScanOptions{4, 65'536, 262'144},
                                      ScanOptions{8, 4096, 65'536}}) {
        const ScanOptionsScope scope(options);
        const std::string loaded = load_print(path, std::nullopt);
        if (first.empty()) first = loaded;
        EXPECT_EQ(loaded, first) << options.workers << " workers";
    }
    EXPECT_NE(first.find("tons:decimal"), std::string::npos);
    EXPECT_NE(first.find("customer:text [Text coded]"), std::string::npos);
    EXPECT_NE(first.find("container:text [Text]"), std::string::npos);
    const std::string turned = folder.write("turned.csv", moves + "C9999999,KVB,V1,2026-01-01,n/a,Done\n");
    const PassCut cuts[] = {{"one chunk", {1, size_t{1} << 30, size_t{1} << 30}},
                            {"four threads", {4, 65'536, 262'144}},
                            {"two threads, 1 KiB", {2, 1024, 4096}}};
    expect_same_loads(turned, ',', {std::nullopt}, cuts);
}

// A file long enough that its columns' first pages are faulted in ahead and moved into place
// at the first merge (its columns' memory fresh, none kept from the load before): the same as
// on one thread.
TEST(ParallelLoad, AFileWhoseFirstRowsTakePagesFaultedAheadLoadsTheSame) {
    std::string rows = "n,kind,word,amount\n";
    for (size_t i = 0; i < 600'000; ++i) rows += fmt::format("{},k{},w{},{}.{}\n", i, i % 7, i, i % 1000, i % 10);
    ScratchFolder folder;
    const std::string path = folder.write("long.csv", rows);
    std::string first;
    for (const ScanOptions options : {ScanOptions{1, size_t{1} << 30, size_t{1} << 30}, ScanOptions{4, 262'144, 4 << 20},
                                      ScanOptions{3, 100'000, 1 << 20}}) {
        (void)release_spare_memory();
        const ScanOptionsScope scope(options);
        const std::string loaded = load_print(path, std::nullopt);
        if (first.empty()) first = loaded;
        EXPECT_EQ(loaded, first) << options.workers << " workers";
    }
    EXPECT_NE(first.find("kind:text [Text coded]"), std::string::npos);
}

// JSON lines load the same however the pass cuts them, and as the whole file read as texts:
// keys in any order, late keys (their rows before blank), lines the strict reader reads
// (escapes, nested values, numbers to rewrite), blank lines, types that change late, and every
// kind of fault, the first in file order, bytes that are not text before any other.
TEST(ParallelLoad, JsonLinesLoadTheSameHoweverTheyAreCut) {
    const auto plain = [](size_t i) {
        return fmt::format("{{\"id\": {}, \"name\": \"n{}\", \"x\": {}.{}, \"on\": {}}}\n", i, i % 7, i % 13, i % 10 + 1, i % 2 ? "true" : "false");
    };
    const auto shuffled = [](size_t i) {
        return i % 3 == 0   ? fmt::format("{{\"name\": \"s{}\", \"id\": {}}}\n", i, i)
               : i % 3 == 1 ? fmt::format("{{ \"x\" : -{}.5 , \"id\" : {} , \"name\" : null }}\r\n", i, i)
                            : fmt::format("{{\"id\":{},\"on\":false}}\n", i);
    };
    std::vector<MadeFile> files = {
        {"plain.jsonl", rows_of(600, plain)},
        {"shuffled.jsonl", rows_of(600, shuffled)},
        {"late_keys.jsonl", rows_of(400, plain) + "{\"late\": 1, \"id\": 401}\n" + rows_of(100, plain) +
                                "{\"later\": \"z\", \"late\": 2}\n" + rows_of(50, plain)},
        {"keys_only_late.jsonl", "\n  \n{}\n" + rows_of(3, [](size_t) { return std::string("{}\n"); }) + rows_of(300, plain)},
        {"strict_lines.jsonl",
         rows_of(500, [&](size_t i) {
             switch (i % 9) {
                 case 0: return fmt::format("{{\"id\": {}, \"name\": \"tab\\t\\u00e9\\\"q\\\"\", \"x\": 1.50}}\n", i);
                 case 1: return fmt::format("{{\"i\\u0064\": {}, \"x\": 2.00, \"nest\": {{\"a\": [1, 2.50, \"s\"]}}}}\n", i);
                 case 2: return fmt::format("{{\"id\": {}, \"x\": 1e3, \"big\": 12345678901234567890123}}\n", i);
                 case 3: return fmt::format("{{\"id\": -0, \"x\": -0.0, \"y\": 0.10, \"z\": 10.0}}\n");
                 case 4: return fmt::format("{{\"id\": {}, \"x\": 0.000, \"name\": \"\"}}\n", i);
                 default: return plain(i);
             }
         })},
        {"late_text.jsonl", rows_of(500, plain) + "{\"id\": \"n/a\", \"x\": \"none\"}\n" + rows_of(20, plain)},
        {"late_decimal.jsonl", rows_of(500, [](size_t i) { return fmt::format("{{\"id\": {}, \"v\": {}}}\n", i, i); }) + "{\"id\": 1, \"v\": 2.5}\n"},
        {"empty_key.jsonl", rows_of(200, [](size_t i) { return fmt::format("{{\"\": {}, \"a\": {}}}\n", i % 2 ? std::to_string(i) : "null", i); })},
        {"mark.jsonl", "\xEF\xBB\xBF" + rows_of(300, plain)},
        {"empty.jsonl", ""},
        {"blank_only.jsonl", "\n \r\n\t\n"},
        {"late_syntax.jsonl", rows_of(400, plain) + "{\"id\": 1,}\n" + rows_of(20, plain)},
        {"late_not_object.jsonl", rows_of(400, plain) + "[1, 2]\n" + rows_of(20, plain)},
        {"late_trailing.jsonl", rows_of(400, plain) + "{\"id\": 1} x\n" + rows_of(20, plain)},
        {"late_duplicate.jsonl", rows_of(400, plain) + "{\"id\": 1, \"name\": \"a\", \"id\": 2}\n" + rows_of(20, plain)},
        {"late_strict_duplicate.jsonl", rows_of(400, plain) + "{\"id\": 1, \"i\\u0064\": 2}\n" + rows_of(20, plain)},
        {"late_raw_tab.jsonl", rows_of(400, plain) + "{\"id\": \"a\tb\"}\n" + rows_of(20, plain)},
        {"syntax_then_bad_utf8.jsonl", rows_of(50, plain) + "{\"id\": }\n" + rows_of(400, plain) + "{\"id\": \"caf\xE9\"}\n"},
        {"late_bad_utf8.jsonl", rows_of(400, plain) + "{\"id\": \"caf\xE9\"}\n" + rows_of(20, plain)},
        {"no_final_line_end.jsonl", rows_of(300, plain) + "{\"id\": 7}"},
    };
    ScratchFolder folder;
    for (const MadeFile& file : files) expect_same_loads(folder.write(file.name, file.text), 'j', file.schemas);
    {
        const CellLimitScope limit(8);
        expect_same_loads(folder.write("too_long.jsonl", rows_of(300, plain) + "{\"id\": 1, \"name\": \"123456789\"}\n"), 'j', {std::nullopt});
        expect_same_loads(folder.write("too_long_strict.jsonl", rows_of(300, plain) + "{\"id\": 1, \"name\": \"\\u00e91234567\"}\n"), 'j',
                          {std::nullopt});
    }
    EXPECT_EQ(folder.write("utf16.jsonl", "\xFF\xFE{\0}\0"), folder.path("utf16.jsonl"));
    clear_file_cache();
    Result<std::string> spec = load_schema_spec(folder.path("utf16.jsonl"), std::nullopt, std::nullopt);
    ASSERT_FALSE(spec.ok());
    EXPECT_EQ(spec.error().message, folder.path("utf16.jsonl") + ": the file is UTF-16 text; save it as UTF-8");
    clear_file_cache();
}

// Random JSON lines: random subsets of keys in random orders, values of every kind (escaped,
// nested, numbers written every way), now and then a key never met before.
TEST(ParallelLoad, RandomJsonLinesLoadTheSame) {
    const std::vector<std::string> values = {"1", "-7", "0", "-0", "12.5", "12.50", "3.0", "1e2", "-2.5E-1", "true", "false",
                                             "null", "\"\"", "\"x y\"", "\"2024-01-02\"", "\"a\\\"b\"", "\"\\u00e9\"", "[1, {\"k\": 2.10}]",
                                             "{}", "9223372036854775808", "\"007\"", "\"N/A\"", " 4 "};
    std::mt19937 random(74);
    ScratchFolder folder;
    for (int file = 0; file < 120; ++file) {
        std::vector<std::string> keys = {"a", "b", "c", "d"};
        const size_t rows = 1 + random() % 200;
        std::string text;
        std::vector<size_t> kind(8);
        for (size_t& k : kind) k = random() % values.size();
        for (size_t row = 0; row < rows; ++row) {
            if (random() % 60 == 0) keys.push_back(fmt::format("k{}", keys.size()));
            if (random() % 40 == 0) {
                text += random() % 2 ? "\n" : "  \r\n";
                continue;
            }
            std::vector<size_t> order(keys.size());
            for (size_t index = 0; index < order.size(); ++index) order[index] = index;
            std::shuffle(order.begin(), order.end(), random);
            order.resize(1 + random() % order.size());
            std::string line = "{";
            for (size_t at = 0; at < order.size(); ++at) {
                const size_t column = order[at] % kind.size();
                if (random() % 20 == 0) kind[column] = random() % values.size();
                line += (at ? ", " : "") + ("\"" + keys[order[at]] + "\": ") + values[kind[column]];
            }
            text += line + "}\n";
        }
        expect_same_loads(folder.write(fmt::format("random{}.jsonl", file), text), 'j', {std::nullopt});
    }
}

// A field longer than a cell holds (lowered to 8 bytes here) is refused at its line on every
// cut, late in the file, in quotes across chunk borders, or in the header.
TEST(ParallelLoad, AFieldPastTheCellLimitIsRefusedAtItsLine) {
    const CellLimitScope limit(8);
    const auto plain = [](size_t i) { return fmt::format("{},{}\n", i, i % 13); };
    const std::vector<MadeFile> files = {
        {"late_long.csv", "a,b\n" + rows_of(300, plain) + "1,123456789\n" + rows_of(20, plain)},
        {"late_long_quoted.csv", "a,b\n" + rows_of(300, plain) + "1,\"1234\n56789\"\n" + rows_of(20, plain)},
        {"late_long_doubled.csv", "a,b\n" + rows_of(300, plain) + "\"a\"\"bcdefgh\",1\n" + rows_of(20, plain)},
        {"long_header.csv", "a,bbbbbbbbb\n" + rows_of(300, plain)},
    };
    ScratchFolder folder;
    for (const MadeFile& file : files) {
        const std::string path = folder.write(file.name, file.text);
        expect_same_loads(path, ',', file.schemas);
        clear_file_cache();
        Result<std::string> spec = load_schema_spec(path, std::nullopt, std::nullopt);
        ASSERT_FALSE(spec.ok()) << file.name;
        EXPECT_NE(spec.error().message.find("longer than 8 bytes, the most a cell holds"), std::string::npos) << spec.error().message;
    }
    clear_file_cache();
}

// The same at the real limit: fields of 2^31 bytes and more, quoted and not (a file of 2 GiB,
// so only when YOLT_SLOW_TESTS is set).
TEST(ParallelLoad, AFieldOfTwoGibibytesIsRefused) {
    if (!std::getenv("YOLT_SLOW_TESTS")) GTEST_SKIP() << "slow: runs with YOLT_SLOW_TESTS=1";
    ScratchFolder folder;
    for (const auto& [quote, extra] : {std::pair{"\"", size_t{2}}, std::pair{"", size_t{0}}, std::pair{"\"", size_t{100'002}}}) {
        const std::string path = folder.path("big.csv");
        {
            std::ofstream out(path, std::ios::binary);
            out << "a,b\n1," << quote;
            const std::string piece(size_t{1} << 24, 'y');
            for (size_t left = (size_t{1} << 31) + extra; left > 0;) {
                const size_t take = std::min(left, piece.size());
                out.write(piece.data(), static_cast<std::streamsize>(take));
                left -= take;
            }
            out << quote << "\n2,z\n";
        }
        clear_file_cache();
        Result<std::string> spec = load_schema_spec(path, std::nullopt, std::nullopt);
        ASSERT_FALSE(spec.ok());
        EXPECT_EQ(spec.error().message, path + ": line 2: a field is longer than 2,147,483,647 bytes, the most a cell holds");
    }
    clear_file_cache();
}

// A file of valid UTF-8 with one quoting fault near its start is refused for that fault, also
// when a two-byte character straddles the point where the search for bytes that are not text
// goes on with its next piece (1 MiB on).
TEST(ParallelLoad, AQuotingFaultIsNotTakenForBytesThatAreNotText) {
    constexpr size_t kMiB = size_t{1} << 20;
    const auto made = [](std::string head, size_t target, const std::string& row) {
        std::string text = head;
        while (text.size() + row.size() <= target - 10) text += row;
        text.append(target - text.size(), 'c');
        return text + "\xC3\xA9\n" + rows_of(100, [&row](size_t) { return row; });
    };
    ScratchFolder folder;
    const std::string body = folder.write("split.csv", made("a\n\"x\"y\n", 2 + kMiB - 1, "b\n"));
    const std::string header = folder.write("header.csv", made("\"a\"b,c\n", kMiB - 1, "b,1\n"));
    const std::string after = "text follows the closing quote of a field (a quote inside a quoted field is written twice)";
    const PassCut cuts[] = {{"one thread", {1, kMiB, 2 * kMiB}}, {"four threads", {4, 65'536, 262'144}}};
    for (const auto& [path, line] : {std::pair{body, 2}, std::pair{header, 1}}) {
        for (const PassCut& cut : cuts) {
            const ScanOptionsScope scope(cut.options);
            clear_file_cache();
            Result<std::string> spec = load_schema_spec(path, std::nullopt, std::nullopt);
            ASSERT_FALSE(spec.ok()) << cut.name;
            EXPECT_EQ(spec.error().message, fmt::format("{}: line {}: {}", path, line, after)) << cut.name;
        }
        Result<RawTable> whole = read_delimited_rows(path, ',');
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(whole.error().message, fmt::format("{}: line {}: {}", path, line, after));
    }
    clear_file_cache();
}

}  // namespace
}  // namespace yolt
