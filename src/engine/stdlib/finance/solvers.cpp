// The finance module's rate solvers (rate, irr, xirr) in binary64: Newton's method from a
// guess with a central-difference derivative; when that does not settle, a sign change is
// bracketed and bisected. Every stage has a fixed number of steps, so a solve always ends.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/stdlib/finance/module.hpp"

namespace yolt {
namespace {

using Residual = std::function<double(double)>;

constexpr double kDefaultGuess = 0.1;
constexpr int kNewtonSteps = 100;
constexpr int kHalvings = 300;
constexpr double kBracketLow = -0.9999;
constexpr double kBracketLimit = 1'000'000;

// -1 for a set sign bit (negative zero included), +1 otherwise, NaN for NaN.
double sign_of(double x) {
    if (std::isnan(x)) return x;
    return std::signbit(x) ? -1.0 : 1.0;
}

// A NaN sign is never the same as another.
bool same_sign(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

std::optional<double> newton(const Residual& g, double guess) {
    double r = guess;
    for (int step = 0; step < kNewtonSteps; ++step) {
        const double v = g(r);
        if (std::fabs(v) < 1e-12) return r;
        const double h = std::max(std::fabs(r), 0.001) * 1e-7;
        const double d = (g(r + h) - g(r - h)) / (2 * h);
        if (d == 0 || !std::isfinite(d)) return std::nullopt;
        const double next = r - v / d;
        if (next <= -1 || !std::isfinite(next)) return std::nullopt;
        if (std::max(std::fabs(r), 1.0) * 1e-14 > std::fabs(next - r)) return next;
        r = next;
    }
    return std::nullopt;
}

Result<double> bracket_and_bisect(const Residual& g, std::string_view name) {
    double lo = kBracketLow;
    const double low_sign = sign_of(g(lo));
    double hi = 1;
    while (same_sign(sign_of(g(hi)), low_sign) && hi < kBracketLimit) hi *= 2;
    if (same_sign(sign_of(g(hi)), low_sign))
        return finance_value_error(
            fmt::format("finance::{} found no rate: the cash flows need both payments and receipts.", name));
    for (int halving = 0; halving < kHalvings; ++halving) {
        const double m = (lo + hi) * 0.5;
        if (same_sign(sign_of(g(m)), sign_of(g(lo)))) {
            lo = m;
        } else {
            hi = m;
        }
    }
    return (lo + hi) * 0.5;
}

Result<Value> solve_rate(const Residual& g, double guess, std::string_view name) {
    std::optional<double> root = newton(g, guess);
    if (!root) root = TRY(bracket_and_bisect(g, name));
    return finance_finite_result(*root, name);
}

double guess_at(std::span<Value> args, size_t index) {
    return index < args.size() ? finance_float(args[index]) : kDefaultGuess;
}

}  // namespace

Result<Value> finance_rate(std::span<Value> args) {
    const int64_t periods = finance_whole(args[0]);
    const double payment = finance_float(args[1]);
    const double principal = finance_float(args[2]);
    const double n = static_cast<double>(periods);
    // NaN amounts pass these tests, as comparisons with NaN are false.
    if (periods < 1 || payment <= 0 || principal <= 0)
        return finance_value_error(
            "finance::rate needs a positive number of periods, payment and principal.");
    if (principal >= payment * n)
        return finance_value_error("finance::rate: the payments don't add up to more than the principal.");
    const double level = principal / n;
    const Residual g = [=](double r) {
        const double annuity = std::fabs(r) < 1e-12 ? level : principal * r / (1 - std::pow(1 + r, -n));
        return annuity - payment;
    };
    return solve_rate(g, guess_at(args, 3), "rate");
}

Result<Value> finance_irr(std::span<Value> args) {
    const std::vector<double> flows = finance_float_list(args[0]);
    std::vector<double> periods(flows.size());
    for (size_t index = 0; index < periods.size(); ++index) periods[index] = static_cast<double>(index);
    const Residual g = [&](double r) { return finance_discounted_sum(flows, periods, r); };
    return solve_rate(g, guess_at(args, 1), "irr");
}

Result<Value> finance_xirr(std::span<Value> args) {
    const std::vector<double> flows = finance_float_list(args[0]);
    const std::vector<double> years = TRY(finance_dated_flows(args[1], flows.size(), "xirr"));
    const Residual g = [&](double r) { return finance_discounted_sum(flows, years, r); };
    return solve_rate(g, guess_at(args, 2), "xirr");
}

}  // namespace yolt
