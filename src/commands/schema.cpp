/*
 * Prints a data file's inferred column types as a type alias, with warnings and errors kept off
 * the output stream.
 */
#include "commands/schema.hpp"

#include "files/loading/schema_loading.hpp"

namespace yolt {

Result<std::vector<InferredColumn>> infer_file_schema(const std::string& path) {
    return load_inferred(path, std::nullopt, {});
}

int run_schema_command(const std::string& path, std::ostream& out, std::ostream& err) {
    // Drops warnings left from earlier work, so those taken below belong to this reading.
    clear_warnings();
    Result<std::vector<InferredColumn>> columns = infer_file_schema(path);
    if (!columns.ok()) {
        err << "error: " << columns.error().message << "\n";
        return 1;
    }
    for (const std::string& warning : take_warnings()) err << "warning: " << warning << "\n";
    out << render_schema_alias(path, *columns) << "\n";
    return 0;
}

}  // namespace yolt
