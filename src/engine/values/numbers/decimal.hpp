#pragma once
// The decimal number type: a 96-bit unsigned mantissa, a sign and a scale of 0-28.
// Arithmetic follows the classic 96-bit decimal rules: addition keeps the larger scale,
// multiplication adds the scales, and a result that needs more than 96 bits or a scale
// above 28 is rounded half to even to the largest scale that fits. Overflow is reported,
// never wrapped. Allocation-free except for the text conversions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yolt {

// 10^0 to 10^38: every power of ten that fits in 128 bits.
inline constexpr std::array<unsigned __int128, 39> kPow10U128 = [] {
    std::array<unsigned __int128, 39> table{};
    unsigned __int128 value = 1;
    for (auto& entry : table) {
        entry = value;
        value *= 10;
    }
    return table;
}();

enum class RoundingMode : uint8_t { HalfEven, HalfAwayFromZero, TowardZero, Floor, Ceiling };

class Decimal {
public:
    static constexpr int kMaxScale = 28;
    // 2^96 - 1: the largest mantissa; at scale 0 it is the value model's infinity.
    static constexpr unsigned __int128 kMaxMantissa = (static_cast<unsigned __int128>(1) << 96) - 1;

    constexpr Decimal() = default;

    // `mantissa` must be at most kMaxMantissa and `scale` at most 28.
    static constexpr Decimal from_parts(unsigned __int128 mantissa, int scale, bool negative) {
        Decimal d;
        d.m_lo = static_cast<uint64_t>(mantissa);
        d.m_hi = static_cast<uint32_t>(mantissa >> 64);
        d.m_scale = static_cast<uint8_t>(scale);
        d.m_negative = negative;
        return d;
    }
    static constexpr Decimal from_int(int64_t value) {
        unsigned __int128 magnitude = value < 0 ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                                : static_cast<unsigned __int128>(value);
        return from_parts(magnitude, 0, value < 0);
    }
    static constexpr Decimal infinity(bool negative) { return from_parts(kMaxMantissa, 0, negative); }

    // Plain text: optional sign, digits with at most one decimal point ("1.5", "-.5", "3.").
    // More than 28 decimals are rounded half to even; nullopt when malformed or too large.
    static std::optional<Decimal> parse(std::string_view text);
    // Scientific text: a plain mantissa, then e or E and a signed exponent ("1.5e3", "2E-4").
    static std::optional<Decimal> parse_scientific(std::string_view text);
    // Binary floating point through its shortest round-trip text; nullopt for NaN, infinities
    // and magnitudes beyond the decimal range. Every module that computes in doubles uses this.
    static std::optional<Decimal> from_double(double value);

    constexpr unsigned __int128 mantissa() const {
        return (static_cast<unsigned __int128>(m_hi) << 64) | m_lo;
    }
    constexpr int scale() const { return m_scale; }
    constexpr bool negative() const { return m_negative; }
    constexpr bool is_zero() const { return m_lo == 0 && m_hi == 0; }
    // ±(2^96 - 1) at scale 0.
    constexpr bool is_infinite() const { return m_scale == 0 && mantissa() == kMaxMantissa; }
    constexpr bool is_integer() const;  // no fractional part (declared below)

    // The value's sign as -1, 0 or 1 (negative zero gives 0).
    int sign() const { return is_zero() ? 0 : (m_negative ? -1 : 1); }

    Decimal negated() const { return from_parts(mantissa(), m_scale, !m_negative); }
    Decimal abs() const { return from_parts(mantissa(), m_scale, false); }
    // Trailing zeros removed; the sign of zero cleared.
    Decimal normalized() const;
    // Rounded to `places` decimals (0-28) in the given mode; a value with fewer places is unchanged.
    Decimal round(int places, RoundingMode mode) const;
    Decimal trunc() const { return round(0, RoundingMode::TowardZero); }
    Decimal floor() const { return round(0, RoundingMode::Floor); }
    Decimal ceil() const { return round(0, RoundingMode::Ceiling); }
    // The same value at a larger scale, when the mantissa still fits.
    std::optional<Decimal> rescaled(int new_scale) const;

    // Checked arithmetic: nullopt on overflow. Division and remainder also answer nullopt
    // for a zero divisor, so callers test `is_zero` first to tell the two apart.
    static std::optional<Decimal> add(const Decimal& a, const Decimal& b);
    static std::optional<Decimal> sub(const Decimal& a, const Decimal& b);
    static std::optional<Decimal> mul(const Decimal& a, const Decimal& b);
    static std::optional<Decimal> div(const Decimal& a, const Decimal& b);
    // Truncated remainder: the sign follows the dividend.
    static std::optional<Decimal> rem(const Decimal& a, const Decimal& b);

    // Numeric comparison ignoring scale: negative, zero or positive.
    static int compare(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }

    // The integer part when it fits in int64 (truncated toward zero); nullopt otherwise.
    std::optional<int64_t> to_int64() const;
    double to_double() const;

    // "-12.50": digits with the decimal point at the scale, no grouping, no exponent.
    std::string to_plain_string() const;
    // Exactly `places` decimals, rounded half away from zero.
    std::string to_fixed_string(int places) const;

private:
    uint64_t m_lo = 0;
    uint32_t m_hi = 0;
    uint8_t m_scale = 0;
    bool m_negative = false;
    uint16_t m_padding = 0;  // named, so that a copy moves all 16 bytes at once
};

static_assert(sizeof(Decimal) == 16);

// Writes the decimal digits of `value` backwards, ending just before `end` (up to 39 digits),
// and returns the first digit. Works in 19-digit chunks, so a 96-bit mantissa needs one
// 128-bit division.
char* write_u128_digits(unsigned __int128 value, char* end);

constexpr bool Decimal::is_integer() const {
    if (m_scale == 0) return true;
    unsigned __int128 pow = 1;
    for (int i = 0; i < m_scale; ++i) pow *= 10;
    return mantissa() % pow == 0;
}

}  // namespace yolt
