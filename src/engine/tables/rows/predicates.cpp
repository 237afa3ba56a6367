/*
 * Answers a row condition for whole columns at once and returns one verdict per row.
 * `column_verdicts` hands the condition to `decide`, which walks the expression: a comparison with
 * a constant ends in `compare_column`, which picks a typed loop by the column's layout, and `and`,
 * `or` and `not` merge the verdicts of their arguments. There are two ways of not deciding: an
 * empty optional means that the expression has no shape handled here, while `RowVerdict::Evaluate`
 * leaves a single row to the evaluator. A caller has to run the full condition for such a row,
 * since the verdict does not say which part was left open.
 */
#include "engine/tables/rows/predicates.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "engine/check/type_checker.hpp"
#include "engine/operators/operators.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "engine/values/elements.hpp"
#include "engine/tables/workers.hpp"

namespace yolt {
namespace {

using Verdicts = RowVerdicts;

// Compares rather than subtracts, because `a - b` can overflow, as it would for the smallest
// int64_t and 1.
int sign(int64_t a, int64_t b) { return (a > b) - (a < b); }

// Null both when the expression is not a column reference and when no column has that name; either
// way the caller leaves the condition undecided. The name is lowered first because
// `RowColumns::find` expects it so.
const Elements* column_of(const Expr& expr, const RowColumns& columns) {
    const auto* reference = expr.as<Expr::ColumnRef>();
    return reference ? columns.find(lower_row_name(reference->name)) : nullptr;
}

// Three-way comparison of decimals with one fixed decimal `c`, as `Decimal::compare` answers
// it: a cell's mantissa is compared with c written at the cell's scale, where c's digits
// below that scale are cut off (which leaves c above a cell of equal mantissa).
class DecimalComparison {
public:
    // Writes c once at every scale a cell can have, so that most cells need a single integer
    // comparison. For c = 1.25 (mantissa 125, scale 2), scale 1 holds 12 and scale 0 holds 1, both
    // inexact because digits were cut off, while scale 3 holds 1250, exact.
    explicit DecimalComparison(const Decimal& c) : m_c(c), m_sign(c.sign()) {
        const unsigned __int128 mantissa = c.mantissa();
        for (int scale = 0; scale <= Decimal::kMaxScale; ++scale) {
            Level& level = m_levels[static_cast<size_t>(scale)];
            if (scale < c.scale()) {
                const unsigned __int128 power = kPow10U128[static_cast<size_t>(c.scale() - scale)];
                level = Level{mantissa / power, mantissa % power == 0, true};
            } else {
                const unsigned __int128 power = kPow10U128[static_cast<size_t>(scale - c.scale())];
                // The division tests for overflow before multiplying. A scale at which c does not
                // fit in 128 bits keeps `usable` false, and cells of that scale take the slower
                // `Decimal::compare`.
                if (mantissa <= ~static_cast<unsigned __int128>(0) / power) level = Level{mantissa * power, true, true};
            }
        }
    }
    int operator()(const Decimal& x) const {
        const int sign = x.sign();
        // Mantissas carry no sign, so differing signs must settle the order first. This also
        // covers zero against a non-zero value; two zeros are then equal whatever their scales.
        if (sign != m_sign) return sign < m_sign ? -1 : 1;
        if (sign == 0) return 0;
        const Level& level = m_levels[static_cast<size_t>(x.scale())];
        if (!level.usable) return Decimal::compare(x, m_c);
        const unsigned __int128 mantissa = x.mantissa();
        // With c = 1.25, the cell 1.2 has mantissa 12, equal to the inexact level 12, so it is
        // below c (-1); the cell 1.3 has 13 and is above.
        const int order = mantissa == level.mantissa ? (level.exact ? 0 : -1) : (mantissa < level.mantissa ? -1 : 1);
        // Among negatives the larger magnitude is the smaller number: -1.2 against -1.25 gives -1
        // by magnitude, turned into 1.
        return sign < 0 ? -order : order;
    }

private:
    struct Level {
        unsigned __int128 mantissa = 0;
        bool exact = false;
        bool usable = false;
    };
    // Kept for the scales whose level is not usable.
    Decimal m_c;
    int m_sign;
    std::array<Level, Decimal::kMaxScale + 1> m_levels{};
};

// The verdict of `order(row) op 0` for every row, where `order` is the three-way comparison of
// the row's cell with the constant; blank cells are left to the evaluator.
template <class Order>
Verdicts compare_rows(const Elements& column, BinaryOp op, Order order) {
    Verdicts out(column.size());  // unwritten: every row gets its verdict below
    const BlankMask& blanks = column.blank_mask();
    const bool any_blank = blanks.any();
    // The test is a template argument of the loop, so the operator is chosen once, outside it, and
    // not again for each row.
    auto run = [&](auto test) {
        for_row_ranges(out.size(), [&](size_t begin, size_t end) {
            // `order` is called for blank rows too, so it must be able to read a blank row's slot
            // without failing. The answer it gives there is overwritten by the second loop, which
            // has to come after this one.
            for (size_t row = begin; row < end; ++row) out[row] = test(order(row)) ? RowVerdict::True : RowVerdict::False;
            if (!any_blank) return;
            for (size_t row = begin; row < end; ++row)
                if (blanks.test(row)) out[row] = RowVerdict::Evaluate;
        });
    };
    switch (op) {
        case BinaryOp::Eq: run([](int c) { return c == 0; }); break;
        case BinaryOp::Ne: run([](int c) { return c != 0; }); break;
        case BinaryOp::Lt: run([](int c) { return c < 0; }); break;
        case BinaryOp::Le: run([](int c) { return c <= 0; }); break;
        case BinaryOp::Gt: run([](int c) { return c > 0; }); break;
        // Whatever operator is not listed above is treated as `>=`, so callers must pass
        // comparisons only; `decide_comparison` checks this beforehand.
        default: run([](int c) { return c >= 0; }); break;
    }
    return out;
}

// `cell op constant` the way the comparison operators answer it for these kinds: ints as ints,
// an int beside a decimal as decimals, texts bytewise, dates by day, booleans by equality.
std::optional<Verdicts> compare_column(const Elements& column, BinaryOp op, const Value& constant) {
    const bool equality = op == BinaryOp::Eq || op == BinaryOp::Ne;
    switch (column.layout()) {
        case ElementLayout::Int: {
            // Generic over the items, because a run and a span of ints are both read by index but
            // have different types.
            const auto compare_ints = [&](const auto& items) -> std::optional<Verdicts> {
                if (constant.is_int()) {
                    const int64_t c = constant.as_int();
                    return compare_rows(column, op, [&](size_t row) { return sign(items[row], c); });
                }
                if (!constant.is_number()) return std::nullopt;
                // The cells are widened to decimals instead of the constant being cut to an int: 2
                // < 2.5 must be true, which it would not be against a constant of 2.
                const DecimalComparison compare(constant.as_decimal());
                return compare_rows(column, op, [&](size_t row) { return compare(Decimal::from_int(items[row])); });
            };
            // A run is read as it is, never written out.
            if (const std::optional<IntRun> run = column.int_run()) return compare_ints(*run);
            return compare_ints(column.ints());
        }
        case ElementLayout::Decimal: {
            if (!constant.is_number()) return std::nullopt;
            const std::span<const Decimal> items = column.decimals();
            const DecimalComparison compare(constant.is_int() ? Decimal::from_int(constant.as_int()) : constant.as_decimal());
            return compare_rows(column, op, [&](size_t row) { return compare(items[row]); });
        }
        case ElementLayout::Text: {
            if (!constant.is(ValueKind::Text)) return std::nullopt;
            const TextSpan items = column.texts();
            const std::string_view c = constant.as_text();
            const auto text_order = [c](std::string_view text) {
                const int order = text.compare(c);
                // Reduces the result to -1, 0 or 1, as `compare` may return an int of any size.
                // Without this the cast to int8_t below could turn, say, 256 into 0 and report
                // equal texts.
                return (order > 0) - (order < 0);
            };
            // The dictionary pays off only when it is no longer than the column; with more entries
            // than rows, comparing the rows directly is less work.
            if (items.is_coded() && items.dictionary().size() <= items.size()) {
                // Each dictionary entry compared once; its rows read the answer by code (a
                // blank row's code reads the last slot, and its verdict is the evaluator's).
                const TextSpan entries = items.dictionary();
                std::vector<int8_t> entry_orders(entries.size() + 1, 0);
                for (size_t entry = 0; entry < entries.size(); ++entry)
                    entry_orders[entry] = static_cast<int8_t>(text_order(entries[entry]));
                const CodeSpan codes = items.codes();
                return compare_rows(column, op, [&](size_t row) { return int{entry_orders[codes[row]]}; });
            }
            // `==` and `!=` only ask whether the order is zero, so 1 stands for any difference
            // here and the texts need not be ordered.
            if (equality) return compare_rows(column, op, [&](size_t row) { return items[row] == c ? 0 : 1; });
            return compare_rows(column, op, [&](size_t row) { return text_order(items[row]); });
        }
        case ElementLayout::Date: {
            if (!constant.is(ValueKind::Date)) return std::nullopt;
            const std::span<const DateItem> items = column.dates();
            const int64_t c = constant.as_date().days;
            return compare_rows(column, op, [&](size_t row) { return sign(items[row].days, c); });
        }
        case ElementLayout::Bool: {
            // Booleans are decided for `==` and `!=` only; an ordering operator on them goes to
            // the evaluator.
            if (!equality || !constant.is(ValueKind::Bool)) return std::nullopt;
            const std::span<const uint8_t> items = column.bools();
            const uint8_t c = constant.as_bool() ? 1 : 0;
            return compare_rows(column, op, [&](size_t row) { return items[row] == c ? 0 : 1; });
        }
        default: return std::nullopt;
    }
}

// Swaps the sides of a comparison, so that `5 < x` is decided as `x > 5`. Equality and inequality
// read the same from both sides and are returned as they are.
BinaryOp mirrored(BinaryOp op) {
    switch (op) {
        case BinaryOp::Lt: return BinaryOp::Gt;
        case BinaryOp::Le: return BinaryOp::Ge;
        case BinaryOp::Gt: return BinaryOp::Lt;
        case BinaryOp::Ge: return BinaryOp::Le;
        default: return op;
    }
}

// Declared ahead because `decide` and `decide_connective` call each other for nested conditions.
std::optional<Verdicts> decide(const Expr& expr, const RowColumns& columns, const Environment& env);

std::optional<Verdicts> decide_comparison(const Expr::Binary& binary, const RowColumns& columns, const Environment& env) {
    const std::optional<BinaryOp> op = binary_op_from_text(binary.op);
    if (!op || !is_comparison_op(*op)) return std::nullopt;
    // Exactly one side has to be a column and the other a constant. When the left side is a
    // column, the right is tried only as a constant, so comparing two columns stays undecided.
    if (const Elements* column = column_of(*binary.left, columns)) {
        if (std::optional<Value> constant = constant_operand(*binary.right, env)) return compare_column(*column, *op, *constant);
    } else if (const Elements* mirror = column_of(*binary.right, columns)) {
        if (std::optional<Value> constant = constant_operand(*binary.left, env)) return compare_column(*mirror, mirrored(*op), *constant);
    }
    return std::nullopt;
}

// `and` stops at the first argument that is not true, `or` at the first true one: a row is
// decided once an argument stops it or every argument is decided.
std::optional<Verdicts> decide_connective(bool is_and, std::span<const ExprPtr> args, const RowColumns& columns,
                                          const Environment& env) {
    // The verdict that leaves a row open for the next argument; a row holding the opposite verdict
    // is settled.
    const RowVerdict going_on = is_and ? RowVerdict::True : RowVerdict::False;
    std::optional<Verdicts> out;
    bool decided_any = false;
    for (const ExprPtr& arg : args) {
        std::optional<Verdicts> part = decide(*arg, columns, env);
        decided_any = decided_any || part.has_value();
        if (!out) {
            // The first argument's verdicts are the rows' so far.
            out = part ? std::move(*part) : Verdicts(columns.rows(), RowVerdict::Evaluate);
            continue;
        }
        // Only rows still going on take over this argument's verdict. In `a > 1 and f(b)`, with
        // `f(b)` undecided, a row with a = 0 stays False, while one with a = 2 goes from True to
        // Evaluate. A row already at Evaluate stays there even if a later argument is False,
        // because the evaluator must meet the arguments in their order.
        for_row_ranges(out->size(), [&](size_t begin, size_t end) {
            for (size_t row = begin; row < end; ++row)
                if ((*out)[row] == going_on) (*out)[row] = part ? (*part)[row] : RowVerdict::Evaluate;
        });
    }
    // Verdicts that settle no row are dropped, so the caller does not carry them along for
    // nothing. A table without rows ends here too, since `all_of` is true for an empty range.
    // `out` is dereferenced only once some argument was decided, when it is certain to be set.
    if (!decided_any || std::all_of(out->begin(), out->end(), [](RowVerdict verdict) { return verdict == RowVerdict::Evaluate; }))
        return std::nullopt;
    return out;
}

// The built-in connective of that name (never a declared function).
bool is_builtin(const Environment& env, std::string_view name) {
    const Builtin* entry = env.functions().find(name);
    return entry && entry->is_plain_builtin() && !entry->user_decl;
}

std::optional<Verdicts> decide(const Expr& expr, const RowColumns& columns, const Environment& env) {
    if (const auto* binary = expr.as<Expr::Binary>()) return decide_comparison(*binary, columns, env);
    // A bare column is a condition by itself only if it holds booleans; it is then decided as
    // `column == true`, which leaves its blanks to the evaluator.
    if (const Elements* column = column_of(expr, columns)) {
        if (column->layout() != ElementLayout::Bool) return std::nullopt;
        return compare_column(*column, BinaryOp::Eq, Value::boolean(true));
    }
    const auto* call = expr.as<Expr::Call>();
    if (!call || !is_builtin(env, call->name)) return std::nullopt;
    if ((call->name == "and" || call->name == "or") && call->args.size() >= 2)
        return decide_connective(call->name == "and", call->args, columns, env);
    if (call->name == "not" && call->args.size() == 1) {
        std::optional<Verdicts> inner = decide(*call->args[0], columns, env);
        if (!inner) return std::nullopt;
        for_row_ranges(inner->size(), [&](size_t begin, size_t end) {
            for (size_t row = begin; row < end; ++row) {
                RowVerdict& verdict = (*inner)[row];
                // Evaluate must not be flipped: the row's inner answer is still unknown.
                if (verdict != RowVerdict::Evaluate) verdict = verdict == RowVerdict::True ? RowVerdict::False : RowVerdict::True;
            }
        });
        return inner;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Value> constant_operand(const Expr& expr, const Environment& env) {
    if (const auto* literal = expr.as<Expr::Literal>()) return literal->value;
    if (const auto* identifier = expr.as<Expr::Identifier>()) {
        if (const Value* value = env.find_variable(identifier->name)) return *value;
    }
    // The operand is checked to be constant first, because `eval_at` runs here without a row and
    // could not resolve a column. If the negation fails, nothing is returned and no error is
    // raised here; the condition is left to the evaluator.
    if (const auto* unary = expr.as<Expr::Unary>(); unary && unary->op == "-" && constant_operand(*unary->operand, env)) {
        Result<Value> negated = eval_at(expr, env, nullptr);
        if (negated.ok()) return std::move(*negated);
    }
    return std::nullopt;
}

// Over a table the lookup goes by name; over an array or column only `_` names anything, and other
// names give null.
const Elements* RowColumns::find(std::string_view lower_name) const {
    if (m_index) return m_index->column(lower_name);
    return lower_name == "_" ? m_elements : nullptr;
}

size_t RowColumns::rows() const { return m_index ? m_index->table->row_count() : m_elements->size(); }

std::optional<RowVerdicts> column_verdicts(const Expr& condition, const RowColumns& columns, const Environment& env) {
    return decide(condition, columns, env);
}

}  // namespace yolt
