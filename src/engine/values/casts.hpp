#pragma once
// The cast table: for a source type and a target word, the result type and the shared
// converter. It serves the postfix cast (x::DECIMAL), the `cast` form, the text-parsing
// builtins and the reading of table editor files.
//
// Lookups go through small kinds, not texts: a caller resolves the operand's type and the
// target word once (`cast_source_of`, `cast_target_from_word`) and then reads the flat
// table with `find(source, target)`, so a cast in a row loop builds no strings.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Source types that have casts, named by `cast_source_name`; `kCastSourceNames` follows
// this order.
enum class CastSource : uint8_t {
    Int,
    Decimal,
    Boolean,
    Text,
    Date,
    DateTime,
    Time,
    Duration,
    Bitstring,
    Fraction,
    Blob,
    Color,
    Currency,
    Tonnage,
    Percent,
    Complex,
    Blank,
    Char,
    Container,
};
inline constexpr int kCastSourceCount = 19;

// Target words (the lower-cased word after "::"); `kCastTargetNames` follows this order.
enum class CastTarget : uint8_t {
    Year,
    Month,
    Day,
    Weekday,
    Week,
    MonthName,
    DayName,
    Hour,
    Minute,
    Second,
    Nanosecond,
    Microsecond,
    Millisecond,
    Date,
    DateTime,
    Time,
    Duration,
    Int,
    Decimal,
    Fraction,
    Percent,
    Currency,
    Tonnage,
    Char,
    Text,
    Boolean,
    Bitstring,
    Color,
    Blob,
    Container,
};
inline constexpr int kCastTargetCount = 30;

std::string_view cast_source_name(CastSource source);
std::string_view cast_target_name(CastTarget target);
// Exact, byte-for-byte lookups of the lower-case names.
std::optional<CastSource> cast_source_from_name(std::string_view name);
std::optional<CastTarget> cast_target_from_word(std::string_view word);
// The source kind of a static type: its plain name for a built-in scalar type; nothing for
// every other type (collections, optional types, structs, ...).
std::optional<CastSource> cast_source_of(Type type);
// The source kind of a value, as `cast_source_of(static_type_of(value))` would answer it.
std::optional<CastSource> cast_source_of(const Value& value);

// Reads one value and answers a new value or an error without position; never changes its
// input and keeps no state.
using CastConverter = std::function<Result<Value>(const Value&)>;

struct CastEntry {
    CastSource source;
    CastTarget target;
    Type result_type;
    std::shared_ptr<const CastConverter> converter;

    Result<Value> convert(const Value& value) const { return (*converter)(value); }
};

class CastTable {
public:
    CastTable() = default;
    CastTable(const CastTable&) = delete;
    CastTable& operator=(const CastTable&) = delete;

    const CastEntry* find(CastSource source, CastTarget target) const {
        return m_entries[slot(source, target)].get();
    }
    // The text lookup: (display text of the source type, lower-case target word).
    const CastEntry* find(std::string_view source, std::string_view target) const;
    size_t size() const { return m_size; }

    // Inserts or replaces the entry under (source, target); the names must be known source,
    // target and type names.
    void register_cast(std::string_view source, std::string_view target, std::string_view result_type,
                       CastConverter converter);

private:
    static size_t slot(CastSource source, CastTarget target) {
        return static_cast<size_t>(source) * kCastTargetCount + static_cast<size_t>(target);
    }
    std::array<std::unique_ptr<const CastEntry>, kCastSourceCount * kCastTargetCount> m_entries;
    size_t m_size = 0;
};

// The process-wide table, built completely on the first call and read-only afterwards.
const CastTable& cast_table();

// Builds a fresh table with every cast of the language.
std::unique_ptr<CastTable> init_cast_table();

}  // namespace yolt
