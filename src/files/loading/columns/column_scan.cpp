/*
 * Turns one column's cells for a run of rows into a `ChunkColumn`, which holds typed values, text
 * codes or byte counts, blank rows and problems. `scan_column` chooses the path by the plan's
 * role: skip, infer, convert to a declared type, or convert at a kind already settled. Inference
 * runs a quick loop for the present kind and hands the cells that loop refuses to the full
 * inference step; when the kind changes, the rows read so far are converted again from their
 * cells. The converting paths go in one order: `reset` sets the sink, `start_codes` reads the
 * sink, `reserve_rows` reads both, then the rows are pushed. Row numbers count from the start of
 * the run.
 */
#include "files/loading/columns/column_scan.hpp"

#include <algorithm>

#include "engine/ground/parallel.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/radix_text.hpp"
#include "files/loading/cells/cell_scanners.hpp"

namespace yolt {
namespace {

// Appends the decimal of `plain`, made in the vector's own slot.
void store_decimal(std::vector<Decimal>& items, const PlainDecimal& plain) {
    items.emplace_back();
    items.back() = plain.value();
}

// The candidates that may still be alive while the int loop runs; see the checks in `fast_rows`.
constexpr uint32_t kIntOrDecimal = candidate_bit(InferredKind::Int) | candidate_bit(InferredKind::Decimal);

// Pushes a blank row: a zero item in the sink's vector, so items stay one per row.
void push_blank(ChunkColumn& out, uint32_t row) {
    // The zero item alone can't be told from a real 0 or false, so the row number is what marks
    // the row as blank.
    out.blank_rows.push_back(row);
    switch (out.sink) {
        case CellSink::None: return;
        case CellSink::Int: out.ints.push_back(0); return;
        case CellSink::Decimal: out.decimals.emplace_back(); return;
        case CellSink::Boolean: out.booleans.push_back(0); return;
        case CellSink::Date: out.dates.emplace_back(); return;
        case CellSink::DateTime: out.datetimes.emplace_back(); return;
        case CellSink::Time: out.times.emplace_back(); return;
        case CellSink::Text:
            // The 0 is a filler that keeps codes one per row. Plain text has no item per row, so
            // there the row number is all that is kept.
            if (out.coded) out.codes.push_back(0);
            return;
        case CellSink::Values: out.values.push_back(Value::blank()); return;
    }
}

// Whether the run keeps codes, and of which known texts; its own texts are at most those that
// the column may still take.
void start_codes(ChunkColumn& out, bool codes, const DistinctTexts* known) {
    // The sink must be set by now, and `reset` must not follow, since it clears all that is set
    // here.
    out.coded = codes && out.sink == CellSink::Text;
    // An empty set of known texts is dropped, which spares `push_text` a lookup per cell.
    out.known = out.coded && known && known->size() > 0 ? known : nullptr;
    // The run's own texts are numbered after the known ones: with 3 known texts, the run's own
    // code 0 is stored as 3.
    out.known_codes = out.known ? static_cast<uint32_t>(out.known->size()) : 0;
    // The `min` keeps the unsigned subtraction from wrapping when more texts are known than may be
    // coded; the limit is then 0.
    out.distinct.limit(kMaxCodedTexts - std::min<size_t>(out.known_codes, kMaxCodedTexts));
}

void push_text(ChunkColumn& out, std::string_view cell) {
    // Bytes are counted before the codes are looked at, so the total is right even if the run
    // gives up its codes halfway. The merge places plain texts by these totals.
    out.text_bytes += cell.size();
    if (!out.coded) return;
    if (out.known) {
        const uint32_t held = out.known->find(cell);
        // A text the column already holds keeps the column's code and takes no place among the
        // run's own texts.
        if (held != kNoTextCode) {
            out.codes.push_back(held);
            return;
        }
    }
    const uint32_t code = out.distinct.code_of(cell);
    if (code != kNoTextCode) {
        out.codes.push_back(out.known_codes + code);
        return;
    }
    // Too many distinct texts: the column's texts stay plain.
    out.coded = false;
    // The codes so far are of no use once one cell has none. `coded` stays false until the next
    // `reset`, so later texts add just their bytes and later blanks just their row.
    out.codes.clear();
}

// Pushes a converted value of the sink's kind (from a conversion that gave a `Value`).
void push_value(ChunkColumn& out, Value value) {
    // The value must be of the sink's kind, as the accessors are chosen by the sink alone.
    switch (out.sink) {
        case CellSink::Int: out.ints.push_back(value.as_int()); return;
        case CellSink::Decimal: out.decimals.push_back(value.as_decimal()); return;
        case CellSink::Boolean: out.booleans.push_back(value.as_bool() ? 1 : 0); return;
        case CellSink::Date: out.dates.push_back(value.as_date()); return;
        case CellSink::DateTime: out.datetimes.push_back(value.as_datetime()); return;
        case CellSink::Time: out.times.push_back(value.as_time()); return;
        case CellSink::Values: out.values.push_back(std::move(value)); return;
        case CellSink::None:
        case CellSink::Text: break;
    }
    // Text is pushed by `push_text` and an empty column has no items, so a value that arrives here
    // with either sink is a programming error.
    YOLT_FAULT("a converted cell has no typed sink");
}

// The cell through the conversion of `type`, its failure a problem of the row.
void push_converted(ChunkColumn& out, std::string_view cell, Type type, uint32_t row) {
    Result<Value> value = parse_cell_as_type(cell, type);
    if (!value.ok()) {
        // A failed cell is listed both as a problem and as a blank row; the blank's filler item
        // keeps the following rows at their right index.
        out.problems.push_back(CellProblem{row, std::move(value.error().message)});
        push_blank(out, row);
        return;
    }
    push_value(out, std::move(*value));
}

// A cell that is not empty at an inferred kind; false when it does not fit the kind.
bool push_at_kind(ChunkColumn& out, InferredKind kind, std::string_view cell, std::string_view text, uint32_t row) {
    // `text` is `cell` trimmed and must not be empty, since its first character is read below.
    // Where the answer is false, nothing has been pushed.
    switch (kind) {
        case InferredKind::Int: {
            const std::optional<int64_t> value = read_int_cell(text);
            if (!value) return false;
            out.ints.push_back(*value);
            // An int has no negative zero: "-0" is stored as 0, and the row is noted so that the
            // sign can still be known.
            if (*value == 0 && text[0] == '-') out.negative_zero_rows.push_back(row);
            return true;
        }
        case InferredKind::Decimal: {
            const std::optional<Decimal> value = read_decimal_cell(text);
            if (!value) return false;
            out.decimals.push_back(*value);
            return true;
        }
        case InferredKind::Boolean: {
            const std::optional<bool> value = read_boolean_cell(text);
            if (!value) return false;
            out.booleans.push_back(*value ? 1 : 0);
            return true;
        }
        case InferredKind::Date: {
            const std::optional<Date> value = read_date_cell(text);
            if (!value) return false;
            out.dates.push_back(*value);
            return true;
        }
        case InferredKind::DateTime:
        case InferredKind::Time:
        case InferredKind::Currency:
        case InferredKind::Percent:
        case InferredKind::Tonnage:
            // The check decides whether the cell fits the kind. If the conversion then fails all
            // the same, the row becomes a problem and a blank, and the answer is still true.
            if (!cell_parses_as(inferred_kind_name(kind), text)) return false;
            push_converted(out, cell, inferred_kind_type(kind), row);
            return true;
        // Text keeps the cell as it stands, with the spaces that trimming would remove.
        case InferredKind::Text: push_text(out, cell); return true;
        case InferredKind::Empty: break;
    }
    return false;
}

// Converts rows [0, end) again at `kind`: every one of them fits it.
void convert_again(const CellColumn& cells, size_t end, InferredKind kind, const ColumnPlan& plan, ChunkColumn& out) {
    // Clears values, blanks and problems, which the loop below fills anew. The run's inference and
    // note are not touched by `reset`, so a scan in progress can call this without losing its
    // counts.
    out.reset(sink_of_kind(kind));
    out.kind = kind;
    start_codes(out, plan.codes, plan.known);
    // Room is made for all the cells, not just those before `end`, because an inferring scan goes
    // on pushing from `end`.
    out.reserve_rows(cells.size());
    for (size_t row = 0; row < end; ++row) {
        const std::string_view cell = cells[row];
        const std::string_view text = trimmed_cell(cell);
        if (text.empty()) {
            push_blank(out, static_cast<uint32_t>(row));
            continue;
        }
        // A cell that does not fit stops here, as a skipped row would shift the items after it.
        YOLT_CHECK(push_at_kind(out, kind, cell, text, static_cast<uint32_t>(row)));
    }
}

bool any_text(const CellColumn& cells) {
    for (size_t row = 0; row < cells.size(); ++row) {
        // The cell is not trimmed here: one holding just a space counts as text for `used`, though
        // the conversions treat it as blank.
        if (!cells[row].empty()) return true;
    }
    return false;
}

// Infers (and with `kConvert` converts) the cells of a column. While the column's candidates
// are those a cell of its kind passes, the kind's own loop reads each cell once; any other
// cell goes through the full inference step and may change the kind.
template <bool kConvert>
class InferredScan {
public:
    // The inference is worked on in place inside `out`. `before` must therefore be another object,
    // since `run` clears `out.inference` before it reads `before`.
    InferredScan(const CellColumn& cells, const ColumnPlan& plan, const ColumnInference& before, ChunkColumn& out)
        : m_cells(cells), m_plan(plan), m_before(before), m_out(out), m_inference(out.inference) {}

    void run() {
        // The run's counts start at zero, because the merge adds them to those of earlier runs.
        // The candidates alone are taken over, so a kind that earlier rows ruled out is not tried
        // again.
        m_inference = ColumnInference{};
        m_inference.alive = m_before.alive;
        m_out.note_text.clear();
        // The kind at which the values in `out` are stored; it must change together with them.
        InferredKind stored = kind_now();
        if constexpr (kConvert) {
            m_out.reset(sink_of_kind(stored));
            start_codes(m_out, m_plan.codes, m_plan.known);
            m_out.reserve_rows(m_cells.size());
        }
        const size_t rows = m_cells.size();
        size_t row = 0;
        while (row < rows) {
            // The row returned has had no value stored, so the full step below takes it up from
            // there.
            row = fast_rows(stored, row);
            if (row >= rows) break;
            const std::string_view cell = m_cells[row];
            const bool had_note = m_inference.first_not_numeric.has_value();
            // The inference comes before the conversion, since this very cell may change the kind
            // it is to be stored at.
            m_inference.add(row, cell);
            if (!had_note && m_inference.first_not_numeric) m_out.note_text = std::string(trimmed_cell(cell));
            const InferredKind kind = kind_now();
            if constexpr (kConvert) {
                if (kind != stored) {
                    // The end is `row + 1`, so the present cell is converted too. With cells 1, 2
                    // and 3.5, the int loop stops at row 2; if the kind becomes decimal, rows 0 to
                    // 2 are read again as decimals and the scan goes on at row 3.
                    convert_again(m_cells, row + 1, kind, m_plan, m_out);
                } else {
                    const std::string_view text = trimmed_cell(cell);
                    if (text.empty()) {
                        push_blank(m_out, static_cast<uint32_t>(row));
                    } else {
                        YOLT_CHECK(push_at_kind(m_out, kind, cell, text, static_cast<uint32_t>(row)));
                    }
                }
            }
            stored = kind;
            ++row;
        }
        // The merge compares this kind with the column's final one to see whether the run must be
        // converted again.
        m_out.kind = stored;
        // A count above zero already proves there is text; otherwise the cells are searched for
        // ones that hold nothing but spaces.
        m_out.used = m_inference.non_empty > 0 || any_text(m_cells);
    }

private:
    InferredKind kind_now() const {
        // Works on a copy, so that the earlier rows' counts don't enter the run's own and get
        // added twice by the merge. Example: 5 non-empty cells before and none in this run gives
        // 5, so a run of blanks in an int column stays int instead of turning empty.
        ColumnInference state = m_inference;
        state.non_empty += m_before.non_empty;
        state.leading_zero = state.leading_zero || m_before.leading_zero;
        return state.kind(m_plan.demoted);
    }

    void blank(size_t row) {
        m_inference.has_empty = true;
        if constexpr (kConvert) push_blank(m_out, static_cast<uint32_t>(row));
    }

    // From `row`, the cells the kind's own loop takes; answers the first row it does not.
    size_t fast_rows(InferredKind kind, size_t row) {
        // The quick loops don't strike candidates. Each typed one may run only while the
        // candidates alive are among those that its accepted cells pass; if another is alive, the
        // row goes back at once and the full step gets the chance to strike it.
        const uint32_t alive = m_inference.alive;
        switch (kind) {
            case InferredKind::Int:
                if ((alive & ~kIntOrDecimal) != 0) return row;
                return int_rows(row);
            case InferredKind::Decimal:
                if ((alive & ~candidate_bit(InferredKind::Decimal)) != 0) return row;
                return decimal_rows(row);
            case InferredKind::Date:
                if ((alive & ~candidate_bit(InferredKind::Date)) != 0) return row;
                return date_rows(row);
            case InferredKind::Boolean:
                if ((alive & ~candidate_bit(InferredKind::Boolean)) != 0) return row;
                return boolean_rows(row);
            case InferredKind::Text:
                // Text can be the kind while candidates are still alive, for instance after a
                // leading zero. Those cells need the full step, because `text_rows` relies on the
                // kind being settled.
                if (alive != 0) return row;
                return text_rows(row);
            // Blanks leave the candidates as they are, so no check of them is needed. The first
            // cell with text ends the loop and lets the full step choose a kind.
            case InferredKind::Empty:
                while (row < m_cells.size() && trimmed_cell(m_cells[row]).empty()) blank(row++);
                return row;
            case InferredKind::DateTime:
            case InferredKind::Time:
            case InferredKind::Currency:
            case InferredKind::Percent:
            // These kinds have no quick loop: their cells go one by one through the full step and
            // `push_at_kind`.
            case InferredKind::Tonnage: return row;
        }
        return row;
    }

    // The loop of a typed kind: `keep` reads and keeps a non-empty cell, answering false for a
    // cell the kind's loop must leave to the full step.
    template <class Keep>
    size_t cell_rows(size_t row, Keep keep) {
        for (; row < m_cells.size(); ++row) {
            const std::string_view text = trimmed_cell(m_cells[row]);
            if (text.empty()) {
                blank(row);
                continue;
            }
            // A refused cell is not counted as non-empty here, since the full step counts it;
            // counting it in both places would make it two.
            if (!keep(text, row)) return row;
            ++m_inference.non_empty;
        }
        return row;
    }

    // The same with `read` giving a cell's value or nothing, and `take` keeping it.
    template <class Read, class Take>
    size_t typed_rows(size_t row, Read read, Take take) {
        return cell_rows(row, [&](std::string_view text, size_t at) {
            const auto value = read(text);
            // `take` may still refuse a value that was read, and must do so before it stores
            // anything, or the full step would store the row a second time.
            return value && take(text, *value, at);
        });
    }

    // An int cell passes int and decimal (it has at most 19 digits, as one without a leading
    // zero must), and looks numeric; a leading zero makes the column text.
    size_t int_rows(size_t row) {
        return typed_rows(row, read_int_cell, [&](std::string_view text, int64_t value, size_t at) {
            // Checked before the push, so that a cell such as 007 leaves no item behind when it
            // goes to the full step.
            if (has_leading_zero(text)) return false;
            if constexpr (kConvert) {
                m_out.ints.push_back(value);
                // The same note as in `push_at_kind`, so that a row gives the same result
                // whichever way it was read.
                if (value == 0 && text[0] == '-') m_out.negative_zero_rows.push_back(static_cast<uint32_t>(at));
            }
            return true;
        });
    }

    // A cell beyond the plain form may have more digits than a decimal holds: counted. A
    // plain cell's decimal is made where it is stored.
    size_t decimal_rows(size_t row) {
        PlainDecimal plain;
        return cell_rows(row, [&](std::string_view text, size_t) {
            // The plain form is tried first; the general reader gets the cells it turns down.
            if (read_plain_decimal_parts(text, plain)) {
                if (has_leading_zero(text)) return false;
                if constexpr (kConvert) store_decimal(m_out.decimals, plain);
                return true;
            }
            const std::optional<Decimal> value = read_decimal_cell(text);
            if (!value) return false;
            if (decimal_text_rounds(text)) ++m_inference.rounded;
            if (has_leading_zero(text)) return false;
            if constexpr (kConvert) m_out.decimals.push_back(*value);
            return true;
        });
    }

    // A date cell looks numeric; a leading zero (year 0024) is noted but keeps it a date.
    size_t date_rows(size_t row) {
        return typed_rows(row, read_date_cell, [&](std::string_view text, Date value, size_t) {
            if (has_leading_zero(text)) m_inference.leading_zero = true;
            if constexpr (kConvert) m_out.dates.push_back(value);
            return true;
        });
    }

    // A boolean cell does not look numeric.
    size_t boolean_rows(size_t row) {
        // The value is kept whatever it is, so a cell leaves this loop only when it can't be read
        // as a boolean.
        return typed_rows(row, read_boolean_cell, [&](std::string_view text, bool value, size_t at) {
            not_numeric(text, at);
            if constexpr (kConvert) m_out.booleans.push_back(value ? 1 : 0);
            return true;
        });
    }

    // Counts a cell that does not look numeric, the first one's text kept for the note.
    void not_numeric(std::string_view text, size_t row) {
        ++m_inference.not_numeric;
        if (!m_inference.first_not_numeric) {
            // A row within the run; the merge adds the run's first row to place it in the file.
            // The note must be the text of this same cell, so the two are set together.
            m_inference.first_not_numeric = row;
            m_out.note_text = std::string(text);
        }
    }

    // No candidate is left, so the column stays text whatever follows. A cell that cannot
    // look numeric (the common word) is counted here; any other takes the full step.
    size_t text_rows(size_t row) {
        // Runs to the end of the cells without handing a row back: with no candidate left, the
        // kind can't change and nothing would have to be converted again.
        for (; row < m_cells.size(); ++row) {
            const std::string_view cell = m_cells[row];
            const std::string_view text = trimmed_cell(cell);
            // A quick test that may say yes too often but costs little; a cell that passes it, or
            // a blank, is judged by the full step.
            if (!text.empty() && !may_look_numeric(text)) {
                ++m_inference.non_empty;
                not_numeric(text, row);
                if constexpr (kConvert) push_text(m_out, cell);
                continue;
            }
            const bool had_note = m_inference.first_not_numeric.has_value();
            // Whether this count grows tells, after the full step, if the cell was blank, without
            // trimming it again here.
            const size_t non_empty = m_inference.non_empty;
            m_inference.add(row, cell);
            if (!had_note && m_inference.first_not_numeric) m_out.note_text = std::string(trimmed_cell(cell));
            if constexpr (kConvert) {
                if (m_inference.non_empty == non_empty) {
                    push_blank(m_out, static_cast<uint32_t>(row));
                } else {
                    push_text(m_out, cell);
                }
            }
        }
        return row;
    }

    // The scan holds references, so the cells, plan, earlier inference and `out` must outlive it;
    // it is made and run within one call of `scan_column`.
    const CellColumn& m_cells;
    const ColumnPlan& m_plan;
    const ColumnInference& m_before;
    ChunkColumn& m_out;
    ColumnInference& m_inference;
};

// Converts to a type given ahead, so no kind is inferred: a cell that does not convert becomes a
// problem of its row and leaves the column's type as it is.
void scan_declared(const CellColumn& cells, const ColumnPlan& plan, ChunkColumn& out) {
    out.reset(sink_of_type(plan.declared));
    start_codes(out, plan.codes, plan.known);
    out.reserve_rows(cells.size());
    for (size_t row = 0; row < cells.size(); ++row) {
        const std::string_view cell = cells[row];
        const std::string_view text = trimmed_cell(cell);
        const auto at = static_cast<uint32_t>(row);
        // Without `optional`, an empty cell goes on to the type's own conversion: a text column
        // stores it as an empty text, and for other types the conversion decides.
        if (plan.optional && text.empty()) {
            push_blank(out, at);
            continue;
        }
        // The common cells straight into their typed storage.
        switch (out.sink) {
            // The cell goes in untrimmed, as for inferred text.
            case CellSink::Text: push_text(out, cell); continue;
            case CellSink::Int:
                // A cell the quick reader turns down is not yet a failure: it leaves the switch
                // for the full conversion, which has the last word and words the problem.
                if (std::optional<int64_t> value = parse_int_radix(text, 10)) {
                    out.ints.push_back(*value);
                    continue;
                }
                break;
            case CellSink::Decimal:
                if (std::optional<Decimal> value = read_plain_decimal(text)) {
                    out.decimals.push_back(*value);
                    continue;
                }
                break;
            case CellSink::Date:
                if (std::optional<Date> value = read_date_cell(text)) {
                    out.dates.push_back(*value);
                    continue;
                }
                break;
            case CellSink::Boolean:
                if (std::optional<bool> value = read_boolean_cell(text)) {
                    out.booleans.push_back(*value ? 1 : 0);
                    continue;
                }
                break;
            // These sinks have no quick reader and take the full conversion for each cell.
            case CellSink::None:
            case CellSink::DateTime:
            case CellSink::Time:
            case CellSink::Values: break;
        }
        // Reached when no branch above has stored the row, so it adds the row's one item, a value
        // or a blank.
        push_converted(out, cell, plan.declared, at);
    }
    out.used = any_text(cells);
}

void scan_at_kind(const CellColumn& cells, const ColumnPlan& plan, ChunkColumn& out) {
    // All the cells must fit `plan.kind`, or the check in `convert_again` fails. The merge ensures
    // this by taking the kind from an inference that already covers the run. That inference has
    // been folded in by then, and the one in `out` is left alone.
    convert_again(cells, cells.size(), plan.kind, plan, out);
    out.used = any_text(cells);
}

}  // namespace

CellSink sink_of_type(Type base) {
    switch (base.kind()) {
        case TypeKind::Text: return CellSink::Text;
        case TypeKind::Int: return CellSink::Int;
        case TypeKind::Decimal: return CellSink::Decimal;
        case TypeKind::Boolean: return CellSink::Boolean;
        case TypeKind::Date: return CellSink::Date;
        case TypeKind::DateTime: return CellSink::DateTime;
        case TypeKind::Time: return CellSink::Time;
        // Types without a vector of their own are kept as whole `Value` items.
        default: return CellSink::Values;
    }
}

Type inferred_kind_type(InferredKind kind) {
    // A column without a single value still needs a type, and gets text.
    if (kind == InferredKind::Empty) return Type::text();
    return Type::named(inferred_kind_name(kind));
}

CellSink sink_of_kind(InferredKind kind) {
    // Tested before the type is asked for, which would answer text and so give a text sink to a
    // column that has nothing to store.
    if (kind == InferredKind::Empty) return CellSink::None;
    return sink_of_type(inferred_kind_type(kind));
}

bool plan_is_text(const ColumnPlan& plan) {
    switch (plan.role) {
        case ColumnPlan::Role::Declared: return sink_of_type(plan.declared) == CellSink::Text;
        case ColumnPlan::Role::AtKind: return plan.kind == InferredKind::Text;
        case ColumnPlan::Role::Skip:
        // An inferred column may turn out to be text, but the plan can't tell that before its
        // cells are read.
        case ColumnPlan::Role::Infer: return false;
    }
    return false;
}

// Clears what the conversion fills and keeps the vectors' memory, so a `ChunkColumn` can serve run
// after run. The kind, inference, note and `used` stay; `convert_again` depends on the inference
// staying.
void ChunkColumn::reset(CellSink new_sink) {
    sink = new_sink;
    ints.clear();
    decimals.clear();
    booleans.clear();
    dates.clear();
    datetimes.clear();
    times.clear();
    values.clear();
    coded = false;
    codes.clear();
    known = nullptr;
    known_codes = 0;
    distinct.clear();
    text_bytes = 0;
    blank_rows.clear();
    negative_zero_rows.clear();
    problems.clear();
}

void ChunkColumn::reserve_rows(size_t rows) {
    // A run without codes has no use for the table of distinct texts, so its memory is given back.
    // `coded` must be final by now, which is why `start_codes` comes first.
    if (sink != CellSink::Text || !coded) distinct.release();
    switch (sink) {
        case CellSink::Int: ints.reserve(rows); return;
        case CellSink::Decimal: decimals.reserve(rows); return;
        case CellSink::Boolean: booleans.reserve(rows); return;
        case CellSink::Date: dates.reserve(rows); return;
        case CellSink::DateTime: datetimes.reserve(rows); return;
        case CellSink::Time: times.reserve(rows); return;
        case CellSink::Text:
            if (coded) codes.reserve(rows);
            return;
        case CellSink::None:
        // Nothing is reserved for whole `Value` items; that vector grows as rows come.
        case CellSink::Values: return;
    }
}

// `names` runs parallel to `columns`, not to the table: `names[index]` belongs to the table's
// column `columns[index]`.
std::vector<InferredColumn> infer_columns(const RawTable& table, std::span<const size_t> columns,
                                          std::span<const std::string> names) {
    // Tables of at least this many rows have their columns inferred on every core.
    constexpr size_t kParallelRows = 262'144;
    // Sized before the threads start, so that each task writes its own element and no lock is
    // needed.
    std::vector<InferredColumn> result(columns.size());
    parallel_for(columns.size(), table.row_count >= kParallelRows ? worker_count() : 1, [&](size_t index, size_t) {
        // Durations are known from the table itself, so the cells are searched just for a blank,
        // and the search ends at the first one.
        if (table.is_duration_column(columns[index])) {
            const CellColumn cells = table.column(columns[index]);
            bool has_empty = false;
            for (size_t row = 0; row < cells.size() && !has_empty; ++row) has_empty = trimmed_cell(cells[row]).empty();
            result[index] = stored_durations_column(names[index], has_empty);
            return;
        }
        ColumnPlan plan;
        plan.role = ColumnPlan::Role::Infer;
        plan.demoted = name_demotes_int(names[index]);
        ChunkColumn run;
        // The table is scanned as one run with nothing before it, hence the fresh inference; the
        // result can be finished directly, with no merge.
        scan_column(table.column(columns[index]), plan, ColumnInference{}, run);
        result[index] = run.inference.finish(names[index], run.note_text);
    });
    return result;
}

// `out` may hold an earlier run's data: each path resets it before use. `before` matters to the
// inferring role alone.
void scan_column(const CellColumn& cells, const ColumnPlan& plan, const ColumnInference& before, ChunkColumn& out) {
    switch (plan.role) {
        case ColumnPlan::Role::Skip:
            out.reset(CellSink::None);
            // A skipped column stores no values, but whether it holds any text is still reported.
            out.used = any_text(cells);
            return;
        case ColumnPlan::Role::Infer:
            if (plan.convert) {
                InferredScan<true>(cells, plan, before, out).run();
            } else {
                // Without conversion the scan does not reset `out` itself, so values of an earlier
                // use would otherwise remain.
                out.reset(CellSink::None);
                InferredScan<false>(cells, plan, before, out).run();
            }
            return;
        case ColumnPlan::Role::Declared: scan_declared(cells, plan, out); return;
        case ColumnPlan::Role::AtKind: scan_at_kind(cells, plan, out); return;
    }
}

}  // namespace yolt
