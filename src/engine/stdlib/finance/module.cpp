/*
 * Builds the table of finance builtins and holds the small helpers their evaluators share. Each
 * table row becomes a builtin whose check closure compares the static argument types with the
 * row's parameter kinds. The scalar readers rely on that check: they report no error and fall back
 * to a default for an unexpected value. Decimal steps carry their own overflow errors, whereas
 * binary64 values run unchecked until finance_finite_result turns a non-finite one into an error.
 */
#include "engine/stdlib/finance/module.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>

#include "engine/functions/builtin_args.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/elements.hpp"

namespace yolt {
namespace {

// What one parameter of a finance function accepts.
enum class FinanceParam : uint8_t { Number, Int, Numbers, Dates };

bool is_date_list_type(Type type) {
    return is_collection_of(type, [](Type element) { return element == Type::date(); });
}

bool accepts(FinanceParam param, Type type) {
    switch (param) {
        case FinanceParam::Number: return is_number_type(type);
        case FinanceParam::Int: return type == Type::int_();
        case FinanceParam::Numbers: return is_collection_of(type, is_number_type);
        case FinanceParam::Dates: return is_date_list_type(type);
    }
    // Reached only for a value outside the enumerators, as every case returns.
    return false;
}

// The result is always decimal; "finance::NAME takes SIGNATURE." when an argument's static
// type is not the one its parameter accepts.
CheckFn finance_signature_check(std::string name, std::string signature, std::vector<FinanceParam> params) {
    // Formatted once when the table is built, not on each failing check. For sln it reads
    // "finance::sln takes (cost, salvage, life)."
    std::string message = fmt::format("finance::{} takes {}.", name, signature);
    // The closure owns its message and kinds, because it lives on in the builtin after the rows,
    // which are local to finance_functions, are gone.
    return [message = std::move(message), params = std::move(params)](std::span<const Type> types,
                                                                      const Expr& call) -> Result<Type> {
        // Only arguments that were passed are looked at, so an omitted optional one is no error:
        // irr with one argument tests just params[0]. Testing the index first keeps params[index]
        // in range and refuses a surplus argument. Too few arguments pass here; that count is left
        // to min_args.
        for (size_t index = 0; index < types.size(); ++index)
            if (index >= params.size() || !accepts(params[index], types[index]))
                return error_with(ErrorCategory::Type, message, call.pos);
        return Type::decimal();
    };
}

// params needs max_args kinds, optional parameters included, since the check refuses an argument
// past its end.
struct FinanceRow {
    const char* name;
    uint32_t min_args;
    uint32_t max_args;
    const char* signature;
    std::vector<FinanceParam> params;
    FinanceEval evaluate;
};

NamespaceEntry new_finance_function(const FinanceRow& row) {
    Builtin builtin = builtin_new(row.name, row.min_args, row.max_args,
                                  finance_signature_check(row.name, row.signature, row.params), row.evaluate);
    return NamespaceEntry{row.name, std::move(builtin)};
}

}  // namespace

NamespaceEntries finance_functions() {
    using P = FinanceParam;
    // The kinds in a row must agree with its signature text, which is only shown in the message
    // and never parsed.
    const P n = P::Number;
    const P i = P::Int;
    // clang-format off
    const FinanceRow rows[] = {
        {"npv", 2, 2, "(rate, cashflows: array of numbers)", {n, P::Numbers}, finance_npv},
        {"fv", 3, 3, "(rate, nper: int, pv)", {n, i, n}, finance_fv},
        {"pv", 3, 3, "(rate, nper: int, fv)", {n, i, n}, finance_pv},
        {"pmt", 3, 3, "(rate, nper: int, principal)", {n, i, n}, finance_pmt},
        {"ipmt", 4, 4, "(rate, per: int, nper: int, principal)", {n, i, i, n}, finance_ipmt},
        {"ppmt", 4, 4, "(rate, per: int, nper: int, principal)", {n, i, i, n}, finance_ppmt},
        {"cumipmt", 5, 5, "(rate, nper: int, principal, start: int, end: int)", {n, i, n, i, i}, finance_cumipmt},
        {"cumprinc", 5, 5, "(rate, nper: int, principal, start: int, end: int)", {n, i, n, i, i}, finance_cumprinc},
        {"nper", 3, 3, "(rate, payment, principal)", {n, n, n}, finance_nper},
        {"rate", 3, 4, "(nper: int, payment, principal[, guess])", {i, n, n, n}, finance_rate},
        {"irr", 1, 2, "(cashflows: array of numbers[, guess])", {P::Numbers, n}, finance_irr},
        {"xnpv", 3, 3, "(rate, cashflows: array of numbers, dates: array of dates)", {n, P::Numbers, P::Dates},
         finance_xnpv},
        {"xirr", 2, 3, "(cashflows: array of numbers, dates: array of dates[, guess])", {P::Numbers, P::Dates, n},
         finance_xirr},
        {"mirr", 3, 3, "(cashflows: array of numbers, finance_rate, reinvest_rate)", {P::Numbers, n, n},
         finance_mirr},
        {"effect", 2, 2, "(nominal_rate, periods_per_year: int)", {n, i}, finance_effect},
        {"nominal", 2, 2, "(effective_rate, periods_per_year: int)", {n, i}, finance_nominal},
        {"sln", 3, 3, "(cost, salvage, life)", {n, n, n}, finance_sln},
        {"syd", 4, 4, "(cost, salvage, life, per)", {n, n, n, n}, finance_syd},
        {"ddb", 4, 5, "(cost, salvage, life, per[, factor])", {n, n, n, n, n}, finance_ddb},
        {"db", 4, 5, "(cost, salvage, life: int, per: int[, months: int])", {n, n, i, i, i}, finance_db},
    };
    // clang-format on
    NamespaceEntries entries;
    for (const FinanceRow& row : rows) entries.push_back(new_finance_function(row));
    return entries;
}

// The zero fallback carries over to finance_float, which gives 0.0 for a value that is neither
// decimal nor int, not NaN.
Decimal finance_decimal(const Value& value) {
    if (value.is_decimal()) return value.as_decimal();
    if (value.is_int()) return Decimal::from_int(value.as_int());
    return Decimal();
}

int64_t finance_whole(const Value& value) { return value.is_int() ? value.as_int() : 0; }

double finance_float(const Value& value) {
    const double x = finance_decimal(value).to_double();
    // Infinity is folded into NaN, so callers meet a single non-finite case, and ordered
    // comparisons with it are false.
    return std::isfinite(x) ? x : std::nan("");
}

// A number list's elements are ints and decimals only (the check refuses other element types).
std::vector<Decimal> finance_decimal_list(const Value& value) { return collection_decimals(value); }

std::vector<double> finance_float_list(const Value& value) {
    const std::vector<Decimal> decimals = collection_decimals(value);
    std::vector<double> floats;
    floats.reserve(decimals.size());
    // Elements skip the folding that finance_float does, so an infinite conversion would stay
    // infinite here.
    for (const Decimal& decimal : decimals) floats.push_back(decimal.to_double());
    return floats;
}

Result<Decimal> finance_add(const Decimal& a, const Decimal& b) {
    return checked_decimal(Decimal::add(a, b));
}
Result<Decimal> finance_sub(const Decimal& a, const Decimal& b) {
    return checked_decimal(Decimal::sub(a, b));
}
Result<Decimal> finance_mul(const Decimal& a, const Decimal& b) {
    return checked_decimal(Decimal::mul(a, b));
}

Result<Decimal> finance_div(const Decimal& a, const Decimal& b) {
    // Tested before the division so that a zero divisor gets its own message instead of whatever
    // checked_decimal makes of the quotient.
    if (b.is_zero()) return division_by_zero_error();
    return checked_decimal(Decimal::div(a, b));
}

Value finance_result(const Decimal& value) { return Value::decimal(value.normalized()); }

Result<Value> finance_finite_result(double x, std::string_view name) {
    const std::optional<Decimal> decimal = Decimal::from_double(x);
    if (!decimal || decimal->is_infinite())
        return finance_value_error(fmt::format("finance::{} has no finite result here.", name));
    // Rounding drops binary noise: 0.1 + 0.2 arrives as 0.30000000000000004, rounds to
    // 0.3000000000000 and is returned as 0.3.
    return finance_result(decimal->round(13, RoundingMode::HalfEven));
}

ExpressionError finance_value_error(std::string message) {
    return error_with(ErrorCategory::Value, std::move(message));
}

Status finance_period_limit(int64_t count, std::string_view name) {
    // The limit itself passes: 1000000 periods are accepted and 1000001 are not. Zero and negative
    // counts pass as well, so their meaning is left to the caller.
    if (count <= kMaxFinancePeriods) return {};
    return finance_value_error(fmt::format("finance::{} would step through {} periods; the limit is {}.",
                                           name, count, kMaxFinancePeriods));
}

Result<std::vector<double>> finance_dated_flows(const Value& dates, size_t flow_count,
                                                std::string_view name) {
    std::vector<int64_t> days;
    // A value that is not a sequence leaves days empty and so ends in one of the count errors
    // below.
    if (const Elements* elements = sequence_elements(dates)) {
        days.reserve(elements->size());
        // Stored dates are read directly only when none is blank. A date layout with blanks takes
        // the other branch, which asks each element for its kind and fails on the first that is
        // not a date.
        if (elements->layout() == ElementLayout::Date && !elements->blank_mask().any()) {
            for (const Date date : elements->dates()) days.push_back(date.days);
        } else {
            for (size_t index = 0; index < elements->size(); ++index) {
                if (elements->kind_at(index) != ValueKind::Date)
                    return finance_value_error(fmt::format("finance::{}'s dates must be dates.", name));
                days.push_back(elements->at(index).as_date().days);
            }
        }
    }
    // The counts are compared before the empty test, so no flows with two dates reports the
    // mismatch, and only no flows with no dates reports missing cash flows.
    if (days.size() != flow_count)
        return finance_value_error(fmt::format(
            "finance::{} needs one date per cash flow ({} flows, {} dates).", name, flow_count, days.size()));
    if (flow_count == 0) return finance_value_error(fmt::format("finance::{} needs cash flows.", name));
    // The first date is the origin, whether or not it is the earliest.
    std::vector<double> years;
    years.reserve(days.size());
    // The first offset is 0, a date 73 days later gives 0.2, and one 365 days before the first
    // gives -1.
    for (int64_t day : days) years.push_back(static_cast<double>(day - days.front()) / 365.0);
    return years;
}

// times must be at least as long as flows, whose length drives the loop. With flows -100 and 110
// at times 0 and 1, a rate of 0.1 gives -100 + 110 / 1.1, which is about 0. For r below -1 a
// fractional time makes pow return NaN, and that carries into the total.
double finance_discounted_sum(std::span<const double> flows, std::span<const double> times, double r) {
    // Negative zero is the neutral start for addition: it keeps a first term of -0.0 negative,
    // where +0.0 would turn it positive. The rate solvers read the sign bit, so the difference can
    // reach them.
    double total = -0.0;
    for (size_t index = 0; index < flows.size(); ++index)
        total += flows[index] / std::pow(1 + r, times[index]);
    return total;
}

}  // namespace yolt
