#include "file_bridge/file_builtins.hpp"

#include "file_bridge/data_builtins.hpp"

namespace yolt {

void register_file_builtins(FunctionTable& table) {
    // In registration order; open, save, read_bytes, write_bytes, print, input and args join
    // this list with the writers and the console.
    Builtin rows[] = {
        make_load_builtin("load", false),
        make_load_builtin("load_sheet", true),
        make_sheets_builtin(),
        make_schema_of_builtin(),
    };
    for (Builtin& row : rows) {
        std::string name = row.name;
        table.insert(std::move(name), std::move(row));
    }
}

}  // namespace yolt
