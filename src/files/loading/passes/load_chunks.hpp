#pragma once
// Where a window of a delimited file is cut into chunks for several threads to read at once:
// line ends outside quoted fields, found by counting double quotes from a record boundary
// (the counts of each part of the window are taken in parallel, then added up in order).
//
// The count is wrong where a quote stands inside an unquoted field (the reader takes it
// literally there), so a cut is only a guess: the reader of the chunk before a cut must end
// exactly at it, and a chunk whose start it did not reach is read again from where it did
// (see delimited_scan). The result is then exact in every case.
#include <cstddef>
#include <vector>

namespace yolt {

// Cuts for the bytes [start, end) of `data` (`start` a record boundary): `start`, then about
// one cut per `stretch` bytes, each just after a line end outside quotes, ascending. When
// `at_end` the last cut is `end`, else the last line end outside quotes (the bytes after it
// are left for the next window); with no such line end, the cuts are `start` alone.
std::vector<size_t> cut_window(const char* data, size_t start, size_t end, bool at_end, size_t stretch, size_t workers);

}  // namespace yolt
