// The benchmarks' main: the standard library is installed as the program does at start-up.
#include <benchmark/benchmark.h>

#include "engine/stdlib/standard_library.hpp"

int main(int argc, char** argv) {
    yolt::install_standard_library();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
