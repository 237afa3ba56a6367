#pragma once
// Decimals for agreement tests of the typed kernels against the general decimal arithmetic:
// ordinary amounts of mixed scales beside the edges (zero and negative zero, scale 28, the
// mantissas around 2^63, the largest mantissa and the infinities).
#include <cstdint>
#include <random>
#include <vector>

#include "engine/values/elements.hpp"
#include "engine/values/numbers/decimal.hpp"

namespace yolt {

class RandomDecimals {
public:
    explicit RandomDecimals(uint64_t seed) : m_engine(seed) {}

    // Amounts like a column of tonnages: up to six digits at scales 0 to 3, either sign, and
    // zeros (negative ones too) one time in eight.
    Decimal ordinary() {
        const uint64_t mantissa = below(8) == 0 ? 0 : below(1'000'000);
        return Decimal::from_parts(mantissa, static_cast<int>(below(4)), below(2) == 1);
    }
    // Small amounts at the finest scales, 26 to 28.
    Decimal fine() {
        return Decimal::from_parts(below(1'000'000'000), 26 + static_cast<int>(below(3)), below(2) == 1);
    }
    // Anything a decimal can hold, the edges often.
    Decimal any() {
        const bool negative = below(2) == 1;
        constexpr unsigned __int128 kTwo63 = static_cast<unsigned __int128>(1) << 63;
        unsigned __int128 mantissa = 0;
        switch (below(8)) {
            case 0: mantissa = 0; break;
            case 1: mantissa = kTwo63 - 2 + below(5); break;  // 2^63 - 2 ... 2^63 + 2
            case 2: mantissa = (static_cast<unsigned __int128>(m_engine()) << 64 | m_engine()) % Decimal::kMaxMantissa; break;
            case 3: mantissa = Decimal::kMaxMantissa - below(3); break;
            case 4: mantissa = m_engine() >> below(64); break;
            default: mantissa = below(1'000'000'000); break;
        }
        const int scale = below(4) == 0 ? Decimal::kMaxScale : static_cast<int>(below(29));
        return Decimal::from_parts(mantissa, scale, negative);
    }
    // The kinds above by number: 0 ordinary, 1 fine, 2 ordinary or (one in four) any, 3 any.
    Decimal of_kind(int kind) {
        switch (kind) {
            case 0: return ordinary();
            case 1: return fine();
            case 2: return below(4) == 0 ? any() : ordinary();
            default: return any();
        }
    }
    static constexpr int kKinds = 4;
    // `rows` decimals of one kind, about one in `blank_one_in` of them marked blank.
    struct Column {
        std::vector<Decimal> cells;
        BlankMask blanks;
    };
    Column column(int kind, size_t rows, uint64_t blank_one_in) {
        Column out;
        for (size_t row = 0; row < rows; ++row) {
            out.cells.push_back(of_kind(kind));
            if (below(blank_one_in) == 0) out.blanks.set(row);
        }
        return out;
    }
    uint64_t below(uint64_t bound) { return m_engine() % bound; }

private:
    std::mt19937_64 m_engine;
};

// Same value, scale and sign: the bits the display and every later operation see.
inline bool same_decimal_bits(const Decimal& a, const Decimal& b) {
    return a.mantissa() == b.mantissa() && a.scale() == b.scale() && a.negative() == b.negative();
}

}  // namespace yolt
