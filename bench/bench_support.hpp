#pragma once
// Inputs shared by the benchmarks.
#include <cstddef>
#include <cstdint>
#include <utility>

#include <benchmark/benchmark.h>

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

// Evaluates `source` once per iteration in a session where `name` is bound to `table`, the
// way a script runs it; `rows` items per iteration.
inline void run_source_over(benchmark::State& state, const char* name, const Value& table, const char* source, size_t rows) {
    Session session = session_new(global_function_table());
    session.variables.set(name, table);
    for (auto _ : state) {
        Result<RunResult> result = session_eval(session, source);
        if (!result.ok()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}

}  // namespace yolt
