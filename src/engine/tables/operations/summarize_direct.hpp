#pragma once
// The summarize expressions computed for every group in one pass over the rows instead of
// once per group through the evaluator: the group's row count (`count()`), `count([c])`,
// `sum([c])` and `avg([c])` over a column of ints or decimals, and `min([c])`
// and `max([c])` over a column of one totally ordered kind. The pass gives exactly what
// the builtin gives; a group it cannot answer so (an overflow, a group without values) is
// left unknown, and the evaluator computes that group's value (and raises its error).
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/tables/keys/row_keys.hpp"
#include "engine/run/environment.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/value.hpp"

namespace yolt {

struct DirectResults {
    std::vector<Value> values;   // per group
    std::vector<uint8_t> known;  // per group: 1 when `values` holds the group's value
};

// The results when `expression` is one of the forms above, reading the table's column that
// the group scope would bind, with the builtin unshadowed in `env`; none otherwise.
std::optional<DirectResults> direct_aggregate(const Expr& expression, const TablePayload& table, const RowGroups& groups,
                                              const Environment& env);

// `sum` and `avg` of the non-blank cells of every group in one pass, for any grouping of the
// rows (summarize's groups, pivot's buckets); none when the cells are not ints or decimals.
std::optional<DirectResults> direct_sum(const Elements& cells, const RowGroups& groups);
std::optional<DirectResults> direct_avg(const Elements& cells, const RowGroups& groups);

}  // namespace yolt
