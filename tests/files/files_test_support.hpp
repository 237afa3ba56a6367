#pragma once
// Shared helpers of the file-bridge tests: a scratch folder, files read back, sources run,
// tables printed as texts, and buffers made from texts.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run/evaluator.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt::testing {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "yolt_files_XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string path(const std::string& name) const { return (m_path / name).string(); }
    std::string write(const std::string& name, std::string_view bytes) const {
        std::ofstream(m_path / name, std::ios::binary) << bytes;
        return path(name);
    }

private:
    std::filesystem::path m_path;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of `source` run with the registry's builtins; a failed run fails the test.
inline Value eval_value(const std::string& source) {
    Result<RunResult> run = guarded_run_source(source, Variables(), global_function_table(), nullptr);
    EXPECT_TRUE(run.ok()) << source << ": " << (run.ok() ? "" : run.error().message);
    return run.ok() ? run->value : Value();
}

inline ByteBuffer buffer_of(std::string_view text) {
    ByteBuffer buffer;
    buffer.append(text);
    ByteBuffer exact(buffer.size());
    if (!text.empty()) std::copy(text.begin(), text.end(), exact.data());
    return exact;
}

// "a|b" for the header, then one "x|y" line per row.
inline std::vector<std::string> table_lines(const RawTable& table) {
    std::vector<std::string> lines;
    std::string header;
    for (size_t index = 0; index < table.header.size(); ++index) header += (index ? "|" : "") + table.header[index];
    lines.push_back(header);
    for (size_t row = 0; row < table.row_count; ++row) {
        std::string line;
        for (size_t column = 0; column < table.header.size(); ++column) {
            line += (column ? "|" : "") + std::string(table.cell(column, row));
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace yolt::testing
