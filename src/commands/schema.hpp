#pragma once
// `yolt schema FILE`: the data file's inferred column types printed as a type alias to paste
// into a script and pass to load().
#include <ostream>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/loading/cells/type_inference.hpp"

namespace yolt {

// The file's inferred columns, as load() without a schema infers them.
Result<std::vector<InferredColumn>> infer_file_schema(const std::string& path);

// Prints the alias and a line feed to `out` (status 0), with the reading's warnings as
// "warning: {}" lines to `err`; or "error: {}" to `err` (status 1).
int run_schema_command(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace yolt
