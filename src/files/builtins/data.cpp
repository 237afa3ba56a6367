/*
 * Turns data files into typed tables, lists the sheets of a file and reports column types. Each
 * builtin pairs a check, which works on the call's expression and gives a static type, with an
 * evaluation on the argument values. For a load, both halves get a schema text from
 * `load_schema_spec` and build a table type from it; the evaluation compares that type with the
 * checked one, when there is one, before it calls `load_with_schema`. Reports are built as rows of
 * four texts and then turned into columns.
 */
#include "files/builtins/data.hpp"

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/collection.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/run/check_purpose.hpp"
#include "engine/run/checked_result.hpp"
#include "engine/values/constructors.hpp"
#include "files/builtins/checked_schema.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/schema_loading.hpp"

namespace yolt {
namespace {

// The single unnamed field is the element type. It must agree with the element type `eval_sheets`
// gives its array.
Type array_of_text() { return Type::with_fields("array", {TypeField{std::nullopt, Type::text()}}); }

// The order matters: `report_table` takes field 0 of a row as the column name, field 1 as its type
// and so on, so whatever builds rows must follow it.
constexpr std::string_view kReportColumns[] = {"column", "type", "confidence", "reason"};

// table{column: text, type: text, confidence: text, reason: text}: what schema_of returns.
Type schema_report_type() {
    std::vector<TypeField> fields;
    for (std::string_view name : kReportColumns) fields.push_back(TypeField{std::string(name), Type::text()});
    return Type::with_fields("table", std::move(fields));
}

ExpressionError expects_string(std::string_view what) { return error_new(fmt::format("{} expects a string", what)); }

// `index` counts from 0 while the message counts from 1, hence the + 1 in the error. The text is
// copied, so the result doesn't depend on the expression's lifetime.
Result<std::string> literal_argument(const Expr& call, size_t index, std::string_view label) {
    const std::optional<std::string_view> text = literal_text_arg(call, index);
    if (!text) return literal_argument_error(call, label, index + 1);
    return std::string(*text);
}

// The table type of a schema text, columns in its order.
Result<Type> schema_table_type(std::string_view schema_text) {
    // A parse error leaves here without a position; `check_load` adds the call's, while
    // `eval_load` passes on the message alone.
    const std::vector<std::pair<std::string, Type>> specs = TRY(parse_column_specs(schema_text));
    std::vector<TypeField> fields;
    fields.reserve(specs.size());
    for (const auto& [name, type] : specs) fields.push_back(TypeField{name, type});
    return Type::with_fields("table", std::move(fields));
}

// The arguments of a load call: path, sheet (load_sheet only), schema (optional).
struct LoadArguments {
    std::string path;
    std::optional<std::string> sheet;
    std::optional<std::string> schema;
};

Result<Type> check_load(bool sheet_argument, const Expr& call) {
    // The optional schema follows the required arguments: index 1 in load(path, schema), index 2
    // in load_sheet(path, sheet, schema). `eval_load` and `make_load_builtin` must use the same
    // positions.
    const size_t schema_index = sheet_argument ? 2 : 1;
    LoadArguments arguments;
    arguments.path = TRY(literal_argument(call, 0, "file path"));
    if (sheet_argument) arguments.sheet = TRY(literal_argument(call, 1, "sheet name"));
    // A schema that is absent stays nullopt, but one that is present and not literal is an error
    // rather than being ignored.
    if (call_args(call).size() > schema_index) arguments.schema = TRY(literal_argument(call, schema_index, "schema"));
    // A check that its run follows converts the cells while it infers their types.
    const LoadPass pass = check_precedes_run() ? LoadPass::Convert : LoadPass::InferOnly;
    Result<std::string> schema_text = load_schema_spec(arguments.path, arguments.sheet, arguments.schema, pass);
    // The error is rebuilt to carry the call's position; only its message is kept.
    if (!schema_text.ok()) return error_new(std::move(schema_text.error().message), call.pos);
    Result<Type> type = schema_table_type(*schema_text);
    if (!type.ok()) return error_new(std::move(type.error().message), call.pos);
    return type;
}

Result<Value> eval_load(bool sheet_argument, std::span<Value> args) {
    const size_t schema_index = sheet_argument ? 2 : 1;
    if (args.empty() || !args[0].is(ValueKind::Text)) return expects_string("load()");
    LoadArguments arguments;
    arguments.path = args[0].as_text();
    if (sheet_argument) {
        if (args.size() < 2 || !args[1].is(ValueKind::Text)) return expects_string("load_sheet()'s sheet");
        arguments.sheet = args[1].as_text();
    }
    if (args.size() > schema_index) {
        if (!args[schema_index].is(ValueKind::Text)) return expects_string("load()'s schema");
        arguments.schema = args[schema_index].as_text();
    }
    // The evaluation needs the cells whatever the check did, so it asks for the Convert pass
    // unconditionally.
    Result<std::string> schema_text = load_schema_spec(arguments.path, arguments.sheet, arguments.schema, LoadPass::Convert);
    if (!schema_text.ok()) return error_new(std::move(schema_text.error().message));
    // The columns are compared before any cell is converted.
    if (checked_result_type()) {
        // The type comes from the schema text of this reading, so a file whose columns changed
        // after the check is caught here, before a table that contradicts the static type is made.
        Result<Type> now = schema_table_type(*schema_text);
        if (!now.ok()) return error_new(std::move(now.error().message));
        // Names the sheet too, because two sheets of one file can have different columns.
        const std::string file = arguments.sheet ? fmt::format("{} (sheet {})", arguments.path, quote_text(*arguments.sheet))
                                                 : arguments.path;
        TRY_STATUS(check_schema_unchanged(file, *now));
    }
    // Uses the very schema text that was compared above, so the table is converted to the columns
    // that passed.
    Result<Value> table = load_with_schema(arguments.path, arguments.sheet, *schema_text);
    // A failed conversion gets the LoadSchema category, which sets it apart from the failures to
    // obtain a schema above.
    if (!table.ok()) return error_with(ErrorCategory::LoadSchema, std::move(table.error().message));
    return table;
}

// One column of texts per report field.
Result<Value> report_table(const std::vector<std::vector<std::string>>& rows) {
    // Turns rows into columns: three rows of four texts become four columns of three. Each row
    // must hold at least four texts, as `row[field]` isn't bounds-checked. With no rows the table
    // still has its four columns, all empty.
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> columns;
    for (size_t field = 0; field < std::size(kReportColumns); ++field) {
        schema.emplace_back(std::string(kReportColumns[field]), Type::text());
        // These views point into `rows`, which has to stay unchanged until the column is built.
        std::vector<std::string_view> texts;
        texts.reserve(rows.size());
        for (const std::vector<std::string>& row : rows) texts.push_back(row[field]);
        columns.push_back(Elements::from_texts(std::span<const std::string_view>(texts)));
    }
    return make_table(std::move(schema), std::move(columns));
}

// The rows `schema_of` gives for a table value: its columns as declared.
std::vector<std::vector<std::string>> table_type_text(const TablePayload& table) {
    // One row per column in schema order, with the texts in the order of `kReportColumns`. Nothing
    // is inferred, so confidence and reason are fixed texts.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(table.schema.size());
    for (const auto& [name, type] : table.schema) rows.push_back({name, fmt_type(type), "declared", "From the table's types"});
    return rows;
}

Result<Type> check_sheets(std::span<const Type> types, const Expr& call) {
    // Only the type is tested, so the path may be a computed text: the result is an array of text
    // whichever file is named.
    if (types.size() != 1 || types[0] != Type::text()) {
        return error_with(ErrorCategory::Type, "sheets takes (path: text).", call.pos);
    }
    return array_of_text();
}

Result<Value> eval_sheets(std::span<Value> args) {
    if (args.empty() || !args[0].is(ValueKind::Text)) return expects_string("sheets()");
    Result<std::vector<std::string>> names = list_sheets(args[0].as_text());
    if (!names.ok()) return error_with(ErrorCategory::Value, std::move(names.error().message));
    ValueList values;
    values.reserve(names->size());
    for (std::string& name : *names) values.push_back(Value::text(std::move(name)));
    // The element type is given explicitly, so an empty list of names still makes an array of
    // text.
    return Value::array(std::move(values), Type::text());
}

Result<Value> eval_schema_of(std::span<Value> args) {
    // A table answers from its own schema without reading a file, so this case must come before
    // the demand for a text.
    if (!args.empty() && args[0].is(ValueKind::Table)) return report_table(table_type_text(args[0].as_table()));
    if (args.empty() || !args[0].is(ValueKind::Text)) return expects_string("schema_of()");
    Result<std::vector<InferredColumn>> columns = load_inferred(args[0].as_text(), std::nullopt, {});
    if (!columns.ok()) return error_new(std::move(columns.error().message));
    return report_table(inferred_schema_rows(*columns));
}

}  // namespace

// `argument` counts from 1. A call to load_sheet with a computed sheet gives "load_sheet()'s sheet
// name (argument 2) must be a literal string". If the expression isn't a call node, the name is
// left empty.
ExpressionError literal_argument_error(const Expr& call, std::string_view label, size_t argument) {
    const auto* node = call.as<Expr::Call>();
    const std::string_view name = node ? std::string_view(node->name) : std::string_view();
    return error_new(fmt::format("{}()'s {} (argument {}) must be a literal string", name, label, argument), call.pos);
}

Builtin make_load_builtin(std::string name, bool sheet_argument) {
    // The number of required arguments is also the index of the optional schema, since indexes
    // start at 0. load takes 1 to 2 arguments with its schema at 1; load_sheet takes 2 to 3 with
    // its schema at 2.
    const uint32_t fixed = sheet_argument ? 2 : 1;
    Builtin entry = builtin_new(
        std::move(name), fixed, fixed + 1,
        [sheet_argument](std::span<const Type>, const Expr& call) { return check_load(sheet_argument, call); },
        [sheet_argument](std::span<Value> args) { return eval_load(sheet_argument, args); });
    entry.path_from_constant = true;
    entry.types_result_from_file = true;
    entry.schema_arg = fixed;
    entry.schema_names_types = true;
    return entry;
}

Builtin make_sheets_builtin() { return builtin_new("sheets", 1, 1, check_sheets, eval_sheets); }

Builtin make_schema_of_builtin() {
    // Built once and captured by value, because the check outlives this function inside the entry.
    const Type report = schema_report_type();
    Builtin entry = builtin_new(
        "schema_of", 1, 1,
        [report](std::span<const Type> types, const Expr& call) -> Result<Type> {
            // A table argument may be any expression; only a path has to be literal.
            if (!types.empty() && types[0].kind() == TypeKind::Table) return report;
            // Run for its failure alone: the path is not read during the check, as the report has
            // the same type for every file.
            TRY(literal_argument(call, 0, "file path"));
            return report;
        },
        eval_schema_of);
    entry.path_from_constant = true;
    return entry;
}

}  // namespace yolt
