#pragma once
// The finance module's natives: the builder of its twenty entries, and what its groups of
// functions share: argument readers, checked decimal steps, the conversion of a binary64
// result into a decimal, and the pairing of cash flows with dates. Each group sits in its own
// finance_*.cpp: loans and cash flows, rate solvers, depreciation.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The twenty native entries of `import "finance"`, in the module's fixed order; built afresh
// per call.
NamespaceEntries finance_functions();

// Loops that step through periods one at a time (ddb, db, cumipmt) stop with an error past
// this many periods.
inline constexpr int64_t kMaxFinancePeriods = 1'000'000;

// ---- Reading arguments (the check has fixed their static types) ----

// A decimal as it is, an int exactly; any other value 0.
Decimal finance_decimal(const Value& value);
// An int's value; any other value 0 (a whole decimal such as 12.0 included).
int64_t finance_whole(const Value& value);
// The value read as a decimal, then as binary64 (NaN when that conversion fails).
double finance_float(const Value& value);
// The elements of an array or column in order; none for any other value.
std::vector<Decimal> finance_decimal_list(const Value& value);
std::vector<double> finance_float_list(const Value& value);

// ---- Checked decimal steps: the overflow error when the result leaves the decimal range
// (infinity included), "Cannot divide by zero." for a zero divisor ----

Result<Decimal> finance_add(const Decimal& a, const Decimal& b);
Result<Decimal> finance_sub(const Decimal& a, const Decimal& b);
Result<Decimal> finance_mul(const Decimal& a, const Decimal& b);
Result<Decimal> finance_div(const Decimal& a, const Decimal& b);

// A decimal result without trailing zeros.
Value finance_result(const Decimal& value);
// A binary64 result rounded to 13 places (half to even), without trailing zeros;
// "finance::NAME has no finite result here." for a value that is not finite or beyond the
// decimal range.
Result<Value> finance_finite_result(double x, std::string_view name);
// A Value error without position, as every evaluation failure of the module.
ExpressionError finance_value_error(std::string message);
// "finance::NAME would step through COUNT periods; the limit is 1000000."
Status finance_period_limit(int64_t count, std::string_view name);

// One year offset per cash flow: days from the first date divided by 365. Fails when an
// element is not a date, when the counts differ, or when there are no flows.
Result<std::vector<double>> finance_dated_flows(const Value& dates, size_t flow_count, std::string_view name);

// The sum of flow_i / (1 + r) ^ t_i in list order, from negative zero (xnpv, irr, xirr).
double finance_discounted_sum(std::span<const double> flows, std::span<const double> times, double r);

// ---- The groups, each one table in its own file ----

// The decimal kernel (1 + rate) ^ n; the overflow error when it can't be represented.
Result<Decimal> compound_factor(const Decimal& rate, int64_t n);

using FinanceEval = Result<Value> (*)(std::span<Value> args);

// The closed-form functions.
Result<Value> finance_npv(std::span<Value> args);
Result<Value> finance_fv(std::span<Value> args);
Result<Value> finance_pv(std::span<Value> args);
Result<Value> finance_pmt(std::span<Value> args);
Result<Value> finance_ipmt(std::span<Value> args);
Result<Value> finance_ppmt(std::span<Value> args);
Result<Value> finance_cumipmt(std::span<Value> args);
Result<Value> finance_cumprinc(std::span<Value> args);
Result<Value> finance_nper(std::span<Value> args);
Result<Value> finance_xnpv(std::span<Value> args);
Result<Value> finance_mirr(std::span<Value> args);
Result<Value> finance_effect(std::span<Value> args);
Result<Value> finance_nominal(std::span<Value> args);
// The rate solvers.
Result<Value> finance_rate(std::span<Value> args);
Result<Value> finance_irr(std::span<Value> args);
Result<Value> finance_xirr(std::span<Value> args);
// Depreciation.
Result<Value> finance_sln(std::span<Value> args);
Result<Value> finance_syd(std::span<Value> args);
Result<Value> finance_ddb(std::span<Value> args);
Result<Value> finance_db(std::span<Value> args);

}  // namespace yolt
