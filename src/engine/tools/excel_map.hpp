#pragma once
// The Excel equivalence map: for 190 Excel functions, the expression of the language that does
// the same job, with a note where the two differ.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

struct ExcelEquivalent {
    std::string_view excel;       // upper case, unique
    std::string_view equivalent;  // in the language's own syntax
    std::string_view note;        // empty for most rows
};

inline constexpr size_t kExcelMapRows = 190;

// The rows in their stored order.
std::span<const ExcelEquivalent> excel_map();

// The row whose name is `name` (trimmed, upper-cased); when there is none, every row whose
// name contains it, in stored order.
std::vector<ExcelEquivalent> lookup_excel_equivalent(std::string_view name);

// The whole map as a Markdown table sorted by name, each row ending with a line break.
std::string render_excel_map_markdown();

}  // namespace yolt
