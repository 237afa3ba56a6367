#pragma once
// Inputs shared by the benchmarks.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

}  // namespace yolt
