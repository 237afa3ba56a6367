/*
 * Works out a typed schema for a data file and makes the table that a schema text describes. Both
 * jobs try a single pass over the file first, steered by a planner that tells the pass what to do
 * with the column at each header position, and fall back on reading the file whole as texts when
 * no pass applies. They meet in the file cache: an inferring pass run with Convert leaves its
 * converted columns there, and the table load that follows takes them when its types agree, which
 * saves a second read. The cache lookups made here need a stamp of the file and are skipped
 * without one. Where several columns answer to one name, the first one wins.
 */
#include "files/loading/schema_loading.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/functions/collection.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "files/loading/columns/column_builder.hpp"
#include "files/loading/columns/column_scan.hpp"
#include "files/loading/input/data_file_kind.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/passes/json_lines_scan.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/source.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/passes/sheet_scan.hpp"

namespace yolt {

// What was inferred for the columns of one raw table, by column position; an entry stays empty
// until its column has been inferred. The table points to it, and its contents are read and
// written under memo_lock().
struct InferenceMemo {
    std::vector<std::optional<InferredColumn>> columns;
};

namespace {

// Tables of at least this many rows have their columns read on every core.
constexpr size_t kParallelRows = 262'144;

// One lock serves the memos of every table. It is held for looking up and for storing, but not
// while columns are being inferred, so a long inference in one load does not hold up another.
std::mutex& memo_lock() {
    static std::mutex lock;
    return lock;
}

// Rows that lost text in fields past the header's are told of once per load (a warning already
// listed is not added again, so a check and its run tell once).
void warn_of_long_rows(const std::string& path, const LongRows& rows) {
    if (rows.rows > 0) push_warning(long_rows_warning(path, rows));
}

// The name is quoted as the caller passes it, and the header's names are listed so that a
// misspelling can be spotted from the message alone.
std::string missing_column_message(const std::string& path, std::string_view name, const std::vector<std::string>& header) {
    return fmt::format("{}: no column named {} in the header ({})", path, quote_text(name), join_texts(header, ", "));
}

// Each type is parsed and then written out again by fmt_type, so the pairs carry the type as text
// in one spelling however it was typed. A text that does not parse fails here, before a file is
// touched.
Result<std::vector<DeclaredPair>> declared_pairs_of(std::string_view text) {
    Result<std::vector<std::pair<std::string, Type>>> specs = parse_column_specs(text);
    if (!specs.ok()) return specs.take_failure();
    std::vector<DeclaredPair> pairs;
    pairs.reserve(specs->size());
    for (auto& [name, type] : *specs) pairs.emplace_back(std::move(name), fmt_type(type));
    return pairs;
}

// Joins the first `count` pieces, which must not exceed the number there are. With the pieces
// "a:T", "b:U" and "..", a count of 2 gives "a:T, b:U", which leaves the closing ".." out.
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
        // A message such as "Cannot cast text to T: reason" is cut to "reason", as the line
        // already names the row and the column. Without a ": " there is no reason to keep, so the
        // message stays whole. The cut moves a view and leaves the problem's own text as it was.
        if (message.starts_with(kCastPrefix) && message.find(": ") != std::string_view::npos) {
            message.remove_prefix(message.find(": ") + 2);
        }
        // Problem rows count from 0 at the first data row, while the message counts from 1 with
        // the header as row 1, so row 0 is told as row 2.
        out += fmt::format("\n  row {}, column {}: {}", problem.row + 2, quote_text(column), message);
    }
    return out;
}

// Changes the ASCII letters A to Z alone; other bytes pass through, so the multi-byte characters
// of UTF-8 text are not broken.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Positions by name, the first position for each name: wide files are matched through one
// lookup per name.
using NamePositions = std::unordered_map<std::string, size_t>;

// emplace leaves a name that is already there alone, which is what makes the first position win:
// the names a, b, a give a at 0 and b at 1.
NamePositions first_positions(const std::vector<std::string>& names) {
    NamePositions positions;
    positions.reserve(names.size());
    for (size_t index = 0; index < names.size(); ++index) positions.emplace(names[index], index);
    return positions;
}

// The header position each declared (normalised) name loads: the first whose text, lower-cased
// or normalised, is the name.
NamePositions header_matches(const std::vector<std::string>& header) {
    NamePositions positions;
    positions.reserve(2 * header.size());
    // Both forms of one header go in before those of the next, so an earlier header that matches
    // by its normalised form beats a later one that matches by its lower-cased text.
    for (size_t index = 0; index < header.size(); ++index) {
        positions.emplace(lowered(header[index]), index);
        positions.emplace(normalize_column_name(header[index]), index);
    }
    return positions;
}

// Nothing when the name is not there. The name is compared as it stands, so the caller passes it
// in the form the map was filled with.
std::optional<size_t> position_of(const NamePositions& positions, std::string_view name) {
    const auto found = positions.find(std::string(name));
    if (found == positions.end()) return std::nullopt;
    return found->second;
}

// The name a header position has once the unused columns are dropped.
std::string kept_name(const std::vector<std::string>& header, size_t position) {
    // The number comes from the position in the file, not among the columns kept, so it does not
    // shift when others are dropped: an empty header at position 2 is "column_3" either way.
    return header[position].empty() ? fmt::format("column_{}", position + 1) : header[position];
}

// A declared type as the pass converts it: without "?", and whether it had one.
void declare(ColumnPlan& plan, Type type) {
    plan.role = ColumnPlan::Role::Declared;
    plan.optional = is_union_type(type);
    // The first member of the union is taken as the type of the values, so this relies on a
    // declared union being an optional with its value type in front.
    plan.declared = plan.optional ? type.fields()[0].ty : type;
}

// The table of `specs` over converted columns (by position), or the problems of their cells.
Result<Value> table_of(const std::string& path, const std::vector<std::pair<std::string, Type>>& specs,
                       const std::vector<size_t>& positions, const std::vector<Elements>& columns,
                       const std::vector<std::vector<CellProblem>>& problems) {
    // `positions[i]` says where the column of `specs[i]` lies in both `columns` and `problems`.
    // Problems are gathered in the order of the specs, then in the order of each column's list,
    // and a single one is enough to give the message instead of a table.
    std::vector<std::pair<std::string, CellProblem>> found;
    for (size_t index = 0; index < specs.size(); ++index) {
        for (const CellProblem& problem : problems[positions[index]]) found.emplace_back(specs[index].first, problem);
    }
    if (!found.empty()) return error_new(problems_message(path, found));
    std::vector<Elements> picked;
    picked.reserve(specs.size());
    // The columns are copied rather than moved, because two specs may name the same position and
    // the second would otherwise find it emptied.
    for (size_t position : positions) picked.push_back(columns[position]);
    return make_table(specs, std::move(picked));
}

}  // namespace

// The pieces are views into `text`, which must outlive them. They come trimmed and empty ones are
// left out, so "a:T, , .." gives "a:T" and "..", and a blank text gives no pieces at all.
std::vector<std::string_view> split_schema_text(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = trim_white_space(text.substr(start, comma - start));
        if (!piece.empty()) pieces.push_back(piece);
        // Past the last piece, `comma` is the text's size, so `start` becomes one more than that
        // and ends the loop. The `<=` above lets a text that ends in a comma take one more round,
        // whose empty piece is dropped.
        start = comma + 1;
    }
    return pieces;
}

// A closing "?" is cut off and the rest made optional, so "T?" becomes an optional T. This is the
// way back from the type texts that declared pairs and inferred columns carry.
Type parse_declared_column_type(std::string_view word) {
    if (word.ends_with('?')) return make_optional(Type::named(word.substr(0, word.size() - 1)));
    return Type::named(word);
}

// Answers one inference per entry of `columns`, in that order, with `names` running alongside.
// Known ones come from the table's memo and the others are inferred together, then remembered. An
// interrupt gives an empty list, so the caller must check for one before indexing the result.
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
                // An inference is reused under the same name only, since it carries the column's
                // name and the same position may be asked for under another one.
                if (known && known->column == names[index]) found[index] = known;
            }
            if (!found[index]) {
                missing.push_back(columns[index]);
                missing_names.push_back(names[index]);
            }
        }
    }
    if (!missing.empty()) {
        // This runs without the lock, so two loads of one table may infer the same column at once;
        // the later one then writes its result over the earlier one's.
        std::vector<InferredColumn> inferred = infer_columns(table, missing, missing_names);
        if (interrupt_requested()) return {};  // cut short: nothing to remember
        std::lock_guard<std::mutex> held(memo_lock());
        if (!table.inference_memo) table.inference_memo = std::make_shared<InferenceMemo>();
        std::vector<std::optional<InferredColumn>>& known = table.inference_memo->columns;
        // The memo is sized to the whole table rather than to the columns asked for, so that any
        // column position can index it, now or in a later call.
        if (known.size() < table.columns.size()) known.resize(table.columns.size());
        for (size_t index = 0; index < missing.size(); ++index) known[missing[index]] = inferred[index];
        // `missing` was filled in the order of `found`, so one running index pairs them up: with
        // columns 0, 1 and 2 asked for and 1 known, inferred[0] fills slot 0 and inferred[1] fills
        // slot 2. The memo took its copies above, before these moves empty the inferences.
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

namespace {

// Declared names (normalised) against the columns' (normalised) names: a declared name matching
// no column fails.
Result<std::vector<std::string>> declared_names_in(const std::string& path, const std::vector<DeclaredPair>& declared,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<std::string>& header) {
    // The answer has one normalised name per declared pair, in the same order, which
    // DeclaredLookup relies on. The failure tells the name as it was declared and the header as
    // given, not their normalised forms.
    const NamePositions known = first_positions(names);
    std::vector<std::string> declared_names;
    declared_names.reserve(declared.size());
    for (const DeclaredPair& pair : declared) {
        declared_names.push_back(normalize_column_name(pair.first));
        if (!known.contains(declared_names.back())) return error_new(missing_column_message(path, pair.first, header));
    }
    return declared_names;
}

// The first declared pair of each (normalised) name.
class DeclaredLookup {
public:
    // Keeps a reference to `declared`, which must outlive the lookup, but not to `declared_names`,
    // whose texts are copied into the map. The two lists must run in step, as a position found by
    // name in one indexes the other.
    DeclaredLookup(const std::vector<DeclaredPair>& declared, const std::vector<std::string>& declared_names)
        : m_declared(declared), m_positions(first_positions(declared_names)) {}
    // Expects a normalised name and answers a pointer into the declared pairs, or null for a
    // column that was not declared.
    const DeclaredPair* find(std::string_view name) const {
        const std::optional<size_t> position = position_of(m_positions, name);
        return position ? &m_declared[*position] : nullptr;
    }

private:
    const std::vector<DeclaredPair>& m_declared;
    NamePositions m_positions;
};

// The type text is taken over as declared; no cell is looked at.
InferredColumn declared_column(const std::string& name, const DeclaredPair& pair) {
    return InferredColumn{name, pair.second, "Declared in the schema", std::nullopt, "high"};
}

// One pass over a file that infers and converts its columns: a delimited file's, or a workbook
// sheet's; nothing from it when the file is to be read whole as texts.
using FilePass = std::function<Result<std::optional<ScannedFile>>(const ScanPlanner&)>;

// The options of a pass over a workbook's sheet: every core for a package of a megabyte or more.
ScanOptions sheet_scan_options(uint64_t file_size) {
    ScanOptions options = scan_options_for(file_size);
    // Options set by a scope are kept as they are, so the sizes below do not override them.
    if (has_scan_options_scope()) return options;
    options.chunk_bytes = size_t{512} << 10;
    // A window holds at least two chunks per worker and is at least 8 MiB: 4 workers need 4 MiB
    // and get 8, while 16 workers get 16.
    options.window_bytes = std::max<size_t>(size_t{8} << 20, 2 * options.workers * options.chunk_bytes);
    return options;
}

// Picks the pass by the kind of file, and answers nothing when the caller has to read the file
// whole. Asking for a sheet rules out the delimited and JSON lines passes. The stamp supplies the
// file size that the scan options depend on; without a stamp the size counts as 0.
std::optional<FilePass> file_pass(const std::string& path, const std::optional<std::string>& sheet,
                                  const std::optional<FileStamp>& stamp) {
    if (!sheet) {
        if (const std::optional<char> delimiter = data_file_delimiter(path)) {
            return FilePass([path, delimiter = *delimiter, stamp](const ScanPlanner& planner) -> Result<std::optional<ScannedFile>> {
                return std::optional<ScannedFile>(TRY(scan_delimited_file(path, delimiter, planner, scan_options_for(stamp ? stamp->size : 0))));
            });
        }
        if (data_file_kind(path) == DataFileKind::JsonLines) {
            return FilePass([path, stamp](const ScanPlanner& planner) -> Result<std::optional<ScannedFile>> {
                return std::optional<ScannedFile>(TRY(scan_json_lines_file(path, planner, scan_options_for(stamp ? stamp->size : 0))));
            });
        }
    }
    if (!is_workbook_path(path) || !scan_options_for(0).sheet_pass) return std::nullopt;
    std::optional<SheetRowsOpener> opener = open_sheet_rows(path, sheet);
    if (!opener) return std::nullopt;
    return FilePass([path, opener = std::move(*opener), stamp](const ScanPlanner& planner) -> Result<std::optional<ScannedFile>> {
        Result<std::optional<ScannedFile>> scanned = scan_sheet_rows(opener, planner, sheet_scan_options(stamp ? stamp->size : 0));
        // The path is put in front of the sheet scan's errors here; the other two passes are given
        // the path and their errors go on unchanged.
        if (!scanned.ok()) return error_new(fmt::format("{}: {}", path, scanned.error().message));
        // The stamp taken before the sheet was opened is put on the result, because the cache
        // entry made from the pass is filed under the result's stamp.
        if (*scanned && stamp) (*scanned)->stamp = *stamp;
        return scanned;
    });
}

// The texts of a workbook column of durations, as durations.
Elements duration_values(const Elements& texts) {
    // One value goes out for each text that comes in, so the rows stay in line with the table's
    // other columns. Blanks stay blank.
    ElementsBuilder builder(texts.size());
    for (size_t row = 0; row < texts.size(); ++row) {
        if (texts.is_blank(row)) {
            builder.push_blank();
            continue;
        }
        Result<Value> duration = parse_cell_as_type(texts.at(row).as_text(), Type::duration());
        if (duration.ok()) {
            builder.push(std::move(*duration));
        } else {
            // A text that does not parse as a duration becomes a blank, and no cell problem is
            // recorded for it.
            builder.push_blank();
        }
    }
    return builder.finish();
}

// Declared ahead of its body because scanned_inferred turns to it when a pass answers nothing.
Result<std::vector<InferredColumn>> raw_inferred(const std::string& path, const std::optional<std::string>& sheet,
                                                 const std::vector<DeclaredPair>& declared);

// The columns of a file as a pass over it infers (and with `pass` Convert, converts) them, from
// the cache when a pass over the same file left the inferences needed.
Result<std::vector<InferredColumn>> scanned_inferred(const std::string& path, const std::optional<std::string>& sheet,
                                                     const std::optional<FileStamp>& stamp, const FilePass& file_pass,
                                                     const std::vector<DeclaredPair>& declared, LoadPass pass) {
    std::vector<std::string> declared_names;
    for (const DeclaredPair& pair : declared) declared_names.push_back(normalize_column_name(pair.first));
    if (stamp) {
        if (SharedScannedLoad cached = find_cached_scan(path, *stamp, sheet)) {
            std::vector<std::string> names;
            for (const std::string& name : cached->names) names.push_back(normalize_column_name(name));
            // Called for its failure alone: a declared name that the cached columns lack is
            // refused without reading the file.
            TRY(declared_names_in(path, declared, names, cached->names));
            const DeclaredLookup lookup(declared, declared_names);
            std::vector<InferredColumn> columns;
            bool complete = true;
            // A column is settled by its declaration or by an inference stored under the same
            // name. One that an earlier load had declared has no stored inference, so when it is
            // not declared now, the file has to be passed over again.
            for (size_t index = 0; index < names.size() && complete; ++index) {
                if (const DeclaredPair* pair = lookup.find(names[index])) {
                    columns.push_back(declared_column(names[index], *pair));
                } else if (cached->inferred[index] && cached->inferred[index]->column == names[index]) {
                    columns.push_back(*cached->inferred[index]);
                } else {
                    complete = false;
                }
            }
            if (complete) {
                // Nothing is converted on this way out, even with Convert: the table load that
                // follows takes the columns still waiting in the entry, or converts anew when
                // there are none. The long rows are told of again because this load has not warned
                // of them yet.
                warn_of_long_rows(path, cached->long_rows);
                return columns;
            }
        }
    }
    const bool convert = pass == LoadPass::Convert;
    const DeclaredLookup lookup(declared, declared_names);
    // Runs once the pass knows the header, and plans by position. Declared names are not checked
    // against the header here but after the pass, when it is known which columns are kept.
    const ScanPlanner planner = [&](const std::vector<std::string>& header) {
        std::vector<ColumnPlan> plans(header.size());
        for (size_t position = 0; position < header.size(); ++position) {
            const std::string name = normalize_column_name(kept_name(header, position));
            ColumnPlan& plan = plans[position];
            if (const DeclaredPair* pair = lookup.find(name)) {
                // Without Convert a declared column keeps its default plan, as its type is known
                // and its values are not wanted.
                if (convert) declare(plan, parse_declared_column_type(pair->second));
                continue;
            }
            plan.role = ColumnPlan::Role::Infer;
            plan.convert = convert;
            plan.demoted = name_demotes_int(name);
        }
        return plans;
    };
    const std::optional<ScannedFile> passed = TRY(file_pass(planner));
    if (!passed) return raw_inferred(path, sheet, declared);
    const ScannedFile& scanned = *passed;
    // An interrupted pass leaves nothing in the cache.
    if (interrupt_requested()) return error_new(fmt::format("{}: {}", path, kInterruptedMessage));
    std::vector<std::string> header;
    for (const ScannedColumn& column : scanned.columns) header.push_back(column.header);
    auto entry = std::make_shared<ScannedLoad>();
    entry->rows = scanned.rows;
    entry->long_rows = scanned.long_rows;
    // `positions` leads from a kept column to its place in the file, and `names` and the entry's
    // names run alongside it. With three columns of which the middle one is unused, it holds 0 and
    // 2.
    std::vector<size_t> positions;
    std::vector<std::string> names;
    for (size_t position = 0; position < scanned.columns.size(); ++position) {
        if (!scanned.columns[position].used) continue;
        positions.push_back(position);
        entry->names.push_back(kept_name(header, position));
        names.push_back(normalize_column_name(entry->names.back()));
    }
    TRY(declared_names_in(path, declared, names, entry->names));
    std::vector<InferredColumn> columns;
    PendingColumns pending;
    for (size_t index = 0; index < positions.size(); ++index) {
        const ScannedColumn& column = scanned.columns[positions[index]];
        // A declared type goes before the durations a sheet stores, so such a column is reported
        // and kept under its declaration.
        const bool durations = column.durations && !lookup.find(names[index]);
        if (const DeclaredPair* pair = lookup.find(names[index])) {
            columns.push_back(declared_column(names[index], *pair));
            // An empty inference holds the place, so that `inferred` stays in step with the
            // entry's names.
            entry->inferred.emplace_back();
        } else if (durations) {
            columns.push_back(stored_durations_column(names[index], column.inference.has_empty));
            entry->inferred.push_back(columns.back());
        } else {
            columns.push_back(column.inference.finish(names[index], column.note_text));
            entry->inferred.push_back(columns.back());
        }
        if (convert) {
            // The waiting type is parsed from the same text that load_schema_spec writes into the
            // schema, so the types agree when pending_table compares them with that schema's.
            pending.types.push_back(parse_declared_column_type(columns.back().type));
            const Elements values = column.values ? *column.values : Elements();
            pending.columns.push_back(durations ? duration_values(values) : values);
            pending.problems.push_back(column.problems);
        }
    }
    // The waiting columns go in before the entry reaches the cache, where other loads can find it.
    if (convert) entry->set_pending(std::move(pending));
    if (stamp) store_cached_file(FileCacheEntry{path, sheet, scanned.stamp, nullptr, entry});
    warn_of_long_rows(path, scanned.long_rows);
    return columns;
}

Result<std::vector<InferredColumn>> raw_inferred(const std::string& path, const std::optional<std::string>& sheet,
                                                 const std::vector<DeclaredPair>& declared) {
    // The file is read whole as texts. Declared columns are filled in at once, the rest are
    // inferred together and put back by position, so the result follows the header's order.
    const SharedRawTable table = TRY(read_table_rows(path, sheet));
    std::vector<std::string> names;
    names.reserve(table->header.size());
    for (const std::string& header : table->header) names.push_back(normalize_column_name(header));
    const std::vector<std::string> declared_names = TRY(declared_names_in(path, declared, names, table->header));
    const DeclaredLookup lookup(declared, declared_names);
    std::vector<std::optional<InferredColumn>> columns(names.size());
    std::vector<size_t> inferred_positions;
    std::vector<std::string> inferred_names;
    for (size_t index = 0; index < names.size(); ++index) {
        if (const DeclaredPair* pair = lookup.find(names[index])) {
            columns[index] = declared_column(names[index], *pair);
        } else {
            inferred_positions.push_back(index);
            inferred_names.push_back(names[index]);
        }
    }
    std::vector<InferredColumn> inferred = inferred_columns_of(*table, inferred_positions, inferred_names);
    // This has to come before the loop: an interrupted inference answers an empty list, which the
    // loop would index.
    TRY_STATUS(check_interrupt());
    for (size_t index = 0; index < inferred_positions.size(); ++index) {
        columns[inferred_positions[index]] = std::move(inferred[index]);
    }
    std::vector<InferredColumn> result;
    result.reserve(columns.size());
    // Each column was filled by one of the two branches above, so there is a value to take in
    // every slot.
    for (std::optional<InferredColumn>& column : columns) result.push_back(std::move(*column));
    warn_of_long_rows(path, table->long_rows);
    return result;
}

// The table of a pass's converted columns waiting in the cache, when they were converted at the
// schema's types; else nothing (the caller converts anew).
std::optional<Result<Value>> pending_table(const std::string& path, const std::optional<std::string>& sheet,
                                           const std::vector<std::pair<std::string, Type>>& specs,
                                           LongRows& long_rows) {
    // Nothing means that the caller should convert anew, while a failure inside the answer is
    // final, such as a schema name the file does not have.
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp) return std::nullopt;
    const SharedScannedLoad cached = find_cached_scan(path, *stamp, sheet);
    if (!cached) return std::nullopt;
    // Taking the columns empties the entry, so a schema whose types turn out to differ below uses
    // them up as well, and later loads convert from the file.
    std::optional<PendingColumns> pending = cached->take_pending();
    if (!pending) return std::nullopt;
    long_rows = cached->long_rows;
    const NamePositions header = header_matches(cached->names);
    std::vector<size_t> positions;
    for (const auto& [name, type] : specs) {
        const std::optional<size_t> position = position_of(header, name);
        if (!position) return Result<Value>(error_new(missing_column_message(path, name, cached->names)));
        // The types must be equal as a whole, optional or not included. The index fits because the
        // waiting columns were added in the order of the entry's names.
        if (pending->types[*position] != type) return std::nullopt;
        positions.push_back(*position);
    }
    return table_of(path, specs, positions, pending->columns, pending->problems);
}

// A pass over a file that converts the declared columns only; nothing when the file is to be
// read whole as texts.
Result<std::optional<Value>> scanned_table(const std::string& path, const FilePass& file_pass,
                                           const std::vector<std::pair<std::string, Type>>& specs, bool& unplanned,
                                           LongRows& long_rows) {
    // A pass converts a column at one type, so `unplanned` tells the caller that two names want
    // the same column at different types and that the answer must not be used.
    unplanned = false;
    const ScanPlanner planner = [&](const std::vector<std::string>& header) {
        std::vector<ColumnPlan> plans(header.size());
        // Every position a name may load, in order: empty header texts before the first match
        // may be dropped as unused, so they are converted too.
        std::unordered_map<std::string, std::vector<size_t>> candidates;
        for (size_t position = 0; position < header.size(); ++position) {
            const std::string name = kept_name(header, position);
            std::string low = lowered(name);
            std::string normal = normalize_column_name(name);
            candidates[low].push_back(position);
            // A position whose two forms are the same text is listed once.
            if (normal != low) candidates[normal].push_back(position);
        }
        for (const auto& [name, type] : specs) {
            const auto found = candidates.find(name);
            // A name without a candidate is passed over here and refused after the pass, with the
            // names of the columns kept.
            if (found == candidates.end()) continue;
            for (size_t position : found->second) {
                ColumnPlan wanted;
                declare(wanted, type);
                ColumnPlan& plan = plans[position];
                if (plan.role == ColumnPlan::Role::Declared && (plan.declared != wanted.declared || plan.optional != wanted.optional)) {
                    unplanned = true;
                }
                plan = wanted;
                // The walk stops at the first column with a header text of its own. With the
                // header texts "" and "column_1", the name column_1 plans both: position 0 goes by
                // that name while it is kept, and position 1 takes over if it is dropped.
                if (!header[position].empty()) break;
            }
        }
        return plans;
    };
    const std::optional<ScannedFile> passed = TRY(file_pass(planner));
    if (!passed) return std::optional<Value>();
    const ScannedFile& scanned = *passed;
    // An empty value stands in for the table, to keep this case apart from a pass that answered
    // nothing; the caller looks at `unplanned` before using it.
    if (unplanned) return std::optional<Value>(Value());
    long_rows = scanned.long_rows;
    std::vector<std::string> header;
    for (const ScannedColumn& column : scanned.columns) header.push_back(column.header);
    std::vector<std::string> names;
    std::vector<size_t> kept;
    for (size_t position = 0; position < scanned.columns.size(); ++position) {
        if (!scanned.columns[position].used) continue;
        kept.push_back(position);
        names.push_back(kept_name(header, position));
    }
    const NamePositions matches = header_matches(names);
    std::vector<size_t> positions;
    for (const auto& [name, type] : specs) {
        const std::optional<size_t> index = position_of(matches, name);
        if (!index) return error_new(missing_column_message(path, name, names));
        // Holds because the planner marked the columns a name could load, whichever of them were
        // dropped later. A failure here would mean that the matching in the planner and the
        // matching above have drifted apart.
        YOLT_CHECK(scanned.columns[kept[*index]].values.has_value());
        positions.push_back(kept[*index]);
    }
    std::vector<Elements> columns;
    std::vector<std::vector<CellProblem>> problems;
    // Unused columns get a place too, so that `positions`, which holds places in the file, indexes
    // both lists directly. If column 0 is unused, the first kept column is found at 1.
    for (const ScannedColumn& column : scanned.columns) {
        columns.push_back(column.values ? *column.values : Elements());
        problems.push_back(column.problems);
    }
    return std::optional<Value>(TRY(table_of(path, specs, positions, columns, problems)));
}

// The table from a file read as texts: each declared column converted from its cells.
Result<Value> raw_table(const std::string& path, const std::optional<std::string>& sheet,
                        const std::vector<std::pair<std::string, Type>>& specs, LongRows& long_rows) {
    const SharedRawTable table = TRY(read_table_rows(path, sheet));
    // Set before anything below can fail, so load_with_schema can warn of the long rows even when
    // no table comes of them.
    long_rows = table->long_rows;
    const NamePositions matches = header_matches(table->header);
    std::vector<size_t> positions;
    positions.reserve(specs.size());
    for (const auto& [name, type] : specs) {
        const std::optional<size_t> found = position_of(matches, name);
        if (!found) return error_new(missing_column_message(path, name, table->header));
        positions.push_back(*found);
    }
    std::vector<ConvertedColumn> converted(specs.size());
    // Each task writes its own slot of `converted`, so no lock is needed. After an interrupt the
    // remaining tasks leave their slots empty, and the check that follows keeps those from ending
    // up in a table.
    parallel_for(specs.size(), table->row_count >= kParallelRows ? worker_count() : 1, [&](size_t index, size_t) {
        if (!interrupt_requested()) converted[index] = convert_column(table->column(positions[index]), specs[index].second);
    });
    TRY_STATUS(check_interrupt());
    std::vector<Elements> columns;
    std::vector<std::vector<CellProblem>> problems;
    std::vector<size_t> order;
    for (size_t index = 0; index < specs.size(); ++index) {
        columns.push_back(std::move(converted[index].values));
        problems.push_back(std::move(converted[index].problems));
        // The converted columns already stand in the order of the specs, so the positions are 0,
        // 1, 2 and so on. A column that two specs name was converted once for each, which is how
        // it can have two types.
        order.push_back(index);
    }
    return table_of(path, specs, order, columns, problems);
}

// The table of the declared columns, converted from the file (or from a pass's waiting columns),
// and the long rows of the file read.
Result<Value> typed_table(const std::string& path, const std::optional<std::string>& sheet,
                          std::string_view schema_text, LongRows& long_rows) {
    // Goes from the cheapest source to the dearest: columns waiting in the cache, then a pass over
    // the file, then the file read whole. A failure from either of the first two is returned and
    // not tried again on the next.
    const std::vector<std::pair<std::string, Type>> specs = TRY(parse_column_specs(schema_text));
    if (std::optional<Result<Value>> pending = pending_table(path, sheet, specs, long_rows)) return std::move(*pending);
    if (std::optional<FilePass> passing = file_pass(path, sheet, file_stamp(path))) {
        bool unplanned = false;
        std::optional<Value> table = TRY(scanned_table(path, *passing, specs, unplanned, long_rows));
        // Two declared types for one column: each from the cells, as a file read whole.
        if (table && !unplanned) return std::move(*table);
    }
    return raw_table(path, sheet, specs, long_rows);
}

}  // namespace

Result<std::vector<InferredColumn>> load_inferred(const std::string& path, const std::optional<std::string>& sheet,
                                                  const std::vector<DeclaredPair>& declared, LoadPass pass) {
    // The stamp is taken before the file is read, and serves both to choose the pass's options and
    // to look for an earlier scan.
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (std::optional<FilePass> passing = file_pass(path, sheet, stamp)) return scanned_inferred(path, sheet, stamp, *passing, declared, pass);
    return raw_inferred(path, sheet, declared);
}

Result<std::string> load_schema_spec(const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& schema, LoadPass pass) {
    std::vector<DeclaredPair> declared;
    if (schema) {
        const std::vector<std::string_view> pieces = split_schema_text(*schema);
        // A schema that does not end in ".." is complete: it is parsed for its errors alone and
        // returned as written, without opening the file. One of nothing but blanks and commas goes
        // the same way, so the parser decides on it.
        if (pieces.empty() || pieces.back() != "..") {
            TRY(declared_pairs_of(*schema));
            return *schema;
        }
        // A ".." on its own declares nothing, so the types of all columns are inferred.
        if (pieces.size() > 1) declared = TRY(declared_pairs_of(join_pieces(pieces, pieces.size() - 1)));
    }
    const std::vector<InferredColumn> columns = TRY(load_inferred(path, sheet, declared, pass));
    std::string text;
    // The text names the columns in the file's order, declared ones included, as "a:T, b:U", which
    // is the form load_with_schema parses.
    for (const InferredColumn& column : columns) {
        if (column.note) {
            push_warning(fmt::format("{}: column {} looked numeric, but row {} is {}, so it's text. Pass a schema to "
                                     "load() to make that an error instead.",
                                     path, quote_text(column.column), column.note->row, quote_text(column.note->text)));
        }
        if (column.rounded > 0) {
            const bool one = column.rounded == 1;
            push_warning(fmt::format("{}: column {} has {} value{} with more digits than a decimal holds (28 decimal "
                                     "places); {} rounded. Load the column as text to keep every digit.",
                                     path, quote_text(column.column), column.rounded, one ? "" : "s",
                                     one ? "it was" : "they were"));
        }
        if (!text.empty()) text += ", ";
        text += column.column + ":" + column.type;
    }
    return text;
}

Result<Value> load_with_schema(const std::string& path, const std::optional<std::string>& sheet,
                               std::string_view schema_text) {
    // A table already made from the unchanged file under this schema is shared.
    const std::optional<FileStamp> stamp = file_stamp(path);
    // Cached tables are looked up by the schema's text. The warning is repeated because the cached
    // table skips the reading that would have given it.
    if (stamp) {
        if (std::optional<CachedTable> cached = find_cached_table(path, sheet, *stamp, schema_text)) {
            warn_of_long_rows(path, cached->long_rows);
            return std::move(cached->table);
        }
    }
    LongRows long_rows;
    Result<Value> table = typed_table(path, sheet, schema_text, long_rows);
    // The warning comes before the table is looked at, so a load that fails on its cells still
    // tells of the text lost in long rows.
    warn_of_long_rows(path, long_rows);
    // The file is stamped again after the load, and the table is kept only if the two stamps
    // agree. Otherwise a table read from a file that changed meanwhile would be handed out for the
    // earlier state.
    if (table.ok() && stamp && file_stamp(path) == stamp) {
        keep_cached_table(path, sheet, *stamp, CachedTable{std::string(schema_text), *table, long_rows});
    }
    return table;
}

}  // namespace yolt
