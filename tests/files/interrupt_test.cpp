// Loading and saving cut short by an interrupt: a save keeps the old file and leaves no
// temporary file, a load fails with the interrupted error and remembers nothing of the file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ground/interrupt.hpp"
#include "files/formats/delimited/reader.hpp"
#include "files/loading/schema_loading.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/table_save.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

size_t files_in(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(Interrupt, AnInterruptedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    const Value table = testing::eval_value("table(column(\"a\", 1, 2, 3), column(\"b\", \"x\", \"y\", \"z\"))");
    for (const char* name : {"out.csv", "out.jsonl", "out.table", "out.xlsx"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.write(name, "old contents\n");
        request_interrupt();
        const Status saved = save_table_file(table, path);
        clear_interrupt();
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(testing::read_file(path), "old contents\n");
        EXPECT_EQ(files_in(std::filesystem::path(path).parent_path().string()), 1u);
        std::filesystem::remove(path);
    }
    // Interrupted after the temporary file was written in full, before it replaces the file.
    const std::string path = folder.write("late.csv", "old contents\n");
    const std::optional<std::string> failure = write_file_atomically_from(path, [](FileSpill& spill) {
        spill.write("a,b\n1,x\n");
        request_interrupt();
        return std::optional<std::string>();
    });
    clear_interrupt();
    EXPECT_TRUE(failure.has_value());
    EXPECT_EQ(testing::read_file(path), "old contents\n");
    EXPECT_EQ(files_in(std::filesystem::path(path).parent_path().string()), 1u);
}

// Cut short while reading the rows (many rows) or while inferring their types (a few): the
// next load reads and infers the whole file again.
TEST(Interrupt, AnInterruptedLoadFailsAndTheNextLoadReadsTheWholeFile) {
    ScratchFolder folder;
    for (const int rows : {20'000, 100}) {
        SCOPED_TRACE(rows);
        std::string text = "n,s\n";
        for (int row = 0; row < rows; ++row) text += std::to_string(row) + ",r" + std::to_string(row) + "\n";
        const std::string path = folder.write("rows" + std::to_string(rows) + ".csv", text);
        request_interrupt();
        Result<std::string> interrupted = load_schema_spec(path, std::nullopt, std::nullopt);
        clear_interrupt();
        ASSERT_FALSE(interrupted.ok());
        EXPECT_TRUE(interrupted.error().message.ends_with("Interrupted.")) << interrupted.error().message;
        Result<std::string> schema = load_schema_spec(path, std::nullopt, std::nullopt);
        ASSERT_TRUE(schema.ok());
        EXPECT_EQ(*schema, "n:int, s:text");
        Result<Value> table = load_with_schema(path, std::nullopt, *schema);
        ASSERT_TRUE(table.ok());
        EXPECT_EQ(table->as_table().row_count(), static_cast<size_t>(rows));
    }
    std::string text = "n\n";
    for (int row = 0; row < 20'000; ++row) text += "1\n";
    request_interrupt();
    Result<RawTable> parsed = parse_delimited_text(testing::buffer_of(text), ',');
    clear_interrupt();
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, "Interrupted.");
}

}  // namespace
}  // namespace yolt
