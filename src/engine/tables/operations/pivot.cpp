// pivot: the values of one column spread over new columns, one per listed name. Rows are
// grouped by every other column (one pass through a hash index of row keys, groups in order of
// their first rows); the values of a group's rows whose name cell reads a listed name are
// reduced by the aggregate to that group's cell in the name's column.
//
// Each (group, name) pair is a bucket. Rows are marked with their buckets once; count, first,
// last, min and max then pick per bucket in one pass over the rows (the picked cells are
// gathered, so the values column's layout is kept), and sum and avg total ints and decimals
// of one scale in one pass, leaving only the other buckets to the aggregate builtins.
#include <fmt/format.h>

#include <unordered_map>

#include "engine/ground/interrupt.hpp"
#include "engine/functions/aggregate.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/operations/summarize_direct.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/functions/value_ordering.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

// In the order the message lists them.
enum class PivotAggregate : uint8_t { Sum, Avg, Min, Max, Count, First, Last };
constexpr std::string_view kAggregateNames[] = {"sum", "avg", "min", "max", "count", "first", "last"};
static_assert(std::size(kAggregateNames) == 7, "one name per PivotAggregate");

std::optional<PivotAggregate> aggregate_named(std::string_view name) {
    for (size_t index = 0; index < std::size(kAggregateNames); ++index)
        if (kAggregateNames[index] == name) return static_cast<PivotAggregate>(index);
    return std::nullopt;
}

// The type of a new column's cells (before it is made optional): count gives int, avg of
// ints decimal, every other aggregate the values' type without blank.
Type pivot_cell_type(PivotAggregate aggregate, Type values) {
    const Type plain = non_blank_type(values);
    if (aggregate == PivotAggregate::Count) return Type::int_();
    if (aggregate == PivotAggregate::Avg && plain.is(TypeKind::Int)) return Type::decimal();
    return plain;
}

bool sums_values_of(Type cell) {
    for (TypeKind kind : {TypeKind::Int, TypeKind::Decimal, TypeKind::Currency, TypeKind::Tonnage, TypeKind::Percent,
                          TypeKind::Duration})
        if (cell.is(kind)) return true;
    return false;
}

Result<Type> check_pivot(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    const std::vector<std::string> columns = table_type_column_names(types[0]);
    const std::string names_column = TRY(check_column_name_arg(call, 1, columns));
    const std::string values_column = TRY(check_column_name_arg(call, 2, columns));
    const std::optional<std::string_view> aggregate_text = literal_text_arg(call, 3);
    if (!aggregate_text) return error_new(fmt::format("{}'s aggregate must be literal text.", call_name(call)), call.pos);
    const std::optional<PivotAggregate> aggregate = aggregate_named(*aggregate_text);
    if (!aggregate)
        return error_new(fmt::format("pivot()'s aggregate must be one of {}.", fmt::join(kAggregateNames, ", ")), call.pos);
    const std::vector<std::string> listed = TRY(literal_text_array_arg(call, 4, "column names"));
    if (listed.empty()) return error_new("pivot() needs at least one column name to make.", call.pos);
    const std::span<const TypeField> fields = types[0].fields();
    const Type values_type = fields[*schema_field_position(fields, values_column)].ty;
    const Type cell = pivot_cell_type(*aggregate, values_type);
    if ((*aggregate == PivotAggregate::Sum || *aggregate == PivotAggregate::Avg) && !sums_values_of(cell))
        return error_new(fmt::format("pivot() can't {} {} values.", *aggregate_text, fmt_type(values_type)), call.pos);
    std::vector<TypeField> output;
    for (const TypeField& field : fields)
        if (field.label != names_column && field.label != values_column) output.push_back(field);
    for (const std::string& name : listed) {
        const std::string column = normalize_column_name(name);
        for (const TypeField& earlier : output)
            if (earlier.label == column)
                return error_new(fmt::format("pivot() would make two columns named {}.", quote_text(column)), call.pos);
        output.push_back(TypeField{column, optional_type(cell)});
    }
    return Type::with_fields("table", std::move(output));
}

// The listed names, found by the exact text of a row's name cell.
class ListedNames {
public:
    explicit ListedNames(std::span<const std::string> names) : m_names(names) {
        if (names.size() > kLinearScan)
            for (size_t index = 0; index < names.size(); ++index) m_index.emplace(names[index], index);
    }
    std::optional<size_t> find(std::string_view text) const {
        if (m_names.size() > kLinearScan) {
            const auto found = m_index.find(text);
            return found == m_index.end() ? std::nullopt : std::optional<size_t>(found->second);
        }
        for (size_t index = 0; index < m_names.size(); ++index)
            if (m_names[index] == text) return index;
        return std::nullopt;
    }

private:
    static constexpr size_t kLinearScan = 16;
    std::span<const std::string> m_names;
    std::unordered_map<std::string_view, size_t> m_index;
};

// The row's name text: a text cell itself, any other cell its display text ("blank" for a
// blank).
class NameTexts {
public:
    explicit NameTexts(const Elements& cells) : m_cells(cells) {
        if (cells.layout() == ElementLayout::Text) m_texts = cells.texts();
    }
    std::string_view at(size_t row) {
        if (m_cells.layout() == ElementLayout::Text && !m_cells.is_blank(row)) return m_texts[row];
        if (m_cells.layout() == ElementLayout::Boxed && m_cells.values()[row].is(ValueKind::Text))
            return m_cells.values()[row].as_text();
        m_scratch = format_value(m_cells.at(row));
        return m_scratch;
    }

private:
    const Elements& m_cells;
    TextSpan m_texts;
    std::string m_scratch;
};

// Per bucket, the row whose value the aggregate picks among the bucket's non-blank values,
// or `kNoElement`: the first, the last, the first of the smallest (replaced only by a smaller
// value) or the first of the largest. Values incomparable with the current pick are passed
// over; amounts of two units are not, min and max of such a bucket fail (the first bucket
// below `limit` that holds them, as a sum would).
Result<std::vector<size_t>> picked_rows(const Elements& cells, const RowGroups& buckets, PivotAggregate aggregate,
                                        size_t limit) {
    std::vector<size_t> picked(buckets.count(), kNoElement);
    const bool compares = aggregate == PivotAggregate::Min || aggregate == PivotAggregate::Max;
    size_t clash_bucket = limit;
    Status clash;
    visit_elements(cells, [&](auto items) {
        using Items = decltype(items);
        const BlankMask& blanks = cells.blank_mask();
        const bool any_blank = cells.is_typed() && blanks.any();
        auto order = [&](size_t a, size_t b) {
            if constexpr (std::is_same_v<Items, std::span<const Value>>) {
                return compare_values(items[a], items[b]);
            } else if constexpr (std::is_same_v<Items, std::span<const uint8_t>> ||
                                 std::is_same_v<Items, std::span<const uint32_t>>) {
                return ValueOrder::Incomparable;  // booleans and chars have no order
            } else {
                return compare_items(items[a], items[b]);
            }
        };
        for (size_t row = 0; row < cells.size(); ++row) {
            if constexpr (std::is_same_v<Items, std::span<const Value>>) {
                if (items[row].is_blank()) continue;
            } else {
                if (any_blank && blanks.test(row)) continue;
            }
            const size_t bucket = buckets.group_of_row[row];
            size_t& pick = picked[bucket];
            if (pick == kNoElement) {
                pick = row;
                continue;
            }
            if constexpr (std::is_same_v<Items, std::span<const Value>>) {
                if (compares && bucket < clash_bucket) {
                    Status units = check_picked_units(items[pick], items[row]);
                    if (!units.ok()) {
                        clash_bucket = bucket;
                        clash = std::move(units);
                    }
                }
            }
            switch (aggregate) {
                case PivotAggregate::Last: pick = row; break;
                case PivotAggregate::Min:
                    if (order(row, pick) == ValueOrder::Less) pick = row;
                    break;
                case PivotAggregate::Max:
                    if (order(row, pick) == ValueOrder::Greater) pick = row;
                    break;
                case PivotAggregate::First:
                case PivotAggregate::Sum:
                case PivotAggregate::Avg:
                case PivotAggregate::Count: break;
            }
        }
    });
    if (clash_bucket < limit) return clash.take_failure();
    return picked;
}

// The non-blank values of each bucket, counted.
std::vector<int64_t> counted_values(const Elements& cells, const RowGroups& buckets) {
    std::vector<int64_t> counts(buckets.count(), 0);
    if (cells.is_typed()) {
        const BlankMask& blanks = cells.blank_mask();
        const bool any_blank = blanks.any();
        for (size_t row = 0; row < cells.size(); ++row)
            if (!any_blank || !blanks.test(row)) ++counts[buckets.group_of_row[row]];
    } else {
        const std::span<const Value> values = cells.values();
        for (size_t row = 0; row < values.size(); ++row)
            if (!values[row].is_blank()) ++counts[buckets.group_of_row[row]];
    }
    return counts;
}

// Rows sorted into buckets (group * names + name). The member lists, in row order, are
// made only when a bucket is reduced by the builtin (`list_bucket_members`).
RowGroups bucket_rows(Items<uint32_t> bucket_of_row, size_t buckets) {
    RowGroups out;
    out.offsets.assign(buckets + 1, 0);
    out.group_of_row = std::move(bucket_of_row);
    return out;
}

void list_bucket_members(RowGroups& buckets) {
    if (!buckets.listed()) list_group_members(buckets, buckets.count());
}

// sum or avg per bucket: blank without values, else the builtin's answer (its error ends the
// call); buckets from `limit` on are not reduced.
Result<ValueList> totalled_values(const Elements& cells, RowGroups& buckets, PivotAggregate aggregate,
                                  size_t limit) {
    const bool sum = aggregate == PivotAggregate::Sum;
    std::optional<DirectResults> direct = sum ? direct_sum(cells, buckets) : direct_avg(cells, buckets);
    ValueList totals = direct ? std::move(direct->values) : ValueList(buckets.count());
    const std::vector<int64_t> counts = counted_values(cells, buckets);
    std::vector<size_t> values;
    for (size_t bucket = 0; bucket < std::min(limit, buckets.count()); ++bucket) {
        if ((direct && direct->known[bucket]) || counts[bucket] == 0) continue;
        list_bucket_members(buckets);
        values.clear();
        for (size_t row : buckets.members(bucket))
            if (!cells.is_blank(row)) values.push_back(row);
        if (values.empty()) continue;
        const Elements gathered = cells.gather(values);
        totals[bucket] = TRY(sum ? sum_elements(gathered) : avg_elements(gathered));
    }
    return totals;
}

// The totals as one column per name (bucket group * names + name): unboxed when a name's
// non-blank totals are all ints or all decimals, as the one-pass totals are. Read group by
// group, in bucket order.
std::vector<Elements> total_columns(const ValueList& totals, size_t names, size_t groups) {
    struct Kinds {
        bool ints = false;
        bool decimals = false;
        bool other = false;
        BlankMask blanks;
    };
    std::vector<Kinds> kinds(names);
    for (size_t group = 0; group < groups; ++group) {
        for (size_t name = 0; name < names; ++name) {
            const Value& total = totals[group * names + name];
            Kinds& kind = kinds[name];
            kind.ints = kind.ints || total.is_int();
            kind.decimals = kind.decimals || total.is_decimal();
            kind.other = kind.other || (!total.is_blank() && !total.is_number());
            if (total.is_blank()) kind.blanks.set(group);
        }
    }
    std::vector<Elements> columns;
    columns.reserve(names);
    for (size_t name = 0; name < names; ++name) {
        Kinds& kind = kinds[name];
        auto total = [&](size_t group) -> const Value& { return totals[group * names + name]; };
        if (kind.other || kind.ints == kind.decimals) {
            ElementsBuilder cells(groups);
            for (size_t group = 0; group < groups; ++group) cells.push(total(group));
            columns.push_back(cells.finish());
        } else if (kind.ints) {
            std::vector<int64_t> items(groups, 0);
            for (size_t group = 0; group < groups; ++group)
                if (total(group).is_int()) items[group] = total(group).as_int();
            columns.push_back(Elements::from_ints(std::move(items), std::move(kind.blanks)));
        } else {
            std::vector<Decimal> items(groups);
            for (size_t group = 0; group < groups; ++group)
                if (total(group).is_decimal()) items[group] = total(group).as_decimal();
            columns.push_back(Elements::from_decimals(std::move(items), std::move(kind.blanks)));
        }
    }
    return columns;
}

Result<Value> eval_pivot(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("pivot() requires a table.");
    const TablePayload& table = args[0].as_table();
    YOLT_CHECK(args[1].is(ValueKind::Text) && args[2].is(ValueKind::Text) && args[3].is(ValueKind::Text) &&
               args[4].is(ValueKind::Array));
    const std::vector<std::string> column_names{args[1].as_text(), args[2].as_text()};
    const std::vector<size_t> named = resolve_column_indices(table.schema, column_names);
    const size_t names_position = named[0];
    const size_t values_position = named[1];
    const std::optional<PivotAggregate> aggregate = aggregate_named(args[3].as_text());
    YOLT_CHECK(aggregate.has_value());
    const std::vector<std::string> listed = collect_text_values(args[4].as_array().elements.to_values());
    YOLT_CHECK(!listed.empty());

    const std::vector<size_t> key_columns = other_column_indices(0, table.columns.size(), names_position, values_position);
    const RowGroups groups = group_rows(table, key_columns);
    TRY_STATUS(check_interrupt());
    const size_t rows = table.row_count();
    const size_t names = listed.size();
    // One bucket per group and name, and a last one for rows whose name is not listed.
    const size_t unlisted = groups.count() * names;
    if (unlisted >= UINT32_MAX) return error_with(ErrorCategory::Value, std::string(kOutOfMemoryMessage));

    // A name outside the list fails the call at the first group that has one, unless an
    // earlier group's aggregate failed first.
    const ListedNames lookup(listed);
    NameTexts name_texts(table.columns[names_position]);
    Items<uint32_t> bucket_of_row(rows, static_cast<uint32_t>(unlisted));
    size_t failed_group = groups.count();
    size_t failed_row = 0;
    for (size_t row = 0; row < rows; ++row) {
        const uint32_t group = groups.group_of_row[row];
        const std::string_view name = name_texts.at(row);
        const std::optional<size_t> found = lookup.find(name);
        if (!found) {
            if (group < failed_group) {
                failed_group = group;
                failed_row = row;
            }
            continue;
        }
        bucket_of_row[row] = static_cast<uint32_t>(group * names + *found);
    }
    RowGroups buckets = bucket_rows(std::move(bucket_of_row), unlisted + 1);
    TRY_STATUS(check_interrupt());
    const Elements& values = table.columns[values_position];

    std::vector<Elements> new_columns;
    new_columns.reserve(names);
    auto bucket_column = [&](size_t name, auto&& make) {
        for (size_t group = 0; group < groups.count(); ++group) make(group * names + name);
    };
    switch (*aggregate) {
        case PivotAggregate::Count: {
            const std::vector<int64_t> counts = counted_values(values, buckets);
            for (size_t name = 0; name < names; ++name) {
                std::vector<int64_t> cells;
                cells.reserve(groups.count());
                bucket_column(name, [&](size_t bucket) { cells.push_back(counts[bucket]); });
                new_columns.push_back(Elements::from_ints(std::move(cells)));
            }
            break;
        }
        case PivotAggregate::First:
        case PivotAggregate::Last:
        case PivotAggregate::Min:
        case PivotAggregate::Max: {
            const std::vector<size_t> picked = TRY(picked_rows(values, buckets, *aggregate, failed_group * names));
            for (size_t name = 0; name < names; ++name) {
                std::vector<size_t> cells;
                cells.reserve(groups.count());
                bucket_column(name, [&](size_t bucket) { cells.push_back(picked[bucket]); });
                new_columns.push_back(values.gather_or_blank(cells));
            }
            break;
        }
        case PivotAggregate::Sum:
        case PivotAggregate::Avg: {
            const ValueList totals = TRY(totalled_values(values, buckets, *aggregate, failed_group * names));
            new_columns = total_columns(totals, names, groups.count());
            break;
        }
    }
    if (failed_group < groups.count()) {
        return error_with(ErrorCategory::Value,
                          fmt::format("pivot(): {} in column {} isn't one of the listed names ({}).",
                                      quote_text(NameTexts(table.columns[names_position]).at(failed_row)),
                                      quote_text(args[1].as_text()), fmt::join(listed, ", ")));
    }

    // The key cells of each group come from its first row.
    std::vector<size_t> first_rows(groups.count());
    bool every_row_a_group = groups.count() == rows;
    for (size_t group = 0; group < groups.count(); ++group) {
        first_rows[group] = groups.first_row(group);
        every_row_a_group = every_row_a_group && first_rows[group] == group;
    }
    Schema schema = schema_columns_at(table.schema, key_columns);
    std::vector<Elements> columns;
    columns.reserve(key_columns.size() + names);
    for (size_t position : key_columns)
        columns.push_back(every_row_a_group ? table.columns[position] : table.columns[position].gather(first_rows));
    const Type cell = optional_type(pivot_cell_type(*aggregate, table.schema[values_position].second));
    for (size_t name = 0; name < names; ++name) {
        schema.emplace_back(normalize_column_name(listed[name]), cell);
        columns.push_back(std::move(new_columns[name]));
    }
    return table_of(std::move(schema), std::move(columns));
}

}  // namespace

Builtin pivot_entry() { return builtin_new("pivot", 5, 5, check_pivot, eval_pivot); }

}  // namespace yolt
