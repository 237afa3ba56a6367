// union, intersect, except and same_rows: two tables with the same columns (matched by name,
// in any order and letter case) seen as sets of rows. Every row is keyed once; membership and
// distinctness use hash indexes, and rows keep their first-occurrence order.
#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/tables/keys/key_index.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

// Backs the four operations with one check and one evaluation, both of which pair columns through
// the same alignment step, so a mismatch is reported in the same words either way. Evaluation keys
// both tables with their columns in the first table's order, which is what makes a row of one
// comparable with a row of the other. Surviving rows are first recorded as sources (which table,
// which row), and cells are gathered only at the end. same_rows branches off once the keys exist
// and builds no table.
struct AlignedColumn {
    size_t partner = 0;
    Type type;
};

// Per column of a, its partner in b and the result column type.
Result<std::vector<AlignedColumn>> align_same_columns(const Schema& a, const Schema& b, std::string_view name) {
    // The loop below walks only a's columns, so without this test extra columns of b would go
    // unnoticed.
    if (a.size() != b.size())
        return error_new(fmt::format("{}() needs tables with the same columns; one has {} and the other {}.", name,
                                     a.size(), b.size()));
    std::vector<AlignedColumn> aligned;
    aligned.reserve(a.size());
    for (const auto& [column, type] : a) {
        const std::optional<size_t> partner = find_column_index(b, column);
        if (!partner)
            return error_new(fmt::format("{}(): the second table has no column {}; both need the same columns.", name,
                                         quote_text(column)));
        const Type theirs = b[*partner].second;
        if (non_blank_type(type) != non_blank_type(theirs))
            return error_new(fmt::format("{}(): column {} is {} in one table and {} in the other.", name,
                                         quote_text(column), fmt_type(type), fmt_type(theirs)));
        // b's type wins when it is a union and a's otherwise, so a union on either side carries
        // into the result.
        aligned.push_back(AlignedColumn{*partner, is_union_type(theirs) ? theirs : type});
    }
    return aligned;
}

Schema fields_schema(Type table) {
    Schema schema;
    for (const TypeField& field : table.fields()) schema.emplace_back(field.label.value_or(""), field.ty);
    return schema;
}

Result<Type> check_set_operation(std::span<const Type> types, const Expr& call) {
    if (!is_table_schema_type(types[0]) || !is_table_schema_type(types[1]))
        return error_new(fmt::format("{}() takes two tables.", call_name(call)), call.pos);
    const Schema a = fields_schema(types[0]);
    Result<std::vector<AlignedColumn>> aligned = align_same_columns(a, fields_schema(types[1]), call_name(call));
    if (!aligned.ok()) {
        // The alignment knows no source position, so the check adds the call's; at evaluation the
        // error goes out without one.
        aligned.error().position = call.pos;
        return aligned.take_failure();
    }
    if (call_name(call) == "same_rows") return Type::boolean();
    std::vector<TypeField> fields;
    for (size_t column = 0; column < a.size(); ++column) fields.push_back(TypeField{a[column].first, (*aligned)[column].type});
    return Type::with_fields("table", std::move(fields));
}

std::vector<size_t> all_positions(size_t count) {
    std::vector<size_t> positions(count);
    for (size_t index = 0; index < count; ++index) positions[index] = index;
    return positions;
}

// Equal counts of distinct keys, plus every key of a found in b, prove the sets equal, so the
// reverse lookup is not needed. Repeats don't matter: rows 1, 1, 2 against 2, 1 give two keys each
// and true, while 1, 2 against 1, 3 pass the count and fail on 2.
Value same_rows_value(const RowKeys& a_keys, const RowKeys& b_keys) {
    const RowMatches in_a(a_keys, BlankKeys::Ordinary);
    const RowMatches in_b(b_keys, BlankKeys::Ordinary);
    if (in_a.key_count() != in_b.key_count()) return Value::boolean(false);
    for (size_t row : distinct_row_indices(a_keys, 0, a_keys.rows()))
        if (!in_b.contains(a_keys, row)) return Value::boolean(false);
    return Value::boolean(true);
}

Result<Value> eval_set_operation(const std::string& name, std::span<Value> args) {
    if (!args[0].is(ValueKind::Table) || !args[1].is(ValueKind::Table))
        return error_new(fmt::format("{}() requires a table.", name));
    const TablePayload& a = args[0].as_table();
    const TablePayload& b = args[1].as_table();
    const std::vector<AlignedColumn> aligned = TRY(align_same_columns(a.schema, b.schema, name));
    // Lists b's columns in a's order: for a(x, y) and b(y, x) the partners are 1, 0, so both keys
    // start with x.
    std::vector<size_t> partners;
    for (const AlignedColumn& column : aligned) partners.push_back(column.partner);
    const RowKeys a_keys(a, all_positions(a.schema.size()));
    const RowKeys b_keys(b, partners);
    if (name == "same_rows") return same_rows_value(a_keys, b_keys);

    const RowMatches in_b(b_keys, BlankKeys::Ordinary);
    // The rows emitted so far, keyed.
    std::vector<RowSource> sources;
    KeyIndex emitted(a.row_count());
    // The index's ids are used as positions in `sources`, so every insertion must be followed by
    // exactly one push. A candidate may meet an equal row from the other table, hence the choice
    // of keys by `source.second`.
    auto emit = [&](const RowKeys& keys, bool second, size_t row) {
        bool inserted = false;
        emitted.find_or_insert(
            keys.hash(row),
            [&](uint32_t id) {
                const RowSource& source = sources[id];
                return (source.second ? b_keys : a_keys).same(source.row, keys, row);
            },
            inserted);
        if (inserted) sources.push_back(RowSource{second, row});
    };
    // With a holding 1, 1, 2, 3 and b holding 2, 4: except gives 1, 3, intersect gives 2, and
    // union gives 1, 2, 3, then 4 from b.
    for (size_t row = 0; row < a.row_count(); ++row) {
        TRY_STATUS(check_interrupt_at(row));
        if (name == "except" && in_b.contains(a_keys, row)) continue;
        if (name == "intersect" && !in_b.contains(a_keys, row)) continue;
        emit(a_keys, false, row);
    }
    if (name == "union")
        for (size_t row = 0; row < b.row_count(); ++row) emit(b_keys, true, row);

    Schema schema;
    std::vector<Elements> columns;
    // Equal counts alone don't show that a came through unchanged: 1, 1 united with 2 also yields
    // two rows from a two-row a, but the second comes from b. Only when each source is a's row at
    // the same index are a's columns reused as they stand.
    bool identity = sources.size() == a.row_count();
    for (size_t index = 0; identity && index < sources.size(); ++index)
        identity = !sources[index].second && sources[index].row == index;
    for (size_t column = 0; column < aligned.size(); ++column) {
        schema.emplace_back(a.schema[column].first, aligned[column].type);
        columns.push_back(identity ? a.columns[column]
                                   : union_output_column(a, b, column, aligned[column].partner, sources));
    }
    return table_of(std::move(schema), std::move(columns));
}

}  // namespace

Builtin set_operation_entry(std::string name) {
    // `name` is moved into the entry, so the evaluation closure needs its own copy to tell the
    // operations apart.
    std::string held = name;
    return builtin_new(std::move(name), 2, 2, check_set_operation,
                       [held](std::span<Value> args) { return eval_set_operation(held, args); });
}

}  // namespace yolt
