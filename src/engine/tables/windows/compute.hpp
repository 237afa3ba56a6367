#pragma once
// The evaluation of one window spec over the partitions of a table: each partition is an
// index list into the table's rows (rows in table order inside it), and every result is
// written at its row's own position, so partitions whose rows interleave need no copying.
// Each partition is read in one pass, except for the rank family, which sorts the positions
// of its non-blank values.
#include <cstddef>
#include <span>

#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/windows/specs.hpp"
#include "engine/ground/error.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// One partition holding every row (a window without group columns).
RowGroups single_partition(size_t rows);

// The hidden column of `spec`: `values` holds one run per spec expression (value, then
// fallback), each with one element per table row. Partitions fail in order of first
// appearance, so the reported error is that of the partition met first going down the table.
Result<Elements> compute_window(const WindowSpec& spec, std::span<const Elements> values, const RowGroups& partitions);
// Whether `compute_window` reads the partitions' member lists; a running sum of ints or
// decimals goes down the table once and needs only each row's partition.
bool window_reads_members(const WindowSpec& spec, std::span<const Elements> values);

// `left op right` resolved on the values' static types: "Cannot apply {} to {} and {}."
// when the operator table has no entry; the entry's own error (an overflow) otherwise.
Result<Value> apply_window_operator(BinaryOp op, const Value& left, const Value& right);

}  // namespace yolt
