// Reshaping a million rows, each builtin called the way a script calls it: pivot of sums into
// 5 groups and into 100,000 groups of twelve months, pivot of counts and of maxima; distinct
// of whole rows, of one text column's rows and of an int array; profile, unpivot of two
// columns, split_column, fill_down, concat_rows of two such tables and cross_join of a
// thousand rows by a thousand.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/tables/args.hpp"
#include "engine/run/builtin.hpp"
#include "engine/values/constructors.hpp"

namespace {

using namespace yolt;

constexpr size_t kRows = 1'000'000;
constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// region: 5 texts; month: 12 texts; sales: decimals with 2 places; k: 100,000 ints in
// scattered order.
const Value& sales() {
    static const Value table = [] {
        ElementsBuilder regions(kRows), months(kRows), amounts(kRows), keys(kRows);
        for (size_t row = 0; row < kRows; ++row) {
            regions.push_text("region_" + std::to_string((row * 2654435761u) % 5));
            months.push_text(kMonths[(row * 40503u) % 12]);
            amounts.push(Value::decimal(Decimal::from_parts((row * 7919) % 100'000, 2, false)));
            keys.push_int(static_cast<int64_t>((row * 48271) % 100'000));
        }
        return *make_table({{"region", Type::text()}, {"month", Type::text()}, {"sales", Type::decimal()}, {"k", Type::int_()}},
                           {regions.finish(), months.finish(), amounts.finish(), keys.finish()});
    }();
    return table;
}

// The table without one of its key columns.
Value without(const char* column) {
    const TablePayload& table = sales().as_table();
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> columns;
    for (size_t position = 0; position < table.schema.size(); ++position) {
        if (table.schema[position].first == column) continue;
        schema.push_back(table.schema[position]);
        columns.push_back(table.columns[position]);
    }
    return *make_table(std::move(schema), std::move(columns));
}

Value month_names() {
    ValueList names;
    for (const char* month : kMonths) names.push_back(Value::text(month));
    return Value::array(std::move(names), Type::text());
}

void run(benchmark::State& state, const char* builtin, std::vector<Value> args) {
    const Builtin& entry = *builtin_registry().entries().at(builtin);
    for (auto _ : state) {
        std::vector<Value> call = args;
        Result<Value> result = entry.eager(call);
        if (!result.ok()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void pivot(benchmark::State& state, const char* key_dropped, const char* aggregate) {
    run(state, "pivot", {without(key_dropped), Value::text("month"), Value::text("sales"), Value::text(aggregate), month_names()});
}

void BM_Pivot1MSumInto5(benchmark::State& state) { pivot(state, "k", "sum"); }
BENCHMARK(BM_Pivot1MSumInto5)->Unit(benchmark::kMillisecond);

void BM_Pivot1MSumInto100k(benchmark::State& state) { pivot(state, "region", "sum"); }
BENCHMARK(BM_Pivot1MSumInto100k)->Unit(benchmark::kMillisecond);

void BM_Pivot1MCountInto100k(benchmark::State& state) { pivot(state, "region", "count"); }
BENCHMARK(BM_Pivot1MCountInto100k)->Unit(benchmark::kMillisecond);

void BM_Pivot1MMaxInto100k(benchmark::State& state) { pivot(state, "region", "max"); }
BENCHMARK(BM_Pivot1MMaxInto100k)->Unit(benchmark::kMillisecond);

// region and month: 60 distinct rows.
void BM_Distinct1MRowsOfTwoTexts(benchmark::State& state) {
    const Value table = *make_table({sales().as_table().schema[0], sales().as_table().schema[1]},
                                    {sales().as_table().columns[0], sales().as_table().columns[1]});
    run(state, "distinct", {table});
}
BENCHMARK(BM_Distinct1MRowsOfTwoTexts)->Unit(benchmark::kMillisecond);

// Every column: all rows distinct, so the table comes back as it is.
void BM_Distinct1MWholeRows(benchmark::State& state) { run(state, "distinct", {sales()}); }
BENCHMARK(BM_Distinct1MWholeRows)->Unit(benchmark::kMillisecond);

// The first row of each of the 100,000 keys, every column gathered.
void BM_Distinct1MBy100kKeys(benchmark::State& state) { run(state, "distinct", {sales(), Value::text("k")}); }
BENCHMARK(BM_Distinct1MBy100kKeys)->Unit(benchmark::kMillisecond);

void BM_Distinct1MIntArrayInto100k(benchmark::State& state) {
    run(state, "distinct", {Value::array(sales().as_table().columns[3], Type::int_())});
}
BENCHMARK(BM_Distinct1MIntArrayInto100k)->Unit(benchmark::kMillisecond);

void BM_Profile1MRowsOf4Columns(benchmark::State& state) { run(state, "profile", {sales()}); }
BENCHMARK(BM_Profile1MRowsOf4Columns)->Unit(benchmark::kMillisecond);

// region and month into 2,000,000 attribute and value rows.
void BM_Unpivot1MRowsOfTwoColumns(benchmark::State& state) {
    run(state, "unpivot", {sales(), Value::array(ValueList{Value::text("region"), Value::text("month")}, Type::text()),
                           Value::text("field"), Value::text("value")});
}
BENCHMARK(BM_Unpivot1MRowsOfTwoColumns)->Unit(benchmark::kMillisecond);

// region_N at the underscore into two text columns.
void BM_SplitColumn1M(benchmark::State& state) {
    run(state, "split_column", {sales(), Value::text("region"), Value::text("_"),
                                Value::array(ValueList{Value::text("word"), Value::text("number")}, Type::text())});
}
BENCHMARK(BM_SplitColumn1M)->Unit(benchmark::kMillisecond);

// An int column with every other cell blank.
void BM_FillDown1M(benchmark::State& state) {
    static const Value table = [] {
        ElementsBuilder cells(kRows);
        for (size_t row = 0; row < kRows; ++row) {
            if (row % 2 == 1) {
                cells.push_blank();
            } else {
                cells.push_int(static_cast<int64_t>(row));
            }
        }
        return *make_table({{"n", optional_type(Type::int_())}}, {cells.finish()});
    }();
    run(state, "fill_down", {table, Value::text("n")});
}
BENCHMARK(BM_FillDown1M)->Unit(benchmark::kMillisecond);

// Two tables of one schema: 2,000,000 rows.
void BM_ConcatRows2x1M(benchmark::State& state) { run(state, "concat_rows", {sales(), sales()}); }
BENCHMARK(BM_ConcatRows2x1M)->Unit(benchmark::kMillisecond);

// 1,000 by 1,000 rows: a million pairs of an int and a text.
void BM_CrossJoin1000x1000(benchmark::State& state) {
    static const std::pair<Value, Value> tables = [] {
        ElementsBuilder ints(1000), texts(1000);
        for (size_t row = 0; row < 1000; ++row) {
            ints.push_int(static_cast<int64_t>(row));
            texts.push_text("t" + std::to_string(row));
        }
        return std::pair{*make_table({{"a", Type::int_()}}, {ints.finish()}),
                         *make_table({{"b", Type::text()}}, {texts.finish()})};
    }();
    run(state, "cross_join", {tables.first, tables.second});
}
BENCHMARK(BM_CrossJoin1000x1000)->Unit(benchmark::kMillisecond);

}  // namespace
