/*
 * Implements the `bitstring` namespace: a table pairs each member name with its signature text,
 * parameter specs, result type and evaluator. An evaluator reads its arguments through small
 * accessors that fall back to an empty or zero value, checks lengths and ranges, and then returns
 * a new value or an error, leaving its arguments unchanged. Bits are held as a vector whose index
 * 0 is the leftmost bit, and the shifts, the padding and the byte packing all depend on that
 * order. The pairwise and the collection forms of AND, OR and XOR share one combining step, so
 * they agree on the equal-length rule.
 */
#include "engine/stdlib/bitstring_module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace yolt {
namespace {

using Bits = std::vector<bool>;

// The checks prove the argument types; another value reads as an empty bitstring or 0, as a
// blank cell of a column does.
const Bits& bits_of(const Value& value) {
    // Static because the function returns a reference, so the fallback has to outlive the call.
    static const Bits kNoBits;
    return value.is(ValueKind::Bitstring) ? value.as_bitstring() : kNoBits;
}
int64_t int_of(const Value& value) { return value.is_int() ? value.as_int() : 0; }

// Gives arrays and columns one reading path. Any other value reads as no elements, which the folds
// report as an error and `from_positions` without bounds turns into an empty bitstring.
const Elements& elements_of(const Value& value) {
    static const Elements kNoValues;
    if (value.is(ValueKind::Array)) return value.as_array().elements;
    if (value.is(ValueKind::Column)) return value.as_column().elements;
    return kNoValues;
}

// Signed, so that lengths compare directly with int arguments; against an unsigned size a negative
// index would turn into a huge one.
int64_t length_of(const Bits& bits) { return static_cast<int64_t>(bits.size()); }

ExpressionError value_error(std::string message) { return error_with(ErrorCategory::Value, std::move(message)); }

// Accepts 0 to length - 1, so an empty bitstring has no valid index and a negative one does not
// count from the end. Callers run this before they cast the index to `size_t`.
Status check_bit_index(int64_t index, const Bits& bits) {
    if (index >= 0 && index < length_of(bits)) return {};
    return error_with(ErrorCategory::Index,
                      fmt::format("Bit index {} is outside a {}-bit value.", index, length_of(bits)));
}

Result<Value> bitstring_count(std::span<Value> args) {
    const Bits& bits = bits_of(args[0]);
    return Value::integer(std::count(bits.begin(), bits.end(), true));
}

Result<Value> bitstring_length(std::span<Value> args) { return Value::integer(length_of(bits_of(args[0]))); }

Result<Value> bitstring_octet_length(std::span<Value> args) {
    // Rounds up to whole octets: 8 bits give 15 / 8 = 1, 9 bits give 16 / 8 = 2, and 0 bits give
    // 0.
    return Value::integer((length_of(bits_of(args[0])) + 7) / 8);
}

// Finds the leftmost occurrence, counted from bit 0: needle 101 in 00101 gives 2.
Result<Value> bitstring_position(std::span<Value> args) {
    const Bits& value = bits_of(args[0]);
    const Bits& needle = bits_of(args[1]);
    // Handled before the search: in an empty value the search would return its end, and an empty
    // needle would come out as not found instead of 0.
    if (needle.empty()) return Value::integer(0);
    const auto found = std::search(value.begin(), value.end(), needle.begin(), needle.end());
    // Not found is a blank rather than an error, which is why the table declares the result as an
    // optional int.
    if (found == value.end()) return Value::blank();
    return Value::integer(found - value.begin());
}

Result<Value> bitstring_get(std::span<Value> args) {
    const Bits& bits = bits_of(args[0]);
    const int64_t index = int_of(args[1]);
    TRY_STATUS(check_bit_index(index, bits));
    return Value::integer(bits[static_cast<size_t>(index)] ? 1 : 0);
}

Result<Value> bitstring_set(std::span<Value> args) {
    const Bits& bits = bits_of(args[0]);
    const int64_t index = int_of(args[1]);
    const int64_t bit = int_of(args[2]);
    // The index is checked first, so a call with both a bad index and a bad bit reports the index.
    TRY_STATUS(check_bit_index(index, bits));
    if (bit != 0 && bit != 1) return value_error("A bit must be 0 or 1.");
    Bits changed = bits;
    changed[static_cast<size_t>(index)] = bit == 1;
    return Value::bitstring(std::move(changed));
}

Result<Value> bitstring_resize(std::span<Value> args) {
    const Bits& bits = bits_of(args[0]);
    const int64_t length = int_of(args[1]);
    // Also catches negative lengths, so the padding size computed below cannot go negative. An
    // equal length passes and yields a plain copy.
    if (length < length_of(bits))
        return value_error(fmt::format("Cannot resize a {}-bit value to {} bits without losing bits.", length_of(bits),
                                       length));
    // Must come before the padding is allocated, since the length is the caller's own number.
    if (length > kMaxBitstringBits)
        return value_error(fmt::format("A bitstring is limited to {} bits.", kMaxBitstringBits));
    // The padding goes in front of bit 0, so the binary number keeps its value.
    Bits resized(static_cast<size_t>(length - length_of(bits)), false);
    // Resizing 101 to 5 bits makes two zeros and then appends the value, giving 00101, which is
    // still 5 in binary.
    resized.insert(resized.end(), bits.begin(), bits.end());
    return Value::bitstring(std::move(resized));
}

enum class BitwiseOp : uint8_t { And, Or, Xor };

std::string_view bitwise_word(BitwiseOp op) {
    switch (op) {
        case BitwiseOp::And: return "AND";
        case BitwiseOp::Or: return "OR";
        case BitwiseOp::Xor: return "XOR";
    }
    // Reached only by a value outside the three enumerators; it gives that path a return value.
    return "";
}

// Folds `other` into `accumulator` bit by bit. The lengths are compared before anything is
// written, so a mismatch leaves the accumulator as it was, and the same check keeps `other[index]`
// in bounds. Two empty bitstrings combine into an empty one.
Status combine_into(Bits& accumulator, const Bits& other, BitwiseOp op) {
    if (accumulator.size() != other.size())
        return value_error(fmt::format("Bitwise {} needs bitstrings of equal length ({} and {} bits).",
                                       bitwise_word(op), length_of(accumulator), length_of(other)));
    for (size_t index = 0; index < accumulator.size(); ++index) {
        const bool a = accumulator[index];
        const bool b = other[index];
        switch (op) {
            case BitwiseOp::And: accumulator[index] = a && b; break;
            case BitwiseOp::Or: accumulator[index] = a || b; break;
            case BitwiseOp::Xor: accumulator[index] = a != b; break;
        }
    }
    return {};
}

Result<Value> bitwise_pair(std::span<Value> args, BitwiseOp op) {
    // A copy, because `combine_into` writes its result over the left operand.
    Bits result = bits_of(args[0]);
    TRY_STATUS(combine_into(result, bits_of(args[1]), op));
    return Value::bitstring(std::move(result));
}

// Folds a collection from left to right, starting from its first element, so no neutral starting
// value of the right length is needed. AND over 110, 011 and 111 goes 110, 010, 010; XOR leaves a
// 1 where an odd number of elements have one. A single element comes back unchanged.
Result<Value> bitwise_fold(std::span<Value> args, BitwiseOp op, std::string_view member) {
    // Bitstrings are boxed; a typed run holds none, so its values are made once.
    const Elements& run = elements_of(args[0]);
    const ValueList made = run.is_typed() ? run.to_values() : ValueList();
    // This span only borrows, so `made` has to stay alive for as long as `elements` is read.
    const std::span<const Value> elements = run.is_typed() ? std::span<const Value>(made) : run.values();
    // With no element there is no length to give the result, so an empty collection is an error.
    // `member` serves only to name the function in this message.
    if (elements.empty()) return value_error(fmt::format("{} needs at least one bitstring.", member));
    Bits accumulator = bits_of(elements.front());
    // Stops at the first element whose length differs from that of the first. A blank cell counts
    // as zero bits, so among non-empty bitstrings it causes this error.
    for (size_t index = 1; index < elements.size(); ++index) TRY_STATUS(combine_into(accumulator, bits_of(elements[index]), op));
    return Value::bitstring(std::move(accumulator));
}

Result<Value> bitstring_not(std::span<Value> args) {
    Bits inverted = bits_of(args[0]);
    inverted.flip();
    return Value::bitstring(std::move(inverted));
}

enum class ShiftSide : uint8_t { Left, Right };

// Moves the bits within a fixed length: those pushed past an end are dropped and zeros fill the
// gap. Shifting 1011 by 1 gives 0110 to the left and 0101 to the right.
Result<Value> bitstring_shift(std::span<Value> args, ShiftSide side) {
    const Bits& bits = bits_of(args[0]);
    const int64_t amount = int_of(args[1]);
    if (amount < 0) return value_error("Shift amount must not be negative.");
    // Capped at the length, so a larger amount gives all zeros instead of moving the iterators
    // below out of range.
    const auto shift = static_cast<size_t>(std::min(amount, length_of(bits)));
    Bits shifted(bits.size(), false);
    if (side == ShiftSide::Left) {
        std::copy(bits.begin() + static_cast<ptrdiff_t>(shift), bits.end(), shifted.begin());
    } else {
        std::copy(bits.begin(), bits.end() - static_cast<ptrdiff_t>(shift),
                  shifted.begin() + static_cast<ptrdiff_t>(shift));
    }
    return Value::bitstring(std::move(shifted));
}

// Sets one bit for each listed position, with bit 0 standing for the low bound. Positions 3, 5 and
// 3 without bounds span 3 to 5 and give 101; a duplicate just sets its bit again. With bounds 0
// and 7, positions 1 and 3 give 01010000.
Result<Value> bitstring_from_positions(std::span<Value> args) {
    const Elements& elements = elements_of(args[0]);
    std::vector<int64_t> positions;
    positions.reserve(elements.size());
    for (const Value& element : elements) positions.push_back(int_of(element));
    // The table allows one to three arguments, so a lone bound gets this far and has to be refused
    // here.
    if (args.size() == 2) return value_error("from_positions needs both bounds, or neither.");
    int64_t low = 0;
    int64_t high = 0;
    if (args.size() == 3) {
        low = int_of(args[1]);
        high = int_of(args[2]);
        // Both bounds are inclusive, so equal bounds are valid and give a single bit.
        if (high < low) return value_error(fmt::format("The range {} to {} is empty.", low, high));
    } else {
        // Without bounds, no positions means no range, and `minmax_element` would return end
        // iterators that must not be read. With explicit bounds, an empty list gives all zeros
        // instead.
        if (positions.empty()) return Value::bitstring({});
        const auto [smallest, largest] = std::minmax_element(positions.begin(), positions.end());
        low = *smallest;
        high = *largest;
    }
    int64_t span = 0;
    // The difference can overflow for bounds far apart, such as the smallest and largest int64.
    // `span` is one less than the number of bits, so `>=` still allows exactly `kMaxBitstringBits`
    // of them.
    if (__builtin_sub_overflow(high, low, &span) || span >= kMaxBitstringBits)
        return value_error(fmt::format("from_positions is limited to {} bits.", kMaxBitstringBits));
    Bits bits(static_cast<size_t>(span) + 1, false);
    for (const int64_t position : positions) {
        // Can fail only with explicit bounds, as computed ones cover all positions. Passing it
        // also keeps `position - low` within the vector.
        if (position < low || position > high)
            return value_error(fmt::format("Position {} is outside the range {} to {}.", position, low, high));
        bits[static_cast<size_t>(position - low)] = true;
    }
    return Value::bitstring(std::move(bits));
}

Result<Value> bitstring_to_blob(std::span<Value> args) {
    const Bits& bits = bits_of(args[0]);
    // A partial byte is refused rather than padded, leaving it to the caller to choose the length
    // through `resize`.
    if (bits.size() % 8 != 0)
        return value_error(fmt::format(
            "A {}-bit value isn't whole bytes; bitstring::resize it to a multiple of 8 first.", length_of(bits)));
    std::vector<uint8_t> bytes(bits.size() / 8, 0);
    // Bit 0 becomes the highest bit of the first byte: bit 10 lands in byte 1 under the mask 0x80
    // >> 2 = 0x20.
    for (size_t index = 0; index < bits.size(); ++index)
        if (bits[index]) bytes[index / 8] |= static_cast<uint8_t>(0x80u >> (index % 8));
    return Value::blob(std::move(bytes));
}

ParamTypeSpec plain(std::string name) { return {ParamTypeSpec::Kind::Plain, std::move(name)}; }
ParamTypeSpec collection_of(std::string name) { return {ParamTypeSpec::Kind::ArrayOrColumnOf, std::move(name)}; }

// Fills in what all the entries here share: the namespace name and `false` for variadic.
NamespaceEntry entry(std::string member, std::string signature, std::vector<ParamTypeSpec> params, uint32_t min_args,
                     Type result, NamespaceEval evaluate) {
    return namespace_builtin("bitstring", std::move(member), std::move(signature), std::move(params), min_args, false,
                             result, evaluate);
}

}  // namespace

// The signature text, the parameter specs, the minimum count and the argument indexes used by the
// evaluator are written separately, so a change to one has to be carried over to the others.
NamespaceEntries bitstring_functions() {
    const Type bitstring = Type::bitstring();
    const std::string one = "(value: bitstring)";
    const std::string pair = "(a: bitstring, b: bitstring)";
    const std::string many = "(values: array or column of bitstring)";
    NamespaceEntries entries;
    entries.push_back(entry("count", one, {plain("bitstring")}, 1, Type::int_(), bitstring_count));
    entries.push_back(entry("length", one, {plain("bitstring")}, 1, Type::int_(), bitstring_length));
    entries.push_back(entry("octet_length", one, {plain("bitstring")}, 1, Type::int_(), bitstring_octet_length));
    entries.push_back(entry("position", "(value: bitstring, needle: bitstring)", {plain("bitstring"), plain("bitstring")},
                            2, make_optional(Type::int_()), bitstring_position));
    entries.push_back(entry("get", "(value: bitstring, index: int)", {plain("bitstring"), plain("int")}, 2, Type::int_(),
                            bitstring_get));
    entries.push_back(entry("set", "(value: bitstring, index: int, bit: int)",
                            {plain("bitstring"), plain("int"), plain("int")}, 3, bitstring, bitstring_set));
    entries.push_back(entry("resize", "(value: bitstring, length: int)", {plain("bitstring"), plain("int")}, 2,
                            bitstring, bitstring_resize));
    // The lambdas fix the operation or the side, so that one evaluator can serve several members.
    entries.push_back(entry("and", pair, {plain("bitstring"), plain("bitstring")}, 2, bitstring,
                            [](std::span<Value> args) { return bitwise_pair(args, BitwiseOp::And); }));
    entries.push_back(entry("or", pair, {plain("bitstring"), plain("bitstring")}, 2, bitstring,
                            [](std::span<Value> args) { return bitwise_pair(args, BitwiseOp::Or); }));
    entries.push_back(entry("xor", pair, {plain("bitstring"), plain("bitstring")}, 2, bitstring,
                            [](std::span<Value> args) { return bitwise_pair(args, BitwiseOp::Xor); }));
    entries.push_back(entry("not", one, {plain("bitstring")}, 1, bitstring, bitstring_not));
    entries.push_back(entry("shift_left", "(value: bitstring, n: int)", {plain("bitstring"), plain("int")}, 2, bitstring,
                            [](std::span<Value> args) { return bitstring_shift(args, ShiftSide::Left); }));
    entries.push_back(entry("shift_right", "(value: bitstring, n: int)", {plain("bitstring"), plain("int")}, 2,
                            bitstring, [](std::span<Value> args) { return bitstring_shift(args, ShiftSide::Right); }));
    entries.push_back(entry("and_all", many, {collection_of("bitstring")}, 1, bitstring,
                            [](std::span<Value> args) { return bitwise_fold(args, BitwiseOp::And, "and_all"); }));
    entries.push_back(entry("or_all", many, {collection_of("bitstring")}, 1, bitstring,
                            [](std::span<Value> args) { return bitwise_fold(args, BitwiseOp::Or, "or_all"); }));
    entries.push_back(entry("xor_all", many, {collection_of("bitstring")}, 1, bitstring,
                            [](std::span<Value> args) { return bitwise_fold(args, BitwiseOp::Xor, "xor_all"); }));
    // The minimum of 1 makes both bounds optional; the evaluator itself insists that they come
    // together.
    entries.push_back(entry("from_positions", "(values: array or column of int[, min: int, max: int])",
                            {collection_of("int"), plain("int"), plain("int")}, 1, bitstring, bitstring_from_positions));
    entries.push_back(entry("to_blob", one, {plain("bitstring")}, 1, Type::blob(), bitstring_to_blob));
    return entries;
}

}  // namespace yolt
