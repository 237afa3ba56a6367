#pragma once
// What one pass over a delimited file leaves in the file cache: the names of its columns and
// the inferred types, for later checks of loads of the same file, and the converted columns
// until the run that follows the check takes them (once: the table made of them is then kept
// with the entry's tables).
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/values/elements.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/input/raw_table.hpp"
#include "files/loading/cells/type_inference.hpp"

namespace yolt {

// Converted columns waiting for their run: per column of the file, the type converted at (none
// for a column not converted), its values and the cells that did not convert.
struct PendingColumns {
    std::vector<std::optional<Type>> types;
    std::vector<Elements> columns;
    std::vector<std::vector<CellProblem>> problems;
};

class ScannedLoad {
public:
    // The columns kept (names as `drop_unused_columns` gives them), and each one's inference
    // when it was inferred.
    std::vector<std::string> names;
    std::vector<std::optional<InferredColumn>> inferred;
    size_t rows = 0;
    LongRows long_rows;

    void set_pending(PendingColumns pending) const {
        std::lock_guard<std::mutex> held(m_lock);
        m_pending = std::move(pending);
    }
    // The converted columns, handed over once.
    std::optional<PendingColumns> take_pending() const {
        std::lock_guard<std::mutex> held(m_lock);
        std::optional<PendingColumns> taken = std::move(m_pending);
        m_pending.reset();
        return taken;
    }

private:
    mutable std::mutex m_lock;
    mutable std::optional<PendingColumns> m_pending;
};
using SharedScannedLoad = std::shared_ptr<const ScannedLoad>;

}  // namespace yolt
