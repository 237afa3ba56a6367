/*
 * Implements exact decimal arithmetic, parsing and printing on a 96-bit mantissa with a sign and a
 * scale. Operations first try plain 128-bit integers, guarded by the kFitLimit table or a size
 * test, and move to the 192-bit Wide type when an aligned operand, sum or product may not fit.
 * Results that need more than 96 bits or 28 places go through fit, which drops digits and rounds
 * once, half to even. Division and text parsing do their own rounding because they generate digits
 * step by step. Signs are worked out apart from the magnitudes, and overflow comes back as
 * nullopt.
 */
#include "engine/values/numbers/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace yolt {

namespace {

using u128 = unsigned __int128;

constexpr u128 kMax = Decimal::kMaxMantissa;
constexpr u128 kU128Max = ~static_cast<u128>(0);

constexpr const std::array<u128, 39>& kPow10 = kPow10U128;

// kFitLimit[d]: the largest mantissa whose product with 10^d still fits in 128 bits.
constexpr std::array<u128, 39> make_fit_limit() {
    std::array<u128, 39> table{};
    for (size_t d = 0; d < table.size(); ++d) table[d] = kU128Max / kPow10[d];
    return table;
}
constexpr std::array<u128, 39> kFitLimit = make_fit_limit();

// Valid for 0 to 19 digits: 10^19 is the largest power of ten below 2^64, so a larger argument
// would be truncated by the cast.
constexpr uint64_t pow10_64(int digits) { return static_cast<uint64_t>(kPow10[digits]); }

// A 192-bit unsigned integer: wide enough for a 96x96-bit product and for a mantissa
// aligned to scale 28 (below 2^96 * 10^28 < 2^190).
struct Wide {
    // Least significant limb first; the carry loops below run upward from index 0 and the division
    // and comparison loops run downward from index 2.
    uint64_t limb[3] = {0, 0, 0};

    static Wide from(u128 value) {
        Wide w;
        w.limb[0] = static_cast<uint64_t>(value);
        w.limb[1] = static_cast<uint64_t>(value >> 64);
        return w;
    }
    // A mantissa has 96 bits: all of limb 0 and the lower half of limb 1.
    bool fits_mantissa() const { return limb[2] == 0 && (limb[1] >> 32) == 0; }
    // Discards limb 2, so the result equals the value only once that limb is zero, as after
    // fits_mantissa.
    u128 low128() const { return (static_cast<u128>(limb[1]) << 64) | limb[0]; }
    int bit_length() const {
        for (int i = 2; i >= 0; --i) {
            // The zero test matters beyond finding the top limb, because __builtin_clzll is
            // undefined for 0.
            if (limb[i] != 0) return 64 * i + 64 - __builtin_clzll(limb[i]);
        }
        return 0;
    }
    // A carry out of the top limb is dropped, so the caller must keep the product below 2^192.
    // Aligning a mantissa by at most 28 places stays under 2^190.
    void mul_small(uint64_t factor) {
        u128 carry = 0;
        for (auto& part : limb) {
            u128 product = static_cast<u128>(part) * factor + carry;
            part = static_cast<uint64_t>(product);
            carry = product >> 64;
        }
    }
    void mul_pow10(int digits) {
        while (digits > 0) {
            // Nineteen digits is the most that one 64-bit factor can hold; a shift of 28 runs as
            // 19 and then 9.
            int chunk = std::min(digits, 19);
            mul_small(pow10_64(chunk));
            digits -= chunk;
        }
    }
    // Divides in place and answers the remainder.
    uint64_t div_small(uint64_t divisor) {
        // Schoolbook long division from the top limb down. The remainder stays below the divisor,
        // so (rest << 64 | limb) / divisor fits in 64 bits and the cast loses nothing.
        u128 rest = 0;
        for (int i = 2; i >= 0; --i) {
            u128 current = (rest << 64) | limb[i];
            uint64_t quotient = static_cast<uint64_t>(current / divisor);
            limb[i] = quotient;
            rest = current - static_cast<u128>(quotient) * divisor;
        }
        return static_cast<uint64_t>(rest);
    }
    void add(const Wide& other) {
        uint64_t carry = 0;
        for (int i = 0; i < 3; ++i) {
            u128 sum = static_cast<u128>(limb[i]) + other.limb[i] + carry;
            limb[i] = static_cast<uint64_t>(sum);
            carry = static_cast<uint64_t>(sum >> 64);
        }
    }
    // Requires *this >= other.
    void sub(const Wide& other) {
        uint64_t borrow = 0;
        for (int i = 0; i < 3; ++i) {
            // When the limb is too small the 128-bit subtraction wraps, which sets the upper half
            // to nonzero; that is how the borrow is detected below.
            u128 difference = static_cast<u128>(limb[i]) - other.limb[i] - borrow;
            limb[i] = static_cast<uint64_t>(difference);
            borrow = static_cast<uint64_t>(difference >> 64) != 0 ? 1 : 0;
        }
    }
    friend int compare(const Wide& a, const Wide& b) {
        for (int i = 2; i >= 0; --i) {
            if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
        }
        return 0;
    }
};

// Both arguments must be below 2^96. The upper halves are then at most 32 bits, so a1 * b1 fits in
// 64 bits, and since the full product is below 2^192 the top limb can't overflow.
Wide mul_96x96(u128 a, u128 b) {
    uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
    uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
    u128 low = static_cast<u128>(a0) * b0;
    // a1 and b1 hold at most 32 bits, so the middle sum stays below 2^98.
    u128 middle = (low >> 64) + static_cast<u128>(a0) * b1 + static_cast<u128>(a1) * b0;
    Wide w;
    w.limb[0] = static_cast<uint64_t>(low);
    w.limb[1] = static_cast<uint64_t>(middle);
    w.limb[2] = static_cast<uint64_t>(middle >> 64) + a1 * b1;
    return w;
}

// Rounds an exact magnitude `value` × 10^-scale (scale up to 56) half to even to the largest
// scale of at most 28 whose mantissa fits in 96 bits; nullopt when not even scale 0 fits.
std::optional<Decimal> fit(Wide value, int scale, bool negative) {
    // Digits are truncated in chunks and rounding happens once at the end, from `last` and
    // `sticky`. Rounding after each chunk could round twice and turn a value just under a tie into
    // one that rounds up.
    uint64_t last = 0;  // the most significant dropped digit
    bool sticky = false;  // any nonzero digit dropped below `last`
    int dropped = 0;
    auto drop_digits = [&](int digits) {
        dropped += digits;
        while (digits > 0) {
            int chunk = std::min(digits, 19);
            uint64_t rest = value.div_small(pow10_64(chunk));
            uint64_t below = pow10_64(chunk - 1);
            // The previous `last` now lies below the new most significant dropped digit, so it
            // joins the sticky flag. For a two-digit chunk with remainder 50, `below` is 10,
            // `last` is 5 and nothing is sticky, a true tie; remainder 51 sets sticky and rounds
            // up.
            sticky = sticky || last != 0 || rest % below != 0;
            last = rest / below;
            digits -= chunk;
        }
    };
    // The scale limit comes first: at most 28 places may remain even if the mantissa is already
    // small enough.
    if (scale > Decimal::kMaxScale) drop_digits(scale - Decimal::kMaxScale);
    while (!value.fits_mantissa()) {
        // An underestimate of the digits still to drop (30102/100000 < log10 2).
        int digits = std::max(1, (value.bit_length() - 97) * 30102 / 100000);
        // Dropping too few digits just costs another pass, while dropping too many would lose
        // precision. A 190-bit value gives 93 * 30102 / 100000 = 27 digits, and the loop then
        // tests again.
        drop_digits(digits);
    }
    int result_scale = scale - dropped;
    // More digits had to go than there were decimal places, so the integer part itself doesn't fit
    // in 96 bits.
    if (result_scale < 0) return std::nullopt;
    u128 mantissa = value.low128();
    if (last > 5 || (last == 5 && (sticky || (mantissa & 1) != 0))) {
        ++mantissa;
        if (mantissa > kMax) {
            // Only the maximum rounds past it; one digit less gives max / 10 rounded up.
            if (result_scale == 0) return std::nullopt;
            mantissa = kMax / 10 + 1;
            --result_scale;
        }
    }
    return Decimal::from_parts(mantissa, result_scale, negative);
}

// Same-sign sum or difference of magnitudes, aligned to the larger scale.
std::optional<Decimal> add_magnitudes(const Decimal& a, const Decimal& b, bool subtract) {
    // Aligning to the larger scale keeps both operands exact. For 1.5 + 2.25 the scale is 2, 15
    // becomes 150, and 150 + 225 = 375 gives 3.75.
    int scale = std::max(a.scale(), b.scale());
    u128 ma = a.mantissa(), mb = b.mantissa();
    int shift_a = scale - a.scale(), shift_b = scale - b.scale();
    // Tests the operands against the limits before multiplying, since an overflowing 128-bit
    // product would wrap silently.
    if (ma <= kFitLimit[shift_a] && mb <= kFitLimit[shift_b]) {
        // Aligned operands fit in 128 bits; the aligned one of them is the only one above 2^96.
        u128 xa = ma * kPow10[shift_a], xb = mb * kPow10[shift_b];
        if (subtract) {
            // The result takes a's sign unless b has the larger magnitude: 1.5 - 2.25 compares 150
            // with 225 and yields 75 with the sign flipped, -0.75.
            bool negative = xa < xb ? !a.negative() : a.negative();
            u128 difference = xa < xb ? xb - xa : xa - xb;
            // Equal magnitudes cancel to a positive zero, the same answer the wide path gives
            // below.
            if (difference == 0) negative = false;
            if (difference <= kMax) return Decimal::from_parts(difference, scale, negative);
            return fit(Wide::from(difference), scale, negative);
        }
        // Written as a subtraction so that the test itself can't wrap. If the sum would pass 128
        // bits, control falls through to the Wide path, which starts again from the original
        // mantissas.
        if (xa <= kU128Max - xb) {
            u128 sum = xa + xb;
            if (sum <= kMax) return Decimal::from_parts(sum, scale, a.negative());
            return fit(Wide::from(sum), scale, a.negative());
        }
    }
    Wide wa = Wide::from(ma), wb = Wide::from(mb);
    wa.mul_pow10(shift_a);
    wb.mul_pow10(shift_b);
    if (!subtract) {
        wa.add(wb);
        return fit(wa, scale, a.negative());
    }
    int order = compare(wa, wb);
    if (order == 0) return Decimal::from_parts(0, scale, false);
    if (order > 0) {
        wa.sub(wb);
        return fit(wa, scale, a.negative());
    }
    wb.sub(wa);
    return fit(wb, scale, !a.negative());
}

// Plain text of a magnitude at a scale, with `extra_zeros` zeros appended after the point.
std::string format(u128 mantissa, int scale, bool negative, int extra_zeros) {
    // Room for the 39 digits of the largest 128-bit value; the digits are written from the end
    // backwards.
    char buffer[48];
    char* end = buffer + sizeof buffer;
    char* first = write_u128_digits(mantissa, end);
    int digits = static_cast<int>(end - first);
    std::string text;
    int total_scale = scale + extra_zeros;
    text.reserve(static_cast<size_t>(digits + extra_zeros + 4));
    // A zero mantissa prints without a minus sign, even when the stored sign is negative.
    if (negative && mantissa != 0) text.push_back('-');
    // With no digits left of the point, a leading 0 and padding zeros are needed: mantissa 5 at
    // scale 3 has one digit, gets two zeros and prints 0.005.
    if (digits <= scale) {
        text.push_back('0');
        text.push_back('.');
        text.append(static_cast<size_t>(scale - digits), '0');
        text.append(first, end);
    } else {
        text.append(first, end - scale);
        // Tests the total scale, not the stored one, so that 5 at scale 0 with two extra zeros
        // still gets its point and prints 5.00.
        if (total_scale > 0) text.push_back('.');
        text.append(end - scale, end);
    }
    text.append(static_cast<size_t>(extra_zeros), '0');
    return text;
}

// Accepts "digits[.digits]" with at least one digit; `exponent` shifts the point right.
std::optional<Decimal> parse_mantissa(std::string_view text, int64_t exponent) {
    bool negative = false;
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Significant digits: the span from the first nonzero digit, point skipped.
    const char* digits_begin = nullptr;
    // Leading zeros aren't counted, so a long run of them can't use up the 29 digits that a
    // mantissa may hold.
    int64_t significant = 0;
    int64_t fraction_digits = 0;
    bool seen_point = false, seen_digit = false;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '.') {
            if (seen_point) return std::nullopt;
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            seen_digit = true;
            if (seen_point) ++fraction_digits;
            if (digits_begin == nullptr && c != '0') digits_begin = text.data() + pos;
            if (digits_begin != nullptr) ++significant;
        } else {
            return std::nullopt;
        }
    }
    if (!seen_digit) return std::nullopt;
    // "1.5e3" has one fraction digit and exponent 3, so its scale is -2: digits 15 followed by two
    // zeros, 1500.
    int64_t scale = fraction_digits - exponent;
    // Zero keeps its sign and its written number of places, clamped to the valid range, so "0.000"
    // has scale 3.
    if (digits_begin == nullptr) {
        return Decimal::from_parts(0, static_cast<int>(std::clamp<int64_t>(scale, 0, Decimal::kMaxScale)),
                                   negative);
    }
    const char* text_end = text.data() + text.size();
    // Digit i of the significant span (0-based), skipping the point.
    auto digit_cursor = digits_begin;
    auto next_digit = [&]() -> int {
        while (digit_cursor < text_end && *digit_cursor == '.') ++digit_cursor;
        if (digit_cursor >= text_end) return -1;
        return *digit_cursor++ - '0';
    };
    if (scale < 0) {
        // Whole number with -scale zeros appended: at most 29 digits can fit.
        if (significant - scale > 29) return std::nullopt;
        u128 value = 0;
        // The length test above limits the digits plus appended zeros to 29, so the value stays
        // below 10^29 and can't wrap 128 bits before the comparison with kMax.
        for (int64_t i = 0; i < significant; ++i) value = value * 10 + static_cast<unsigned>(next_digit());
        value *= kPow10[static_cast<size_t>(-scale)];
        if (value > kMax) return std::nullopt;
        return Decimal::from_parts(value, 0, negative);
    }
    // `target` is the scale of the result and `keep` the number of significant digits that go into
    // it. The two fall together, because each digit given up is one decimal place less.
    int64_t target = std::min<int64_t>(scale, Decimal::kMaxScale);
    int64_t keep = significant - (scale - target);
    // The largest mantissa has 29 digits, so more can't fit; dropping past the decimal point means
    // the number is too large.
    if (keep > 29) {
        target -= keep - 29;
        keep = 29;
        if (target < 0) return std::nullopt;
    }
    // Each pass rereads the digits from the text and rounds the exact input once. A retry happens
    // when 29 digits exceed kMax, before or after rounding; 28 digits fit even when rounded up to
    // 10^28.
    for (;;) {
        digit_cursor = digits_begin;
        u128 value = 0;
        for (int64_t i = 0; i < keep; ++i) value = value * 10 + static_cast<unsigned>(next_digit());
        if (value > kMax) {
            if (target == 0) return std::nullopt;
            --target;
            --keep;
            continue;
        }
        // The first dropped digit, then whether any later one is nonzero; a negative `keep`
        // means implicit zeros lie between the kept part and the first significant digit.
        int last = 0;
        bool sticky = false;
        if (keep >= 0) {
            // Returns -1 when the text is used up, meaning that nothing was dropped. With `keep` 0
            // the first significant digit is the dropped one: 6e-29 becomes 1e-28, while the tie
            // 5e-29 goes to the even 0.
            int first_dropped = next_digit();
            last = first_dropped < 0 ? 0 : first_dropped;
            for (int d = next_digit(); d >= 0 && !sticky; d = next_digit()) sticky = d != 0;
        } else {
            // `last` stays 0 here, so the value rounds down to zero: the input is below a tenth of
            // the smallest step.
            sticky = true;
        }
        if (last > 5 || (last == 5 && (sticky || (value & 1) != 0))) ++value;
        if (value > kMax) {
            if (target == 0) return std::nullopt;
            --target;
            --keep;
            continue;
        }
        return Decimal::from_parts(value, static_cast<int>(target), negative);
    }
}

// Whether rounding away the remainder `rest` of a division by `divisor` increments the
// magnitude `quotient` in `mode`.
bool rounds_up(u128 quotient, u128 rest, u128 divisor, RoundingMode mode, bool negative) {
    // An exact division is never adjusted, which Floor and Ceiling below depend on, since they
    // look at the sign alone.
    if (rest == 0) return false;
    switch (mode) {
        case RoundingMode::HalfEven: {
            u128 twice = rest * 2;
            return twice > divisor || (twice == divisor && (quotient & 1) != 0);
        }
        case RoundingMode::HalfAwayFromZero: return rest * 2 >= divisor;
        case RoundingMode::TowardZero: return false;
        // The quotient is a magnitude, so growing it moves a negative value down: -1.5 has
        // quotient 1 and remainder 5, and Floor makes it -2. Ceiling is the mirror case.
        case RoundingMode::Floor: return negative;
        case RoundingMode::Ceiling: return !negative;
    }
    return false;
}

}  // namespace

char* write_u128_digits(unsigned __int128 value, char* end) {
    char* cursor = end;
    // Each pass writes exactly 19 digits, including inner zeros, because higher digits are still
    // to come. The rest then fits in 64 bits and needs no 128-bit division.
    while (value > UINT64_MAX) {
        uint64_t chunk = static_cast<uint64_t>(value % kPow10[19]);
        value /= kPow10[19];
        for (int i = 0; i < 19; ++i) {
            *--cursor = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    uint64_t rest = static_cast<uint64_t>(value);
    // Runs at least once, so that zero produces the single digit 0.
    do {
        *--cursor = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    return cursor;
}

std::optional<Decimal> Decimal::parse(std::string_view text) { return parse_mantissa(text, 0); }

std::optional<Decimal> Decimal::parse_scientific(std::string_view text) {
    size_t mark = text.find_first_of("eE");
    // The exponent mark is required here; text without one belongs to parse.
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view exponent_text = text.substr(mark + 1);
    bool negative = false;
    if (!exponent_text.empty() && (exponent_text[0] == '+' || exponent_text[0] == '-')) {
        negative = exponent_text[0] == '-';
        exponent_text.remove_prefix(1);
    }
    if (exponent_text.empty()) return std::nullopt;
    int64_t exponent = 0;
    for (char c : exponent_text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Saturate: beyond this every mantissa is either out of range or rounds to zero.
        exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    // A missing mantissa, as in "e5", passes an empty string on and is rejected there for having
    // no digit.
    return parse_mantissa(text.substr(0, mark), negative ? -exponent : exponent);
}

std::optional<Decimal> Decimal::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, so 0.1 becomes exactly 0.1 and not its long binary expansion. It may choose fixed or
    // scientific form, hence the test for 'e' below.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return std::nullopt;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    if (text.find('e') != std::string_view::npos) return parse_scientific(text);
    return parse(text);
}

Decimal Decimal::normalized() const {
    u128 value = mantissa();
    // Returns the default value, which also resets the scale to 0: -0.00 becomes plain 0.
    if (value == 0) return Decimal();
    int scale = m_scale;
    while (scale > 0 && value % 10 == 0) {
        value /= 10;
        --scale;
    }
    return from_parts(value, scale, m_negative);
}

Decimal Decimal::round(int places, RoundingMode mode) const {
    places = std::clamp(places, 0, kMaxScale);
    // A value with fewer places isn't padded, so the result's scale may be below `places`.
    if (m_scale <= places) return *this;
    u128 divisor = kPow10[m_scale - places];
    u128 value = mantissa();
    u128 quotient = value / divisor;
    // 2.345 to two places has quotient 234 and remainder 5 of 10: HalfEven keeps 2.34 and
    // HalfAwayFromZero gives 2.35. The increment can't pass 96 bits, because the divisor is at
    // least 10.
    if (rounds_up(quotient, value % divisor, divisor, mode, m_negative)) ++quotient;
    return from_parts(quotient, places, m_negative);
}

std::optional<Decimal> Decimal::rescaled(int new_scale) const {
    if (new_scale < 0 || new_scale > kMaxScale) return std::nullopt;
    u128 value = mantissa();
    if (new_scale >= m_scale) {
        int shift = new_scale - m_scale;
        // Dividing the limit avoids a multiplication that could wrap.
        if (value > kMax / kPow10[shift]) return std::nullopt;
        return from_parts(value * kPow10[shift], new_scale, m_negative);
    }
    u128 divisor = kPow10[m_scale - new_scale];
    // Going to a smaller scale is allowed when just zeros are lost: 1.50 fits scale 1, but 1.55
    // gives nullopt instead of being rounded.
    if (value % divisor != 0) return std::nullopt;
    return from_parts(value / divisor, new_scale, m_negative);
}

std::optional<Decimal> Decimal::add(const Decimal& a, const Decimal& b) {
    // The result's sign is derived from a's sign inside add_magnitudes, so unlike signs simply
    // mean that the magnitudes are subtracted.
    return add_magnitudes(a, b, a.negative() != b.negative());
}

std::optional<Decimal> Decimal::sub(const Decimal& a, const Decimal& b) {
    // Like signs subtract here. With unlike signs, -a - b is the sum of the magnitudes under a's
    // sign, so b never has to be negated.
    return add_magnitudes(a, b, a.negative() == b.negative());
}

std::optional<Decimal> Decimal::mul(const Decimal& a, const Decimal& b) {
    bool negative = a.negative() != b.negative();
    int scale = a.scale() + b.scale();
    u128 ma = a.mantissa(), mb = b.mantissa();
    // Two factors below 2^64 can't overflow 128 bits. Larger ones, or a product needing rounding,
    // take the 192-bit path.
    if ((ma >> 64) == 0 && (mb >> 64) == 0) {
        u128 product = ma * mb;
        if (product <= kMax && scale <= kMaxScale) return from_parts(product, scale, negative);
    }
    return fit(mul_96x96(ma, mb), scale, negative);
}

// The quotient at the natural scale a.scale - b.scale (raised to 0 when negative), extended
// by further digits only while it is inexact, up to what 96 bits and scale 28 hold, then
// rounded half to even. An extended quotient loses its trailing zeros.
std::optional<Decimal> Decimal::div(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) return std::nullopt;
    bool negative = a.negative() != b.negative();
    u128 divisor = b.mantissa();
    u128 dividend = a.mantissa();
    int scale = a.scale() - b.scale();
    u128 quotient = dividend / divisor;
    u128 rest = dividend % divisor;
    // rest < divisor < 2^96 and quotient <= kMax, so both stay below 2^126 times 10^9.
    while (scale < 0) {
        int digits = std::min(9, -scale);
        u128 scaled = rest * kPow10[digits];
        quotient = quotient * kPow10[digits] + scaled / divisor;
        rest = scaled % divisor;
        scale += digits;
        if (quotient > kMax) return std::nullopt;
    }
    // An exact quotient returns before the zero stripping below, so 1.50 / 1 stays 1.50.
    if (rest == 0) return from_parts(quotient, scale, negative);
    bool room = true;
    // Adds up to nine digits per pass, then tries fewer when nine don't fit. Once a shorter step
    // was needed, one more digit would overflow too, so `room` ends the loop. 1 / 3 takes 9, 9, 9
    // and 1 digits to reach scale 28.
    while (rest != 0 && scale < kMaxScale && room) {
        int digits = std::min(9, kMaxScale - scale);
        for (; digits > 0; --digits) {
            u128 scaled = rest * kPow10[digits];
            u128 extended = quotient * kPow10[digits] + scaled / divisor;
            if (extended <= kMax) {
                quotient = extended;
                rest = scaled % divisor;
                break;
            }
            room = false;
        }
        scale += digits;
        if (digits == 0) break;
    }
    if (rest != 0) {
        u128 twice = rest * 2;
        if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) {
            ++quotient;
            if (quotient > kMax) {
                if (scale == 0) return std::nullopt;
                quotient = kMax / 10 + 1;
                --scale;
            }
        }
    }
    // Digits are added in blocks, so an expansion that ends early leaves zeros: 1 / 8 gives
    // 125000000 at scale 9 and is cut to 0.125.
    while (scale > 0 && quotient % 10 == 0) {
        quotient /= 10;
        --scale;
    }
    return from_parts(quotient, scale, negative);
}

std::optional<Decimal> Decimal::rem(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) return std::nullopt;
    int scale = std::max(a.scale(), b.scale());
    u128 ma = a.mantissa(), mb = b.mantissa();
    u128 result;
    if (a.scale() >= b.scale()) {
        // The aligned divisor may pass 128 bits; then it exceeds the dividend.
        int shift = scale - b.scale();
        // The dividend is below 2^96, so a larger divisor leaves it whole as the remainder.
        if (mb > kFitLimit[shift]) {
            result = ma;
        } else {
            result = ma % (mb * kPow10[shift]);
        }
    } else {
        // (ma * 10^shift) mod mb, nine digits at a time so every step fits in 128 bits.
        int shift = scale - a.scale();
        // Reducing before each shift keeps the running value below the divisor. For 7 rem 0.3, 7 %
        // 3 = 1, then 10 % 3 = 1, which at scale 1 is 0.1.
        result = ma % mb;
        while (shift > 0) {
            int digits = std::min(9, shift);
            result = result * kPow10[digits] % mb;
            shift -= digits;
        }
    }
    return from_parts(result, scale, result != 0 && a.negative());
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
    int sign_a = a.sign(), sign_b = b.sign();
    // Settles unlike signs without aligning. Since sign() is 0 for a negative zero, -0 and 0
    // compare equal.
    if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
    if (sign_a == 0) return 0;
    u128 ma = a.mantissa(), mb = b.mantissa();
    int order;
    if (a.scale() == b.scale()) {
        order = ma == mb ? 0 : (ma < mb ? -1 : 1);
    } else if (a.scale() < b.scale()) {
        // An aligned mantissa beyond 128 bits exceeds any 96-bit one.
        int shift = b.scale() - a.scale();
        if (ma > kFitLimit[shift]) {
            order = 1;
        } else {
            u128 xa = ma * kPow10[shift];
            order = xa == mb ? 0 : (xa < mb ? -1 : 1);
        }
    } else {
        int shift = a.scale() - b.scale();
        if (mb > kFitLimit[shift]) {
            order = -1;
        } else {
            u128 xb = mb * kPow10[shift];
            order = ma == xb ? 0 : (ma < xb ? -1 : 1);
        }
    }
    // The order so far concerns magnitudes; between two negative values the larger magnitude is
    // the smaller number.
    return sign_a < 0 ? -order : order;
}

std::optional<int64_t> Decimal::to_int64() const {
    u128 whole = mantissa() / kPow10[m_scale];
    if (m_negative) {
        // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
        // accepted here and rejected below.
        if (whole > static_cast<u128>(INT64_MAX) + 1) return std::nullopt;
        // Negate in unsigned arithmetic so INT64_MIN needs no signed overflow.
        return static_cast<int64_t>(~static_cast<uint64_t>(whole) + 1);
    }
    if (whole > static_cast<u128>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(whole);
}

double Decimal::to_double() const {
    u128 value = mantissa();
    double result;
    // Integers below 2^53 and powers of ten up to 10^22 are exactly representable in a double,
    // which is what makes the single division enough.
    if (value < (static_cast<u128>(1) << 53) && m_scale <= 22) {
        // Both operands are exact doubles, so one division rounds correctly.
        static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        result = static_cast<double>(static_cast<uint64_t>(value)) / kExact[m_scale];
    } else {
        char buffer[48];
        // Leaves four bytes free for the longest suffix, "e-28".
        char* end = buffer + sizeof buffer - 4;
        char* first = write_u128_digits(value, end);
        // "<digits>e-<scale>" parsed correctly rounded.
        *end++ = 'e';
        *end++ = '-';
        if (m_scale >= 10) *end++ = static_cast<char>('0' + m_scale / 10);
        *end++ = static_cast<char>('0' + m_scale % 10);
        std::from_chars(first, end, result);
    }
    return m_negative ? -result : result;
}

std::string Decimal::to_plain_string() const { return format(mantissa(), m_scale, m_negative, 0); }

std::string Decimal::to_fixed_string(int places) const {
    places = std::clamp(places, 0, kMaxScale);
    if (places >= m_scale) return format(mantissa(), m_scale, m_negative, places - m_scale);
    Decimal rounded = round(places, RoundingMode::HalfAwayFromZero);
    // Passes the original sign, and format drops it when the rounded mantissa is 0: -0.001 with
    // two places prints 0.00.
    return format(rounded.mantissa(), places, m_negative, 0);
}

}  // namespace yolt
