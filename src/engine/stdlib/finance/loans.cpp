// The finance module's closed forms: the loan kernels and the functions built on them (fv, pv,
// pmt, ipmt, ppmt, cumipmt, cumprinc, nper, effect) in decimals, the cash-flow sums (npv in
// decimals, xnpv and mirr in binary64) and nominal in binary64. Decimal steps run in the order
// written: every step rounds, so the order fixes the last digits.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/stdlib/finance/module.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/numbers/decimal_math.hpp"

namespace yolt {
namespace {

const Decimal kOne = Decimal::from_int(1);

// The level payment that repays `principal` in `n` end-of-period payments.
Result<Decimal> loan_payment(const Decimal& rate, int64_t n, const Decimal& principal) {
    if (n <= 0) return finance_value_error("A loan needs at least one period.");
    if (rate.is_zero()) return finance_div(principal, Decimal::from_int(n));
    const Decimal f = TRY(compound_factor(rate, n));
    const Decimal owed = TRY(finance_mul(TRY(finance_mul(principal, rate)), f));
    return finance_div(owed, TRY(finance_sub(f, kOne)));
}

// What is still owed after `k` payments of `payment`.
Result<Decimal> balance_after(const Decimal& rate, const Decimal& principal, const Decimal& payment,
                              int64_t k) {
    if (rate.is_zero()) return finance_sub(principal, TRY(finance_mul(payment, Decimal::from_int(k))));
    const Decimal g = TRY(compound_factor(rate, k));
    const Decimal paid = TRY(finance_div(TRY(finance_mul(payment, TRY(finance_sub(g, kOne)))), rate));
    return finance_sub(TRY(finance_mul(principal, g)), paid);
}

Result<Decimal> remaining_balance(const Decimal& rate, int64_t n, const Decimal& principal, int64_t k) {
    const Decimal payment = TRY(loan_payment(rate, n, principal));
    return balance_after(rate, principal, payment, k);
}

Status require_period(int64_t per, int64_t n) {
    if (per <= 0 || per > n)
        return finance_value_error(fmt::format("The period must be 1 to {}, not {}.", n, per));
    return {};
}

// The interest part of payment number `per`.
Result<Decimal> interest_in_period(const Decimal& rate, int64_t per, int64_t n, const Decimal& principal) {
    TRY_STATUS(require_period(per, n));
    return finance_mul(TRY(remaining_balance(rate, n, principal, per - 1)), rate);
}

struct LoanArgs {
    Decimal rate;
    int64_t nper;
    Decimal principal;
};

// (rate, nper: int, principal, ...), the shape of fv, pv, pmt, cumipmt and cumprinc.
LoanArgs loan_args(std::span<Value> args) {
    return LoanArgs{finance_decimal(args[0]), finance_whole(args[1]), finance_decimal(args[2])};
}

}  // namespace

Result<Decimal> compound_factor(const Decimal& rate, int64_t n) {
    const Decimal base = TRY(finance_add(kOne, rate));
    return checked_decimal(dmath::powi(base, n));
}

Result<Value> finance_fv(std::span<Value> args) {
    const LoanArgs loan = loan_args(args);
    return finance_result(TRY(finance_mul(loan.principal, TRY(compound_factor(loan.rate, loan.nper)))));
}

Result<Value> finance_pv(std::span<Value> args) {
    const LoanArgs loan = loan_args(args);
    return finance_result(TRY(finance_div(loan.principal, TRY(compound_factor(loan.rate, loan.nper)))));
}

Result<Value> finance_pmt(std::span<Value> args) {
    const LoanArgs loan = loan_args(args);
    return finance_result(TRY(loan_payment(loan.rate, loan.nper, loan.principal)));
}

Result<Value> finance_ipmt(std::span<Value> args) {
    const Decimal rate = finance_decimal(args[0]);
    return finance_result(TRY(
        interest_in_period(rate, finance_whole(args[1]), finance_whole(args[2]), finance_decimal(args[3]))));
}

Result<Value> finance_ppmt(std::span<Value> args) {
    const Decimal rate = finance_decimal(args[0]);
    const int64_t per = finance_whole(args[1]);
    const int64_t nper = finance_whole(args[2]);
    const Decimal principal = finance_decimal(args[3]);
    const Decimal payment = TRY(loan_payment(rate, nper, principal));
    return finance_result(TRY(finance_sub(payment, TRY(interest_in_period(rate, per, nper, principal)))));
}

// The interest paid from period start to period end, both inclusive. The payment is the same
// for every period, so it is computed once.
Result<Value> finance_cumipmt(std::span<Value> args) {
    const LoanArgs loan = loan_args(args);
    const int64_t start = finance_whole(args[3]);
    const int64_t end = finance_whole(args[4]);
    if (end < start) return finance_value_error("finance::cumipmt's start comes after its end.");
    TRY_STATUS(require_period(start, loan.nper));
    const Decimal payment = TRY(loan_payment(loan.rate, loan.nper, loan.principal));
    // The periods summed up to the end or to the first one out of range (start is in range).
    TRY_STATUS(finance_period_limit(std::min(end, loan.nper) - start + 1, "cumipmt"));
    Decimal total;
    for (int64_t per = start; per <= end; ++per) {
        TRY_STATUS(require_period(per, loan.nper));
        const Decimal balance = TRY(balance_after(loan.rate, loan.principal, payment, per - 1));
        total = TRY(finance_add(total, TRY(finance_mul(balance, loan.rate))));
    }
    return finance_result(total);
}

Result<Value> finance_cumprinc(std::span<Value> args) {
    const LoanArgs loan = loan_args(args);
    const int64_t start = finance_whole(args[3]);
    const int64_t end = finance_whole(args[4]);
    if (!(1 <= start && start <= end && end <= loan.nper))
        return finance_value_error(fmt::format("finance::cumprinc needs 1 ≤ start ≤ end ≤ {}.", loan.nper));
    const Decimal before = TRY(remaining_balance(loan.rate, loan.nper, loan.principal, start - 1));
    const Decimal after = TRY(remaining_balance(loan.rate, loan.nper, loan.principal, end));
    return finance_result(TRY(finance_sub(before, after)));
}

// The number of periods that repay `principal` with `payment`: -ln(1 - principal * rate /
// payment) / ln(1 + rate), to 20 places.
Result<Value> finance_nper(std::span<Value> args) {
    const Decimal rate = finance_decimal(args[0]);
    const Decimal payment = finance_decimal(args[1]);
    const Decimal principal = finance_decimal(args[2]);
    if (payment.sign() <= 0) return finance_value_error("finance::nper's payment must be positive.");
    if (rate.is_zero()) return finance_result(TRY(finance_div(principal, payment)));
    const Decimal x = TRY(finance_div(TRY(finance_mul(principal, rate)), payment));
    const Decimal y = TRY(finance_sub(kOne, x));
    if (y.sign() <= 0)
        return finance_value_error(
            "finance::nper: that payment doesn't cover the interest, so the loan is never repaid.");
    const Decimal a = TRY(checked_decimal(dmath::ln(y)));
    const Decimal b = TRY(checked_decimal(dmath::ln(TRY(finance_add(kOne, rate)))));
    return finance_result(TRY(finance_div(a.negated(), b)).round(20, RoundingMode::HalfEven));
}

Result<Value> finance_effect(std::span<Value> args) {
    const int64_t n = finance_whole(args[1]);
    if (n < 1) return finance_value_error("finance::effect needs at least one period a year.");
    const Decimal per_period = TRY(finance_div(finance_decimal(args[0]), Decimal::from_int(n)));
    return finance_result(TRY(finance_sub(TRY(compound_factor(per_period, n)), kOne)));
}

Result<Value> finance_nominal(std::span<Value> args) {
    const int64_t periods = finance_whole(args[1]);
    if (periods < 1) return finance_value_error("finance::nominal needs at least one period a year.");
    const double r = finance_float(args[0]);
    const double n = static_cast<double>(periods);
    return finance_finite_result(n * (std::pow(r + 1, 1 / n) - 1), "nominal");
}

// The first flow is now and is not discounted.
Result<Value> finance_npv(std::span<Value> args) {
    const Decimal rate = finance_decimal(args[0]);
    const std::vector<Decimal> flows = finance_decimal_list(args[1]);
    Decimal total;
    for (size_t index = 0; index < flows.size(); ++index) {
        const Decimal factor = TRY(compound_factor(rate, static_cast<int64_t>(index)));
        total = TRY(finance_add(total, TRY(finance_div(flows[index], factor))));
    }
    return finance_result(total);
}

Result<Value> finance_xnpv(std::span<Value> args) {
    const std::vector<double> flows = finance_float_list(args[1]);
    const std::vector<double> years = TRY(finance_dated_flows(args[2], flows.size(), "xnpv"));
    const double r = finance_float(args[0]);
    return finance_finite_result(finance_discounted_sum(flows, years, r), "xnpv");
}

// The modified internal rate of return: receipts carried forward at the reinvestment rate,
// payments discounted at the finance rate.
Result<Value> finance_mirr(std::span<Value> args) {
    const std::vector<double> flows = finance_float_list(args[0]);
    const size_t count = flows.size();
    if (count < 2) return finance_value_error("finance::mirr needs at least two cash flows.");
    const double finance_rate = finance_float(args[1]);
    const double reinvest_rate = finance_float(args[2]);
    double receipts = -0.0;
    double payments = -0.0;
    for (size_t index = 0; index < count; ++index) {
        const double flow = flows[index];
        if (flow > 0) receipts += flow * std::pow(1 + reinvest_rate, static_cast<double>(count - 1 - index));
        if (flow < 0) payments += flow / std::pow(1 + finance_rate, static_cast<double>(index));
    }
    if (receipts == 0 || payments == 0)
        return finance_value_error("finance::mirr needs both payments and receipts.");
    const double result = std::pow(receipts / -payments, 1 / static_cast<double>(count - 1)) - 1;
    return finance_finite_result(result, "mirr");
}

}  // namespace yolt
