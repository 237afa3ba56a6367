#include "files/formats/xlsx/sheet_styles.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "engine/values/color.hpp"
#include "engine/values/constructors.hpp"
#include "files/formats/xlsx/formula.hpp"
#include "files/formats/xlsx/style_sheet.hpp"
#include "files/formats/xlsx/xml_text.hpp"

namespace yolt {
namespace {

constexpr const char* kX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";

// The cells a rule paints: every data row of its columns, or none when it names a column the
// table lacks ("A2:A4", or one cell "A2").
std::optional<std::string> rule_range(const TableStyle& rule, const TablePayload& table) {
    size_t first = 0;
    size_t last = table.schema.size() - 1;
    if (rule.column) {
        std::optional<size_t> index = style_column_index(table.schema, *rule.column);
        if (!index) return std::nullopt;
        first = last = *index;
    }
    const size_t last_row = table.row_count() + 1;
    std::string range = excel_column_letters(first) + "2";
    if (first != last || last_row != 2) range += ":" + excel_column_letters(last) + std::to_string(last_row);
    return range;
}

// The formula of a highlight, or none when its predicate has no spreadsheet form.
std::optional<std::string> highlight_formula(const TableStyle& rule, const TableStyle::Highlight& highlight,
                                             const TablePayload& table) {
    if (!highlight.source || !highlight.source->expression) return std::nullopt;
    const FormulaContext context{table.schema, highlight.source->values, rule.column_renames};
    std::optional<FormulaPart> part = expr_to_excel_formula(*highlight.source->expression, context);
    if (!part) return std::nullopt;
    return std::move(part->text);
}

// One conditional format: its range and its rule without the priority. A data bar also
// has a definition in the extension, tied to it by an id.
struct Conditional {
    std::string range;
    std::string type;
    std::string body;     // the rule's content
    std::string dxf;      // ` dxfId="n"`, for a formula rule
    std::optional<Color> bar;
};

std::string colour_element(const char* name, Color colour) {
    return fmt::format("<{} rgb=\"{}\"/>", name, argb_text(colour));
}

// The rule's conditional format; none when it has no spreadsheet form (a leftover).
std::optional<Conditional> conditional_of(const TableStyle& rule, const TablePayload& table, StyleSheet& styles,
                                          std::string range) {
    if (const auto* highlight = std::get_if<TableStyle::Highlight>(&rule.kind)) {
        std::optional<std::string> formula = highlight_formula(rule, *highlight, table);
        if (!formula) return std::nullopt;
        const Color text = highlight->text_color.value_or(contrast_text_color(highlight->fill));
        std::string body = "<formula>";
        append_xml_text(body, *formula);
        body += "</formula>";
        return Conditional{std::move(range), "expression", std::move(body),
                           fmt::format(" dxfId=\"{}\"", styles.conditional_style(highlight->fill, text)), std::nullopt};
    }
    if (const auto* scale = std::get_if<TableStyle::Scale>(&rule.kind)) {
        const std::vector<Color>& stops = scale->colors;
        std::string body = "<colorScale><cfvo type=\"min\" val=\"0\"/>";
        if (stops.size() == 3) {
            body += "<cfvo type=\"percentile\" val=\"50\"/>";
        } else if (stops.size() != 2) {
            return std::nullopt;
        }
        body += "<cfvo type=\"max\" val=\"0\"/>";
        for (Color stop : stops) body += colour_element("color", stop);
        return Conditional{std::move(range), "colorScale", body + "</colorScale>", "", std::nullopt};
    }
    const Color bar = std::get<TableStyle::Bars>(rule.kind).bar_color;
    return Conditional{std::move(range), "dataBar",
                       "<dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/>" + colour_element("color", bar) + "</dataBar>", "",
                       bar};
}

// The XML of the formats in the order they were added (each one's priority), grouped by range
// in the order the ranges first come.
void write_conditionals(const std::vector<Conditional>& added, SheetRules& out) {
    std::vector<std::string> ranges;
    for (const Conditional& format : added) {
        if (std::find(ranges.begin(), ranges.end(), format.range) == ranges.end()) ranges.push_back(format.range);
    }
    std::string bars;
    size_t bar_count = 0;
    for (const std::string& range : ranges) {
        out.formats += "<conditionalFormatting sqref=\"" + range + "\">";
        for (size_t at = 0; at < added.size(); ++at) {
            const Conditional& format = added[at];
            if (format.range != range) continue;
            out.formats += fmt::format("<cfRule type=\"{}\"{} priority=\"{}\">{}", format.type, format.dxf, at + 1, format.body);
            if (format.bar) {
                // The solid bar with its border lives in the extension, which this rule names.
                const std::string id = fmt::format("{{DA7ABA51-0000-4000-8000-{:012X}}}", ++bar_count);
                out.formats += fmt::format("<extLst><ext xmlns:x14=\"{}\" uri=\"{{B025F937-C7B1-47D3-B67F-A62EFF666E3E}}\">"
                                           "<x14:id>{}</x14:id></ext></extLst>",
                                           kX14, id);
                bars += "<x14:conditionalFormatting xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
                        "<x14:cfRule type=\"dataBar\" id=\"" + id + "\"><x14:dataBar minLength=\"0\" maxLength=\"100\" "
                        "border=\"1\" gradient=\"0\" negativeBarBorderColorSameAsPositive=\"0\"><x14:cfvo type=\"autoMin\"/>"
                        "<x14:cfvo type=\"autoMax\"/>" + colour_element("x14:borderColor", *format.bar) +
                        colour_element("x14:negativeFillColor", Color{255, 0, 0, 255}) +
                        colour_element("x14:negativeBorderColor", Color{255, 0, 0, 255}) +
                        colour_element("x14:axisColor", Color{0, 0, 0, 255}) + "</x14:dataBar></x14:cfRule><xm:sqref>" +
                        range + "</xm:sqref></x14:conditionalFormatting>";
            }
            out.formats += "</cfRule>";
        }
        out.formats += "</conditionalFormatting>";
    }
    if (!bars.empty()) {
        out.extensions = fmt::format("<ext xmlns:x14=\"{}\" uri=\"{{78C0D931-6437-407d-A8EE-F0AAD7539E65}}\">"
                                     "<x14:conditionalFormattings>{}</x14:conditionalFormattings></ext>",
                                     kX14, bars);
    }
}

}  // namespace

std::optional<CellFill> CellFills::at(size_t column, size_t row) const {
    if (column >= grid.size() || row >= grid[column].size()) return std::nullopt;
    const CellStyle& look = grid[column][row];
    if (!look.fill) return std::nullopt;
    return CellFill{*look.fill, look.text_color.value_or(contrast_text_color(*look.fill))};
}

bool CellFills::any_in(size_t column) const {
    if (column >= grid.size()) return false;
    for (const CellStyle& look : grid[column]) {
        if (look.fill) return true;
    }
    return false;
}

SheetRules sheet_rules(const Value& table_value, StyleSheet& styles) {
    const TablePayload& table = table_value.as_table();
    SheetRules out;
    if (table.schema.empty() || table.row_count() == 0 || !table.rules || table.rules->empty()) return out;
    const std::vector<TableStyle>& rules = *table.rules;
    std::vector<Conditional> added;
    std::vector<const TableStyle*> leftovers;
    // The last rule is added first: the spreadsheet gives earlier formats precedence.
    for (size_t at = rules.size(); at-- > 0;) {
        std::optional<std::string> range = rule_range(rules[at], table);
        if (!range) continue;
        std::optional<Conditional> format = conditional_of(rules[at], table, styles, std::move(*range));
        if (format) {
            added.push_back(std::move(*format));
        } else {
            leftovers.push_back(&rules[at]);
        }
    }
    write_conditionals(added, out);
    if (leftovers.empty()) return out;
    std::vector<TableStyle> in_order;
    in_order.reserve(leftovers.size());
    for (size_t at = leftovers.size(); at-- > 0;) in_order.push_back(*leftovers[at]);
    // The other rules paint fixed fills, resolved on the table's rows.
    auto kept = std::make_shared<const std::vector<TableStyle>>(std::move(in_order));
    out.fills.grid = resolve_table_styles(table_with_rules(table_value, std::move(kept)));
    return out;
}

}  // namespace yolt
