/*
 * Answers which yolt expression replaces an Excel function, from one compile-time table of name,
 * equivalent and note. The table never changes at run time, so its readers share no mutable state
 * and can be called in any order. One caller gets the rows as they are stored, another searches
 * them by name, and a third gets them printed as Markdown. The search hands out matches in stored
 * order, while the printer sorts a copy of its own, so the two orders stay independent.
 */
#include "engine/tools/excel_map.hpp"

#include "engine/ground/text_helpers.hpp"

#include <algorithm>
#include <array>

namespace yolt {

namespace {

// The stored order is part of the output of a substring lookup; keep it.
constexpr std::array<ExcelEquivalent, kExcelMapRows> kRows = {{
    {"ABS", "abs(x)", ""},
    {"ACOS", "math::acos(x)", ""},
    {"ACOSH", "math::acosh(x)", ""},
    {"ASIN", "math::asin(x)", ""},
    {"ASINH", "math::asinh(x)", ""},
    {"ATAN", "math::atan(x)", ""},
    {"ATAN2", "math::atan2(y, x)", "yolt puts y first, as Python does; Excel's ATAN2 takes (x, y)"},
    {"ATANH", "math::atanh(x)", ""},
    {"CEILING", "ceil(x, multiple)", ""},
    {"COMBIN", "math::comb(n, k)", ""},
    {"COS", "math::cos(x)", ""},
    {"COSH", "math::cosh(x)", ""},
    {"DEGREES", "math::degrees(x)", ""},
    {"ERF", "math::erf(x)", "one argument; erf(b) - erf(a) for two"},
    {"ERFC", "math::erfc(x)", ""},
    {"EXP", "math::exp(x)", ""},
    {"GAMMA", "math::gamma(x)", ""},
    {"GAMMALN", "math::ln_gamma(x)", ""},
    {"FLOOR", "math::floor(x)", "to a whole number; for a multiple, math::round_to"},
    {"GCD", "math::gcd(a, b)", ""},
    {"INT", "floor(x)", ""},
    {"LCM", "math::lcm(a, b)", ""},
    {"LN", "math::ln(x)", ""},
    {"LOG", "math::log(x, base)", "the base is required; Excel defaults to 10"},
    {"LOG10", "math::log10(x)", ""},
    {"MDETERM", "linalg::determinant(m)", ""},
    {"MINVERSE", "linalg::inverse(m)", ""},
    {"MMULT", "a @ b", ""},
    {"MOD", "a % b", ""},
    {"MROUND", "math::round_to(x, multiple)", ""},
    {"MUNIT", "linalg::identity(n)", ""},
    {"PERMUT", "math::perm(n, k)", ""},
    {"PI", "pi()", ""},
    {"POWER", "x ^ y", ""},
    {"PRODUCT", "product(values)", ""},
    {"RADIANS", "math::radians(x)", ""},
    {"RAND", "random::rand()", ""},
    {"RANDARRAY", "random::rand_matrix(rows, cols[, lo, hi])", "or randint_matrix for whole numbers"},
    {"RANDBETWEEN", "random::randint(lo, hi)", ""},
    {"ROUND", "round(x[, digits])", "halves away from zero"},
    {"ROUNDUP", "round(x, digits, \"up\")", "away from zero"},
    {"ROUNDDOWN", "round(x, digits, \"down\")", "toward zero"},
    {"SEQUENCE", "sequence(n[, start, step])", ""},
    {"SIGN", "math::sign(x)", ""},
    {"SIN", "math::sin(x)", ""},
    {"SINH", "math::sinh(x)", ""},
    {"SQRT", "math::sqrt(x)", ""},
    {"SUM", "sum(values)", ""},
    {"SUMIF", "sum(filter(…))", "or summarize() for one total per group"},
    {"SUMPRODUCT", "linalg::dot(a, b)", "or sum(a * b)"},
    {"TAN", "math::tan(x)", ""},
    {"TANH", "math::tanh(x)", ""},
    {"TRUNC", "math::trunc(x)", ""},
    {"WRAPROWS", "reshape(values, rows, cols)", ""},
    {"AVERAGE", "avg(values)", "or stats::mean"},
    {"AVERAGEIF", "avg(filter(…))", "or summarize()"},
    {"COUNT", "count(values)", "non-blank values"},
    {"COUNTA", "counta(values)", ""},
    {"COUNTIF", "count(filter(…))", ""},
    {"MAX", "max(values)", ""},
    {"MEDIAN", "stats::median(values)", ""},
    {"MIN", "min(values)", ""},
    {"STANDARDIZE", "stats::zscore(x, mean, sd)", ""},
    {"STDEV.P", "stats::stdev(values)", "population: divides by n. Excel's STDEV and STDEV.S are sample statistics"},
    {"VAR.P", "stats::variance(values)", "population: divides by n. Excel's VAR and VAR.S are sample statistics"},
    {"STDEV", "stats::stdev_sample(values)", "a sample statistic, like STDEV.S"},
    {"STDEV.S", "stats::stdev_sample(values)", ""},
    {"MARGINOFERROR", "stats::margin_of_error(values, confidence)", "Google Sheets"},
    {"GOOGLEFINANCE", "fx::convert(amount, to, rates[, on])", "Google Sheets' CURRENCY: pairs; dated rates from your own table, not live quotes"},
    {"VAR", "stats::variance_sample(values)", "a sample statistic, like VAR.S"},
    {"VAR.S", "stats::variance_sample(values)", ""},
    {"MODE.SNGL", "stats::mode(values)", ""},
    {"PERCENTILE.INC", "stats::percentile(values, p)", ""},
    {"QUARTILE.INC", "stats::quartile(values, q)", ""},
    {"LARGE", "stats::large(values, k)", ""},
    {"SMALL", "stats::small(values, k)", ""},
    {"RANK.EQ", "stats::rank(x, values[, \"asc\"])", "largest first by default, as in Excel"},
    {"CORREL", "stats::correl(a, b)", ""},
    {"COVARIANCE.P", "stats::covariance(a, b)", ""},
    {"COVARIANCE.S", "stats::covariance_sample(a, b)", ""},
    {"SLOPE", "stats::slope(ys, xs)", ""},
    {"INTERCEPT", "stats::intercept(ys, xs)", ""},
    {"RSQ", "stats::rsq(ys, xs)", ""},
    {"FORECAST.LINEAR", "stats::forecast(x, ys, xs)", ""},
    {"LINEST", "stats::linest(ys, xs)", "the simple line only: [slope, intercept]"},
    {"NORM.DIST", "stats::norm_dist(x, mean, sd, cumulative)", ""},
    {"NORM.INV", "stats::norm_inv(p, mean, sd)", ""},
    {"NORM.S.DIST", "stats::norm_s_dist(z, cumulative)", ""},
    {"NORM.S.INV", "stats::norm_s_inv(p)", ""},
    {"T.DIST", "stats::t_dist(x, df, cumulative)", ""},
    {"T.INV", "stats::t_inv(p, df)", ""},
    {"T.TEST", "stats::t_test(a, b, tails, kind)", ""},
    {"FV", "finance::fv(rate, nper, pv)", "a lump sum's future value; Excel's FV also takes a payment"},
    {"NPV", "finance::npv(rate, cashflows)", "yolt treats the first flow as now and doesn't discount it; Excel discounts every flow from period 1"},
    {"PMT", "finance::pmt(rate, nper, principal)", "positive, the amount owed; Excel returns it negative"},
    {"PV", "finance::pv(rate, nper, fv)", "a lump sum's present value; Excel's PV also takes a payment"},
    {"IPMT", "finance::ipmt(rate, per, nper, principal)", "positive; Excel returns it negative"},
    {"PPMT", "finance::ppmt(rate, per, nper, principal)", "positive; Excel returns it negative"},
    {"CUMIPMT", "finance::cumipmt(rate, nper, principal, start, end)", "positive; payments at period end"},
    {"CUMPRINC", "finance::cumprinc(rate, nper, principal, start, end)", "positive; payments at period end"},
    {"NPER", "finance::nper(rate, payment, principal)", "payment positive"},
    {"RATE", "finance::rate(nper, payment, principal[, guess])", "payment positive"},
    {"IRR", "finance::irr(cashflows[, guess])", ""},
    {"XNPV", "finance::xnpv(rate, cashflows, dates)", ""},
    {"XIRR", "finance::xirr(cashflows, dates[, guess])", ""},
    {"MIRR", "finance::mirr(cashflows, finance_rate, reinvest_rate)", ""},
    {"EFFECT", "finance::effect(nominal_rate, periods)", ""},
    {"NOMINAL", "finance::nominal(effect_rate, periods)", ""},
    {"SLN", "finance::sln(cost, salvage, life)", ""},
    {"SYD", "finance::syd(cost, salvage, life, period)", ""},
    {"DDB", "finance::ddb(cost, salvage, life, period[, factor])", ""},
    {"DB", "finance::db(cost, salvage, life, period[, month])", ""},
    {"DATE", "date(year, month, day)", ""},
    {"DAY", "d::DAY", ""},
    {"DAYS", "days_between(start, end)", ""},
    {"EOMONTH", "eomonth(d)", "add months first: eomonth(d + 1mo)"},
    {"HOUR", "t::HOUR", ""},
    {"ISOWEEKNUM", "d::WEEK", ""},
    {"MINUTE", "t::MINUTE", ""},
    {"MONTH", "d::MONTH", ""},
    {"NOW", "now()", ""},
    {"SECOND", "t::SECOND", ""},
    {"TIME", "time(hour, minute, second)", ""},
    {"TODAY", "today()", ""},
    {"WEEKDAY", "d::WEEKDAY", "0 for Monday to 6 for Sunday"},
    {"YEAR", "d::YEAR", ""},
    {"EDATE", "calendar::edate(d, months)", "or d + 1mo"},
    {"WORKDAY", "calendar::workday(d, days)", "skips the configured public holidays"},
    {"NETWORKDAYS", "calendar::networkdays(start, end)", "skips the configured public holidays"},
    {"YEARFRAC", "calendar::yearfrac(start, end[, basis])", ""},
    {"DATEDIF", "calendar::datedif(start, end, unit)", ""},
    {"WEEKNUM", "calendar::weeknum(d[, \"monday\"])", "Sunday-start by default, as in Excel"},
    {"CONCAT", "concat(a, b, ...)", ""},
    {"EXACT", "a == b", ""},
    {"LEFT", "left(text, n)", ""},
    {"LEN", "len(text)", ""},
    {"LOWER", "lower(text)", ""},
    {"MID", "mid(text, start, n)", ""},
    {"PROPER", "title(text)", ""},
    {"RIGHT", "right(text, n)", ""},
    {"SUBSTITUTE", "replace(text, old, new)", ""},
    {"TEXT", "format(value, pattern)", ""},
    {"TEXTJOIN", "join(values, delimiter)", ""},
    {"TRIM", "trim(text)", ""},
    {"UPPER", "upper(text)", ""},
    {"VALUE", "parse_decimal(text)", "returns an error value on bad input"},
    {"TEXTBEFORE", "text::before(value, delimiter[, instance])", "blank when not found"},
    {"TEXTAFTER", "text::after(value, delimiter[, instance])", "blank when not found"},
    {"REPT", "text::repeat(value, n)", ""},
    {"FIND", "text::index_of(value, search[, start])", "positions from 0; blank when not found"},
    {"CLEAN", "text::clean(value)", ""},
    {"ENCODEURL", "text::encode_url(value)", ""},
    {"BASE", "engineering::to_base(n, base)", ""},
    {"DECIMAL", "engineering::from_base(text, base)", ""},
    {"DEC2BIN", "engineering::to_base(n, 2)", "negatives get a minus sign, not two's complement"},
    {"DEC2HEX", "engineering::to_base(n, 16)", ""},
    {"DEC2OCT", "engineering::to_base(n, 8)", ""},
    {"BIN2DEC", "engineering::from_base(text, 2)", ""},
    {"HEX2DEC", "engineering::from_base(text, 16)", ""},
    {"OCT2DEC", "engineering::from_base(text, 8)", ""},
    {"CONVERT", "engineering::convert(value, from, to)", "Excel's unit names and prefixes"},
    {"GOALSEEK", "calculus::root(|x| f(x) - target, lo, hi)", "Excel's Goal Seek is a command, not a function"},
    {"CHOOSE", "match value { … }", ""},
    {"FILTER", "filter(t, condition)", ""},
    {"INDEX", "at(values, i)", "zero-based"},
    {"SORT", "sort(t, name)", ""},
    {"TRANSPOSE", "linalg::transpose(m)", "or transpose(t, names...) for a table"},
    {"TAKE", "take(t, n)", "take_last(t, n) for the last rows"},
    {"DROP", "skip(t, n)", "drop() removes columns, not rows"},
    {"CHOOSECOLS", "select(t, names...)", ""},
    {"UNIQUE", "distinct(t[, names...])", "or distinct(values) for an array"},
    {"MATCH", "index_of(values, x)", "positions from 0; blank when not found"},
    {"XMATCH", "index_of(values, x)", "positions from 0; blank when not found"},
    {"SORTBY", "sort_by(values, key)", ""},
    {"VLOOKUP", "lookup(t, key, reference, reference_key, value)", "or left_join"},
    {"XLOOKUP", "left_join(a, b, key[, b_key])", "or lookup for a strict match"},
    {"AND", "a and b", ""},
    {"IF", "if c then a else b", ""},
    {"IFERROR", "value catch fallback", "or coalesce for blanks"},
    {"IFS", "match { cond => a, …, else => b }", ""},
    {"ISBLANK", "isblank(value)", ""},
    {"ISERROR", "value is error", ""},
    {"LAMBDA", "|x| …", ""},
    {"LET", "let name = …", ""},
    {"NA", "blank()", ""},
    {"NOT", "not x", ""},
    {"OR", "a or b", ""},
    {"XOR", "xor(a, b, ...)", ""},
    {"SWITCH", "match value { … }", ""},
    {"TYPE", "type_of(value)", ""},
}};

}  // namespace

// Hands out a view of the array itself, without a copy. The array has static storage and its
// fields view string literals, so the span and the texts in its rows stay valid for the whole run.
// Its length is kExcelMapRows: more rows than that do not compile, while a count larger than the
// rows written would fill the end with rows of three empty texts.
std::span<const ExcelEquivalent> excel_map() { return kRows; }

// Works in two passes over the table: equality first, and a substring search only when equality
// found nothing. For "vlookup" the first pass returns the single VLOOKUP row. For "lookup" no name
// is equal, so the second pass returns VLOOKUP and XLOOKUP. Only the Excel name is searched, so
// "linalg" finds nothing although several equivalents contain it.
std::vector<ExcelEquivalent> lookup_excel_equivalent(std::string_view name) {
    // Both passes compare bytes, and the stored names are upper case without outer white space, so
    // the query has to take the same form first. " Sumif " becomes "SUMIF"; left as typed it would
    // match in neither pass.
    const std::string key = upper_case_full(trim_white_space(name));
    // Rows are copied into the result, but each one is just three views of string literals. The
    // copies are cheap and stay valid after the key and this call are gone.
    std::vector<ExcelEquivalent> found;
    for (const ExcelEquivalent& row : kRows) {
        // The loop doesn't stop at a hit. Since names are unique in the table, this pass adds one
        // row at most; if a name were ever entered twice, both rows would be returned.
        if (row.excel == key) found.push_back(row);
    }
    // An exact hit hides the longer names that contain it. "SUM" gives its own row alone, without
    // SUMIF or SUMPRODUCT, and "IF" doesn't bring in COUNTIF or IFERROR. Without this return the
    // second pass would run as well and add the exact row a second time, because a name also
    // contains itself.
    if (!found.empty()) return found;
    // Rows are collected in table order, not by how well they match. "roun" gives MROUND, ROUND,
    // ROUNDUP, ROUNDDOWN, where an alphabetical list would put ROUNDDOWN before ROUNDUP. Moving a
    // row in the table therefore changes what callers see.
    for (const ExcelEquivalent& row : kRows) {
        // The key may stand anywhere in the name, not just at its start: "DIST" finds NORM.DIST,
        // NORM.S.DIST and T.DIST. An empty key is found at position 0 of every name, so it returns
        // the whole table.
        if (row.excel.find(key) != std::string_view::npos) found.push_back(row);
    }
    // Empty when no name contains the key. That is the only sign of a miss, so callers have to
    // test for it.
    return found;
}

// Builds the table in one string: a sorted copy of the rows, the two header lines, then one line
// per row with its equivalent escaped for Markdown.
std::string render_excel_map_markdown() {
    // The sort needs a copy because the stored array is constant, and its order is what
    // excel_map() and the substring lookup give out.
    std::vector<ExcelEquivalent> rows(kRows.begin(), kRows.end());
    // Names compare byte by byte, so a point sorts before digits and digits before letters: T.DIST
    // comes before TAN, and ATAN, ATAN2, ATANH follow in that order. Stability would matter only
    // for equal names, which would then keep their stored order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ExcelEquivalent& a, const ExcelEquivalent& b) { return a.excel < b.excel; });
    // Markdown needs the dashed line to take the lines around it as a table. The three columns
    // here must match the three cells written per row below.
    std::string out = "| Excel | yolt | Note |\n| --- | --- | --- |\n";
    for (const ExcelEquivalent& row : rows) {
        std::string equivalent;
        for (char c : row.equivalent) {
            // A bare bar ends a Markdown table cell even inside a code span, so each one gets a
            // backslash. LAMBDA's `|x| …` is written as `\|x\| …`; unescaped, it would break into
            // extra cells. Going byte by byte is fine for the UTF-8 ellipsis, since no byte of a
            // multi-byte character equals an ASCII bar.
            if (c == '|') equivalent += '\\';
            equivalent += c;
        }
        // The row is assembled cell by cell, with name and equivalent as code spans. The row for
        // ABS comes out as "| `ABS` | `abs(x)` |  |".
        out += "| `";
        out += row.excel;
        out += "` | `";
        out += equivalent;
        out += "` | ";
        // The name and the note go in unescaped, so neither may contain a bar in a new row. An
        // empty note still leaves its cell in place, which keeps the row at three columns.
        out += row.note;
        out += " |\n";
    }
    return out;
}

}  // namespace yolt
