/*
 * Builds a typed table from an editor's schema and rows of text cells, computing the columns that
 * have a formula. The schema is checked first, then the row widths, then the input cells are
 * converted; a stage that finds problems ends the build, so later stages can rely on what earlier
 * ones checked. Formulas then run one at a time in schema order, each over a table of the input
 * columns and the formula columns computed before it. At the end the columns are put back in the
 * declared order. Problems carry positions counted from 0 and are shown counted from 1.
 */
#include "files/loading/computed_table.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/functions/collection.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/values/constructors.hpp"
#include "files/loading/columns/column_builder.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {
namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `[A-Za-z_][A-Za-z0-9_]*`
bool is_ascii_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text) {
        if (!is_word_byte(c)) return false;
    }
    return true;
}

// No byte lies between the two tokens: one of 3 bytes at offset 4 is adjacent to one at offset 7.
bool adjacent(const Token& before, const Token& after) { return before.offset + before.text.size() == after.offset; }

// The checked schema item of an accepted column.
struct CheckedColumn {
    std::string name;  // trimmed, as written
    Type type;
    // The position in the schema, which also finds the column's cells in each row and places its
    // problems.
    size_t index = 0;
    std::string formula;  // trimmed; empty for an input column
};

// A problem without a row concerns the column, or with column 0 often the table as a whole.
TableFileProblem column_problem(size_t column, std::string message) { return {std::nullopt, column, std::move(message)}; }

// Collects the problems of all columns instead of stopping at the first. A faulty column is left
// out of the result, so the result matches the schema only when no problem was added.
std::vector<CheckedColumn> check_columns(const TableEditorState& state, std::vector<TableFileProblem>& problems) {
    std::vector<CheckedColumn> columns;
    std::unordered_set<std::string> seen;
    for (size_t index = 0; index < state.schema.size(); ++index) {
        const ColumnSpec& spec = state.schema[index];
        const std::string name(trim_white_space(spec.name));
        const std::string word = lower_case_full(trim_white_space(spec.type));
        if (name.empty()) {
            problems.push_back(column_problem(index, "Column name cannot be empty."));
            continue;
        }
        // Names differing only in case are duplicates, as "Total" and "total" are. The name is
        // noted before its type is checked, so a later namesake is reported even when this
        // column's type is unknown.
        if (!seen.insert(lower_case_full(name)).second) {
            problems.push_back(column_problem(index, fmt::format("Duplicate column name {}.", name)));
            continue;
        }
        const std::optional<Type> type = parse_column_type_word(word);
        if (!type) {
            problems.push_back(column_problem(index, fmt::format("Unknown Yolt type {}.", word)));
            continue;
        }
        columns.push_back(CheckedColumn{name, *type, index, std::string(trim_white_space(spec.formula))});
    }
    return columns;
}

// The cells of the input columns, converted column by column; every bad cell is a problem.
std::optional<std::vector<Elements>> convert_cells(const TableEditorState& state, const std::vector<const CheckedColumn*>& inputs,
                                                   std::vector<TableFileProblem>& problems) {
    // The header lists formula columns too, so that a column's schema index also finds it in the
    // raw table.
    std::vector<std::string> header;
    for (const ColumnSpec& spec : state.schema) header.push_back(spec.name);
    Result<RawTable> cells = raw_table_from_rows(std::move(header), state.rows);
    if (!cells.ok()) {
        problems.push_back(column_problem(0, std::move(cells.error().message)));
        return std::nullopt;
    }
    std::vector<Elements> columns;
    for (const CheckedColumn* column : inputs) {
        ConvertedColumn converted = convert_column(cells->column(column->index), column->type);
        for (const CellProblem& problem : converted.problems) {
            problems.push_back(TableFileProblem{problem.row, column->index, fmt::format("{}: {}", column->name, problem.message)});
        }
        columns.push_back(std::move(converted.values));
    }
    // Checked only after all columns are converted, so one pass reports the bad cells of every
    // input column. The caller passes an empty problem list, and an earlier entry would fail the
    // conversion here.
    if (!problems.empty()) return std::nullopt;
    return columns;
}

// `extend(data, "name", formula)` over `data`, with only the registry's builtins callable. The
// call is built as a tree, so neither the name nor the formula is ever spliced into source.
Result<Value> run_formula(const Value& data, const std::string& name, ExprPtr formula) {
    // Read before the formula is moved into the arguments; the built nodes all take the formula's
    // position.
    const uint64_t pos = formula->pos;
    std::vector<ExprPtr> args;
    args.push_back(make_expr(Expr::Identifier{"data"}, pos));
    args.push_back(make_expr(Expr::Literal{Value::text(name)}, pos));
    args.push_back(std::move(formula));
    std::vector<Stmt> statements;
    statements.push_back(Stmt{Stmt::Expression{make_expr(Expr::Call{"extend", std::move(args)}, pos)}});
    // The inner run takes the thread's warnings; the caller's are handed back afterwards.
    std::vector<std::string> outer_warnings = take_warnings();
    Result<RunResult> run = run_guarded<RunResult>([&] {
        return run_program(std::move(statements), Variables().with("data", data), global_function_table(), nullptr);
    });
    // The caller's warnings go back first, whether or not the run succeeded, and those of a
    // successful run follow them.
    for (std::string& warning : outer_warnings) push_warning(std::move(warning));
    if (run.ok()) {
        for (std::string& warning : run->warnings) push_warning(std::move(warning));
    }
    if (!run.ok()) return run.take_failure();
    return std::move(run->value);
}

}  // namespace

std::string TableFileProblem::text() const {
    // Row 0 and column 2 read as "row 1, column 3".
    if (row) return fmt::format("row {}, column {}: {}", *row + 1, column + 1, message);
    return fmt::format("column {}: {}", column + 1, message);
}

// Parses a formula after putting brackets around a bare column name that directly precedes a cast:
// with a column "price", `price::int` is parsed as `[price]::int`. Names match without regard to
// case. Only ASCII identifiers are wrapped; other tokens pass through unchanged.
Result<ExprPtr> parse_formula(std::string_view formula, std::span<const std::string> column_names) {
    // The length is checked before any token is made.
    if (formula.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    Parser parser = TRY(new_parser(formula));
    std::unordered_set<std::string> names;
    for (const std::string& name : column_names) names.insert(lower_case_full(name));
    std::vector<Token> tokens;
    tokens.reserve(parser.tokens.size());
    // The rewritten tokens go to a separate list, so the looks at the previous and next token
    // always see the formula as written.
    for (size_t index = 0; index < parser.tokens.size(); ++index) {
        const Token& token = parser.tokens[index];
        const bool before_cast = token.kind == TokenKind::Ident && index + 1 < parser.tokens.size() &&
                                 parser.tokens[index + 1].kind == TokenKind::ColonColon &&
                                 adjacent(token, parser.tokens[index + 1]) && is_ascii_identifier(token.text);
        // A name that directly follows a word byte or "]" is part of what stands before it and is
        // not wrapped. The test for empty text guards the calls to `back`.
        const bool joined_to_previous = index > 0 && adjacent(parser.tokens[index - 1], token) &&
                                        !parser.tokens[index - 1].text.empty() &&
                                        (is_word_byte(parser.tokens[index - 1].text.back()) ||
                                         parser.tokens[index - 1].text.back() == ']');
        if (before_cast && !joined_to_previous && names.contains(lower_case_full(token.text))) {
            // The added brackets take offsets at the name's two ends, so positions still refer to
            // the formula as written: a 5-byte name at offset 4 gets "[" at 4 and "]" at 9.
            tokens.push_back(Token{"[", token.offset, TokenKind::LBracket});
            tokens.push_back(token);
            tokens.push_back(Token{"]", token.offset + token.text.size(), TokenKind::RBracket});
            continue;
        }
        tokens.push_back(token);
    }
    parser.tokens = std::move(tokens);
    Result<ExprPtr> expr = parse_complete_expression(parser);
    if (!expr.ok()) return expr.take_failure();
    return expr;
}

ComputedTable build_computed_table(const TableEditorState& state) {
    ComputedTable result;
    std::vector<TableFileProblem>& problems = result.problems;
    const std::vector<CheckedColumn> columns = check_columns(state, problems);
    if (!problems.empty()) return result;

    for (size_t row = 0; row < state.rows.size(); ++row) {
        // Every row must have one cell per schema column before cells are read by column index.
        // All rows of the wrong width are reported, each at column 0.
        if (state.rows[row].size() != state.schema.size()) {
            problems.push_back(TableFileProblem{
                row, 0, fmt::format("Expected {} values, got {}.", state.schema.size(), state.rows[row].size())});
        }
    }
    if (!problems.empty()) return result;

    std::vector<std::pair<std::string, Type>> declared;
    for (const CheckedColumn& column : columns) declared.emplace_back(column.name, column.type);
    const auto assemble = [&](std::vector<std::pair<std::string, Type>> schema, std::vector<Elements> cells) {
        Result<Value> table = make_table(std::move(schema), std::move(cells));
        if (table.ok()) {
            result.table = std::move(*table);
        } else {
            problems.push_back(column_problem(0, std::move(table.error().message)));
        }
    };
    // Rows without columns hold no cells: the table is empty.
    if (state.rows.empty() || columns.empty()) {
        // One empty cell list per column keeps the lists as many as the schema's entries. Formulas
        // are neither parsed nor run on this path.
        assemble(std::move(declared), std::vector<Elements>(columns.size()));
        return result;
    }

    std::vector<const CheckedColumn*> inputs;
    std::vector<const CheckedColumn*> formulas;
    // The pointers refer into `columns`, which stays unchanged until the end. Both lists keep the
    // schema's order.
    for (const CheckedColumn& column : columns) (column.formula.empty() ? inputs : formulas).push_back(&column);
    if (inputs.empty()) {
        // With no inputs and at least one column, there is a first formula column to report.
        problems.push_back(column_problem(formulas.front()->index, "A computed table needs at least one input column."));
        return result;
    }
    std::optional<std::vector<Elements>> input_cells = convert_cells(state, inputs, problems);
    if (!input_cells) return result;

    // The table each formula sees: the input columns, then the formula columns computed so far.
    std::vector<std::pair<std::string, Type>> current_schema;
    for (const CheckedColumn* column : inputs) current_schema.emplace_back(column->name, column->type);
    std::vector<Elements> current_columns = std::move(*input_cells);
    // Both lists are passed without being moved, since each formula's column is appended to them
    // later.
    Result<Value> current = make_table(current_schema, current_columns);
    if (!current.ok()) {
        problems.push_back(column_problem(0, std::move(current.error().message)));
        return result;
    }
    // A formula can use formula columns listed before it, but one listed later is not in the table
    // yet. The first failure ends the build.
    for (const CheckedColumn* column : formulas) {
        const auto fail = [&](std::string message) {
            problems.push_back(column_problem(column->index, fmt::format("{}: {}", column->name, message)));
            return result;
        };
        std::vector<std::string> names;
        for (const auto& entry : current_schema) names.push_back(entry.first);
        Result<ExprPtr> formula = parse_formula(column->formula, names);
        if (!formula.ok()) return fail(std::move(formula.error().message));
        Result<Value> extended = run_formula(*current, column->name, std::move(*formula));
        if (!extended.ok()) return fail(std::move(extended.error().message));
        // The schema must have an entry before its last one is read below.
        if (!extended->is(ValueKind::Table) || extended->as_table().schema.empty()) {
            return fail("formula did not produce a table column.");
        }
        const TablePayload& computed = extended->as_table();
        const Type type = computed.schema.back().second;
        // The result is not converted: its type must equal the declared one.
        if (type != column->type) {
            return fail(fmt::format("formula returns {}, but the column is declared {}.", fmt_type(type), fmt_type(column->type)));
        }
        // The new column is the last; it joins under its declared name, as written.
        current_schema.emplace_back(column->name, column->type);
        current_columns.push_back(computed.columns.back());
        // The table is made anew from the grown lists, so the next formula sees this column.
        current = make_table(current_schema, current_columns);
        if (!current.ok()) {
            problems.push_back(column_problem(0, std::move(current.error().message)));
            return result;
        }
    }

    // The declared order: input and formula columns interleaved as the schema lists them.
    std::unordered_map<std::string_view, size_t> positions;
    // The keys view the names inside `current_schema`, which must not change while the map is
    // used. Names are unique by now, so each has one position.
    for (size_t index = 0; index < current_schema.size(); ++index) positions.emplace(current_schema[index].first, index);
    std::vector<Elements> ordered;
    // For a schema of input a, formula b and input c, the computed order is a, c, b, so positions
    // 0, 2 and 1 are taken in turn.
    for (const CheckedColumn& column : columns) {
        if (auto found = positions.find(column.name); found != positions.end()) ordered.push_back(current_columns[found->second]);
    }
    assemble(std::move(declared), std::move(ordered));
    return result;
}

}  // namespace yolt
