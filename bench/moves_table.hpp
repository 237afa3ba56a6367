#pragma once
// The bench dataset's moves.csv at 100k or 1M rows, loaded once and typed as load() types it.
#include <cstddef>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"

namespace yolt {

inline const Value& moves_table(size_t rows) {
    static Value tables[2];
    Value& table = tables[rows >= 1'000'000 ? 1 : 0];
    if (table.is_blank()) {
        const std::string& path = moves_path(rows);
        const std::string schema = *load_schema_spec(path, std::nullopt, std::nullopt);
        table = *load_with_schema(path, std::nullopt, schema);
        clear_file_cache();
    }
    return table;
}

}  // namespace yolt
