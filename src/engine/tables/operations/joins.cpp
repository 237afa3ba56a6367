// inner_join, left_join, semi_join and anti_join: the rows of two tables matched on equal
// keys. The second table is indexed once by row key; the first is probed row by row, so a
// join is linear in both tables plus its output, and rows keep the first table's order
// (then the second's for several matches).
#include <fmt/format.h>

#include <atomic>

#include "engine/ground/interrupt.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/tables/workers.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

JoinKind kind_of_call(const Expr& call) {
    const std::string& name = call_name(call);
    if (name == "left_join") return JoinKind::Left;
    if (name == "semi_join") return JoinKind::Semi;
    if (name == "anti_join") return JoinKind::Anti;
    return JoinKind::Inner;
}

Result<Type> check_join(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    if (!is_table_schema_type(types[0]))
        return error_new(fmt::format("{}'s first argument must be a table.", display_name(call)), call.pos);
    if (!is_table_schema_type(types[1]))
        return error_new(fmt::format("{}()'s second argument must be a table.", call_name(call)), call.pos);
    const Type a = types[0];
    const Type b = types[1];
    const std::vector<std::string> key = TRY(join_key_arg(call, 2));
    const std::vector<std::string> b_key = types.size() == 4 ? TRY(join_key_arg(call, 3)) : key;
    if (key.size() != b_key.size())
        return error_new(fmt::format("{}()'s two keys must name the same number of columns.", call_name(call)), call.pos);
    // b's key columns by position, as the evaluation drops them: two names that differ only
    // in the case of a non-ASCII letter are two columns.
    std::vector<size_t> b_key_positions;
    for (size_t pair = 0; pair < key.size(); ++pair) {
        const TypeField a_column = TRY(join_key_column(a, key[pair], call.pos));
        Result<TypeField> b_column = join_key_column(b, b_key[pair], call.pos);
        if (!b_column.ok()) {
            return error_with(ErrorCategory::Name,
                              fmt::format("The second table has no column {}{}.", quote_text(b_key[pair]),
                                          types.size() == 3 ? "; name its key with a fourth argument" : ""),
                              call.pos);
        }
        if (non_blank_type(a_column.ty) != non_blank_type(b_column->ty))
            return error_new(fmt::format("{}(): key {} is {} but {} is {}; key types must match.", call_name(call),
                                         quote_text(key[pair]), fmt_type(a_column.ty), quote_text(b_key[pair]),
                                         fmt_type(b_column->ty)),
                             call.pos);
        const auto fields = b.fields();
        for (size_t position = 0; position < fields.size(); ++position) {
            if (fields[position].label && column_names_match(*fields[position].label, b_key[pair])) {
                b_key_positions.push_back(position);
                break;
            }
        }
    }
    const JoinKind kind = kind_of_call(call);
    std::vector<TypeField> fields(a.fields().begin(), a.fields().end());
    if (kind == JoinKind::Semi || kind == JoinKind::Anti) return Type::with_fields("table", std::move(fields));
    for (size_t position = 0; position < b.fields().size(); ++position) {
        const TypeField& field = b.fields()[position];
        bool is_key = false;
        for (size_t key_position : b_key_positions) is_key = is_key || key_position == position;
        if (is_key || !field.label) continue;
        for (const TypeField& mine : a.fields()) {
            if (mine.label && column_names_match(*mine.label, *field.label))
                return duplicate_column_error(*field.label, call.pos);
        }
        fields.push_back(TypeField{field.label, kind == JoinKind::Left ? optional_type(field.ty) : field.ty});
    }
    return Type::with_fields("table", std::move(fields));
}

Result<Value> eval_join(JoinKind kind, std::span<Value> args) {
    const std::string name = fmt::format("{}_join", join_kind_word(kind));
    if (!args[0].is(ValueKind::Table) || !args[1].is(ValueKind::Table))
        return error_new(fmt::format("{}() requires a table.", name));
    const TablePayload& a = args[0].as_table();
    const TablePayload& b = args[1].as_table();
    const std::vector<std::string> key = key_names_from_value(args[2]);
    const std::vector<std::string> b_key = args.size() == 4 ? key_names_from_value(args[3]) : key;
    const std::vector<size_t> a_positions = resolve_column_indices(a.schema, key);
    const std::vector<size_t> b_positions = resolve_column_indices(b.schema, b_key);
    YOLT_CHECK(a_positions.size() == b_positions.size());
    const RowKeys b_keys(b, b_positions);
    const RowMatches index(b_keys, BlankKeys::Unmatched);
    const size_t rows = a.row_count();
    // A coded key of a is looked up once per dictionary entry; other keys row by row.
    const std::optional<EntryMatches> by_entry = EntryMatches::of(index, a, a_positions);
    std::optional<RowKeys> a_keys;
    if (!by_entry) a_keys.emplace(a, a_positions);
    // Probed in ranges of rows on the workers (twice: to count the pairs, then to list them).
    auto matches_of = [&](size_t row) {
        if (by_entry) return by_entry->matches(row);
        return index.matches(*a_keys, row);
    };
    TRY_STATUS(check_interrupt());

    // Rows counted in ranges on the workers, then each range's output at its place.
    const size_t range_workers = table_workers(rows);
    const std::vector<RowRange> ranges = row_ranges(rows, range_workers);
    auto each_range = [&](auto&& work) {
        parallel_for(ranges.size(), range_workers, [&](size_t range, size_t) { work(range, ranges[range].begin, ranges[range].end); });
    };
    std::vector<size_t> starts(ranges.size() + 1, 0);
    auto add_up_starts = [&] {
        for (size_t range = 0; range < ranges.size(); ++range) starts[range + 1] += starts[range];
    };

    if (kind == JoinKind::Semi || kind == JoinKind::Anti) {
        const bool keep_matched = kind == JoinKind::Semi;
        each_range([&](size_t range, size_t begin, size_t end) {
            size_t kept = 0;
            for (size_t row = begin; row < end; ++row) kept += matches_of(row).empty() != keep_matched ? 1 : 0;
            starts[range + 1] = kept;
        });
        add_up_starts();
        TRY_STATUS(check_interrupt());
        if (starts.back() == rows) return args[0];
        Items<size_t> kept(starts.back());  // unwritten: every slot is filled below
        each_range([&](size_t range, size_t begin, size_t end) {
            size_t at = starts[range];
            for (size_t row = begin; row < end; ++row)
                if (matches_of(row).empty() != keep_matched) kept[at++] = row;
        });
        return take_rows(args[0], kept);
    }

    // The output pairs (a row, b row or kNoRow); while every a row gives exactly one pair the
    // a rows are 0, 1, 2 ... and are not listed, so a's columns are shared unchanged.
    auto pairs_of = [&](size_t row) {
        const size_t found = matches_of(row).size();
        return found == 0 && kind == JoinKind::Left ? size_t{1} : found;
    };
    std::atomic<bool> one_pair_per_row{true};
    each_range([&](size_t range, size_t begin, size_t end) {
        size_t pairs = 0;
        bool one_each = true;
        for (size_t row = begin; row < end; ++row) {
            const size_t count = pairs_of(row);
            pairs += count;
            one_each = one_each && count == 1;
        }
        starts[range + 1] = pairs;
        if (!one_each) one_pair_per_row.store(false, std::memory_order_relaxed);
    });
    add_up_starts();
    TRY_STATUS(check_interrupt());
    const bool same_rows = one_pair_per_row.load();
    Items<size_t> a_rows;
    Items<size_t> b_rows(starts.back());  // unwritten: every slot is filled below
    if (!same_rows) a_rows = Items<size_t>(starts.back());
    each_range([&](size_t range, size_t begin, size_t end) {
        size_t at = starts[range];
        for (size_t row = begin; row < end; ++row) {
            const std::span<const size_t> found = matches_of(row);
            for (size_t match : found) {
                if (!same_rows) a_rows[at] = row;
                b_rows[at++] = match;
            }
            if (found.empty() && kind == JoinKind::Left) {
                if (!same_rows) a_rows[at] = row;
                b_rows[at++] = kNoRow;
            }
        }
    });
    TRY_STATUS(check_interrupt());
    Schema schema = a.schema;
    std::vector<size_t> b_columns;  // b's columns but its key
    for (size_t position = 0; position < b.columns.size(); ++position) {
        bool is_key = false;
        for (size_t key_position : b_positions) is_key = is_key || key_position == position;
        if (is_key) continue;
        const auto& [column_name, type] = b.schema[position];
        schema.emplace_back(column_name, kind == JoinKind::Left ? optional_type(type) : type);
        b_columns.push_back(position);
    }
    // a's columns, then b's, each gathered on its own.
    std::vector<Elements> columns =
        collect_columns<Elements>(a.columns.size() + b_columns.size(), b_rows.size(), [&](size_t column, size_t workers) {
            if (column >= a.columns.size())
                return optional_match_column(b.columns[b_columns[column - a.columns.size()]], b_rows, workers);
            return same_rows ? a.columns[column] : pick_cells(a.columns[column], a_rows, workers);
        });
    return table_of(std::move(schema), std::move(columns));
}

}  // namespace

std::string_view join_kind_word(JoinKind kind) {
    switch (kind) {
        case JoinKind::Inner: return "inner";
        case JoinKind::Left: return "left";
        case JoinKind::Semi: return "semi";
        case JoinKind::Anti: return "anti";
    }
    return "inner";
}

Builtin join_entry(JoinKind kind) {
    return builtin_new(fmt::format("{}_join", join_kind_word(kind)), 3, 4, check_join,
                       [kind](std::span<Value> args) { return eval_join(kind, args); });
}

}  // namespace yolt
