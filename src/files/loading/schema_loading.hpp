#pragma once
// Loading a data file under a schema text such as "name:text, qty:int?": the schema text of a
// load call (declared as written, inferred from the file, or a declared list ending in ".."
// with the rest inferred), the inference over a whole file, and the typed table with every cell
// problem listed.
//
// A delimited file is read in one pass that infers and converts at once: the check of a load
// that its run follows asks for `LoadPass::Convert`, and the pass leaves the converted columns
// in the file cache for `load_with_schema` to take. A check without a run (the language
// server, the `schema` command, `schema_of`) infers only.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "files/loading/cells/type_inference.hpp"

namespace yolt {

// (normalised name, type text such as "int?") of a declared column.
using DeclaredPair = std::pair<std::string, std::string>;

// Whether the pass over a file that infers its columns converts them too, for a run to come.
enum class LoadPass : uint8_t { InferOnly, Convert };

// The entries of a schema text: split at commas, trimmed, empty ones dropped.
std::vector<std::string_view> split_schema_text(std::string_view text);

// The static type of a declared column: the named type, or its union with blank for a word
// ending in "?". The word is not checked here.
Type parse_declared_column_type(std::string_view word);

// The schema text of a load: `schema` as written when it declares every column (the file is
// not read), else the file's columns as "name:type" joined with ", ", declared or inferred. A
// numeric-looking column kept as text pushes a warning. Failures are the messages of the column
// specifications or of reading the file.
Result<std::string> load_schema_spec(const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& schema, LoadPass pass = LoadPass::InferOnly);

// One column per header column, in header order: declared when a declared name normalises to
// the column's name, else inferred. A declared name matching no column fails with
// "{path}: no column named {} in the header ({})". Here and in `load_with_schema`, rows of a
// delimited file that lost text in fields past the header's push one warning (`LongRows`).
Result<std::vector<InferredColumn>> load_inferred(const std::string& path, const std::optional<std::string>& sheet,
                                                  const std::vector<DeclaredPair>& declared,
                                                  LoadPass pass = LoadPass::InferOnly);

// The table of the declared columns in schema order, every cell converted to its column's type
// (taken from the cache when a pass converted them at these types, and shared with an earlier
// load of the unchanged file under the same schema). Failing cells give "{path}: {} problem(s):"
// and one "\n  row {}, column {}: {}" line each.
Result<Value> load_with_schema(const std::string& path, const std::optional<std::string>& sheet,
                               std::string_view schema_text);

// The inferred types of chosen columns of a parsed file (names beside them), worked out once per
// table and column; none when an interrupt cut the work short.
std::vector<InferredColumn> inferred_columns_of(const RawTable& table, std::span<const size_t> columns,
                                                std::span<const std::string> names);

}  // namespace yolt
