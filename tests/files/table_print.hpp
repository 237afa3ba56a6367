#pragma once
// Tables written out cell by cell, for tests that compare loads exactly.
#include <string>

#include <fmt/format.h>

#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {

// One cell exactly: blank, or the value with a decimal's mantissa, scale and sign.
inline std::string cell_print(const Value& value) {
    if (value.is_blank()) return "_";
    if (value.is_decimal()) {
        const Decimal decimal = value.as_decimal();
        return fmt::format("d{}{}e-{}", decimal.negative() ? "-" : "", static_cast<uint64_t>(decimal.mantissa()), decimal.scale());
    }
    return std::string(value_kind_name(value.kind())) + ":" + format_value(value);
}

// A table cell by cell, column by column; with `layouts`, each column's layout and coding too.
inline std::string table_print(const Value& table, bool layouts) {
    const TablePayload& payload = table.as_table();
    std::string out;
    for (size_t column = 0; column < payload.schema.size(); ++column) {
        const Elements& cells = payload.columns[column];
        out += fmt::format("{}:{}", payload.schema[column].first, fmt_type(payload.schema[column].second));
        if (layouts) {
            out += fmt::format(" [{}{}]", element_layout_name(cells.layout()),
                               cells.layout() == ElementLayout::Text && cells.texts().is_coded() ? " coded" : "");
        }
        out += "\n";
        for (size_t row = 0; row < cells.size(); ++row) out += cell_print(cells.at(row)) + "|";
        out += "\n";
    }
    return out;
}

}  // namespace yolt
