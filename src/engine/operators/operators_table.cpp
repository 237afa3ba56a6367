/*
 * Decides which implementation and result type an operator has for given operand types. A flat
 * table, filled once from registration lists, holds the scalar pairs; array, matrix and column
 * forms and matrix products are built on demand from their element operators and memoised. Lookups
 * by type funnel through find_binary_operator and find_unary_operator, which the builders call
 * again for the cells. Registration works only while the one-time fill runs; afterwards the table
 * is read without a lock, while the memo takes a mutex. Pointers handed out stay valid until
 * process exit, which the caller-held cache slots depend on.
 */
#include <array>
#include <mutex>
#include <unordered_map>

#include "engine/operators/datetime_arithmetic.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/operators/operators.hpp"
#include "engine/operators/quantity_arithmetic.hpp"

namespace yolt {

namespace {

// ---- Implementation wrappers ----

class KernelBinary final : public BinaryImplementation {
public:
    explicit KernelBinary(BinaryKernel kernel) : m_kernel(kernel) {}
    Result<Value> apply(const Value& left, const Value& right) const override { return m_kernel(left, right); }

private:
    BinaryKernel m_kernel;
};

// Binds one operator to a kernel that serves several, so that op_compare or op_fraction_arith is
// told at call time which operation to carry out. The operator is passed ahead of the two
// operands.
class CapturedKernelBinary final : public BinaryImplementation {
public:
    CapturedKernelBinary(CapturedBinaryKernel kernel, BinaryOp op) : m_kernel(kernel), m_op(op) {}
    Result<Value> apply(const Value& left, const Value& right) const override { return m_kernel(m_op, left, right); }

private:
    CapturedBinaryKernel m_kernel;
    BinaryOp m_op;
};

// Lets a kernel written for one operand order serve the mirrored key. The entry for int * currency
// holds this wrapper, which turns the operands round so that the kernel still receives the
// currency first.
class SwappedBinary final : public BinaryImplementation {
public:
    explicit SwappedBinary(BinaryImpl wrapped) : m_wrapped(std::move(wrapped)) {}
    Result<Value> apply(const Value& left, const Value& right) const override { return m_wrapped->apply(right, left); }

private:
    BinaryImpl m_wrapped;
};

class KernelUnary final : public UnaryImplementation {
public:
    explicit KernelUnary(UnaryKernel kernel) : m_kernel(kernel) {}
    Result<Value> apply(const Value& operand) const override { return m_kernel(operand); }

private:
    UnaryKernel m_kernel;
};

// ---- Flat tables ----

// The scalar type names that can appear in a key. The order is the index order of the flat
// tables and is never observed outside this file.
constexpr std::array<std::string_view, 19> kKeyTypeNames = {
    "int",      "decimal", "boolean", "text",     "char",    "date",   "datetime",  "time",  "duration", "currency",
    "tonnage",  "percent", "complex", "fraction", "blank",   "type",   "bitstring", "blob",  "color",
};
constexpr size_t kKeyTypeCount = kKeyTypeNames.size();

// The two arrays are indexed by binary_slot and unary_slot. An entry with a null implementation
// means that no such operator exists, so every reader has to test the implementation before using
// the result type.
struct Tables {
    std::array<ResolvedOperator, kTableBinaryOpCount * kKeyTypeCount * kKeyTypeCount> binary;
    std::array<ResolvedUnaryOperator, kUnaryOpCount * kKeyTypeCount> unary;
    // Key-type index by `Type::id`, -1 for types that are not key types.
    std::vector<int8_t> index_by_id;
    // Both totals count distinct filled slots, not registration calls, because writing over a
    // filled slot leaves them unchanged.
    size_t binary_keys = 0;
    size_t unary_keys = 0;
};

Tables& tables() {
    static Tables instance;
    return instance;
}

// Guards the single run of fill_tables; concurrent first callers wait in call_once until the
// tables are complete.
std::once_flag g_init_flag;
// True only on the thread that is running fill_tables, and only during its registration calls. The
// register functions check it, since a later write would race with lookups that read the tables
// without a lock.
thread_local bool t_registering = false;

// Matches the exact name, so the group name "number" gives -1 and has to be expanded before it
// gets here.
int key_index_of_name(std::string_view name) {
    for (size_t index = 0; index < kKeyTypeCount; ++index)
        if (kKeyTypeNames[index] == name) return static_cast<int>(index);
    return -1;
}

// The key index of a type whose display text is a key type name, or -1. Only a type without
// fields displays as its bare name; the interned scalar singletons are found by id.
int key_index_of_type(Type type) {
    const std::vector<int8_t>& by_id = tables().index_by_id;
    const uint32_t id = type.id();
    if (id < by_id.size() && by_id[id] >= 0) return by_id[id];
    // A miss in the id table is final unless the type has no fields and carries an error set; only
    // such a type goes on to the lookup by name.
    if (type.has_fields() || !type.error_set()) return -1;
    return key_index_of_name(type.name());
}

// Row-major position over operator, left and right. With 19 key types, operator value 1 with int
// (0) on the left and decimal (1) on the right gives (1 * 19 + 0) * 19 + 1 = 362. Both indexes
// must already be known to be non-negative, since -1 would wrap when cast to size_t.
size_t binary_slot(BinaryOp op, int left, int right) {
    return (static_cast<size_t>(op) * kKeyTypeCount + static_cast<size_t>(left)) * kKeyTypeCount +
           static_cast<size_t>(right);
}

size_t unary_slot(UnaryOp op, int operand) { return static_cast<size_t>(op) * kKeyTypeCount + static_cast<size_t>(operand); }

// Writes one concrete type pair. A second registration of the same pair replaces the first, so the
// order of registration decides which one wins.
void put_binary(BinaryOp op, std::string_view left, std::string_view right, const OperatorResult& result,
                BinaryImpl implementation) {
    const int left_index = key_index_of_name(left);
    const int right_index = key_index_of_name(right);
    YOLT_CHECK(left_index >= 0 && right_index >= 0);
    // The rule sees the expanded names, which lets one "number" row give int for int with int and
    // decimal for the other three pairs.
    const std::string_view result_name = result.rule ? result.rule(left, right) : result.fixed;
    ResolvedOperator& entry = tables().binary[binary_slot(op, left_index, right_index)];
    if (!entry.implementation) ++tables().binary_keys;
    entry = ResolvedOperator{Type::named(result_name), std::move(implementation)};
}

// ---- The overload list ----

constexpr std::array<std::string_view, 6> kComparisonTexts = {"=", "<>", "<", "<=", ">", ">="};
constexpr std::array<std::string_view, 4> kFractionArithTexts = {"+", "-", "*", "/"};

// Each row expands to four int and decimal pairs, so these seven calls fill 28 slots. Division and
// power are declared decimal even for two ints, while the other five operators keep int when both
// sides are int.
void register_number_rows() {
    const OperatorResult arith = OperatorResult::by_rule(arith_result_type);
    const OperatorResult decimal = OperatorResult::named("decimal");
    register_binary_operator("+", "number", "number", arith, make_binary_impl(op_add_numbers), false);
    register_binary_operator("-", "number", "number", arith, make_binary_impl(op_sub_numbers), false);
    register_binary_operator("*", "number", "number", arith, make_binary_impl(op_mul_numbers), false);
    register_binary_operator("/", "number", "number", decimal, make_binary_impl(op_div_numbers), false);
    register_binary_operator("//", "number", "number", arith, make_binary_impl(op_floor_div_numbers), false);
    register_binary_operator("%", "number", "number", arith, make_binary_impl(op_mod_numbers), false);
    register_binary_operator("**", "number", "number", decimal, make_binary_impl(op_pow_numbers), false);
}

// Fractions combined with fractions or ints stay exact and give a fraction; a decimal on either
// side switches to the other kernel and a decimal result. Both operand orders are registered
// directly with the same implementation rather than through the swapping wrapper, so these kernels
// receive the operands as written, which matters for - and /.
void register_fraction_rows() {
    const OperatorResult fraction = OperatorResult::named("fraction");
    const OperatorResult decimal = OperatorResult::named("decimal");
    for (std::string_view text : kFractionArithTexts) {
        // Dereferenced without a test, so each text in the list must be one that
        // binary_op_from_text knows.
        const BinaryOp op = *binary_op_from_text(text);
        const BinaryImpl exact = make_binary_impl(op_fraction_arith, op);
        register_binary_operator(text, "fraction", "fraction", fraction, exact, false);
        register_binary_operator(text, "fraction", "int", fraction, exact, false);
        register_binary_operator(text, "int", "fraction", fraction, exact, false);
        const BinaryImpl inexact = make_binary_impl(op_fraction_decimal_arith, op);
        register_binary_operator(text, "fraction", "decimal", decimal, inexact, false);
        register_binary_operator(text, "decimal", "fraction", decimal, inexact, false);
    }
    register_binary_operator("**", "fraction", "int", fraction, make_binary_impl(op_pow_fraction_int), false);
    const OperatorResult boolean = OperatorResult::named("boolean");
    for (std::string_view text : kComparisonTexts) {
        const BinaryImpl compare = make_binary_impl(op_compare_fractions, *binary_op_from_text(text));
        register_binary_operator(text, "fraction", "fraction", boolean, compare, false);
        register_binary_operator(text, "fraction", "int", boolean, compare, false);
        register_binary_operator(text, "int", "fraction", boolean, compare, false);
    }
}

// Each row pairs a type name with itself. Because "number" expands, int and decimal also compare
// with each other: that name fills 4 * 6 = 24 slots, whereas each of the other ordered names fills
// 6.
void register_comparison_rows() {
    const OperatorResult boolean = OperatorResult::named("boolean");
    constexpr std::array<std::string_view, 9> kOrdered = {"number",  "date",    "datetime", "time", "currency",
                                                          "tonnage", "percent", "text",     "char"};
    for (std::string_view type_name : kOrdered)
        for (std::string_view text : kComparisonTexts)
            register_binary_operator(text, type_name, type_name, boolean,
                                     make_binary_impl(op_compare, *binary_op_from_text(text)), false);
    // These types get only = and <>, so asking for < on two colors, for example, finds no entry
    // from this function.
    constexpr std::array<std::string_view, 8> kEqualityOnly = {"duration", "boolean", "complex", "blank",
                                                               "type",     "bitstring", "blob",  "color"};
    for (std::string_view type_name : kEqualityOnly)
        for (std::string_view text : {std::string_view("="), std::string_view("<>")})
            register_binary_operator(text, type_name, type_name, boolean,
                                     make_binary_impl(op_compare, *binary_op_from_text(text)), false);
}

// Unary registration does not expand "number", so int and decimal need rows of their own. One plus
// implementation is shared by all the types here, and factorial is given to int alone.
void register_unary_rows() {
    const UnaryImpl negate = make_unary_impl(op_neg_number);
    const UnaryImpl plus = make_unary_impl(op_unary_plus);
    register_unary_operator("-", "int", "int", negate);
    register_unary_operator("+", "int", "int", plus);
    register_unary_operator("-", "decimal", "decimal", negate);
    register_unary_operator("+", "decimal", "decimal", plus);
    register_unary_operator("!", "int", "int", make_unary_impl(op_factorial));
    register_unary_operator("-", "duration", "duration", make_unary_impl(op_neg_duration));
    register_unary_operator("+", "duration", "duration", plus);
    register_unary_operator("-", "complex", "complex", make_unary_impl(op_neg_complex));
    register_unary_operator("+", "complex", "complex", plus);
    const UnaryImpl negate_quantity = make_unary_impl(op_neg_quantity);
    for (std::string_view type_name : {"currency", "tonnage", "percent"}) {
        register_unary_operator("-", type_name, type_name, negate_quantity);
        register_unary_operator("+", type_name, type_name, plus);
    }
}

// Runs once, under g_init_flag. It maps type ids to key indexes and then lets each operator family
// add its rows; the datetime and quantity families register from their own functions, which must
// be called while the flag below is set.
void fill_tables() {
    Tables& t = tables();
    for (std::string_view name : kKeyTypeNames) {
        const uint32_t id = Type::named(name).id();
        // Ids need not be contiguous, so the gaps opened by growing the vector are filled with -1,
        // which key_index_of_type takes to mean "not a key type".
        if (id >= t.index_by_id.size()) t.index_by_id.resize(id + 1, -1);
        t.index_by_id[id] = static_cast<int8_t>(key_index_of_name(name));
    }
    t_registering = true;
    register_number_rows();
    register_datetime_operators();
    register_quantity_operators();
    register_fraction_rows();
    register_unary_operator("-", "fraction", "fraction", make_unary_impl(op_neg_fraction));
    register_comparison_rows();
    register_unary_rows();
    t_registering = false;
}

// ---- Memoised element-wise forms and matrix products ----

struct MemoKey {
    // Unary keys leave the right id at 0. They cannot be confused with binary keys, because the
    // two kinds live in separate maps.
    uint32_t op;
    uint32_t left;
    uint32_t right;
    friend bool operator==(const MemoKey& a, const MemoKey& b) {
        return a.op == b.op && a.left == b.left && a.right == b.right;
    }
};
struct MemoKeyHash {
    size_t operator()(const MemoKey& key) const {
        // Places the left id in the upper half and the right id in the lower half, so that swapped
        // operands start from different values. The final shift folds the upper bits down, which
        // keeps them in play when a small bucket count looks mainly at the low bits.
        uint64_t h = (static_cast<uint64_t>(key.left) << 32) ^ key.right;
        h ^= static_cast<uint64_t>(key.op) * 0x9E3779B97F4A7C15ull;
        h *= 0xff51afd7ed558ccdull;
        return static_cast<size_t>(h ^ (h >> 33));
    }
};

// Answers built on demand, kept for the process (a null entry records "none"). Looked up and
// filled under the lock; built outside it, since building resolves the element types.
struct Memo {
    std::mutex mutex;
    std::unordered_map<MemoKey, std::unique_ptr<const ResolvedOperator>, MemoKeyHash> binary;
    std::unordered_map<MemoKey, std::unique_ptr<const ResolvedUnaryOperator>, MemoKeyHash> unary;
};

Memo& memo() {
    static Memo instance;
    return instance;
}

// Returns the stored answer for the key, building it on the first request. Two threads may build
// the same key at once; try_emplace keeps whichever arrives first and the other result is dropped,
// so all callers get the same pointer. That pointer survives rehashing because the map owns the
// answer through a unique_ptr, and no entry is ever erased.
template <class Answer, class Build>
const Answer* memoised(std::unordered_map<MemoKey, std::unique_ptr<const Answer>, MemoKeyHash>& map,
                       const MemoKey& key, Build&& build) {
    {
        std::lock_guard<std::mutex> lock(memo().mutex);
        auto found = map.find(key);
        if (found != map.end()) return found->second.get();
    }
    // The lock has to be released here: building a nested type re-enters this function for its
    // element, and locking a std::mutex again on the same thread is undefined behaviour.
    std::optional<Answer> built = build();
    std::lock_guard<std::mutex> lock(memo().mutex);
    auto [slot, inserted] = map.try_emplace(key, nullptr);
    // When nothing could be built, the null put in by try_emplace stays, so the same failing pair
    // is not worked out again.
    if (inserted && built) slot->second = std::make_unique<const Answer>(std::move(*built));
    return slot->second.get();
}

// Builds the type of an element-wise result. Only a column's field carries a label; array and
// matrix fields go without one, which is the shape collection_operand_element looks for, so
// results can serve as operands again.
Type collection_type(CollectionKind kind, std::string_view label, Type element) {
    switch (kind) {
        case CollectionKind::Array: return Type::with_fields("array", {TypeField{std::nullopt, element}});
        case CollectionKind::Matrix: return Type::with_fields("matrix", {TypeField{std::nullopt, element}});
        case CollectionKind::Column: return Type::with_fields("column", {TypeField{std::string(label), element}});
    }
    return Type::blank();
}

// Strips one collection layer from each side that has one, resolves the operator on what remains
// and wraps the result type again. A side that is not a collection stays whole and is paired with
// the cells: array of int + decimal resolves int + decimal and gives an array of decimal. Nested
// collections recurse through find_binary_operator, one layer at a time.
std::optional<ResolvedOperator> build_elementwise_binary(BinaryOp op, Type left, Type right) {
    const std::optional<ColumnOperandField> left_column = column_operand_field(left);
    const std::optional<ColumnOperandField> right_column = column_operand_field(right);
    const std::optional<CollectionOperandElement> left_collection = collection_operand_element(left);
    const std::optional<CollectionOperandElement> right_collection = collection_operand_element(right);

    CollectionKind kind = CollectionKind::Column;
    std::string_view label;
    Type left_element = left;
    Type right_element = right;
    if (!left_column && !right_column) {
        if (!left_collection && !right_collection) return std::nullopt;
        // Two collections must be of the same kind, so an array never combines with a matrix here.
        if (left_collection && right_collection && left_collection->kind != right_collection->kind)
            return std::nullopt;
        kind = left_collection ? left_collection->kind : right_collection->kind;
        if (left_collection) left_element = left_collection->element;
        if (right_collection) right_element = right_collection->element;
    } else {
        // A column does not mix with an array or a matrix, though it does combine with another
        // column or with a single value.
        if ((left_column && right_collection) || (right_column && left_collection)) return std::nullopt;
        if (left_column) left_element = left_column->element;
        if (right_column) right_element = right_column->element;
        // With two columns the left label names the result, so swapping the operands can change
        // the result type even for + or *.
        label = left_column ? left_column->label : right_column->label;
    }
    const ResolvedOperator* element = find_binary_operator(op, left_element, right_element);
    if (!element) return std::nullopt;
    return ResolvedOperator{collection_type(kind, label, element->result),
                            make_elementwise_binary(kind, std::string(label), element->result, element->implementation)};
}

// Unary counterpart of the binary builder: resolves the operator on the element type and rebuilds
// the same kind of collection, keeping a column's label. Factorial has no element-wise form.
std::optional<ResolvedUnaryOperator> build_elementwise_unary(UnaryOp op, Type operand) {
    if (op == UnaryOp::Factorial) return std::nullopt;
    CollectionKind kind = CollectionKind::Column;
    std::string_view label;
    Type element_type;
    if (std::optional<ColumnOperandField> column = column_operand_field(operand)) {
        label = column->label;
        element_type = column->element;
    } else if (std::optional<CollectionOperandElement> collection = collection_operand_element(operand)) {
        kind = collection->kind;
        element_type = collection->element;
    } else {
        return std::nullopt;
    }
    const ResolvedUnaryOperator* element = find_unary_operator(op, element_type);
    if (!element) return std::nullopt;
    return ResolvedUnaryOperator{collection_type(kind, label, element->result),
                                 make_elementwise_unary(kind, std::string(label), element->result, element->implementation)};
}

// `@` multiplies cells with the element `*` and sums with `+`, which must keep the product's
// type; number cells therefore use exactly the number operators.
std::optional<ResolvedOperator> build_matrix_product(Type left, Type right) {
    if (left.kind() != TypeKind::Matrix || right.kind() != TypeKind::Matrix || left.fields().empty() || right.fields().empty())
        return std::nullopt;
    const ResolvedOperator* multiply = find_binary_operator(BinaryOp::Mul, left.fields()[0].ty, right.fields()[0].ty);
    if (!multiply) return std::nullopt;
    const Type product = multiply->result;
    // The running sum is fed back into +, so the sum type must equal the product type. For int
    // cells, int * int gives int and int + int gives int, so the product is a matrix of int.
    const ResolvedOperator* add = find_binary_operator(BinaryOp::Add, product, product);
    if (!add || add->result != product) return std::nullopt;
    // Only decimal and int products get a zero to hand over; for other cell types, such as
    // currency, the implementation receives an empty optional.
    std::optional<Value> zero;
    if (product == Type::decimal()) zero = Value::decimal(Decimal::from_int(0));
    else if (product == Type::int_()) zero = Value::integer(0);
    return ResolvedOperator{collection_type(CollectionKind::Matrix, {}, product),
                            make_matrix_product(product, multiply->implementation, add->implementation, zero)};
}

// Packs both type ids into one number, the left in the upper 32 bits: ids 3 and 5 give 3 * 2^32 +
// 5. The operator is not part of it, so a cache slot must belong to a single operator.
uint64_t cache_key(Type left, Type right) { return (static_cast<uint64_t>(left.id()) << 32) | right.id(); }

}  // namespace

// ---- Public: implementations and registration ----

BinaryImpl make_binary_impl(BinaryKernel kernel) { return std::make_shared<const KernelBinary>(kernel); }
BinaryImpl make_binary_impl(CapturedBinaryKernel kernel, BinaryOp captured) {
    return std::make_shared<const CapturedKernelBinary>(kernel, captured);
}
UnaryImpl make_unary_impl(UnaryKernel kernel) { return std::make_shared<const KernelUnary>(kernel); }
BinaryImpl swap_operands_op(BinaryImpl wrapped) { return std::make_shared<const SwappedBinary>(std::move(wrapped)); }

// "number" is a registration shorthand for int and decimal; any other name stands for itself, and
// put_binary checks that it is known.
std::vector<std::string_view> expand_type_name(std::string_view name) {
    if (name == "number") return {"int", "decimal"};
    return {name};
}

std::string_view arith_result_type(std::string_view left, std::string_view right) {
    return left == "int" && right == "int" ? "int" : "decimal";
}

// Expands both names and stores every combination, all sharing one implementation object. MatMul
// is refused because find_binary_operator builds it from the cell types and never reads it from
// the table.
void register_binary_operator(std::string_view op, std::string_view left, std::string_view right,
                              OperatorResult result, BinaryImpl implementation, bool commutative) {
    YOLT_CHECK(t_registering);
    const std::optional<BinaryOp> parsed = binary_op_from_text(op);
    YOLT_CHECK(parsed.has_value() && *parsed != BinaryOp::MatMul);
    for (std::string_view left_name : expand_type_name(left)) {
        for (std::string_view right_name : expand_type_name(right)) {
            put_binary(*parsed, left_name, right_name, result, implementation);
            // The mirrored key receives the operands turned round, so the kernel sees its declared
            // order. If both names are the same type, this write replaces the direct entry just
            // made.
            if (commutative) put_binary(*parsed, right_name, left_name, result, swap_operands_op(implementation));
        }
    }
}

// Takes concrete type names only; "number" fails the index check below. As with binary rows, a
// repeated key overwrites its entry and is counted once.
void register_unary_operator(std::string_view op, std::string_view operand, std::string_view result,
                             UnaryImpl implementation) {
    YOLT_CHECK(t_registering);
    const std::optional<UnaryOp> parsed = unary_op_from_text(op);
    const int operand_index = key_index_of_name(operand);
    YOLT_CHECK(parsed.has_value() && operand_index >= 0);
    ResolvedUnaryOperator& entry = tables().unary[unary_slot(*parsed, operand_index)];
    if (!entry.implementation) ++tables().unary_keys;
    entry = ResolvedUnaryOperator{Type::named(result), std::move(implementation)};
}

// Cheap to repeat, so each lookup and key-count function calls it first. The register functions
// must not, because they already run inside the call_once.
void init_operator_table() { std::call_once(g_init_flag, fill_tables); }

size_t binary_operator_key_count() {
    init_operator_table();
    return tables().binary_keys;
}

size_t unary_operator_key_count() {
    init_operator_table();
    return tables().unary_keys;
}

// ---- Public: resolution ----

std::optional<ResolvedOperator> lookup_binary_entry(std::string_view op, std::string_view left,
                                                    std::string_view right) {
    init_operator_table();
    const std::optional<BinaryOp> parsed = binary_op_from_text(op);
    const int left_index = key_index_of_name(left);
    const int right_index = key_index_of_name(right);
    // Answers from the scalar table alone, by exact key name. Collections, matrix products and the
    // shorthand "number" all give no entry.
    if (!parsed || *parsed == BinaryOp::MatMul || left_index < 0 || right_index < 0) return std::nullopt;
    const ResolvedOperator& entry = tables().binary[binary_slot(*parsed, left_index, right_index)];
    if (!entry.implementation) return std::nullopt;
    return entry;
}

std::optional<ResolvedUnaryOperator> lookup_unary_entry(std::string_view op, std::string_view operand) {
    init_operator_table();
    const std::optional<UnaryOp> parsed = unary_op_from_text(op);
    const int operand_index = key_index_of_name(operand);
    if (!parsed || operand_index < 0) return std::nullopt;
    const ResolvedUnaryOperator& entry = tables().unary[unary_slot(*parsed, operand_index)];
    if (!entry.implementation) return std::nullopt;
    return entry;
}

// Tries the scalar table first and the memoised element-wise form second. Returns null when there
// is no operator; otherwise the pointer refers to the static table or to a memo entry and is not
// owned by the caller.
const ResolvedOperator* find_binary_operator(BinaryOp op, Type left, Type right) {
    init_operator_table();
    const MemoKey key{static_cast<uint32_t>(op), left.id(), right.id()};
    // Has to come before any slot is computed, since the flat table has no rows for MatMul.
    if (op == BinaryOp::MatMul)
        return memoised(memo().binary, key, [&] { return build_matrix_product(left, right); });
    const int left_index = key_index_of_type(left);
    const int right_index = key_index_of_type(right);
    if (left_index >= 0 && right_index >= 0) {
        const ResolvedOperator& entry = tables().binary[binary_slot(op, left_index, right_index)];
        if (entry.implementation) return &entry;
    }
    // Only arithmetic operators spread over cells, so comparing two arrays finds nothing here.
    if (!is_arithmetic_op(op)) return nullptr;
    // Two key types without an entry have no element-wise form either.
    if (left_index >= 0 && right_index >= 0) return nullptr;
    return memoised(memo().binary, key, [&] { return build_elementwise_binary(op, left, right); });
}

// A key type is settled by the table alone, even when its entry is empty; only other types go on
// to the memoised element-wise form.
const ResolvedUnaryOperator* find_unary_operator(UnaryOp op, Type operand) {
    init_operator_table();
    const int operand_index = key_index_of_type(operand);
    if (operand_index >= 0) {
        const ResolvedUnaryOperator& entry = tables().unary[unary_slot(op, operand_index)];
        return entry.implementation ? &entry : nullptr;
    }
    if (op == UnaryOp::Factorial) return nullptr;
    const MemoKey key{static_cast<uint32_t>(op), operand.id(), 0};
    return memoised(memo().unary, key, [&] { return build_elementwise_unary(op, operand); });
}

// Text front end that returns a copy of the entry. An unknown operator text and an unsupported
// pair of types both come back as nullopt, so the caller cannot tell them apart.
std::optional<ResolvedOperator> resolve_binary_operator(std::string_view op, Type left, Type right) {
    const std::optional<BinaryOp> parsed = binary_op_from_text(op);
    if (!parsed) return std::nullopt;
    const ResolvedOperator* answer = find_binary_operator(*parsed, left, right);
    if (!answer) return std::nullopt;
    return *answer;
}

std::optional<ResolvedUnaryOperator> resolve_unary_operator(std::string_view op, Type operand) {
    const std::optional<UnaryOp> parsed = unary_op_from_text(op);
    if (!parsed) return std::nullopt;
    const ResolvedUnaryOperator* answer = find_unary_operator(*parsed, operand);
    if (!answer) return std::nullopt;
    return *answer;
}

std::optional<ResolvedOperator> resolve_matrix_product(Type left, Type right) {
    const ResolvedOperator* answer = find_binary_operator(BinaryOp::MatMul, left, right);
    if (!answer) return std::nullopt;
    return *answer;
}

// Keeps the last successful answer in the caller's slot and key, so a repeat with the same type
// pair skips the lookup. The reference parameters are read and written without any lock, and the
// slot must start out null, which is what makes an initial key value harmless.
const ResolvedOperator* resolve_binary_cached(BinaryOp op, Type left, Type right, const void*& slot,
                                              uint64_t& key) {
    const uint64_t wanted = cache_key(left, right);
    if (slot && key == wanted) return static_cast<const ResolvedOperator*>(slot);
    const ResolvedOperator* answer = find_binary_operator(op, left, right);
    // A failed lookup leaves the earlier answer in place. It still matches its own key, so it
    // remains correct for that pair.
    if (answer) {
        slot = answer;
        key = wanted;
    }
    return answer;
}

// Same scheme as the binary cache, keyed by the operand id alone, so a slot must not be shared
// between two unary operators.
const ResolvedUnaryOperator* resolve_unary_cached(UnaryOp op, Type operand, const void*& slot, uint64_t& key) {
    const uint64_t wanted = operand.id();
    if (slot && key == wanted) return static_cast<const ResolvedUnaryOperator*>(slot);
    const ResolvedUnaryOperator* answer = find_unary_operator(op, operand);
    if (answer) {
        slot = answer;
        key = wanted;
    }
    return answer;
}

// ---- Public: collection operands ----

std::optional<ColumnOperandField> column_operand_field(Type type) {
    // Only a column with exactly one labelled field can act as an operand; one with several fields
    // is rejected, which leaves it without element-wise operators.
    if (type.kind() != TypeKind::Column || !type.has_fields() || type.fields().size() != 1) return std::nullopt;
    const TypeField& field = type.fields()[0];
    if (!field.label) return std::nullopt;
    return ColumnOperandField{*field.label, field.ty};
}

// Requires exactly one field without a label, so an array whose single field is labelled does not
// count as an operand.
std::optional<CollectionOperandElement> collection_operand_element(Type type) {
    if (!type.has_fields() || type.fields().size() != 1 || type.fields()[0].label) return std::nullopt;
    if (type.kind() == TypeKind::Array) return CollectionOperandElement{CollectionKind::Array, type.fields()[0].ty};
    if (type.kind() == TypeKind::Matrix) return CollectionOperandElement{CollectionKind::Matrix, type.fields()[0].ty};
    return std::nullopt;
}

}  // namespace yolt
