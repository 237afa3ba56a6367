#pragma once
// Value keys: when two values count as the same value for grouping, matching and
// distinctness. A key is a hash plus an equality, never a text per value:
// - an int and a decimal are different keys, even for the same amount;
// - decimals are compared after normalising (1.50 and 1.5 are one key, -0 is 0);
// - durations by months and nanoseconds (the display unit is ignored);
// - quantities by unit (with the currency code for money) and normalised amount;
// - blank is its own key;
// - every other value by its contents exactly as stored: inside collections, structs and
//   complex numbers nothing is normalised (an array of 1.50 differs from one of 1.5), element
//   types, column names and style rules count, nested durations keep their display unit;
// - all function values of one function type share one key; lazy sequences agree on start,
//   step, end and the number of pending steps.
// Hashes are mixed with a seed chosen once per process, so no output may depend on them:
// every user keeps input order (see `KeyIndex` in key_index.hpp).
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/values/numbers/decimal.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The per-process seed mixed into every key hash.
uint64_t key_hash_seed();

// A 64-bit finaliser (good avalanche, cheap).
inline uint64_t mix_key_hash(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}
// Folds `part` into a running hash (order matters).
inline uint64_t combine_key_hash(uint64_t running, uint64_t part) {
    return mix_key_hash(running ^ (part + 0x9e3779b97f4a7c15ULL + (running << 6) + (running >> 2)));
}

// The key hashes of the common scalar keys; `value_key_hash` gives the same for the value.
uint64_t int_key_hash(int64_t value);
uint64_t decimal_key_hash(const Decimal& value);
uint64_t text_key_hash(std::string_view text);
uint64_t blank_key_hash();

uint64_t value_key_hash(const Value& value);
bool value_keys_equal(const Value& a, const Value& b);

// Functors for standard hash containers keyed by values.
struct ValueKeyHash {
    size_t operator()(const Value& value) const { return static_cast<size_t>(value_key_hash(value)); }
};
struct ValueKeyEqual {
    bool operator()(const Value& a, const Value& b) const { return value_keys_equal(a, b); }
};

// The values whose key was not met before, in input order.
ValueList distinct_values_by_key(std::span<const Value> values);
// How many different keys the non-blank values have.
size_t count_distinct_keys(const Elements& values);

// The key hash of every element, folded into `hashes` (one running hash per element, as
// `combine_key_hash`); ints and texts are hashed from their typed storage, without values.
void fold_element_key_hashes(const Elements& elements, std::span<uint64_t> hashes);
// The key hash of each element written into `hashes` (the first key column of a row key).
void write_element_key_hashes(const Elements& elements, std::span<uint64_t> hashes);
// `value_keys_equal` of element `index` of `a` and element `other_index` of `b`.
bool element_keys_equal(const Elements& a, size_t index, const Elements& b, size_t other_index);

}  // namespace yolt
