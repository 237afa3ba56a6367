// Holiday lookups: the calendar in force asked about consecutive dates, and the calendar
// module's networkdays over its widest span.
#include <benchmark/benchmark.h>

#include "engine/holidays/active_calendar.hpp"
#include "engine/modules/namespaces.hpp"
#include "engine/values/calendar_utils.hpp"

namespace {

using namespace yolt;

// is_public_holiday over consecutive days from 2000-01-01: one cached year map per year.
void BM_IsPublicHolidayDate(benchmark::State& state) {
    const int64_t first = days_from_civil(2000, 1, 1);
    const int64_t count = state.range(0);
    for (auto _ : state) {
        int64_t holidays = 0;
        for (int64_t day = first; day < first + count; ++day) holidays += is_public_holiday_date(Date{day});
        benchmark::DoNotOptimize(holidays);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_IsPublicHolidayDate)->Arg(100'000)->Unit(benchmark::kMillisecond);

// calendar::networkdays over 100,000 days, the widest span it accepts.
void BM_NetworkdaysWidestSpan(benchmark::State& state) {
    const NamespaceEntries entries = module_natives_with_source("calendar");
    const Builtin* networkdays = nullptr;
    for (const NamespaceEntry& entry : entries)
        if (entry.member == "networkdays") networkdays = &entry.builtin;
    const int64_t first = days_from_civil(2000, 1, 1);
    for (auto _ : state) {
        Value args[] = {Value::date(Date{first}), Value::date(Date{first + 100'000})};
        Result<Value> result = networkdays->eager(args);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * 100'001);
}
BENCHMARK(BM_NetworkdaysWidestSpan)->Unit(benchmark::kMillisecond);

}  // namespace
