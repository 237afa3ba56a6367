// Loading and saving cut short by an interrupt: a save keeps the old file and leaves no
// temporary file, a load fails with the interrupted error and remembers nothing of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "files/formats/delimited/reader.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/table_save.hpp"
#include "files_test_support.hpp"
#include "xls_test_support.hpp"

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

using Clock = std::chrono::steady_clock;

// Runs `work` while another thread requests an interrupt `delay` into it; answers how long the
// work went on after the request, or nothing when it was done before.
template <class Work>
std::optional<double> seconds_to_stop(std::chrono::milliseconds delay, Work&& work) {
    std::promise<Clock::time_point> requested;
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        std::this_thread::sleep_for(delay);
        if (!done) request_interrupt();
        requested.set_value(Clock::now());
    });
    const bool interrupted = !work();
    done = true;
    const Clock::time_point end = Clock::now();
    interrupter.join();
    clear_interrupt();
    if (!interrupted) return std::nullopt;
    return std::chrono::duration<double>(end - requested.get_future().get()).count();
}

// An .xls load looks at the flag in every phase: reading the file, its sector chains, the
// records of the sheet, the rows and the types. An interrupt at any point of it stops it in a
// small part of the whole load's time (a fixed time would say little on a shared machine).
TEST(Interrupt, AnXlsLoadStopsSoonWhereverItIs) {
    ScratchFolder folder;
    testing::BiffRecords records;
    for (uint16_t column = 0; column < 24; ++column) records.emplace_back(0x0204, testing::Biff::cell(0, column) + testing::Biff::text(u"c" + std::u16string(1, u'a' + column)));
    for (uint16_t row = 1; row < 65'535; ++row) {
        for (uint16_t column = 0; column < 24; ++column) records.emplace_back(0x0203, testing::Biff::cell(row, column) + testing::Biff::f64(row * 0.5 + column));
    }
    const std::string path = folder.write(
        "dense.xls", testing::compound_file({{"Workbook", testing::workbook_stream({}, {testing::XlsSheet{"Dense", records}})}}).bytes);
    const auto load = [&]() -> Status {
        clear_file_cache();
        const std::string schema = TRY(load_schema_spec(path, std::nullopt, std::nullopt));
        TRY(load_with_schema(path, std::nullopt, schema));
        return {};
    };
    // The slower of two whole loads, so that a quick one on a busy machine sets no bound the
    // later loads can't keep.
    double whole = 0;
    for (int run = 0; run < 2; ++run) {
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(load().ok());
        whole = std::max(whole, std::chrono::duration<double>(Clock::now() - start).count());
    }
    // How long each interrupted load went on; a busy machine may hold one of them back, so the
    // typical one must be quick and none may be far behind.
    std::vector<double> lates;
    for (const double part : {0.01, 0.05, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9}) {
        SCOPED_TRACE(part);
        const std::optional<double> late = seconds_to_stop(std::chrono::milliseconds(static_cast<int>(whole * part * 1000)), [&] {
            const Status loaded = load();
            if (!loaded.ok()) {
                EXPECT_TRUE(loaded.error().message.ends_with("Interrupted.")) << loaded.error().message;
            }
            return loaded.ok();
        });
        if (late) lates.push_back(*late);
    }
    ASSERT_GE(lates.size(), 4U);
    std::sort(lates.begin(), lates.end());
    EXPECT_LT(lates[lates.size() / 2], whole / 5) << "the whole load takes " << whole << " s";
    EXPECT_LT(lates.back(), whole / 2) << "the whole load takes " << whole << " s";
    clear_file_cache();
}

// An .xlsx save interrupted while its rows are written into the package stops soon, keeps the
// old file and leaves no temporary file. "Soon" is against the rest of the same save
// uninterrupted (on a shared machine a fixed time would say little): well under half of it.
TEST(Interrupt, AnXlsxSaveStopsWhileItsRowsArePacked) {
    ScratchFolder folder;
    ValueList numbers;
    ValueList texts;
    for (int64_t row = 0; row < 500'000; ++row) {
        numbers.push_back(Value::integer(row));
        texts.push_back(Value::text("row " + std::to_string(row * 7919)));
    }
    const Value table = Value::table({{"n", Type::int_()}, {"s", Type::text()}}, {numbers, texts});
    const std::string path = folder.write("out.xlsx", "old contents\n");
    const std::string folder_path = std::filesystem::path(path).parent_path().string();
    // The package goes into a temporary file beside the old one: answers the seconds from its
    // first bytes to the end of the save, and the save's outcome.
    const auto save_from_packing = [&](bool interrupt) {
        std::promise<Clock::time_point> started;
        std::atomic<bool> ended{false};
        std::thread watcher([&] {
            const auto packing = [&] {
                for (const auto& entry : std::filesystem::directory_iterator(folder_path)) {
                    std::error_code ignored;
                    if (entry.path().filename().string().starts_with(".out.xlsx.tmp.") && entry.file_size(ignored) > 0) return true;
                }
                return false;
            };
            while (!ended && !packing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (interrupt) request_interrupt();
            started.set_value(Clock::now());
        });
        Status saved = save_workbook(table, path);
        const Clock::time_point end = Clock::now();
        ended = true;
        watcher.join();
        clear_interrupt();
        return std::make_pair(std::chrono::duration<double>(end - started.get_future().get()).count(), std::move(saved));
    };
    const auto [packing, whole] = save_from_packing(false);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_GT(packing, 0) << "the temporary file was not seen";
    std::ofstream(path, std::ios::trunc) << "old contents\n";
    const auto [late, saved] = save_from_packing(true);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "Interrupted.");
    EXPECT_LT(late, packing / 2) << "the packing alone takes " << packing << " s";
    EXPECT_EQ(testing::read_file(path), "old contents\n");
    EXPECT_EQ(files_in(folder_path), 1u);
}

}  // namespace
}  // namespace yolt
