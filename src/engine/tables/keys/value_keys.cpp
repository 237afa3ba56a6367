/*
 * Turns values and table cells into 64-bit key hashes and decides when two of them are the same
 * key; on top of that it removes duplicates and counts distinct entries. There are two layers: the
 * stored layer takes a value's contents exactly as held, and the key layer above it has rules of
 * its own for numbers, texts, blanks, durations and quantities and hands the other kinds down. Key
 * hashes start from one process-wide seed. The rule tying it together is that keys which compare
 * equal must hash equal; the reverse need not hold, so `KeyIndex` finds candidates by hash and an
 * equality function settles them. Column paths must give the same hash as the single-value path.
 */
#include "engine/tables/keys/value_keys.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <unordered_set>

#include "engine/tables/keys/key_index.hpp"
#include "engine/tables/workers.hpp"
#include "engine/ground/error.hpp"

namespace yolt {
namespace {

// The + 1 keeps kind 0 from getting a zero tag. The multiplier is odd, so distinct kinds stay
// distinct after wrapping modulo 2^64.
uint64_t kind_tag(ValueKind kind) { return 0x51ed270b27a1c3f5ULL * (static_cast<uint64_t>(kind) + 1); }

// The caller guarantees 8 readable bytes. The copy through memcpy allows any alignment, which a
// cast to a word pointer would not.
uint64_t load_word(const unsigned char* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
}
// As above for 4 bytes; callers widen the result to 64 bits with zeros on top.
uint32_t load_half(const unsigned char* p) {
    uint32_t half = 0;
    std::memcpy(&half, p, 4);
    return half;
}

// Runs of at most 16 bytes (most cell texts) are read as two overlapping words that together
// cover every byte; longer ones go to the library hash.
uint64_t bytes_hash(const void* data, size_t size, uint64_t seed = 0) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t first = 0;
    uint64_t last = 0;
    // The two words overlap unless size is 16: for 11 bytes, first covers bytes 0 to 7 and last
    // covers bytes 3 to 10. Neither load leaves the run, which is why sizes below 8 need their own
    // branches.
    if (size >= 8 && size <= 16) {
        first = load_word(p);
        last = load_word(p + size - 8);
    } else if (size >= 4 && size < 8) {
        first = load_half(p);
        last = load_half(p + size - 4);
    } else if (size > 0 && size < 4) {
        // Reads each byte of a run of 1 to 3 without a loop: size 1 takes p[0] three times, size 2
        // takes p[0], p[1], p[1], and size 3 takes p[0], p[1], p[2]. The repeats are told apart by
        // the size added below, so "a" and "aa" differ there.
        first = (uint64_t{p[0]} << 16) | (uint64_t{p[size / 2]} << 8) | p[size - 1];
    } else if (size > 16) {
        // The seed is applied to the library's result, so long runs depend on it just as short
        // ones do.
        return mix_key_hash(std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size)) ^ seed);
    }
    // Size 0 arrives here with both words zero and without data having been read, so an empty run
    // may come with a null pointer; its hash depends on the seed alone.
    return mix_key_hash((first * 0x9e3779b97f4a7c15ULL) ^ ((last + size) * 0xc2b2ae3d27d4eb4fULL) ^ seed);
}

// Both halves count: values that differ only above bit 63 share the low word and are separated by
// the high one.
uint64_t wide_hash(unsigned __int128 value) {
    return combine_key_hash(mix_key_hash(static_cast<uint64_t>(value)), static_cast<uint64_t>(value >> 64));
}

// A decimal exactly as stored: mantissa, scale and sign.
uint64_t stored_decimal_hash(const Decimal& d) {
    // The sign takes the low bit beside the shifted scale, so scale 2 and negative packs to 5. The
    // scale is part of the hash, so 150 at scale 2 and 15 at scale 1 are different contents here;
    // callers that want numeric equality normalize first.
    return combine_key_hash(wide_hash(d.mantissa()), (static_cast<uint64_t>(d.scale()) << 1) | (d.negative() ? 1 : 0));
}
bool stored_decimal_eq(const Decimal& a, const Decimal& b) {
    // Compares the same three fields that `stored_decimal_hash` reads, with no numeric comparison;
    // the two must change together.
    return a.mantissa() == b.mantissa() && a.scale() == b.scale() && a.negative() == b.negative();
}

uint64_t unit_hash(const QuantityUnit& unit) {
    // Money also packs its three code letters below the kind, 8 bits each. The casts to uint8_t
    // matter where char is signed: a negative letter would otherwise spread ones over the kind
    // bits.
    uint64_t h = static_cast<uint64_t>(unit.kind);
    if (unit.kind == QuantityUnitKind::Money) {
        h = (h << 24) | (static_cast<uint64_t>(static_cast<uint8_t>(unit.code.letters[0])) << 16) |
            (static_cast<uint64_t>(static_cast<uint8_t>(unit.code.letters[1])) << 8) |
            static_cast<uint8_t>(unit.code.letters[2]);
    }
    return mix_key_hash(h + 0x1234567);
}

// Declared ahead because the recursion runs both ways: an array's hash calls `list_hash`, which
// calls `stored_hash` for each element, and equality does the same through `lists_eq`.
uint64_t stored_hash(const Value& v);
bool stored_eq(const Value& a, const Value& b);

// Over a matrix row (`ValueList`) or a run of elements alike.
template <class List>
uint64_t list_hash(const List& values) {
    // Starting from the length gives an empty list a defined hash and makes the length itself part
    // of the contents.
    uint64_t h = mix_key_hash(values.size());
    for (const Value& value : values) h = combine_key_hash(h, stored_hash(value));
    return h;
}
template <class List>
bool lists_eq(const List& a, const List& b) {
    // The length check comes first because the loop reads b at positions bounded only by a's size.
    if (a.size() != b.size()) return false;
    for (size_t index = 0; index < a.size(); ++index)
        if (!stored_eq(a.at(index), b.at(index))) return false;
    return true;
}

// Hashes the address of the type's node, so types that compare equal must share one node, and the
// result means nothing outside this process.
uint64_t type_hash(Type type) { return mix_key_hash(reinterpret_cast<uintptr_t>(type.node())); }

// The hash of a value's contents as stored (the key of every kind without a rule of its own,
// and of every value nested in another).
uint64_t stored_hash(const Value& v) {
    // No seed enters here; `value_key_hash` adds it around the result. Whatever is hashed below
    // must also be compared in `stored_eq`, or equal values could land on different hashes.
    // Leaving a field out of the hash only costs collisions.
    const uint64_t tag = kind_tag(v.kind());
    switch (v.kind()) {
        case ValueKind::Number:
            if (v.is_int()) return combine_key_hash(tag, static_cast<uint64_t>(v.as_int()));
            // The flipped tag bit keeps decimals apart from integers, matching `stored_eq`, which
            // never equates the two forms.
            return combine_key_hash(tag ^ 1, stored_decimal_hash(v.as_decimal()));
        case ValueKind::Bool: return combine_key_hash(tag, v.as_bool() ? 1 : 0);
        case ValueKind::Text: return combine_key_hash(tag, bytes_hash(v.as_text().data(), v.as_text().size()));
        case ValueKind::Date: return combine_key_hash(tag, static_cast<uint64_t>(v.as_date().days));
        case ValueKind::DateTime: {
            const DateTime d = v.as_datetime();
            return combine_key_hash(combine_key_hash(tag, static_cast<uint64_t>(d.days)), static_cast<uint64_t>(d.nanos));
        }
        case ValueKind::Time: return combine_key_hash(tag, static_cast<uint64_t>(v.as_time().nanos));
        case ValueKind::Duration: {
            const Duration d = v.as_duration();
            uint64_t h = combine_key_hash(tag, static_cast<uint64_t>(d.months));
            h = combine_key_hash(h, wide_hash(static_cast<unsigned __int128>(d.nanos)));
            // The + 1 separates a missing unit (0) from the unit whose enumerator is 0 (1). The
            // unit counts for a duration nested in another value, although `value_key_hash`
            // ignores it for a duration that is itself the key.
            return combine_key_hash(h, d.unit ? static_cast<uint64_t>(*d.unit) + 1 : 0);
        }
        case ValueKind::Bitstring: {
            uint64_t h = combine_key_hash(tag, v.as_bitstring().size());
            return combine_key_hash(h, std::hash<std::vector<bool>>{}(v.as_bitstring()));
        }
        case ValueKind::Fraction: {
            const Fraction f = v.as_fraction();
            return combine_key_hash(combine_key_hash(tag, static_cast<uint64_t>(f.numerator)),
                                    static_cast<uint64_t>(f.denominator));
        }
        case ValueKind::Blob: return combine_key_hash(tag, bytes_hash(v.as_blob().data(), v.as_blob().size()));
        case ValueKind::Color: {
            const Color c = v.as_color();
            return combine_key_hash(tag, (uint64_t{c.r} << 24) | (uint64_t{c.g} << 16) | (uint64_t{c.b} << 8) | c.a);
        }
        case ValueKind::Quantity: {
            const Quantity q = v.as_quantity();
            return combine_key_hash(combine_key_hash(tag, unit_hash(q.unit)), stored_decimal_hash(q.value));
        }
        case ValueKind::Complex: {
            const Complex& c = v.as_complex();
            return combine_key_hash(combine_key_hash(tag, stored_decimal_hash(c.real)), stored_decimal_hash(c.imag));
        }
        case ValueKind::Blank: return tag;
        case ValueKind::Char: return combine_key_hash(tag, v.as_char());
        case ValueKind::Column: {
            const ColumnPayload& c = v.as_column();
            uint64_t h = combine_key_hash(tag, bytes_hash(c.name.data(), c.name.size()));
            h = combine_key_hash(h, type_hash(c.element_type));
            return combine_key_hash(h, list_hash(c.elements));
        }
        case ValueKind::Array: {
            const ArrayPayload& a = v.as_array();
            return combine_key_hash(combine_key_hash(tag, type_hash(a.element_type)), list_hash(a.elements));
        }
        case ValueKind::Matrix: {
            const MatrixPayload& m = v.as_matrix();
            uint64_t h = combine_key_hash(combine_key_hash(tag, type_hash(m.element_type)), m.rows.size());
            for (const ValueList& row : m.rows) h = combine_key_hash(h, list_hash(row));
            return h;
        }
        case ValueKind::Table: {
            const TablePayload& t = v.as_table();
            // The style rules are not hashed, though `stored_eq` compares them: tables differing
            // only in rules share a hash and are separated by the equality check.
            uint64_t h = combine_key_hash(tag, t.schema.size());
            for (const auto& [name, type] : t.schema) {
                h = combine_key_hash(h, bytes_hash(name.data(), name.size()));
                h = combine_key_hash(h, type_hash(type));
            }
            for (const Elements& column : t.columns) h = combine_key_hash(h, list_hash(column));
            return h;
        }
        case ValueKind::ContainerNumber: {
            const ContainerPayload& c = v.as_container();
            uint64_t h = combine_key_hash(tag, bytes_hash(c.owner_code.data(), c.owner_code.size()));
            h = combine_key_hash(h, bytes_hash(c.equipment_category.data(), c.equipment_category.size()));
            h = combine_key_hash(h, bytes_hash(c.serial_number.data(), c.serial_number.size()));
            return combine_key_hash(h, c.check_digit);
        }
        case ValueKind::Type: return combine_key_hash(tag, type_hash(v.as_type()));
        case ValueKind::Struct: {
            const StructPayload& s = v.as_struct();
            uint64_t h = combine_key_hash(tag, bytes_hash(s.type_name.data(), s.type_name.size()));
            for (const auto& [name, field] : s.fields) {
                h = combine_key_hash(h, bytes_hash(name.data(), name.size()));
                h = combine_key_hash(h, stored_hash(field));
            }
            return h;
        }
        case ValueKind::Enum: {
            const EnumPayload& e = v.as_enum();
            uint64_t h = combine_key_hash(tag, bytes_hash(e.type_name.data(), e.type_name.size()));
            h = combine_key_hash(h, bytes_hash(e.variant.data(), e.variant.size()));
            // The ordinal moves up one bit to make room for the flag: ordinal 3 with error_set
            // gives 7, without it 6.
            return combine_key_hash(h, (e.ordinal << 1) | (e.error_set ? 1 : 0));
        }
        case ValueKind::Function: return combine_key_hash(tag, type_hash(v.as_function().function_type));
        case ValueKind::Lazy: {
            const LazyPayload& l = v.as_lazy();
            uint64_t h = combine_key_hash(tag, static_cast<uint64_t>(l.start));
            h = combine_key_hash(h, static_cast<uint64_t>(l.step));
            // A present end always becomes an odd number and a missing one is 0, so end 0 (hashed
            // as 1) is not mistaken for no end.
            h = combine_key_hash(h, l.end ? static_cast<uint64_t>(*l.end) * 2 + 1 : 0);
            return combine_key_hash(h, l.transforms.size());
        }
    }
    // Reached only by a kind with no case above. The switch has no default, so compilers that
    // check enum switches can point out a newly added kind.
    return tag;
}

bool stored_eq(const Value& a, const Value& b) {
    // Every case below may read b with a's accessor because of this check.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Number:
            // An integer and a decimal are different contents even at the same numeric value; past
            // this line both sides have the same form, so one accessor fits both.
            if (a.is_int() != b.is_int()) return false;
            if (a.is_int()) return a.as_int() == b.as_int();
            return stored_decimal_eq(a.as_decimal(), b.as_decimal());
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::Text: return a.as_text() == b.as_text();
        case ValueKind::Date: return a.as_date().days == b.as_date().days;
        case ValueKind::DateTime:
            return a.as_datetime().days == b.as_datetime().days && a.as_datetime().nanos == b.as_datetime().nanos;
        case ValueKind::Time: return a.as_time().nanos == b.as_time().nanos;
        case ValueKind::Duration: {
            const Duration x = a.as_duration();
            const Duration y = b.as_duration();
            return x.months == y.months && x.nanos == y.nanos && x.unit == y.unit;
        }
        case ValueKind::Bitstring: return a.as_bitstring() == b.as_bitstring();
        case ValueKind::Fraction:
            return a.as_fraction().numerator == b.as_fraction().numerator &&
                   a.as_fraction().denominator == b.as_fraction().denominator;
        case ValueKind::Blob: return a.as_blob() == b.as_blob();
        case ValueKind::Color: {
            const Color x = a.as_color();
            const Color y = b.as_color();
            return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
        }
        case ValueKind::Quantity: {
            const Quantity x = a.as_quantity();
            const Quantity y = b.as_quantity();
            // Exact decimal comparison, unlike the key rule: amounts of 1.5 and 1.50 in one unit
            // are one key at the top level but two different contents inside an array.
            return x.unit == y.unit && stored_decimal_eq(x.value, y.value);
        }
        case ValueKind::Complex:
            return stored_decimal_eq(a.as_complex().real, b.as_complex().real) &&
                   stored_decimal_eq(a.as_complex().imag, b.as_complex().imag);
        case ValueKind::Blank: return true;
        case ValueKind::Char: return a.as_char() == b.as_char();
        case ValueKind::Column: {
            const ColumnPayload& x = a.as_column();
            const ColumnPayload& y = b.as_column();
            return x.name == y.name && x.element_type == y.element_type && lists_eq(x.elements, y.elements);
        }
        case ValueKind::Array: {
            const ArrayPayload& x = a.as_array();
            const ArrayPayload& y = b.as_array();
            return x.element_type == y.element_type && lists_eq(x.elements, y.elements);
        }
        case ValueKind::Matrix: {
            const MatrixPayload& x = a.as_matrix();
            const MatrixPayload& y = b.as_matrix();
            // The row counts must agree before the loop indexes y by x's rows; the length of each
            // row is checked by `lists_eq`.
            if (x.element_type != y.element_type || x.rows.size() != y.rows.size()) return false;
            for (size_t row = 0; row < x.rows.size(); ++row)
                if (!lists_eq(x.rows[row], y.rows[row])) return false;
            return true;
        }
        case ValueKind::Table: {
            const TablePayload& x = a.as_table();
            const TablePayload& y = b.as_table();
            // Style rules count; rules are shared, never copied, so one list is one set of rules.
            if (x.schema != y.schema || x.columns.size() != y.columns.size() || x.rules != y.rules) return false;
            for (size_t column = 0; column < x.columns.size(); ++column)
                if (!lists_eq(x.columns[column], y.columns[column])) return false;
            return true;
        }
        case ValueKind::ContainerNumber: {
            const ContainerPayload& x = a.as_container();
            const ContainerPayload& y = b.as_container();
            return x.owner_code == y.owner_code && x.equipment_category == y.equipment_category &&
                   x.serial_number == y.serial_number && x.check_digit == y.check_digit;
        }
        case ValueKind::Type: return a.as_type() == b.as_type();
        case ValueKind::Struct: {
            const StructPayload& x = a.as_struct();
            const StructPayload& y = b.as_struct();
            // Field names are compared by position, so the same fields in another order make a
            // different struct.
            if (x.type_name != y.type_name || x.fields.size() != y.fields.size()) return false;
            for (size_t field = 0; field < x.fields.size(); ++field) {
                if (x.fields[field].first != y.fields[field].first) return false;
                if (!stored_eq(x.fields[field].second, y.fields[field].second)) return false;
            }
            return true;
        }
        case ValueKind::Enum: {
            const EnumPayload& x = a.as_enum();
            const EnumPayload& y = b.as_enum();
            return x.type_name == y.type_name && x.variant == y.variant && x.ordinal == y.ordinal &&
                   x.error_set == y.error_set;
        }
        case ValueKind::Function: return a.as_function().function_type == b.as_function().function_type;
        case ValueKind::Lazy: {
            const LazyPayload& x = a.as_lazy();
            const LazyPayload& y = b.as_lazy();
            return x.start == y.start && x.step == y.step && x.end == y.end &&
                   x.transforms.size() == y.transforms.size();
        }
    }
    return false;
}

}  // namespace

uint64_t key_hash_seed() {
    // Set up once, on first use, and safely so when several threads arrive together, as C++
    // guarantees for local statics. Hashes therefore differ from run to run: they must not be
    // saved, sent to another process or allowed to decide a visible order.
    static const uint64_t seed = [] {
        std::random_device device;
        // One draw gives 32 bits, so two fill the word. The clock reading is mixed in because the
        // standard allows `random_device` to be deterministic on some platforms.
        const uint64_t entropy = (static_cast<uint64_t>(device()) << 32) ^ device();
        return mix_key_hash(entropy ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    }();
    return seed;
}

uint64_t int_key_hash(int64_t value) {
    // Integer cells and boxed integers both go through this function, which keeps a typed column
    // and a boxed one comparable by hash.
    return mix_key_hash(static_cast<uint64_t>(value) ^ key_hash_seed());
}

uint64_t decimal_key_hash(const Decimal& value) {
    // Needed because `value_keys_equal` compares decimals numerically: 1.50 and 1.5 are equal
    // there, so they must be brought to one stored form before hashing. The same holds for
    // quantities below.
    const Decimal normal = value.normalized();
    return combine_key_hash(key_hash_seed() ^ 0xdec, stored_decimal_hash(normal));
}

uint64_t text_key_hash(std::string_view text) {
    // Computed once, since this runs for every text cell. The kind tag is already in the seed, so
    // the result is not the same as `stored_hash` of that text and the two must not be mixed.
    static const uint64_t text_seed = mix_key_hash(key_hash_seed() ^ kind_tag(ValueKind::Text));
    return bytes_hash(text.data(), text.size(), text_seed);
}

// One fixed hash for all blanks, whether a blank is a boxed value or a bit in a column's blank
// mask.
uint64_t blank_key_hash() { return mix_key_hash(key_hash_seed() ^ 0xb1a4c); }

uint64_t value_key_hash(const Value& value) {
    // Each case here must mirror the one in `value_keys_equal`: whatever equality overlooks, such
    // as decimal scale or a duration's unit, has to stay out of the hash.
    switch (value.kind()) {
        case ValueKind::Number:
            if (value.is_int()) return int_key_hash(value.as_int());
            return decimal_key_hash(value.as_decimal());
        case ValueKind::Text: return text_key_hash(value.as_text());
        case ValueKind::Blank: return blank_key_hash();
        case ValueKind::Duration: {
            const Duration d = value.as_duration();
            return combine_key_hash(key_hash_seed() ^ 0xd0, combine_key_hash(static_cast<uint64_t>(d.months),
                                                                             wide_hash(static_cast<unsigned __int128>(d.nanos))));
        }
        case ValueKind::Quantity: {
            const Quantity q = value.as_quantity();
            return combine_key_hash(key_hash_seed() ^ unit_hash(q.unit), stored_decimal_hash(q.value.normalized()));
        }
        // Remaining kinds hash as stored, and so does everything nested in them: arrays holding
        // 1.5 and 1.50 are two keys, although the bare decimals are one.
        default: return combine_key_hash(key_hash_seed(), stored_hash(value));
    }
}

bool value_keys_equal(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Text: return a.as_text() == b.as_text();
        case ValueKind::Number:
            // Integers and decimals are separate keys, in line with their separate hashes; a
            // caller that wants them to meet must convert one side first.
            if (a.is_int() != b.is_int()) return false;
            if (a.is_int()) return a.as_int() == b.as_int();
            return Decimal::compare(a.as_decimal(), b.as_decimal()) == 0;
        case ValueKind::Duration: {
            const Duration x = a.as_duration();
            const Duration y = b.as_duration();
            // The unit is left out on purpose, as in `value_key_hash`: durations with the same
            // months and nanos are one key however they are expressed.
            return x.months == y.months && x.nanos == y.nanos;
        }
        case ValueKind::Quantity: {
            const Quantity x = a.as_quantity();
            const Quantity y = b.as_quantity();
            return x.unit == y.unit && Decimal::compare(x.value, y.value) == 0;
        }
        default: return stored_eq(a, b);
    }
}

ValueList distinct_values_by_key(std::span<const Value> values) {
    // Sized for the worst case, in which every value is distinct.
    KeyIndex index(values.size());
    ValueList kept;
    for (const Value& value : values) {
        bool inserted = false;
        // The id doubles as the position in `kept`, so every insertion must be followed by exactly
        // one push_back before the next lookup. For 1.50, 1.5, 2 the first gets id 0, the second
        // has the same hash and equals kept[0], and the third gets id 1, leaving 1.50 and 2: the
        // first form seen wins, in input order.
        index.find_or_insert(value_key_hash(value), [&](uint32_t id) { return value_keys_equal(kept[id], value); }, inserted);
        if (inserted) kept.push_back(value);
    }
    return kept;
}

namespace {

// Calls `store(row, hash)` with the key hash of every element.
template <class Store>
void for_each_element_key_hash(const Elements& cells, size_t rows, Store&& store) {
    // There may be more cells than rows, in which case the rest are ignored; fewer would read past
    // the end of the column.
    YOLT_CHECK(cells.size() >= rows);
    const BlankMask& blanks = cells.blank_mask();
    // Asked once, so a column without blanks skips the mask test on every row.
    const bool any_blank = blanks.any();
    const uint64_t blank_hash = blank_key_hash();
    // Typed cells are hashed in ranges of rows on the workers (each row's hash is its own);
    // boxed values on the caller.
    const size_t workers = cells.layout() == ElementLayout::Boxed ? 1 : table_workers(rows);
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    // `store` may run on several workers at once, in no fixed row order, so it may write only what
    // belongs to its own row. A row marked blank never reaches `cell_hash`, so its cell content
    // has no influence.
    const auto fold = [&](auto cell_hash) {
        parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
            for (size_t row = ranges[range].begin; row < ranges[range].end; ++row)
                store(row, any_blank && blanks.test(row) ? blank_hash : cell_hash(row));
        });
    };
    switch (cells.layout()) {
        case ElementLayout::Int: {
            const std::span<const int64_t> ints = cells.ints();
            fold([&](size_t row) { return int_key_hash(ints[row]); });
            return;
        }
        case ElementLayout::Text: {
            const TextSpan texts = cells.texts();
            // Worth it only while the dictionary is no longer than the rows: 50 entries over a
            // million rows take 50 text hashes, but 5000 entries for 100 rows would cost more than
            // hashing the rows directly.
            if (texts.is_coded() && texts.dictionary().size() <= rows) {
                // Each entry hashed once; its rows read the hash by code.
                const TextSpan entries = texts.dictionary();
                // The extra last slot holds the blank hash, so a code one past the last entry
                // still reads a defined value.
                std::vector<uint64_t> entry_hashes(entries.size() + 1, blank_hash);
                for (size_t entry = 0; entry < entries.size(); ++entry) entry_hashes[entry] = text_key_hash(entries[entry]);
                const CodeSpan codes = texts.codes();
                // The workers only read the finished table of hashes, so they need no locking.
                fold([&](size_t row) { return entry_hashes[codes[row]]; });
                return;
            }
            fold([&](size_t row) { return text_key_hash(texts[row]); });
            return;
        }
        case ElementLayout::Boxed: {
            const std::span<const Value> values = cells.values();
            fold([&](size_t row) { return value_key_hash(values[row]); });
            return;
        }
        case ElementLayout::Decimal: {
            const std::span<const Decimal> decimals = cells.decimals();
            fold([&](size_t row) { return decimal_key_hash(decimals[row]); });
            return;
        }
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        // These layouts build a `Value` per row and take the general path, which makes their
        // hashes match boxed cells without a separate rule.
        case ElementLayout::Char: fold([&](size_t row) { return value_key_hash(cells.at(row)); }); return;
    }
}

}  // namespace

void fold_element_key_hashes(const Elements& cells, std::span<uint64_t> hashes) {
    // Called once per key column on the same span, this builds a hash of the whole row. Two sides
    // can be compared only if they started from the same contents of `hashes` and folded their
    // columns in the same sequence.
    for_each_element_key_hash(cells, hashes.size(),
                              [&](size_t row, uint64_t hash) { hashes[row] = combine_key_hash(hashes[row], hash); });
}

void write_element_key_hashes(const Elements& cells, std::span<uint64_t> hashes) {
    // Overwrites, so the span needs no preparation and each entry equals the plain key hash of its
    // cell. Folding into zeros passes through one more combine step, so the two results are not
    // interchangeable.
    for_each_element_key_hash(cells, hashes.size(), [&](size_t row, uint64_t hash) { hashes[row] = hash; });
}

bool element_keys_equal(const Elements& a, size_t row, const Elements& b, size_t other_row) {
    // The two most direct layouts are compared in place, without building values; mixed layouts
    // fall through to the general comparison at the end.
    if (a.layout() == b.layout() && (a.layout() == ElementLayout::Int || a.layout() == ElementLayout::Text)) {
        const bool left_blank = a.is_blank(row);
        const bool right_blank = b.is_blank(other_row);
        // Must come before the typed reads, because a blank cell has no meaningful typed content.
        // Two blanks are the same key; a blank and a value are not.
        if (left_blank || right_blank) return left_blank && right_blank;
        if (a.layout() == ElementLayout::Int) return a.ints()[row] == b.ints()[other_row];
        return a.texts()[row] == b.texts()[other_row];
    }
    if (a.layout() == ElementLayout::Boxed && b.layout() == ElementLayout::Boxed)
        return value_keys_equal(a.values()[row], b.values()[other_row]);
    return value_keys_equal(a.at(row), b.at(other_row));
}

size_t count_distinct_keys(const Elements& values) {
    // Every row starts from zero, so the folded hashes are comparable with each other.
    std::vector<uint64_t> hashes(values.size(), 0);
    fold_element_key_hashes(values, hashes);
    KeyIndex index(values.size());
    // Maps a key's id to the row where it first appeared, so no value is copied; as above, ids and
    // entries must grow in step.
    std::vector<size_t> seen;
    for (size_t position = 0; position < values.size(); ++position) {
        // Blanks are not counted, and must be skipped before the lookup or they would add one key.
        // For 7, blank, 7, 9 `seen` ends as 0 and 3, giving 2; a column of blanks gives 0.
        if (values.is_blank(position)) continue;
        bool inserted = false;
        index.find_or_insert(
            hashes[position], [&](uint32_t id) { return element_keys_equal(values, seen[id], values, position); }, inserted);
        if (inserted) seen.push_back(position);
    }
    return seen.size();
}

}  // namespace yolt
