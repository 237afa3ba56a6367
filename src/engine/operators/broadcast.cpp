// The element-wise forms of the operators and the matrix product. One helper, `broadcast`,
// lifts an element implementation over arrays, matrices and columns for unary and binary
// operators alike; the kernels themselves only ever see single values.
#include <fmt/format.h>

#include "engine/operators/operators.hpp"

namespace yolt {

namespace {

ExpressionError guard_error(std::string_view message) { return error_new(std::string(message)); }

// One operand of a walk: a run of elements, a matrix row, or a single value that meets every
// element.
struct Operand {
    // The helpers below set one of these three pointers and leave the others null. They are
    // borrowed, so an operand must not outlive the value it was made from. `single_operand` given
    // a null pointer, as happens for a unary operator, leaves all three null, and such an operand
    // must never be read.
    const Elements* elements = nullptr;
    const ValueList* row = nullptr;
    const Value* single = nullptr;
    // A single value ignores the index, which is how it comes to meet every element. The index is
    // not compared with the length here, so callers settle the common length before the walk.
    Value at(size_t index) const {
        if (elements) return elements->at(index);
        return row ? (*row)[index] : *single;
    }
};

Operand elements_operand(const Elements& elements) { return Operand{&elements, nullptr, nullptr}; }
Operand row_operand(const ValueList& row) { return Operand{nullptr, &row, nullptr}; }
Operand single_operand(const Value* value) { return Operand{nullptr, nullptr, value}; }

// Applies `element` at every index of `length` elements into `out` (a builder or a list); the
// first error ends the walk.
template <class Element, class Out>
Status map_into(size_t length, const Operand& a, const Operand* b, const Element& element, Out& out) {
    // A length of zero succeeds without calling `element`, so an empty collection raises no
    // element error.
    for (size_t index = 0; index < length; ++index) {
        const Value left = a.at(index);
        // For a unary operator this default value is only a filler; `element` is given a null
        // pointer instead of its address.
        const Value right = b ? b->at(index) : Value();
        // The pointer refers to a copy that lives for one step, so `element` must not keep it.
        Result<Value> cell = element(left, b ? &right : nullptr);
        // Results already pushed stay in `out`. The callers return the failure at once and drop
        // the partly filled output.
        if (!cell.ok()) return cell.take_failure();
        out.push_back(std::move(cell).value());
    }
    return {};
}

// `push_back` for the results of an array or column: ints (the common result) go straight
// into an int64 run; the first other result hands them to the general builder.
class ElementsOut {
public:
    explicit ElementsOut(size_t length) : m_builder(length) { m_ints.reserve(length); }
    // Results keep their index order across the switch. For 1, 2, "x", 3 the first two wait in
    // `m_ints`, "x" moves them to the builder and follows them, and 3 goes directly to the builder
    // because the flag never turns back on.
    void push_back(Value value) {
        if (m_all_ints && value.is_int()) {
            m_ints.push_back(value.as_int());
            return;
        }
        if (m_all_ints) {
            // The waiting ints must go in before the new value, or the elements would end up in
            // the wrong order.
            for (int64_t item : m_ints) m_builder.push_int(item);
            m_ints = {};
            m_all_ints = false;
        }
        m_builder.push(std::move(value));
    }
    // Call this once, after the last push, since the int run is moved out. With no results at all
    // the flag is still true but the run is empty, so the general builder makes the empty result.
    Elements finish() {
        if (m_all_ints && !m_ints.empty()) return Elements::from_ints(std::move(m_ints));
        return m_builder.finish();
    }

private:
    bool m_all_ints = true;
    Items<int64_t> m_ints;
    ElementsBuilder m_builder;
};

// The width is that of the first row, so it does not vouch for the other rows, and a matrix
// without rows counts as 0x0. Code that reads cells has to check the length of each row itself.
size_t matrix_columns(const MatrixPayload& m) { return m.rows.empty() ? 0 : m.rows.front().size(); }

// The one broadcasting helper. `b` is null for a unary operator. Each collection operand is
// walked in index order (matrix rows in order, cells left to right); a non-collection operand
// meets every element.
template <class Element>
Result<Value> broadcast(CollectionKind kind, const std::string& label, Type element_type, const Value& a,
                        const Value* b, const Element& element) {
    switch (kind) {
        case CollectionKind::Array: {
            const bool a_is = a.is(ValueKind::Array);
            const bool b_is = b && b->is(ValueKind::Array);
            if (!b && !a_is) return guard_error("Expected collection");
            // Past this point at least one operand is an array, which the choice of `length` below
            // relies on when it reads the right side.
            if (!a_is && !b_is) return guard_error("Expected array");
            Operand left = a_is ? elements_operand(a.as_array().elements) : single_operand(&a);
            // For a unary operator `b` is null and this operand is empty; `map_into` then receives
            // a null pointer and does not touch it.
            Operand right = b_is ? elements_operand(b->as_array().elements) : single_operand(b);
            size_t length = a_is ? left.elements->size() : right.elements->size();
            // Two arrays must match exactly. A one-element array is not stretched: length 1
            // against length 3 is an error, while a single value against length 3 runs three
            // steps.
            if (a_is && b_is && left.elements->size() != right.elements->size())
                return guard_error(fmt::format("Cannot combine an array of length {} with an array of length {}.",
                                               left.elements->size(), right.elements->size()));
            ElementsOut out(length);
            TRY_STATUS(map_into(length, left, b ? &right : nullptr, element, out));
            // The element type is the one fixed when the operator was built, not one worked out
            // from the results, so an empty array carries it too.
            return Value::array(out.finish(), element_type);
        }
        case CollectionKind::Matrix: {
            const bool a_is = a.is(ValueKind::Matrix);
            const bool b_is = b && b->is(ValueKind::Matrix);
            if (!b && !a_is) return guard_error("Expected collection");
            if (!a_is && !b_is) return guard_error("Expected matrix");
            const MatrixPayload* left = a_is ? &a.as_matrix() : nullptr;
            const MatrixPayload* right = b_is ? &b->as_matrix() : nullptr;
            // Only the row counts are compared here, because widths can differ from row to row. A
            // 2x2 matrix against a 2x3 one passes this test and fails in the loop at row 0.
            if (left && right && left->rows.size() != right->rows.size())
                return guard_error(fmt::format("Cannot combine a {}x{} matrix with a {}x{} matrix.", left->rows.size(),
                                               matrix_columns(*left), right->rows.size(), matrix_columns(*right)));
            // When the left side is not a matrix the checks above guarantee that the right one is,
            // so the dereference holds.
            const MatrixPayload& shape = left ? *left : *right;
            std::vector<ValueList> rows;
            rows.reserve(shape.rows.size());
            for (size_t row = 0; row < shape.rows.size(); ++row) {
                // This runs before the cells of this row but after those of earlier rows, so an
                // element error in row 0 is reported ahead of a length mismatch in row 1.
                if (left && right && left->rows[row].size() != right->rows[row].size())
                    return guard_error("Matrix rows have different lengths.");
                Operand x = left ? row_operand(left->rows[row]) : single_operand(&a);
                Operand y = right ? row_operand(right->rows[row]) : single_operand(b);
                ValueList cells;
                // Each result row takes its length from the matching row of `shape`, so a ragged
                // matrix combined with a single value keeps its shape.
                cells.reserve(shape.rows[row].size());
                TRY_STATUS(map_into(shape.rows[row].size(), x, b ? &y : nullptr, element, cells));
                rows.push_back(std::move(cells));
            }
            return Value::matrix(element_type, std::move(rows));
        }
        case CollectionKind::Column: {
            const bool a_is = a.is(ValueKind::Column);
            const bool b_is = b && b->is(ValueKind::Column);
            // This one check also covers a unary operator, since `b_is` is false when `b` is null.
            if (!a_is && !b_is) return guard_error("Expected column");
            Operand left = a_is ? elements_operand(a.as_column().elements) : single_operand(&a);
            Operand right = b_is ? elements_operand(b->as_column().elements) : single_operand(b);
            size_t length = a_is ? left.elements->size() : right.elements->size();
            if (a_is && b_is && left.elements->size() != right.elements->size())
                return guard_error(fmt::format("Cannot combine a column of length {} with a column of length {}.",
                                               left.elements->size(), right.elements->size()));
            ElementsOut out(length);
            TRY_STATUS(map_into(length, left, b ? &right : nullptr, element, out));
            // The new column is named by the label given to the implementation; the labels of the
            // operand columns are not consulted.
            return Value::column(label, out.finish(), element_type);
        }
    }
    return guard_error("Expected collection");
}

// Holds the element operator together with the collection kind it is lifted over. Its fields are
// set once and `apply` is const, so a call leaves nothing behind in this object for the next one.
class ElementwiseBinary final : public BinaryImplementation {
public:
    ElementwiseBinary(CollectionKind kind, std::string label, Type element_result, BinaryImpl element)
        : m_kind(kind), m_label(std::move(label)), m_element_result(element_result), m_element(std::move(element)) {}

    Result<Value> apply(const Value& left, const Value& right) const override {
        const BinaryImplementation& element = *m_element;
        // The address of `right` is never null, so `broadcast` takes its binary path and the
        // lambda can dereference `y`.
        return broadcast(m_kind, m_label, m_element_result, left, &right,
                         [&element](const Value& x, const Value* y) { return element.apply(x, *y); });
    }

private:
    CollectionKind m_kind;
    std::string m_label;
    Type m_element_result;
    BinaryImpl m_element;
};

class ElementwiseUnary final : public UnaryImplementation {
public:
    ElementwiseUnary(CollectionKind kind, std::string label, Type element_result, UnaryImpl element)
        : m_kind(kind), m_label(std::move(label)), m_element_result(element_result), m_element(std::move(element)) {}

    Result<Value> apply(const Value& operand) const override {
        const UnaryImplementation& element = *m_element;
        // The null second operand selects the unary path in `broadcast`; the lambda ignores the
        // matching parameter.
        return broadcast(m_kind, m_label, m_element_result, operand, nullptr,
                         [&element](const Value& x, const Value*) { return element.apply(x); });
    }

private:
    CollectionKind m_kind;
    std::string m_label;
    Type m_element_result;
    UnaryImpl m_element;
};

// Multiplies two matrices using whatever element multiply and add it is given, so the product
// works for each element type that has both.
class MatrixProduct final : public BinaryImplementation {
public:
    MatrixProduct(Type element_result, BinaryImpl multiply, BinaryImpl add, std::optional<Value> zero)
        : m_element_result(element_result), m_multiply(std::move(multiply)), m_add(std::move(add)),
          m_zero(std::move(zero)) {}

    Result<Value> apply(const Value& left, const Value& right) const override {
        if (!left.is(ValueKind::Matrix) || !right.is(ValueKind::Matrix))
            return guard_error("Expected two matrices for '@'.");
        const MatrixPayload& a = left.as_matrix();
        const MatrixPayload& b = right.as_matrix();
        const size_t a_rows = a.rows.size();
        const size_t a_columns = matrix_columns(a);
        const size_t b_rows = b.rows.size();
        const size_t b_columns = matrix_columns(b);
        // A 2x3 matrix times a 3x4 one passes and gives 2x4. A left matrix without rows counts as
        // having 0 columns, so it is accepted only when the right one has no rows either.
        if (a_columns != b_rows)
            return guard_error(fmt::format(
                "Cannot multiply a {}x{} matrix by a {}x{} matrix with '@': the first matrix's column count ({}) "
                "must match the second's row count ({}).",
                a_rows, a_columns, b_rows, b_columns, a_columns, b_rows));
        std::vector<ValueList> rows;
        rows.reserve(a_rows);
        for (size_t i = 0; i < a_rows; ++i) {
            ValueList cells;
            // If the inner size is 0 the right matrix has no rows, so `b_columns` is 0 as well:
            // each result row is empty and `cell` is not called.
            cells.reserve(b_columns);
            for (size_t j = 0; j < b_columns; ++j) cells.push_back(TRY(cell(a, b, i, j, a_columns)));
            rows.push_back(std::move(cells));
        }
        return Value::matrix(m_element_result, std::move(rows));
    }

private:
    // Cell (i, j): the sum over k of a[i][k] * b[k][j], in order of k. The rows of a ragged
    // operand are read only where they exist.
    Result<Value> cell(const MatrixPayload& a, const MatrixPayload& b, size_t i, size_t j, size_t inner) const {
        std::optional<Value> sum = m_zero;
        for (size_t k = 0; k < inner; ++k) {
            // Needed before both reads: `inner` comes from the first row of `a`, and row i may be
            // shorter. Row k of `b` exists because `inner` equals its row count.
            if (k >= a.rows[i].size() || j >= b.rows[k].size()) return guard_error("Matrix rows have different lengths.");
            Value product = TRY(m_multiply->apply(a.rows[i][k], b.rows[k][j]));
            // With a zero and two products this computes (zero + p0) + p1. Without one, p0 becomes
            // the sum and only p1 is added, so a single product never reaches the add operator.
            sum = sum ? TRY(m_add->apply(*sum, product)) : std::move(product);
        }
        return sum ? std::move(*sum) : Value::integer(0);
    }

    Type m_element_result;
    BinaryImpl m_multiply;
    BinaryImpl m_add;
    // The optional starting value of each cell's sum; when absent, the first product starts it.
    std::optional<Value> m_zero;
};

}  // namespace

// The label matters only for the column kind. The returned object takes over the element
// implementation and keeps it alive.
BinaryImpl make_elementwise_binary(CollectionKind kind, std::string label, Type element_result,
                                   BinaryImpl element) {
    return std::make_shared<const ElementwiseBinary>(kind, std::move(label), element_result, std::move(element));
}

UnaryImpl make_elementwise_unary(CollectionKind kind, std::string label, Type element_result, UnaryImpl element) {
    return std::make_shared<const ElementwiseUnary>(kind, std::move(label), element_result, std::move(element));
}

// Pass no `zero` when the element type has no starting value for a sum.
BinaryImpl make_matrix_product(Type element_result, BinaryImpl multiply, BinaryImpl add, std::optional<Value> zero) {
    return std::make_shared<const MatrixProduct>(element_result, std::move(multiply), std::move(add), std::move(zero));
}

}  // namespace yolt
