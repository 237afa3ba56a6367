/*
 * Collects the entries made by the console, data and table builtins into one list and moves them
 * into a function table under their own names.
 */
#include "files/builtins/file_builtins.hpp"

#include "files/builtins/console.hpp"
#include "files/builtins/data.hpp"
#include "files/builtins/table.hpp"

namespace yolt {

std::vector<Builtin> file_builtin_entries() {
    std::vector<Builtin> rows;
    rows.reserve(11);
    rows.push_back(make_open_builtin());
    rows.push_back(make_save_builtin());
    rows.push_back(make_load_builtin("load", false));
    rows.push_back(make_load_builtin("load_sheet", true));
    rows.push_back(make_sheets_builtin());
    rows.push_back(make_schema_of_builtin());
    rows.push_back(make_read_bytes_builtin());
    rows.push_back(make_write_bytes_builtin());
    rows.push_back(make_print_builtin());
    rows.push_back(make_input_builtin());
    rows.push_back(make_args_builtin());
    return rows;
}

void register_file_builtins(FunctionTable& table) {
    for (Builtin& row : file_builtin_entries()) {
        // The name is copied first because `row` is moved in the same call, and C++ doesn't fix
        // the order in which arguments are evaluated.
        std::string name = row.name;
        table.insert(std::move(name), std::move(row));
    }
}

}  // namespace yolt
