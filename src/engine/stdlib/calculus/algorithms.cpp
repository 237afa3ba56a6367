/*
 * Works out the derivative, integral, root and extremum of a function value in doubles, then
 * rounds the answer to a decimal. Each entry first makes sure it was given a function and reads
 * its numbers, then samples f through `calculus_call_f`; an error from any sample ends the whole
 * calculation. The integral keeps a list of panels and keeps splitting the worst, while the root
 * and extremum searches shrink a bracket around the answer. Nothing is shared between calls. The
 * order of samples and of additions is part of the result, because both affect the last bits.
 */
#include "engine/stdlib/calculus/algorithms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/stdlib/calculus/support.hpp"

namespace yolt {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// (3 - sqrt(5)) / 2: the golden-section fraction of an interval.
constexpr double kGolden = 0.3819660112501051;

// Both with the sign bit clear or both with it set; a NaN matches nothing.
bool same_sign(double a, double b) {
    // Comparing sign bits avoids a product, which could underflow: 1e-200 times 1e-200 is 0. A
    // zero counts by its sign bit, so 0.0 and -0.0 differ here.
    return !std::isnan(a) && !std::isnan(b) && std::signbit(a) == std::signbit(b);
}

// A key whose integer order is the IEEE total order of doubles.
int64_t total_order_key(double value) {
    // Negative doubles grow in size as their bits grow, so their lower 63 bits are flipped to
    // reverse that order. For -0.0 the key is -1, just below the 0 of +0.0.
    const auto bits = std::bit_cast<int64_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

// The 15-point Kronrod nodes from the outermost inwards (the centre last) with their weights,
// and the weights of the embedded 7-point Gauss rule, whose nodes are the centre and the
// second, fourth and sixth Kronrod nodes.
constexpr double kKronrodNodes[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851, 0.864864423359769072789712788640926,
    0.741531185599394439863864773280788, 0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
constexpr double kKronrodWeights[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204, 0.104790010322250183839876322541518,
    0.140653259715525918745189590510238, 0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
// Entry k belongs to Kronrod node 2k + 1, and the last entry to the centre. The two tables must
// keep this pairing.
constexpr double kGaussWeights[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                     0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

// One piece of the integration range with its own estimate. The panels held by `calculus_integral`
// cover the whole range without overlap, each with lo no greater than hi.
struct Panel {
    double lo = 0;
    double hi = 0;
    QuadratureEstimate quadrature;
};

Result<Panel> make_panel(const Value& f, double lo, double hi) { return Panel{lo, hi, TRY(gauss_kronrod_15(f, lo, hi))}; }

// The panel with the largest error estimate; among equal ones the latest.
size_t worst_panel(const std::vector<Panel>& panels) {
    // Needs at least one panel. Comparing keys instead of doubles gives a NaN error a definite
    // rank, where a plain >= would be false.
    size_t worst = 0;
    for (size_t index = 1; index < panels.size(); ++index)
        if (total_order_key(panels[index].quadrature.error) >= total_order_key(panels[worst].quadrature.error))
            worst = index;
    return worst;
}

// The ends stay as the caller wrote them, so lo may be greater than hi; each method handles that
// itself. The tolerance lies strictly between 0 and 1.
struct Interval {
    double lo;
    double hi;
    double tolerance;
};

// f, lo, hi and an optional tolerance, read in that order.
Result<Interval> read_interval(std::span<Value> args, std::string_view member) {
    // This check has to come first: later calls to `calculus_call_f` use args[0] as a function
    // without testing it again.
    TRY_STATUS(calculus_require_function(args[0], member));
    const double lo = TRY(calculus_expect_number(args[1]));
    const double hi = TRY(calculus_expect_number(args[2]));
    const double tolerance = TRY(calculus_tolerance(args, 3));
    return Interval{lo, hi, tolerance};
}

Result<Value> extremum(std::span<Value> args, std::string_view member, double sign) {
    const Interval interval = TRY(read_interval(args, member));
    const double position =
        TRY(golden_section_search(args[0], interval.lo, interval.hi, interval.tolerance, sign, member));
    // The result is the position, not the value of f there. Near a smooth extremum f is so flat
    // that doubles fix the position to only about half their digits, hence 8 digits here and 12
    // elsewhere.
    return round_f64_to_decimal(position, 8);
}

}  // namespace

// Fills a Richardson table row by row, halving the step each time, and keeps the entry with the
// smallest error estimate. For x^3 at 1 the first rows give 3.0001 and 3.000025; the refinement
// 3.000025 + (3.000025 - 3.0001) / 3 is 3.
Result<Value> calculus_derivative(std::span<Value> args) {
    constexpr std::string_view kMember = "derivative";
    const Value& f = args[0];
    TRY_STATUS(calculus_require_function(f, kMember));
    int64_t order = 1;
    if (args.size() > 2) {
        if (!args[2].is_int() || (args[2].as_int() != 1 && args[2].as_int() != 2))
            return error_with(ErrorCategory::Value, "calculus::derivative's order must be 1 or 2.");
        order = args[2].as_int();
    }
    const double x = TRY(calculus_expect_number(args[1]));
    // The step grows with |x| but never starts below 0.01, or 0.1 for order 2: x = 500 starts at 5
    // for order 1. The second difference is divided by the square of the step, which magnifies
    // rounding noise, so it starts wider.
    double step = std::max(std::fabs(x), 1.0) * (order == 1 ? 0.01 : 0.1);
    double best = kInfinity;
    double answer = kNaN;
    double first_estimate = kNaN;
    std::vector<double> previous;
    constexpr int kMaxRows = 10;
    for (int row = 0; row < kMaxRows; ++row) {
        double estimate = 0;
        if (order == 1) {
            const double ahead = TRY(calculus_call_f(f, kMember, x + step));
            const double behind = TRY(calculus_call_f(f, kMember, x - step));
            estimate = (ahead - behind) / (2 * step);
        } else {
            const double ahead = TRY(calculus_call_f(f, kMember, x + step));
            const double centre = TRY(calculus_call_f(f, kMember, x));
            const double behind = TRY(calculus_call_f(f, kMember, x - step));
            estimate = ((ahead - (centre + centre)) + behind) / (step * step);
        }
        if (row == 0) first_estimate = estimate;
        std::vector<double> current{estimate};
        // The error of a central difference has only even powers of the step, so halving the step
        // divides its terms by 4, 16, 64 and so on. Each column removes one of them.
        double factor = 4;
        for (int column = 1; column <= row; ++column) {
            const double before = current[column - 1];
            const double refined = before + (before - previous[column - 1]) / (factor - 1);
            current.push_back(refined);
            factor *= 4;
            // The distance to the two entries it was made from, whichever is larger. A NaN error
            // fails the comparison below and so can't become the best.
            const double error = std::fmax(std::fabs(refined - before), std::fabs(refined - previous[column - 1]));
            if (error < best) {
                best = error;
                answer = refined;
            }
        }
        // Once the error starts to grow, smaller steps only add rounding noise.
        if (row > 0 && std::isfinite(best) && std::fabs(current[row] - previous[row - 1]) > 2 * best) break;
        // The next row reads exactly the entries of this one, so only one earlier row has to be
        // kept.
        previous = std::move(current);
        step *= 0.5;
    }
    // No refined entry had a finite error. If the first estimate isn't finite either, the rounding
    // reports an error.
    if (std::isnan(answer)) answer = first_estimate;
    return round_f64_to_decimal(answer, 12);
}

// Calls f 15 times, at the centre and then in pairs from the outermost inwards. With b below a,
// half is negative, so the estimate changes sign while the error stays non-negative.
Result<QuadratureEstimate> gauss_kronrod_15(const Value& f, double a, double b) {
    constexpr std::string_view kMember = "integral";
    const double centre = (a + b) * 0.5;
    const double half = (b - a) * 0.5;
    const double at_centre = TRY(calculus_call_f(f, kMember, centre));
    double sums[7];
    for (int node = 0; node < 7; ++node) {
        const double offset = kKronrodNodes[node] * half;
        const double left = TRY(calculus_call_f(f, kMember, centre - offset));
        const double right = TRY(calculus_call_f(f, kMember, offset + centre));
        sums[node] = left + right;
    }
    double kronrod = kKronrodWeights[7] * at_centre;
    for (int node = 0; node < 7; ++node) kronrod = kKronrodWeights[node] * sums[node] + kronrod;
    double gauss = kGaussWeights[3] * at_centre;
    // Nodes 1, 3 and 5 are shared by both rules, so the Gauss result needs no further calls of f.
    for (int node = 0; node < 3; ++node) gauss = kGaussWeights[node] * sums[2 * node + 1] + gauss;
    return QuadratureEstimate{half * kronrod, std::fabs((kronrod - gauss) * half)};
}

// Integrates from the smaller end to the larger and restores the sign at the end. Each round adds
// up all panels, stops if the total error is small enough, and otherwise halves the panel with the
// largest error. Equal ends give 0 without calling f.
Result<Value> calculus_integral(std::span<Value> args) {
    constexpr std::string_view kMember = "integral";
    const Interval interval = TRY(read_interval(args, kMember));
    const double a = interval.lo;
    const double b = interval.hi;
    if (a == b) return round_f64_to_decimal(0.0, 12);
    std::vector<Panel> panels;
    panels.push_back(TRY(make_panel(args[0], std::min(a, b), std::max(a, b))));
    for (int subdivisions = 0;; ++subdivisions) {
        if (subdivisions == kCalculusMaxSteps) return calculus_no_convergence_error(kMember);
        // Adding to -0.0 leaves every value unchanged, even -0.0, which a start at 0.0 would turn
        // into 0.0.
        double total = -0.0;
        double error = -0.0;
        for (const Panel& panel : panels) total += panel.quadrature.estimate;
        for (const Panel& panel : panels) error += panel.quadrature.error;
        // The tolerance is relative: a total of 2 with tolerance 1e-9 stops at an error of 2e-9.
        // The 1e-300 floors keep a total of zero from demanding an error of exactly zero.
        if (error < 1e-300 || error <= std::max(std::fabs(total), 1e-300) * interval.tolerance)
            return round_f64_to_decimal(a > b ? -total : total, 12);
        const size_t worst = worst_panel(panels);
        const Panel split = panels[worst];
        // The last panel fills the gap, so the split one must be copied out first. The resulting
        // order decides ties in `worst_panel` and the order of summation.
        panels[worst] = panels.back();
        panels.pop_back();
        const double mid = (split.lo + split.hi) * 0.5;
        panels.push_back(TRY(make_panel(args[0], split.lo, mid)));
        panels.push_back(TRY(make_panel(args[0], mid, split.hi)));
    }
}

// Brent's method: b is the best guess, c lies across the root from it, and a is the previous
// guess. d is the latest step and e the one before it. Each round tries interpolation and falls
// back to bisection, so the root stays bracketed.
Result<Value> calculus_root(std::span<Value> args) {
    constexpr std::string_view kMember = "root";
    const Interval interval = TRY(read_interval(args, kMember));
    const Value& f = args[0];
    const double tolerance = interval.tolerance;
    double fa = TRY(calculus_call_f(f, kMember, interval.lo));
    double fb = TRY(calculus_call_f(f, kMember, interval.hi));
    // An end that is itself a root returns at once. This must precede the sign test, where a zero
    // would count by its sign bit.
    if (fa == 0) return round_f64_to_decimal(interval.lo, 12);
    if (fb == 0) return round_f64_to_decimal(interval.hi, 12);
    if (same_sign(fa, fb))
        return error_with(ErrorCategory::Value,
                          fmt::format("calculus::root needs f(lo) and f(hi) on opposite sides of zero; f({}) = {} and "
                                      "f({}) = {}.",
                                      shortest_float_text(interval.lo), shortest_float_text(fa),
                                      shortest_float_text(interval.hi), shortest_float_text(fb)));
    double a = interval.lo;
    double b = interval.hi;
    double c = a;
    double fc = fa;
    double d = b - a;
    double e = d;
    constexpr double kHalfUlpFactor = 4.440892098500626e-16;  // 2^-51
    for (int evaluations = 0;;) {
        // The root now lies between a and b, so a takes over as the far end and the step history
        // restarts.
        if (same_sign(fb, fc)) {
            c = a;
            fc = fa;
            d = b - a;
            e = d;
        }
        // Exchanges b and c so that b has the smaller |f|. Afterwards a equals c, which makes the
        // next interpolation a secant step.
        if (std::fabs(fb) > std::fabs(fc)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol1 = (std::max(std::fabs(b), tolerance) * tolerance) * 0.5 + std::fabs(b) * kHalfUlpFactor;
        const double xm = (c - b) * 0.5;
        if (tol1 >= std::fabs(xm) || fb == 0) return round_f64_to_decimal(b, 12);
        // Interpolation is tried only while steps are still larger than the tolerance and the last
        // one reduced |f|.
        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            const double s = fb / fa;
            double p = 0;
            double q = 0;
            // With two distinct points this is the secant step, with three the inverse quadratic
            // one. For x^2 - 2 on [1, 2], b = 1 and a = c = 2 give s = -0.5, p = -0.5 and q = 1.5,
            // so b moves by 1/3 to 1.3333.
            if (a == c) {
                p = 2 * xm * s;
                q = 1 - s;
            } else {
                const double qa = fa / fc;
                const double r = fb / fc;
                p = s * (2 * xm * qa * (qa - r) - (b - a) * (r - 1));
                q = (qa - 1) * (r - 1) * (s - 1);
            }
            // The step is minus the old p / q. Moving the sign into q lets the tests below work
            // with a non-negative p.
            if (p > 0) q = -q;
            p = std::fabs(p);
            const double min1 = 3 * xm * q - std::fabs(tol1 * q);
            const double min2 = std::fabs(e * q);
            // Accepts a step that stays within about three quarters of the way from b to c and is
            // under half the step before last; anything else bisects.
            if (2 * p < std::fmin(min1, min2)) {
                e = d;
                d = p / q;
            } else {
                d = xm;
                e = d;
            }
        } else {
            d = xm;
            e = d;
        }
        a = b;
        fa = fb;
        // Moves by at least tol1 towards c, since a smaller step could leave b practically where
        // it was.
        b = std::fabs(d) > tol1 ? b + d : b + std::copysign(tol1, xm);
        fb = TRY(calculus_call_f(f, kMember, b));
        if (++evaluations == kCalculusMaxSteps) return calculus_no_convergence_error(kMember);
    }
}

// Brent's minimiser: x is the best point so far, w the second best and v the previous w, all
// within the bracket [a, b]. Steps go to the minimum of a parabola through the three points, or by
// golden section when that step can't be relied on. The ends may come in either order.
Result<double> golden_section_search(const Value& f, double lo, double hi, double tolerance, double sign,
                                     std::string_view member) {
    auto g = [&](double x) -> Result<double> { return sign * TRY(calculus_call_f(f, member, x)); };
    const double a0 = std::min(lo, hi);
    const double b0 = std::max(lo, hi);
    double a = a0;
    double b = b0;
    double x = (b - a) * kGolden + a;
    double fx = TRY(g(x));
    double v = x;
    double w = x;
    double fv = fx;
    double fw = fx;
    double d = 0;
    double e = 0;
    const double working_tolerance = std::max(tolerance, 1e-10);
    bool converged = false;
    for (int pass = 0; pass < kCalculusMaxSteps; ++pass) {
        const double xm = (a + b) * 0.5;
        // The constant 1e-12 keeps the tolerance above zero when x is 0.
        const double tol1 = std::fabs(x) * working_tolerance + 1e-12;
        const double tol2 = 2 * tol1;
        // True once the farther end of the bracket is within tol2 of x.
        if (std::fabs(x - xm) <= tol2 - (b - a) * 0.5) {
            converged = true;
            break;
        }
        bool golden_step = true;
        if (std::fabs(e) > tol1) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0) p = -p;
            q = std::fabs(q);
            const double etemp = e;
            // The parabola's step must be under half the step before last and land strictly inside
            // the bracket. A q of zero fails the first test, so p / q never divides by zero.
            if (std::fabs(0.5 * q * etemp) > std::fabs(p) && p > q * (a - x) && p < q * (b - x)) {
                e = d;
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = std::copysign(tol1, xm - x);
                golden_step = false;
            }
        }
        if (golden_step) {
            // Steps into the larger part of the bracket, by the golden fraction of its length.
            e = (x < xm ? b : a) - x;
            d = kGolden * e;
        }
        const double u = std::fabs(d) >= tol1 ? x + d : x + std::copysign(tol1, d);
        const double fu = TRY(g(u));
        // The new point is at least as good, so the old x becomes an end of the bracket and the
        // three points move down one place.
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            // x stays the best and u has become an end. The equality tests cover the early rounds,
            // when v, w and x still coincide.
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    if (!converged) return calculus_no_convergence_error(member);
    // The search never evaluates the ends, where a monotone function has its extremum.
    const double fa0 = TRY(g(a0));
    const double fb0 = TRY(g(b0));
    // An end wins only if it is strictly better than x, and the lower end wins a tie between the
    // two. Minimising f(x) = x on [0, 1] thus gives exactly 0.
    if (fx > fa0 && fa0 <= fb0) return a0;
    if (fx > fb0) return b0;
    return x;
}

Result<Value> calculus_minimize(std::span<Value> args) { return extremum(args, "minimize", 1); }

Result<Value> calculus_maximize(std::span<Value> args) { return extremum(args, "maximize", -1); }

}  // namespace yolt
