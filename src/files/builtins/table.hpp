#pragma once
// open(path) and save(table, path): the builtins of table files and saved tables. Both paths
// are literal texts. open's check reads the file, computing its formula columns, to learn the
// table's static type; its evaluation reads the file again.
#include "engine/run/builtin.hpp"

namespace yolt {

Builtin make_open_builtin();
Builtin make_save_builtin();

}  // namespace yolt
