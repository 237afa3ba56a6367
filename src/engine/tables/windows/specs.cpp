/*
 * Turns the window calls inside an expression into references to hidden columns, works out the
 * type of each such column, and registers builtins that refuse the same names elsewhere.
 * `WindowRewriter` walks the expression; its `replace` rewrites a call's arguments first, has
 * `fill_spec` check them, then appends the spec and leaves a column reference in the call's place.
 * Argument counts and literals are settled during that walk, while value types wait for
 * `window_result_type`. Specs have to be typed in list order, because the expressions of one may
 * refer to hidden columns with lower numbers.
 */
#include "engine/tables/windows/specs.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "engine/functions/aggregate.hpp"
#include "engine/tables/args.hpp"
#include "engine/operators/operators.hpp"
#include "engine/run/element_rewrites.hpp"

namespace yolt {
namespace {

// In `WindowFunction` order.
constexpr std::array<std::string_view, kWindowFunctionCount> kWindowFunctionNames = {
    "lag",         "lead",        "running_sum", "running_min", "running_max", "running_avg", "running_all",
    "running_any", "row_number",  "rank",        "dense_rank",  "percent_rank", "ntile",
};
// Functions become array indexes, and indexes functions, by a plain cast, so `Ntile` has to stay
// the last enumerator. Only the count is checked here; the order of the names has to be kept in
// step with the enum by hand.
static_assert(static_cast<size_t>(WindowFunction::Ntile) + 1 == kWindowFunctionCount);

// The pointer refers into the expression node, so it is good only while that node lives; null
// means the expression is not a literal.
const Value* literal_of(const ExprPtr& expr) {
    const auto* literal = expr->as<Expr::Literal>();
    return literal ? &literal->value : nullptr;
}

// A whole number written as a literal (never a computed value, nor a negated literal).
std::optional<int64_t> int_literal(const ExprPtr& expr) {
    const Value* value = literal_of(expr);
    if (!value || !value->is_int()) return std::nullopt;
    return value->as_int();
}

// Checks one call's (already rewritten) arguments and fills in its window description; the
// message names the function as written.
Status fill_spec(WindowSpec& spec, std::string_view name, std::vector<ExprPtr> args) {
    // Taken before any argument is moved out. In every case below the arguments that must be
    // literals are checked before the value expression is moved into the spec.
    const size_t count = args.size();
    auto fail = [&](std::string message) { return error_new(std::move(message), spec.position); };
    switch (spec.function) {
        case WindowFunction::Lag:
        case WindowFunction::Lead: {
            if (count < 1 || count > 3) return fail(fmt::format("{}() takes a value, then an optional offset and fallback.", name));
            if (count >= 2) {
                // The offset goes into `parameter`, not into `expressions`: lag(x, 2, 0) gives
                // parameter 2 and expressions {x, 0}, while lag(x) keeps the default parameter 1.
                // `has_fallback` relies on this, since it only tests for two expressions.
                const std::optional<int64_t> offset = int_literal(args[1]);
                if (!offset || *offset < 0)
                    return fail(fmt::format("{}()'s offset must be a literal whole number, 0 or more.", name));
                spec.parameter = *offset;
            }
            spec.expressions.push_back(std::move(args[0]));
            if (count == 3) spec.expressions.push_back(std::move(args[2]));
            return {};
        }
        case WindowFunction::Ntile: {
            if (count != 1) return fail("ntile() takes the number of buckets.");
            const std::optional<int64_t> buckets = int_literal(args[0]);
            if (!buckets || *buckets < 1) return fail("ntile()'s bucket count must be a literal whole number, 1 or more.");
            spec.parameter = *buckets;
            return {};
        }
        case WindowFunction::RowNumber:
            if (count != 0) return fail("row_number() takes no arguments.");
            return {};
        case WindowFunction::Rank:
        case WindowFunction::DenseRank:
        case WindowFunction::PercentRank: {
            if (count < 1 || count > 2)
                return fail(fmt::format("{}() takes a value and an optional \"asc\" or \"desc\".", name));
            if (count == 2) {
                // The direction has to be known before any row is read, so it must be a text
                // literal; a computed text is refused with the same message as a wrong word.
                const Value* direction = literal_of(args[1]);
                const bool text = direction && direction->is(ValueKind::Text);
                const bool descending = text && column_names_match(direction->as_text(), "desc");
                if (!text || (!descending && !column_names_match(direction->as_text(), "asc")))
                    return fail(fmt::format("{}()'s direction must be \"asc\" or \"desc\".", name));
                spec.descending = descending;
            }
            spec.expressions.push_back(std::move(args[0]));
            return {};
        }
        case WindowFunction::RunningSum:
        case WindowFunction::RunningMin:
        case WindowFunction::RunningMax:
        case WindowFunction::RunningAvg:
        case WindowFunction::RunningAll:
        case WindowFunction::RunningAny:
            if (count != 1) return fail(fmt::format("{}() takes one value.", name));
            spec.expressions.push_back(std::move(args[0]));
            return {};
    }
    // The switch has no default, so a new enumerator needs a case of its own above or its calls
    // end here.
    YOLT_FAULT("unknown window function");
}

// Whether argument `index` of `call` runs in a scope of the call's own rather than in the row
// the enclosing extend evaluates: the row expressions of a nested extend, summarize, filter,
// set_column or sort, and every other per-element argument (a closure given to map
// included). Their window calls belong to that call, or to no extend at all.
bool runs_in_own_scope(const Expr& node, size_t index, const FunctionTable& table) {
    const auto& call = std::get<Expr::Call>(node.node);
    // A window call's own arguments belong to the current row, even though its name may also be
    // found in the builtin table.
    if (window_function_named(call.name)) return false;
    const Builtin* entry = table.find(call.name);
    if (!entry) return false;
    // Argument 0 is still evaluated in the enclosing row, so window calls in it are rewritten;
    // those from argument 1 on are left alone.
    if (entry->own_typing && entry->is_plain_builtin()) return index >= 1;
    if (!entry->element_arg) return false;
    const size_t element = *entry->element_arg;
    // Without a predicate among its arguments, such a call has no per-element argument, and all of
    // them run in the enclosing row.
    if (entry->element_needs_placeholder && !count_takes_predicate(call.args)) return false;
    return index == element || (entry->element_keys_follow && index > element);
}

// The walk's state for one expression: the window descriptions so far and the first error.
class WindowRewriter {
public:
    explicit WindowRewriter(const FunctionTable& table) : m_table(table) {}
    ExprPtr walk(const ExprPtr& expression) {
        // The first callback supplies the replacement for a call, null meaning that it is not a
        // window call; the second names the arguments to leave as written.
        return copy_expr_replacing_calls(
            expression, [this](const Expr& call) { return replace(call); },
            [this](const Expr& call, size_t index) { return runs_in_own_scope(call, index, m_table); });
    }
    std::vector<WindowSpec> specs;
    std::optional<ExpressionError> error;

private:
    // Held by reference, so the table must outlive the rewriter.
    const FunctionTable& m_table;

    ExprPtr replace(const Expr& node) {
        const auto& call = std::get<Expr::Call>(node.node);
        const std::optional<WindowFunction> function = window_function_named(call.name);
        if (!function) return nullptr;
        // Once an error is recorded the result is dropped: stand in without looking further.
        if (error) return make_expr(Expr::Literal{Value()}, node.pos);
        std::vector<ExprPtr> args;
        args.reserve(call.args.size());
        for (const ExprPtr& arg : call.args) args.push_back(walk(arg));
        // An argument may just have recorded an error. Leaving here keeps that first error from
        // being replaced by one about this call.
        if (error) return make_expr(Expr::Literal{Value()}, node.pos);
        WindowSpec spec;
        spec.function = *function;
        spec.position = node.pos;
        Status filled = fill_spec(spec, call.name, std::move(args));
        if (!filled.ok()) {
            error = std::move(filled.error());
            return make_expr(Expr::Literal{Value()}, node.pos);
        }
        // Read after the arguments were walked, so nested calls have the lower numbers. In
        // running_sum(lag(x)), lag becomes `__window_0` and running_sum becomes `__window_1`,
        // whose expression is a reference to `__window_0`.
        const size_t index = specs.size();
        specs.push_back(std::move(spec));
        return make_expr(Expr::ColumnRef{window_column_name(index)}, node.pos);
    }
};

// Display texts of the types whose values the table ordering sorts.
bool is_sortable(Type type) {
    // Matched against the whole display text, so a change in how `fmt_type` spells one of these
    // types must be repeated here. Callers strip blank from an optional type first.
    static constexpr std::array<std::string_view, 10> kSortable = {"int",     "decimal", "currency", "tonnage", "percent",
                                                                   "fraction", "text",    "date",     "datetime", "time"};
    const std::string shown = fmt_type(type);
    for (std::string_view name : kSortable)
        if (shown == name) return true;
    return false;
}

// Differs from the sortable list in both directions: text, fractions, dates and times can be
// ordered but not summed, while complex numbers and durations can be summed but are not in the
// sortable list.
bool is_summable(Type type) {
    static constexpr std::array<std::string_view, 7> kSummable = {"int",     "decimal", "currency", "tonnage",
                                                                  "percent", "complex", "duration"};
    const std::string shown = fmt_type(type);
    for (std::string_view name : kSummable)
        if (shown == name) return true;
    return false;
}

// Looks only at the direct members of a union; the blank type by itself is no union and gives
// false.
bool has_blank_member(Type type) {
    if (!is_union_type(type)) return false;
    for (const TypeField& member : type.fields())
        if (member.ty.is(TypeKind::Blank)) return true;
    return false;
}

}  // namespace

std::string_view window_function_name(WindowFunction function) { return kWindowFunctionNames[static_cast<size_t>(function)]; }

std::optional<WindowFunction> window_function_named(std::string_view name) {
    // The comparison is exact, and the position found is the enumerator's value.
    for (size_t index = 0; index < kWindowFunctionCount; ++index)
        if (kWindowFunctionNames[index] == name) return static_cast<WindowFunction>(index);
    return std::nullopt;
}

std::string window_column_name(size_t index) { return fmt::format("{}{}", kWindowColumnPrefix, index); }

// Tests the prefix alone, whatever follows it.
bool is_window_column_name(std::string_view name) { return name.starts_with(kWindowColumnPrefix); }

Result<WindowRewrite> rewrite_window_calls(const ExprPtr& expression, const FunctionTable& table) {
    WindowRewriter rewriter(table);
    ExprPtr rewritten = rewriter.walk(expression);
    if (rewriter.error) return std::move(*rewriter.error);
    return WindowRewrite{std::move(rewritten), std::move(rewriter.specs)};
}

// `expression_types` runs parallel to `spec.expressions`: the value's type first, then the
// fallback's when there is one.
Result<Type> window_result_type(const WindowSpec& spec, std::span<const Type> expression_types) {
    const std::string_view name = window_function_name(spec.function);
    auto fail = [&](std::string message) { return error_new(std::move(message), spec.position); };
    // These two have no expressions, so they must return before the check for a value type below.
    if (spec.function == WindowFunction::RowNumber || spec.function == WindowFunction::Ntile) return Type::int_();
    YOLT_CHECK(!expression_types.empty());
    const Type value = expression_types[0];
    const bool optional = has_blank_member(value);
    const Type plain = non_blank_type(value);
    // A value that may be blank gives a result that may be blank: over an optional text, rank is
    // an optional int.
    auto optional_if = [optional](Type type) { return optional ? optional_type(type) : type; };
    switch (spec.function) {
        case WindowFunction::Lag:
        case WindowFunction::Lead: {
            // Without a fallback, a row with no neighbour at the offset has nothing but blank to
            // show, so the column is optional. The offset is not consulted, so this holds for
            // offset 0 too.
            if (!spec.has_fallback()) return optional_type(value);
            const Type fallback = expression_types[1];
            if (type_accepts(value, fallback)) return value;
            // A fallback that may be blank (blank itself included) makes the column optional.
            if (type_accepts(optional_type(plain), fallback)) return optional_type(value);
            return fail(fmt::format("{}()'s fallback must be {}, got {}.", name, fmt_type(value), fmt_type(fallback)));
        }
        case WindowFunction::Rank:
        case WindowFunction::DenseRank:
            if (!is_sortable(plain)) return fail(fmt::format("{}() needs a sortable value, not {}.", name, fmt_type(plain)));
            return optional_if(Type::int_());
        case WindowFunction::PercentRank:
            if (!is_sortable(plain)) return fail(fmt::format("percent_rank() needs a sortable value, not {}.", fmt_type(plain)));
            return optional_if(Type::decimal());
        case WindowFunction::RunningMin:
        case WindowFunction::RunningMax:
            if (!is_sortable(plain)) return fail(fmt::format("{}() needs a sortable value, not {}.", name, fmt_type(plain)));
            return optional_if(plain);
        case WindowFunction::RunningSum:
            if (!is_summable(plain))
                return fail(fmt::format("running_sum() needs numbers, one quantity type or durations, not {}.", fmt_type(plain)));
            return optional_if(plain);
        case WindowFunction::RunningAvg: {
            // The average's type is whatever the operator table gives for dividing the value by an
            // int, which need not be the value's own type. Addition only has to exist.
            const ResolvedOperator* divide = find_binary_operator(BinaryOp::Div, plain, Type::int_());
            const ResolvedOperator* add = find_binary_operator(BinaryOp::Add, plain, plain);
            if (!divide || !add) return fail(fmt::format("running_avg() can't average {}.", fmt_type(plain)));
            return optional_if(divide->result);
        }
        case WindowFunction::RunningAll:
        case WindowFunction::RunningAny:
            // An optional boolean is accepted as well, since blank was stripped, yet the result is
            // a plain boolean.
            if (fmt_type(plain) != "boolean")
                return fail(fmt::format("{}() needs a boolean condition, not {}.", name, fmt_type(plain)));
            return Type::boolean();
        // Already answered at the top; listed so that the switch names every function.
        case WindowFunction::RowNumber:
        case WindowFunction::Ntile:
            break;
    }
    return Type::int_();
}

// Numbering restarts at 0 with each rewrite, so bindings left from one expression would carry the
// same names as the hidden columns of the next.
void drop_window_type_bindings(RowTypes& scope) {
    for (auto it = scope.begin(); it != scope.end();) {
        if (is_window_column_name(it->first)) {
            // Erasing invalidates the iterator, so the loop goes on from the one returned.
            it = scope.erase(it);
        } else {
            ++it;
        }
    }
}

void register_window_functions(BuiltinRegistry& registry) {
    // One check serves all thirteen entries by taking the name from the call itself. It fails
    // whatever the arguments; calls that an extend owns were rewritten to column references and no
    // longer carry the name.
    CheckFn outside_extend = [](std::span<const Type>, const Expr& call) -> Result<Type> {
        const std::string& name = std::get<Expr::Call>(call.node).name;
        return error_new(fmt::format("{}() is only valid inside extend(), where it reads neighbouring rows.", name), call.pos);
    };
    EagerFn ran_outside = [](std::span<Value>) -> Result<Value> {
        return error_new("A window function ran outside extend().");
    };
    for (std::string_view name : kWindowFunctionNames) {
        Builtin entry = builtin_new(std::string(name), 0, std::nullopt, outside_extend, ran_outside);
        entry.reads_neighbour_rows = true;
        registry.insert(std::move(entry));
    }
}

}  // namespace yolt
