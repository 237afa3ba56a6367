// fx::convert called once per row of a million invoices in seven currencies, against a rates
// table of 3,648 rows (six quotes of EUR on 608 business days), beside the same conversion
// written as a join on (date, currency). Both tables are CSV files written into bench_data/fx/
// under the working folder (run from the build folder) on first use and loaded as a script
// loads them; the invoices fall on the rates' dates, so the join finds every rate.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "engine/values/calendar_utils.hpp"
#include "files/builtins/file_builtins.hpp"

namespace {

using namespace yolt;

constexpr size_t kInvoices = 1'000'000;
constexpr std::array<const char*, 6> kQuotes = {"USD", "GBP", "CHF", "SEK", "JPY", "PLN"};
constexpr std::array<double, 6> kBaseRates = {1.062693, 0.878801, 0.975565, 11.099065, 144.162537, 4.672698};

// Monday to Friday from 2022-12-01, 608 of them.
std::vector<int64_t> business_days() {
    std::vector<int64_t> days;
    for (int64_t day = days_from_civil(2022, 12, 1); days.size() < 608; ++day) {
        if (weekday_index(day) < 5) days.push_back(day);
    }
    return days;
}

std::string iso_date(int64_t day) {
    const auto [year, month, date] = civil_from_days(day);
    return fmt::format("{:04}-{:02}-{:02}", year, month, date);
}

void write_if_changed(const std::filesystem::path& path, const std::string& text) {
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != text.size())
        std::ofstream(path, std::ios::binary) << text;
}

// (rates.csv, invoices.csv), written once.
const std::pair<std::string, std::string>& fx_paths() {
    static const std::pair<std::string, std::string> paths = [] {
        const std::filesystem::path folder = std::filesystem::current_path() / "bench_data" / "fx";
        std::filesystem::create_directories(folder);
        const std::vector<int64_t> days = business_days();
        std::string rates = "date,base,quote,rate\n";
        for (size_t index = 0; index < days.size(); ++index) {
            for (size_t quote = 0; quote < kQuotes.size(); ++quote) {
                const double drift = 1.0 + 0.0004 * static_cast<double>((index * 7 + quote * 13) % 41) - 0.008;
                fmt::format_to(std::back_inserter(rates), "{},EUR,{},{:.6f}\n", iso_date(days[index]), kQuotes[quote],
                               kBaseRates[quote] * drift);
            }
        }
        // Seven currencies, EUR for three invoices in five.
        static constexpr std::array<const char*, 10> kCodes = {"EUR", "USD", "EUR", "GBP", "EUR",
                                                               "USD", "CHF", "SEK", "JPY", "PLN"};
        std::string invoices = "invoice_no,issued_on,amount\n";
        invoices.reserve(kInvoices * 36);
        for (size_t row = 0; row < kInvoices; ++row) {
            const char* code = kCodes[(row * 7) % kCodes.size()];
            const size_t cents = (row * 7919) % 2'000'000 + 100;
            const std::string day = iso_date(days[(row * 31) % days.size()]);
            if (std::string_view(code) == "JPY") {
                fmt::format_to(std::back_inserter(invoices), "{},{},{} JPY\n", row + 1, day, cents);
            } else {
                fmt::format_to(std::back_inserter(invoices), "{},{},{}.{:02} {}\n", row + 1, day, cents / 100, cents % 100,
                               code);
            }
        }
        write_if_changed(folder / "rates.csv", rates);
        write_if_changed(folder / "invoices.csv", invoices);
        return std::pair{(folder / "rates.csv").string(), (folder / "invoices.csv").string()};
    }();
    return paths;
}

// A session with the file builtins, the fx module and both tables loaded, then `source` once
// per iteration.
void run_fx(benchmark::State& state, const char* source) {
    FunctionTable table = global_function_table();
    register_file_builtins(table);
    Session session = session_new(table);
    const auto& [rates, invoices] = fx_paths();
    const std::string setup = fmt::format("import \"fx\" as fx\nlet rates = load(\"{}\")\nlet inv = load(\"{}\")\n0",
                                          rates, invoices);
    if (Result<RunResult> ready = session_eval(session, setup); !ready.ok()) {
        state.SkipWithError(ready.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        Result<RunResult> result = session_eval(session, source);
        if (!result.ok()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kInvoices));
}

void BM_FxConvertPerRow1M(benchmark::State& state) {
    run_fx(state, R"(extend(inv, "eur", fx::convert([amount], "EUR", rates, [issued_on])))");
}
BENCHMARK(BM_FxConvertPerRow1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rates renamed to the invoices' key columns and joined, the EUR invoices finding none.
void BM_FxConvertJoin1M(benchmark::State& state) {
    run_fx(state,
           R"(extend(left_join(extend(inv, "code", fx::code([amount])), )"
           R"(rename(rename(select(rates, "date", "quote", "rate"), "date", "issued_on"), "quote", "code"), )"
           R"(array("issued_on", "code")), "eur", ([amount]::DECIMAL / coalesce([rate], 1.0)) * 1.00 EUR))");
}
BENCHMARK(BM_FxConvertJoin1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
