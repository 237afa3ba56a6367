#include "files/builtins/file_builtins.hpp"

#include "files/builtins/console.hpp"
#include "files/builtins/data.hpp"
#include "files/builtins/table.hpp"

namespace yolt {

void register_file_builtins(FunctionTable& table) {
    // In registration order.
    Builtin rows[] = {
        make_open_builtin(),
        make_save_builtin(),
        make_load_builtin("load", false),
        make_load_builtin("load_sheet", true),
        make_sheets_builtin(),
        make_schema_of_builtin(),
        make_read_bytes_builtin(),
        make_write_bytes_builtin(),
        make_print_builtin(),
        make_input_builtin(),
        make_args_builtin(),
    };
    for (Builtin& row : rows) {
        std::string name = row.name;
        table.insert(std::move(name), std::move(row));
    }
}

}  // namespace yolt
