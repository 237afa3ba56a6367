#pragma once
// The runtime value of the language: a 32-byte tagged union. Scalars live inline; texts,
// bytes and collections live in immutable reference-counted boxes, so copying a value never
// copies its payload. A value is never changed once shared: builders make new values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/numbers/decimal.hpp"
#include "engine/values/rc.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// Variant order matters: the structural ordering compares variants by position, and
// `kValueKindNames` follows it.
enum class ValueKind : uint8_t {
    Number,
    Bool,
    Text,
    Date,
    DateTime,
    Time,
    Duration,
    Bitstring,
    Fraction,
    Blob,
    Color,
    Quantity,
    Complex,
    Blank,
    Char,
    Column,
    Table,
    Array,
    Matrix,
    ContainerNumber,
    Type,
    Struct,
    Enum,
    Function,
    Lazy,
};
inline constexpr int kValueKindCount = 25;
std::string_view value_kind_name(ValueKind kind);

// Order of the units matters (display and unit conversion walk it).
enum class DurationUnit : uint8_t { Nanosecond, Microsecond, Millisecond, Second, Minute, Hour, Day, Week, Month, Year };

enum class QuantityUnitKind : uint8_t { Currency, Money, Tonnage, Percent };

struct CurrencyCode {
    char letters[3] = {'U', 'S', 'D'};
    std::string_view text() const { return std::string_view(letters, 3); }
    friend bool operator==(const CurrencyCode& a, const CurrencyCode& b) {
        return a.letters[0] == b.letters[0] && a.letters[1] == b.letters[1] && a.letters[2] == b.letters[2];
    }
};

struct QuantityUnit {
    QuantityUnitKind kind = QuantityUnitKind::Currency;
    CurrencyCode code;  // meaningful for Money only
    static QuantityUnit currency() { return {QuantityUnitKind::Currency, {}}; }
    static QuantityUnit money(CurrencyCode c) { return {QuantityUnitKind::Money, c}; }
    static QuantityUnit tonnage() { return {QuantityUnitKind::Tonnage, {}}; }
    static QuantityUnit percent() { return {QuantityUnitKind::Percent, {}}; }
    friend bool operator==(const QuantityUnit& a, const QuantityUnit& b) {
        return a.kind == b.kind && (a.kind != QuantityUnitKind::Money || a.code == b.code);
    }
};

// Days since 1970-01-01 (proleptic Gregorian).
struct Date {
    int64_t days = 0;
};
// Nanoseconds since midnight, 0 <= nanos < 86,400e9.
struct Time {
    int64_t nanos = 0;
};
struct DateTime {
    int64_t days = 0;
    int64_t nanos = 0;
};
struct Duration {
    int64_t months = 0;
    __int128 nanos = 0;
    std::optional<DurationUnit> unit;
};
struct Fraction {
    int64_t numerator = 0;
    int64_t denominator = 1;
};
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};
struct Quantity {
    Decimal value;
    QuantityUnit unit;
};
struct Complex {
    Decimal real;
    Decimal imag;
};

struct Builtin;      // a function-table entry (functions and closures)
struct TableStyle;   // a style rule kept with a table
class Value;
class Elements;      // the storage of arrays, columns and table columns (elements.hpp)

using TableStyles = std::shared_ptr<const std::vector<TableStyle>>;

using ValueList = std::vector<Value>;

class Value {
public:
    // Blank by default.
    Value() noexcept { m_payload.box = nullptr; }
    Value(const Value& other) noexcept : m_kind(other.m_kind), m_aux(other.m_aux), m_code{other.m_code[0], other.m_code[1], other.m_code[2]}, m_payload(other.m_payload) {
        if (is_boxed()) m_payload.box->retain();
    }
    Value(Value&& other) noexcept : m_kind(other.m_kind), m_aux(other.m_aux), m_code{other.m_code[0], other.m_code[1], other.m_code[2]}, m_payload(other.m_payload) {
        other.m_kind = ValueKind::Blank;
    }
    Value& operator=(const Value& other) noexcept {
        Value copy(other);
        swap(copy);
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        Value moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Value() {
        if (is_boxed()) m_payload.box->release();
    }
    void swap(Value& other) noexcept {
        std::swap(m_kind, other.m_kind);
        std::swap(m_aux, other.m_aux);
        std::swap(m_code, other.m_code);
        std::swap(m_payload, other.m_payload);
    }

    // Scalars.
    static Value integer(int64_t v) { Value r(ValueKind::Number); r.m_aux = kInt; r.m_payload.i = v; return r; }
    static Value decimal(Decimal d) { Value r(ValueKind::Number); r.m_aux = kDecimal; r.m_payload.d = d; return r; }
    static Value boolean(bool b) { Value r(ValueKind::Bool); r.m_payload.b = b; return r; }
    static Value blank() { return Value(); }
    static Value date(Date d) { Value r(ValueKind::Date); r.m_payload.dt = {d.days, 0}; return r; }
    static Value datetime(DateTime d) { Value r(ValueKind::DateTime); r.m_payload.dt = {d.days, d.nanos}; return r; }
    static Value time(Time t) { Value r(ValueKind::Time); r.m_payload.dt = {0, t.nanos}; return r; }
    static Value duration(const Duration& d);
    static Value fraction(Fraction f) { Value r(ValueKind::Fraction); r.m_payload.frac = {f.numerator, f.denominator}; return r; }
    static Value color(Color c) { Value r(ValueKind::Color); r.m_payload.rgba = c; return r; }
    static Value quantity(const Quantity& q);
    static Value character(uint32_t codepoint) { Value r(ValueKind::Char); r.m_payload.codepoint = codepoint; return r; }
    static Value type(Type t) { Value r(ValueKind::Type); r.m_payload.type = t.node(); return r; }

    // Boxed payloads.
    static Value text(std::string s);
    static Value blob(std::vector<uint8_t> bytes);
    static Value bitstring(std::vector<bool> bits);
    static Value complex(Decimal real, Decimal imag);
    static Value container(std::string owner_code, std::string equipment_category, std::string serial_number, uint32_t check_digit);
    // Collections; the element types must accept every element (the checked constructors
    // in `constructors.hpp` verify that; these trust the caller).
    // A `ValueList` converts to `Elements`, which picks the storage layout.
    static Value column(std::string name, Elements elements, Type element_type);
    static Value array(Elements elements, Type element_type);
    // One column per schema entry, all of one length (`make_table` checks that).
    static Value table(std::vector<std::pair<std::string, Type>> schema, std::vector<Elements> columns,
                       TableStyles rules = nullptr);
    static Value matrix(Type element_type, std::vector<ValueList> rows);
    static Value struct_value(std::string type_name, std::vector<std::pair<std::string, Value>> fields);
    static Value enum_value(std::string type_name, std::string variant, uint64_t ordinal, bool error_set);
    static Value function(Type function_type, std::shared_ptr<const Builtin> definition);
    // Adopts a box built by the caller (kind must match the box's class).
    static Value from_box(ValueKind kind, Rc<RcObject> box);

    ValueKind kind() const { return m_kind; }
    bool is(ValueKind k) const { return m_kind == k; }
    bool is_blank() const { return m_kind == ValueKind::Blank; }
    bool is_number() const { return m_kind == ValueKind::Number; }
    bool is_int() const { return m_kind == ValueKind::Number && m_aux == kInt; }
    bool is_decimal() const { return m_kind == ValueKind::Number && m_aux == kDecimal; }
    bool is_boxed() const {
        switch (m_kind) {
            case ValueKind::Text: case ValueKind::Bitstring: case ValueKind::Blob: case ValueKind::Complex:
            case ValueKind::Column: case ValueKind::Table: case ValueKind::Array: case ValueKind::Matrix:
            case ValueKind::ContainerNumber: case ValueKind::Struct: case ValueKind::Enum:
            case ValueKind::Function: case ValueKind::Lazy:
                return m_payload.box != nullptr;
            default:
                return false;
        }
    }

    int64_t as_int() const { return m_payload.i; }
    const Decimal& as_decimal() const { return m_payload.d; }
    bool as_bool() const { return m_payload.b; }
    Date as_date() const { return Date{m_payload.dt.days}; }
    DateTime as_datetime() const { return DateTime{m_payload.dt.days, m_payload.dt.nanos}; }
    Time as_time() const { return Time{m_payload.dt.nanos}; }
    Duration as_duration() const;
    Fraction as_fraction() const { return Fraction{m_payload.frac.num, m_payload.frac.den}; }
    Color as_color() const { return m_payload.rgba; }
    Quantity as_quantity() const;
    uint32_t as_char() const { return m_payload.codepoint; }
    Type as_type() const;

    const std::string& as_text() const;
    const std::vector<uint8_t>& as_blob() const;
    const std::vector<bool>& as_bitstring() const;
    const Complex& as_complex() const;
    const struct ContainerPayload& as_container() const;
    const struct ColumnPayload& as_column() const;
    const struct TablePayload& as_table() const;
    const struct ArrayPayload& as_array() const;
    const struct MatrixPayload& as_matrix() const;
    const struct StructPayload& as_struct() const;
    const struct EnumPayload& as_enum() const;
    const struct FunctionPayload& as_function() const;
    const struct LazyPayload& as_lazy() const;
    const RcObject* box() const { return m_payload.box; }

private:
    static constexpr uint8_t kInt = 0;
    static constexpr uint8_t kDecimal = 1;
    explicit Value(ValueKind kind) noexcept : m_kind(kind) { m_payload.box = nullptr; }

    struct DayNanos {
        int64_t days;
        int64_t nanos;
    };
    struct DurationBits {
        int64_t months;
        uint64_t nanos_lo;
        int64_t nanos_hi;
    };
    struct FractionBits {
        int64_t num;
        int64_t den;
    };
    union Payload {
        int64_t i;
        Decimal d;
        bool b;
        DayNanos dt;
        DurationBits dur;
        FractionBits frac;
        Color rgba;
        uint32_t codepoint;
        const TypeNode* type;
        const RcObject* box;
        Payload() : box(nullptr) {}
    };

    ValueKind m_kind = ValueKind::Blank;
    // Number: int or decimal. Duration: display unit + 1 (0 for none). Quantity: unit kind.
    uint8_t m_aux = 0;
    char m_code[3] = {0, 0, 0};  // money code of a Quantity
    Payload m_payload;
};

static_assert(sizeof(Value) <= 32, "Value must stay within 32 bytes");

// Boxed payload records.
struct TextPayload : RcObject {
    std::string text;
    explicit TextPayload(std::string&& t) : text(std::move(t)) {}
    // Texts come and go once per element: their boxes are recycled through a per-thread list.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
};
inline const std::string& Value::as_text() const { return static_cast<const TextPayload*>(m_payload.box)->text; }
struct BlobPayload : RcObject {
    std::vector<uint8_t> bytes;
    explicit BlobPayload(std::vector<uint8_t> b) : bytes(std::move(b)) {}
};
struct BitstringPayload : RcObject {
    std::vector<bool> bits;
    explicit BitstringPayload(std::vector<bool> b) : bits(std::move(b)) {}
};
struct ComplexPayload : RcObject {
    Complex value;
    explicit ComplexPayload(Complex c) : value(c) {}
};
struct ContainerPayload : RcObject {
    std::string owner_code;
    std::string equipment_category;
    std::string serial_number;
    uint32_t check_digit = 0;
};
struct MatrixPayload : RcObject {
    Type element_type;
    std::vector<ValueList> rows;
};
struct StructPayload : RcObject {
    std::string type_name;
    std::vector<std::pair<std::string, Value>> fields;
};
struct EnumPayload : RcObject {
    std::string type_name;
    std::string variant;
    uint64_t ordinal = 0;
    bool error_set = false;
};
struct FunctionPayload : RcObject {
    Type function_type;
    std::shared_ptr<const Builtin> definition;
};
enum class LazyTransformKind : uint8_t { Map, Filter };
struct LazyTransform {
    LazyTransformKind kind;
    std::shared_ptr<const Builtin> callable;
};
struct LazyPayload : RcObject {
    int64_t start = 0;
    int64_t step = 1;
    std::optional<int64_t> end;
    Type element_type;
    std::vector<LazyTransform> transforms;
};

Value make_lazy(LazyPayload payload);

// Structural operations. Equality and ordering allocate nothing.
inline Value clone_value(const Value& v) { return v; }
bool value_eq(const Value& a, const Value& b);
// Negative, zero or positive; nullopt when the two are incomparable.
std::optional<int> value_partial_cmp(const Value& a, const Value& b);
Type static_type_of(const Value& v);
// The run-time type that `is`, `cast` and `type_of` see: a column's type without its name.
Type value_type_of(const Value& value);
// The structural debug text (used only in internal-fault descriptions).
std::string value_debug(const Value& v);

}  // namespace yolt

// The collection storage and payloads, so that every user of a value sees them.
#include "engine/values/elements.hpp"  // IWYU pragma: export
