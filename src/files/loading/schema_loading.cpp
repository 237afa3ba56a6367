#include "files/loading/schema_loading.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/functions/collection.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "files/loading/cell_values.hpp"
#include "files/loading/data_file_reader.hpp"

namespace yolt {

struct InferenceMemo {
    std::vector<std::optional<InferredColumn>> columns;
};

namespace {

std::mutex& memo_lock() {
    static std::mutex lock;
    return lock;
}

// Header positions by the names a declared column matches them under, the first position for
// each name: wide files are matched through one lookup per declared column.
using HeaderPositions = std::unordered_map<std::string, size_t>;

HeaderPositions header_positions(const std::vector<std::string>& names) {
    HeaderPositions positions;
    positions.reserve(names.size());
    for (size_t index = 0; index < names.size(); ++index) positions.emplace(names[index], index);
    return positions;
}

std::string missing_column_message(const std::string& path, std::string_view name, const RawTable& table) {
    return fmt::format("{}: no column named {} in the header ({})", path, quote_text(name), join_texts(table.header, ", "));
}

Result<std::vector<DeclaredPair>> declared_pairs_of(std::string_view text) {
    Result<std::vector<std::pair<std::string, Type>>> specs = parse_column_specs(text);
    if (!specs.ok()) return specs.take_failure();
    std::vector<DeclaredPair> pairs;
    pairs.reserve(specs->size());
    for (auto& [name, type] : *specs) pairs.emplace_back(std::move(name), fmt_type(type));
    return pairs;
}

std::string join_pieces(const std::vector<std::string_view>& pieces, size_t count) {
    std::string joined;
    for (size_t index = 0; index < count; ++index) {
        if (index > 0) joined += ", ";
        joined += pieces[index];
    }
    return joined;
}

// "{path}: {count} problem(s):" and one line per problem, in the order found.
std::string problems_message(const std::string& path, const std::vector<std::pair<std::string, CellProblem>>& problems) {
    std::string out = fmt::format("{}: {} problem(s):", path, problems.size());
    for (const auto& [column, problem] : problems) {
        std::string_view message = problem.message;
        constexpr std::string_view kCastPrefix = "Cannot cast text to ";
        if (message.starts_with(kCastPrefix) && message.find(": ") != std::string_view::npos) {
            message.remove_prefix(message.find(": ") + 2);
        }
        out += fmt::format("\n  row {}, column {}: {}", problem.row + 2, quote_text(column), message);
    }
    return out;
}

}  // namespace

std::vector<std::string_view> split_schema_text(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = trim_white_space(text.substr(start, comma - start));
        if (!piece.empty()) pieces.push_back(piece);
        start = comma + 1;
    }
    return pieces;
}

Type parse_declared_column_type(std::string_view word) {
    if (word.ends_with('?')) return make_optional(Type::named(word.substr(0, word.size() - 1)));
    return Type::named(word);
}

std::vector<InferredColumn> inferred_columns_of(const RawTable& table, std::span<const size_t> columns,
                                                std::span<const std::string> names) {
    std::vector<std::optional<InferredColumn>> found(columns.size());
    std::vector<size_t> missing;
    std::vector<std::string> missing_names;
    {
        std::lock_guard<std::mutex> held(memo_lock());
        for (size_t index = 0; index < columns.size(); ++index) {
            if (table.inference_memo && columns[index] < table.inference_memo->columns.size()) {
                const std::optional<InferredColumn>& known = table.inference_memo->columns[columns[index]];
                if (known && known->column == names[index]) found[index] = known;
            }
            if (!found[index]) {
                missing.push_back(columns[index]);
                missing_names.push_back(names[index]);
            }
        }
    }
    if (!missing.empty()) {
        std::vector<InferredColumn> inferred = infer_columns(table, missing, missing_names);
        if (interrupt_requested()) return {};  // cut short: nothing to remember
        std::lock_guard<std::mutex> held(memo_lock());
        if (!table.inference_memo) table.inference_memo = std::make_shared<InferenceMemo>();
        std::vector<std::optional<InferredColumn>>& known = table.inference_memo->columns;
        if (known.size() < table.columns.size()) known.resize(table.columns.size());
        for (size_t index = 0; index < missing.size(); ++index) known[missing[index]] = inferred[index];
        size_t next = 0;
        for (std::optional<InferredColumn>& column : found) {
            if (!column) column = std::move(inferred[next++]);
        }
    }
    std::vector<InferredColumn> result;
    result.reserve(found.size());
    for (std::optional<InferredColumn>& column : found) result.push_back(std::move(*column));
    return result;
}

Result<std::vector<InferredColumn>> load_inferred(const std::string& path, const std::optional<std::string>& sheet,
                                                  const std::vector<DeclaredPair>& declared) {
    const SharedRawTable table = TRY(read_table_rows(path, sheet));
    std::vector<std::string> names;
    names.reserve(table->header.size());
    for (const std::string& header : table->header) names.push_back(normalize_column_name(header));
    const HeaderPositions header = header_positions(names);
    std::vector<std::string> declared_names;
    declared_names.reserve(declared.size());
    for (const DeclaredPair& pair : declared) {
        declared_names.push_back(normalize_column_name(pair.first));
        if (!header.contains(declared_names.back())) return error_new(missing_column_message(path, pair.first, *table));
    }
    const HeaderPositions declared_positions = header_positions(declared_names);
    std::vector<std::optional<InferredColumn>> columns(names.size());
    std::vector<size_t> inferred_positions;
    std::vector<std::string> inferred_names;
    for (size_t index = 0; index < names.size(); ++index) {
        const auto match = declared_positions.find(names[index]);
        if (match != declared_positions.end()) {
            const DeclaredPair& pair = declared[match->second];
            columns[index] = InferredColumn{names[index], pair.second, "Declared in the schema", std::nullopt, "high"};
        } else {
            inferred_positions.push_back(index);
            inferred_names.push_back(names[index]);
        }
    }
    std::vector<InferredColumn> inferred = inferred_columns_of(*table, inferred_positions, inferred_names);
    TRY_STATUS(check_interrupt());
    for (size_t index = 0; index < inferred_positions.size(); ++index) {
        columns[inferred_positions[index]] = std::move(inferred[index]);
    }
    std::vector<InferredColumn> result;
    result.reserve(columns.size());
    for (std::optional<InferredColumn>& column : columns) result.push_back(std::move(*column));
    return result;
}

Result<std::string> load_schema_spec(const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& schema) {
    std::vector<DeclaredPair> declared;
    if (schema) {
        const std::vector<std::string_view> pieces = split_schema_text(*schema);
        if (pieces.empty() || pieces.back() != "..") {
            TRY(declared_pairs_of(*schema));
            return *schema;
        }
        if (pieces.size() > 1) declared = TRY(declared_pairs_of(join_pieces(pieces, pieces.size() - 1)));
    }
    const std::vector<InferredColumn> columns = TRY(load_inferred(path, sheet, declared));
    std::string text;
    for (const InferredColumn& column : columns) {
        if (column.note) {
            push_warning(fmt::format("{}: column {} looked numeric, but row {} is {}, so it's text. Pass a schema to "
                                     "load() to make that an error instead.",
                                     path, quote_text(column.column), column.note->row, quote_text(column.note->text)));
        }
        if (!text.empty()) text += ", ";
        text += column.column + ":" + column.type;
    }
    return text;
}

Result<Value> load_with_schema(const std::string& path, const std::optional<std::string>& sheet,
                               std::string_view schema_text) {
    const std::vector<std::pair<std::string, Type>> specs = TRY(parse_column_specs(schema_text));
    const SharedRawTable table = TRY(read_table_rows(path, sheet));
    // A declared name (normalised) matches a header name lower-cased or normalised; the first
    // such header wins.
    HeaderPositions header;
    header.reserve(2 * table->header.size());
    for (size_t index = 0; index < table->header.size(); ++index) {
        std::string lowered = table->header[index];
        for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        header.emplace(std::move(lowered), index);
        header.emplace(normalize_column_name(table->header[index]), index);
    }
    std::vector<size_t> positions;
    positions.reserve(specs.size());
    for (const auto& [name, type] : specs) {
        const auto found = header.find(name);
        if (found == header.end()) return error_new(missing_column_message(path, name, *table));
        positions.push_back(found->second);
    }
    std::vector<ColumnConverter> converters;
    converters.reserve(specs.size());
    for (size_t index = 0; index < specs.size(); ++index) {
        converters.emplace_back(specs[index].second, table->column(positions[index]));
    }
    // Row by row, so each row's bytes are read once for all its columns.
    for (size_t row = 0; row < table->row_count; ++row) {
        TRY_STATUS(check_interrupt_at(row));
        for (size_t index = 0; index < specs.size(); ++index) converters[index].add(row, table->cell(positions[index], row));
    }
    std::vector<std::pair<std::string, CellProblem>> problems;
    for (size_t index = 0; index < specs.size(); ++index) {
        for (const CellProblem& problem : converters[index].problems()) problems.emplace_back(specs[index].first, problem);
    }
    if (!problems.empty()) return error_new(problems_message(path, problems));
    std::vector<Elements> columns;
    columns.reserve(specs.size());
    for (ColumnConverter& converter : converters) columns.push_back(converter.finish());
    return make_table(specs, std::move(columns));
}

}  // namespace yolt
