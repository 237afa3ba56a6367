#pragma once
// Inputs shared by the benchmarks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/run/evaluator.hpp"

#include "engine/values/value.hpp"

namespace yolt {

// An int array holding 0, 1, ..., length - 1.
inline Value make_int_array(size_t length) {
    ValueList values;
    values.reserve(length);
    for (size_t index = 0; index < length; ++index) values.push_back(Value::integer(static_cast<int64_t>(index)));
    return Value::array(std::move(values), Type::int_());
}

// Evaluates `source` once per iteration in a session holding the bindings, the way a script
// runs it; `rows` items per iteration.
inline void run_source_with(benchmark::State& state, std::initializer_list<std::pair<const char*, Value>> bindings,
                            const char* source, size_t rows) {
    Session session = session_new(global_function_table());
    for (const auto& [name, value] : bindings) session.variables.set(name, value);
    for (auto _ : state) {
        Result<RunResult> result = session_eval(session, source);
        if (!result.ok()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}

// The same with `name` bound to `table`.
inline void run_source_over(benchmark::State& state, const char* name, const Value& table, const char* source, size_t rows) {
    run_source_with(state, {{name, table}}, source, rows);
}

// The bench dataset's moves.csv (header "container,customer,vessel,date,tons,status"): the rows
// of gen_dataset.py (the peers' dataset writer), byte for byte.
inline std::string moves_csv(size_t rows) {
    static constexpr const char* kCustomers[] = {"KVB", "JVX", "TQN", "VOLMAR", "ZEP"};
    std::string text = "container,customer,vessel,date,tons,status\n";
    text.reserve(rows * 44);
    for (size_t i = 0; i < rows; ++i) {
        fmt::format_to(std::back_inserter(text), "C{:07},{},V{},2026-{:02}-{:02},{}.{},{}\n", i, kCustomers[i % 5], i % 37,
                       i % 12 + 1, i % 28 + 1, (i * 7919) % 40 + 5, (i * 31) % 1000, i % 4 == 3 ? "Cancelled" : "Done");
    }
    return text;
}

// moves.csv of `rows` rows (100k or 1M), written into bench_data/ under the working folder (run
// from the build folder) on first use.
inline const std::string& moves_path(size_t rows) {
    static std::string paths[2];
    std::string& path = paths[rows >= 1'000'000 ? 1 : 0];
    if (path.empty()) {
        const std::filesystem::path folder = std::filesystem::current_path() / "bench_data" / std::to_string(rows);
        std::filesystem::create_directories(folder);
        path = (folder / "moves.csv").string();
        const std::string text = moves_csv(rows);
        if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != text.size()) {
            std::ofstream(path, std::ios::binary) << text;
        }
    }
    return path;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double proc_status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

}  // namespace yolt
