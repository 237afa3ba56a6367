#include "files/formats/xlsx/sheet_styles.hpp"

#include <xlsxwriter.h>

#include <memory>

#include "engine/values/color.hpp"
#include "engine/values/constructors.hpp"
#include "files/formats/xlsx/formula.hpp"

namespace yolt {

uint32_t workbook_rgb(Color colour) {
    const lxw_color_t rgb = static_cast<lxw_color_t>(colour.r) << 16 | static_cast<lxw_color_t>(colour.g) << 8 | colour.b;
    // The writer reads 0 as "no colour": black has a value of its own.
    return rgb == 0 ? static_cast<uint32_t>(LXW_COLOR_BLACK) : rgb;
}

namespace {

// The columns a rule paints, or none when it names a column the table lacks.
std::optional<std::pair<lxw_col_t, lxw_col_t>> rule_columns(const TableStyle& rule, const TablePayload& table) {
    if (!rule.column) return std::make_pair(lxw_col_t{0}, static_cast<lxw_col_t>(table.schema.size() - 1));
    std::optional<size_t> index = style_column_index(table.schema, *rule.column);
    if (!index) return std::nullopt;
    return std::make_pair(static_cast<lxw_col_t>(*index), static_cast<lxw_col_t>(*index));
}

// The formula rule of a highlight, or none when its predicate has no spreadsheet form.
std::optional<std::string> highlight_formula(const TableStyle& rule, const TableStyle::Highlight& highlight,
                                             const TablePayload& table) {
    if (!highlight.source || !highlight.source->expression) return std::nullopt;
    const FormulaContext context{table.schema, highlight.source->values, rule.column_renames};
    std::optional<FormulaPart> part = expr_to_excel_formula(*highlight.source->expression, context);
    if (!part) return std::nullopt;
    return "=" + part->text;
}

class SheetStyles {
public:
    SheetStyles(const TablePayload& table, lxw_workbook* workbook, lxw_worksheet* sheet)
        : m_table(table), m_workbook(workbook), m_sheet(sheet) {}

    // Adds the rule's conditional format; false when it has none (a leftover).
    bool add(const TableStyle& rule, std::pair<lxw_col_t, lxw_col_t> columns) {
        lxw_conditional_format format{};
        std::string formula;
        if (const auto* highlight = std::get_if<TableStyle::Highlight>(&rule.kind)) {
            std::optional<std::string> translated = highlight_formula(rule, *highlight, m_table);
            if (!translated) return false;
            formula = std::move(*translated);
            lxw_format* look = workbook_add_format(m_workbook);
            format_set_bg_color(look, workbook_rgb(highlight->fill));
            format_set_font_color(look, workbook_rgb(highlight->text_color.value_or(contrast_text_color(highlight->fill))));
            format.type = LXW_CONDITIONAL_TYPE_FORMULA;
            format.value_string = formula.data();
            format.format = look;
        } else if (const auto* scale = std::get_if<TableStyle::Scale>(&rule.kind)) {
            const std::vector<Color>& stops = scale->colors;
            if (stops.size() == 2) {
                format.type = LXW_CONDITIONAL_2_COLOR_SCALE;
                format.min_color = workbook_rgb(stops[0]);
                format.max_color = workbook_rgb(stops[1]);
            } else if (stops.size() == 3) {
                format.type = LXW_CONDITIONAL_3_COLOR_SCALE;
                format.min_color = workbook_rgb(stops[0]);
                format.mid_color = workbook_rgb(stops[1]);
                format.max_color = workbook_rgb(stops[2]);
            } else {
                return false;
            }
        } else {
            const Color bar = std::get<TableStyle::Bars>(rule.kind).bar_color;
            format.type = LXW_CONDITIONAL_DATA_BAR;
            format.bar_color = workbook_rgb(bar);
            format.bar_border_color = workbook_rgb(bar);
            format.bar_solid = LXW_TRUE;
        }
        const lxw_error error = worksheet_conditional_format_range(
            m_sheet, 1, columns.first, static_cast<lxw_row_t>(m_table.row_count()), columns.second, &format);
        if (error != LXW_NO_ERROR && !m_failure) m_failure = lxw_strerror(error);
        return true;
    }

    std::optional<std::string> failure() const { return m_failure; }

private:
    const TablePayload& m_table;
    lxw_workbook* m_workbook;
    lxw_worksheet* m_sheet;
    std::optional<std::string> m_failure;
};

}  // namespace

std::optional<CellFill> CellFills::at(size_t column, size_t row) const {
    if (column >= grid.size() || row >= grid[column].size()) return std::nullopt;
    const CellStyle& look = grid[column][row];
    if (!look.fill) return std::nullopt;
    return CellFill{*look.fill, look.text_color.value_or(contrast_text_color(*look.fill))};
}

CellFills add_sheet_styles(const Value& table_value, lxw_workbook* workbook, lxw_worksheet* sheet) {
    const TablePayload& table = table_value.as_table();
    if (table.schema.empty() || table.row_count() == 0 || !table.rules || table.rules->empty()) return CellFills{};
    const std::vector<TableStyle>& rules = *table.rules;
    SheetStyles styles(table, workbook, sheet);
    std::vector<const TableStyle*> leftovers;
    // The last rule is added first: the spreadsheet gives earlier formats precedence.
    for (size_t at = rules.size(); at-- > 0;) {
        std::optional<std::pair<lxw_col_t, lxw_col_t>> columns = rule_columns(rules[at], table);
        if (!columns) continue;
        if (!styles.add(rules[at], *columns)) leftovers.push_back(&rules[at]);
        if (std::optional<std::string> failed = styles.failure()) return CellFills{{}, std::move(failed)};
    }
    if (leftovers.empty()) return CellFills{};
    std::vector<TableStyle> in_order;
    in_order.reserve(leftovers.size());
    for (size_t at = leftovers.size(); at-- > 0;) in_order.push_back(*leftovers[at]);
    // The other rules paint fixed fills, resolved on the table's rows.
    auto kept = std::make_shared<const std::vector<TableStyle>>(std::move(in_order));
    return CellFills{resolve_table_styles(table_with_rules(table_value, std::move(kept))), std::nullopt};
}

}  // namespace yolt
