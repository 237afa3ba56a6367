// Tokenizing and parsing a 64 KB source that mixes the language's statement forms.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/syntax/lexer.hpp"
#include "engine/syntax/parser.hpp"

namespace {

// Builds source text of at least 64 KiB before timing starts, then measures tokenizing alone and
// parsing from raw text. The first two benchmarks use the same mixed text, so their times can be
// compared: parse_source takes the string itself, not ready tokens, so its time includes the
// lexing. The third parses one very long expression instead of many short statements.
std::string mixed_source() {
    static const char* const kPieces[] = {
        "let total = price * qty + 1_000.50 - tax / 2\n",
        "const limit = 42\n",
        "fn area(w: decimal, h: decimal = 1) -> decimal requires w > 0 = w * h\n",
        "fn label(n: int) -> text do let s = \"n = ${n}\"; s end\n",
        "struct Point { x: int, y: int = 0 }\n",
        "enum Colour { Red, Green, Blue }\n",
        "let grade = match score { 90 => \"A\", 80 => \"B\", is int n => \"other\", _ => \"?\" }\n",
        "let picked = xs |> filter(|x| x > 2 and not x in skip) |> map(|x: int| x ^ 2)\n",
        "let when = if d > 2024-01-15 then d + 3d else 2024-02-29 10:30\n",
        "let safe = risky(1) catch err do 0 end\n",
        "let p = Point { x: 1, y: [col] }::x\n",
        "let range = 1..=10\n",
        "type Amount = decimal | int?\n",
    };
    std::string source;
    size_t index = 0;
    // Only whole pieces are appended, so the text may run past 64 KiB by part of a piece but never
    // ends inside a statement.
    while (source.size() < 64 * 1024) {
        source += kPieces[index % std::size(kPieces)];
        ++index;
    }
    return source;
}

void BM_TokenizeMixedSource(benchmark::State& state) {
    std::string source = mixed_source();
    for (auto _ : state) {
        auto tokens = yolt::tokenize(source, false);
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_TokenizeMixedSource);

void BM_ParseMixedSource(benchmark::State& state) {
    std::string source = mixed_source();
    for (auto _ : state) {
        auto parsed = yolt::parse_source(source);
        if (!parsed.ok()) {
            state.SkipWithError(parsed.error().message.c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ParseMixedSource);

void BM_ParseLongSum(benchmark::State& state) {
    // One byte plus four for each further term: 16,384 additions bring the text to 65,537 bytes,
    // all in a single expression.
    std::string source = "1";
    while (source.size() < 64 * 1024) source += " + 1";
    for (auto _ : state) {
        auto parsed = yolt::parse_source(source);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ParseLongSum);

}  // namespace
