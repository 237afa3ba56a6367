// Tokenizing a 64 KB source that mixes every kind of token.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/syntax/lexer.hpp"

namespace {

// Builds one source text by repeating eight sample lines, then times tokenizing it from start to
// end. The text is made once, before the timed loop, so building it is not measured. The byte rate
// uses the text's real length, which the cut at a line end leaves at or slightly under the size
// asked for.
std::string mixed_source(size_t size) {
    static const char* const kLines[] = {
        "let total = sum(filter(moves, [tons] > 12.5t)) // tons moved\n",
        "// a comment on its own line\n",
        "fn f(a: int, b: decimal) -> decimal = a * 2 + b / 3.5e2 - 0xFF_FF\n",
        "let due = 2024-01-15 10:30:15.25 + 1h 30min; let d = 2024-02-29\n",
        "let price = $1_000.50 + 250 EUR * 12.5% |> round(2)\n",
        "let s = \"text with \\\"escapes\\\" and ${x} inside\"; let c = '\\u{E9}'\n",
        "match x { 1..=5 => 'a', _ => 'b' } ; b\"0101\" ; x\"00FF\" ; TQNU1234562\n",
        "if a != b and c <> d then x // 2 else y ^ 2 end ; 3i + \xE2\x88\x9E\n",
    };
    std::string source;
    source.reserve(size + 128);
    for (size_t k = 0; source.size() < size; ++k) source += kLines[k % std::size(kLines)];
    // The loop stops at or past size, so this only shrinks the text and adds no null characters.
    source.resize(size);
    // Cut back to the end of the last whole line so that the source still lexes.
    source.resize(source.rfind('\n') + 1);
    return source;
}

void BM_TokenizeMixed64K(benchmark::State& state) {
    const std::string source = mixed_source(64 * 1024);
    size_t tokens = 0;
    for (auto _ : state) {
        auto result = yolt::tokenize(source, false);
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        // Assigned, not added up: the counter reports the tokens of one pass, whatever the
        // iteration count.
        tokens = result->size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TokenizeMixed64K);

}  // namespace
