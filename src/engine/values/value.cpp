/*
 * Builds runtime values, reads them back, and compares, types and prints them. Some kinds are
 * packed into the `Value` itself, others live in a reference-counted box whose raw pointer the
 * `Value` holds. The box readers cast without a check, so the kind must be tested first; equality,
 * ordering, typing and debug text do this with one switch over the kind and recurse into nested
 * values. Text boxes are also recycled through a free list per thread, which the allocation
 * operators of `TextPayload` fill and drain.
 */
#include "engine/values/value.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <new>
#include <span>
#include <utility>

#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Follows the order of `ValueKind`.
constexpr std::array<std::string_view, kValueKindCount> kValueKindNames = {
    "Number", "Bool",   "Text",  "Date",   "DateTime",        "Time", "Duration", "Bitstring", "Fraction",
    "Blob",   "Color",  "Quantity", "Complex", "Blank",        "Char", "Column",   "Table",     "Array",
    "Matrix", "ContainerNumber", "Type", "Struct", "Enum", "Function", "Lazy",
};

template <class T>
Value boxed(ValueKind kind, T* payload) {
    // The payload must be fresh from `new` and owned by nobody else, because its pointer is
    // adopted here. The kind has to fit the payload's class, since the readers later cast by it
    // alone.
    return Value::from_box(kind, Rc<RcObject>::adopt(payload));
}

// Compares instead of subtracting, since a difference such as `INT64_MIN - 1` would overflow.
int sign_of(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
// For nanosecond totals and the cross products of fractions, which can exceed 64 bits.
int sign_of_wide(__int128 a, __int128 b) { return a < b ? -1 : (a > b ? 1 : 0); }
int bytes_cmp(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool lists_eq(const ValueList& a, const ValueList& b) {
    if (a.size() != b.size()) return false;
    for (size_t index = 0; index < a.size(); ++index)
        if (!value_eq(a[index], b[index])) return false;
    return true;
}

// Lexicographic order of two lists; an incomparable pair decides as incomparable.
std::optional<int> lists_cmp(const ValueList& a, const ValueList& b) {
    // The first unequal pair decides, so an incomparable pair after it is never reached. When one
    // list is a prefix of the other the shorter comes first: [1] sorts before [1, 0].
    size_t common = std::min(a.size(), b.size());
    for (size_t index = 0; index < common; ++index) {
        std::optional<int> c = value_partial_cmp(a[index], b[index]);
        if (!c) return std::nullopt;
        if (*c != 0) return c;
    }
    return sign_of(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

// Breaks ties between quantities of equal amount; it does not weigh one unit against another.
int quantity_unit_rank(QuantityUnitKind kind) {
    switch (kind) {
        case QuantityUnitKind::Currency: return 0;
        case QuantityUnitKind::Money: return 1;
        case QuantityUnitKind::Tonnage: return 2;
        case QuantityUnitKind::Percent: return 3;
    }
    return 0;
}

// Reads dates, datetimes and times alike as days and nanoseconds, so one comparison serves all
// three. Callers have already made sure that both sides are of the same kind.
int date_like_cmp(const Value& a, const Value& b) {
    DateTime x = a.as_datetime();
    DateTime y = b.as_datetime();
    if (int c = sign_of(x.days, y.days); c != 0) return c;
    return sign_of(x.nanos, y.nanos);
}

std::string debug_decimal(const Decimal& d) { return d.to_plain_string(); }

std::string debug_i128(__int128 v) {
    // The usual case goes to the formatter. Zero ends here too, so the digit loop below runs at
    // least once when it is reached.
    if (v >= INT64_MIN && v <= INT64_MAX) return fmt::format("{}", static_cast<int64_t>(v));
    bool negative = v < 0;
    // The smallest 128-bit value has no positive counterpart, so one is added before negating and
    // again afterwards in unsigned arithmetic. For -2^127 the steps give -(2^127 - 1), then 2^127
    // - 1, then 2^127.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
    std::string digits;
    while (magnitude > 0) {
        // The remainders come out lowest digit first, so each one is put in front.
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return (negative ? "-" : "") + digits;
}

template <class List>
std::string debug_list(const List& values) {
    // Serves both `ValueList` and `Elements`, as it needs only `size()` and `at()`. An empty list
    // prints as `[]`.
    std::string out = "[";
    for (size_t index = 0; index < values.size(); ++index) {
        if (index > 0) out += ", ";
        out += value_debug(values.at(index));
    }
    return out + "]";
}

// Indexed by the numeric value of `DurationUnit`, so the entries must stay in the order of that
// enum.
constexpr std::array<std::string_view, 10> kDurationUnitNames = {
    "Nanosecond", "Microsecond", "Millisecond", "Second", "Minute", "Hour", "Day", "Week", "Month", "Year",
};

}  // namespace

// The kind is used as an index without a range check, so it must be one of the declared kinds.
std::string_view value_kind_name(ValueKind kind) { return kValueKindNames[static_cast<size_t>(kind)]; }

Value Value::duration(const Duration& d) {
    Value r(ValueKind::Duration);
    // The unit is stored one higher than its number, leaving 0 to mean that there is none. The
    // unit numbered 3 is stored as 4, and `as_duration` takes the one off again.
    r.m_aux = d.unit ? static_cast<uint8_t>(static_cast<uint8_t>(*d.unit) + 1) : 0;
    // The 128-bit count is split into two 64-bit halves by way of an unsigned type, which keeps
    // the bit pattern of negative counts: -1 becomes a low half of all ones and a high half of -1.
    unsigned __int128 bits = static_cast<unsigned __int128>(d.nanos);
    r.m_payload.dur = {d.months, static_cast<uint64_t>(bits), static_cast<int64_t>(static_cast<uint64_t>(bits >> 64))};
    return r;
}

// Undoes the packing of `duration`: the high half is shifted up, the low half is filled in beneath
// it, and the result is read as signed again.
Duration Value::as_duration() const {
    unsigned __int128 bits = (static_cast<unsigned __int128>(static_cast<uint64_t>(m_payload.dur.nanos_hi)) << 64) |
                             m_payload.dur.nanos_lo;
    Duration d;
    d.months = m_payload.dur.months;
    d.nanos = static_cast<__int128>(bits);
    if (m_aux != 0) d.unit = static_cast<DurationUnit>(m_aux - 1);
    return d;
}

Value Value::quantity(const Quantity& q) {
    Value r(ValueKind::Quantity);
    // `m_aux` depends on the kind of the value: here it holds the unit kind, in a duration the
    // shifted time unit.
    r.m_aux = static_cast<uint8_t>(q.unit.kind);
    // Only `Money` carries a currency code. For other units the letters are not written, and
    // `as_quantity` does not read them.
    if (q.unit.kind == QuantityUnitKind::Money) {
        r.m_code[0] = q.unit.code.letters[0];
        r.m_code[1] = q.unit.code.letters[1];
        r.m_code[2] = q.unit.code.letters[2];
    }
    r.m_payload.d = q.value;
    return r;
}

Quantity Value::as_quantity() const {
    Quantity q;
    q.value = m_payload.d;
    q.unit.kind = static_cast<QuantityUnitKind>(m_aux);
    if (q.unit.kind == QuantityUnitKind::Money) {
        q.unit.code.letters[0] = m_code[0];
        q.unit.code.letters[1] = m_code[1];
        q.unit.code.letters[2] = m_code[2];
    }
    return q;
}

// The payload is a bare node pointer. Type nodes live as long as the process, so a type value
// needs no box and no count.
Type Value::as_type() const { return Type::from_node(m_payload.type); }

// ---- Text boxes ----

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycleTextBoxes = false;  // the sanitizer sees each box's own lifetime
#else
constexpr bool kRecycleTextBoxes = true;
#endif
// Caps what an idle thread can hold on to; once the list is full, further boxes go back to the
// heap.
constexpr uint32_t kMaxFreeTextBoxes = 1024;

// The link is written into the freed box itself, so keeping a box takes no further memory.
struct FreeTextBox {
    FreeTextBox* next;
};
// Plain thread storage, usable until the thread ends; `closed` once the closer has run.
struct FreeTextBoxes {
    // The box freed last is handed out first.
    FreeTextBox* head;
    uint32_t count;
    // Set so that a text freed later in the thread's shutdown goes to the heap rather than onto a
    // list that has already been emptied.
    bool closed;
};
// Starts as all zeros: no boxes, a count of 0, not closed. Each thread touches only its own list,
// so no lock is needed; a box freed by another thread than the one that made it simply joins the
// freeing thread's list.
__thread FreeTextBoxes t_free_text_boxes;

// Returns the thread's free boxes to the heap when the thread ends, run through a thread key: a
// `thread_local` with a destructor registers it on first use, which allocates, and ends the
// process when it cannot (a box may be freed right after an allocation failed).
void close_free_text_boxes(void*) {
    // The exchange in the loop reads the next link before the block that contains it is deleted.
    FreeTextBoxes& boxes = t_free_text_boxes;
    while (boxes.head) ::operator delete(std::exchange(boxes.head, boxes.head->next));
    boxes.count = 0;
    boxes.closed = true;
}

// One key serves the whole process and is made on first use. Each thread sets its own value for
// it, and the system runs the closer at thread end only where that value is not null.
pthread_key_t free_text_boxes_key() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        (void)::pthread_key_create(&made, close_free_text_boxes);
        return made;
    }();
    return key;
}

}  // namespace

void* TextPayload::operator new(size_t size) {
    FreeTextBoxes& boxes = t_free_text_boxes;
    // A request of another size, as from a larger derived class, cannot use a recycled box and
    // goes to the heap.
    if (kRecycleTextBoxes && size == sizeof(TextPayload) && boxes.head) {
        --boxes.count;
        // Unlinks the first box and returns it as raw memory; the constructor that follows
        // overwrites the old link.
        return std::exchange(boxes.head, boxes.head->next);
    }
    return ::operator new(size);
}

void TextPayload::operator delete(void* block, size_t size) noexcept {
    FreeTextBoxes& boxes = t_free_text_boxes;
    // A box is kept only if recycling is on, it has the exact size that `operator new` hands out
    // again, the thread's list is still open and there is room for it.
    if (!kRecycleTextBoxes || size != sizeof(TextPayload) || boxes.closed || boxes.count >= kMaxFreeTextBoxes) {
        ::operator delete(block);
        return;
    }
    // Arms the closer of this thread's list (it takes no memory; where the system has no room
    // for it, the box goes back to the heap).
    if (!boxes.head && ::pthread_setspecific(free_text_boxes_key(), &t_free_text_boxes) != 0) {
        ::operator delete(block);
        return;
    }
    // The old head is read into the new link before `head` is replaced, so the rest of the list
    // stays attached. By now the payload's destructor has run, so its memory may be overwritten.
    boxes.head = new (block) FreeTextBox{boxes.head};
    ++boxes.count;
}

// This `new` goes through `TextPayload::operator new` above and may reuse a box the thread freed
// earlier.
Value Value::text(std::string s) { return boxed(ValueKind::Text, new TextPayload(std::move(s))); }
Value Value::blob(std::vector<uint8_t> bytes) { return boxed(ValueKind::Blob, new BlobPayload(std::move(bytes))); }
Value Value::bitstring(std::vector<bool> bits) {
    return boxed(ValueKind::Bitstring, new BitstringPayload(std::move(bits)));
}
Value Value::complex(Decimal real, Decimal imag) {
    return boxed(ValueKind::Complex, new ComplexPayload(Complex{real, imag}));
}
// Stores the parts as given; the check digit is neither computed nor compared with the serial
// number here.
Value Value::container(std::string owner_code, std::string equipment_category, std::string serial_number,
                       uint32_t check_digit) {
    auto* p = new ContainerPayload();
    p->owner_code = std::move(owner_code);
    p->equipment_category = std::move(equipment_category);
    p->serial_number = std::move(serial_number);
    p->check_digit = check_digit;
    return boxed(ValueKind::ContainerNumber, p);
}
// The element type is recorded apart from the elements and is not checked against them, so the
// caller has to keep the two in agreement. It is what gives an empty column a type.
Value Value::column(std::string name, Elements elements, Type element_type) {
    auto* p = new ColumnPayload();
    p->name = std::move(name);
    p->elements = std::move(elements);
    p->element_type = element_type;
    return boxed(ValueKind::Column, p);
}
Value Value::array(Elements elements, Type element_type) {
    auto* p = new ArrayPayload();
    p->elements = std::move(elements);
    p->element_type = element_type;
    return boxed(ValueKind::Array, p);
}
// The rows are taken as they are, with no check that their lengths match.
Value Value::matrix(Type element_type, std::vector<ValueList> rows) {
    auto* p = new MatrixPayload();
    p->element_type = element_type;
    p->rows = std::move(rows);
    return boxed(ValueKind::Matrix, p);
}
// The order of the fields is kept and matters: equality and ordering compare structs position by
// position.
Value Value::struct_value(std::string type_name, std::vector<std::pair<std::string, Value>> fields) {
    auto* p = new StructPayload();
    p->type_name = std::move(type_name);
    p->fields = std::move(fields);
    return boxed(ValueKind::Struct, p);
}
Value Value::enum_value(std::string type_name, std::string variant, uint64_t ordinal, bool error_set) {
    auto* p = new EnumPayload();
    p->type_name = std::move(type_name);
    p->variant = std::move(variant);
    p->ordinal = ordinal;
    p->error_set = error_set;
    return boxed(ValueKind::Enum, p);
}
Value Value::function(Type function_type, std::shared_ptr<const Builtin> definition) {
    auto* p = new FunctionPayload();
    p->function_type = function_type;
    p->definition = std::move(definition);
    return boxed(ValueKind::Function, p);
}
// `leak` gives up the pointer without dropping its reference, which passes to the new `Value`. If
// the `Rc` kept it, its destructor would release the box on return and leave the pointer dangling.
Value Value::from_box(ValueKind kind, Rc<RcObject> box) {
    Value r(kind);
    r.m_payload.box = box.leak();
    return r;
}

Value make_lazy(LazyPayload payload) { return boxed(ValueKind::Lazy, new LazyPayload(std::move(payload))); }

// This reader and those below cast without looking at the kind, so calling one on a value of
// another kind is undefined behavior. The references point into the box and must not outlive it.
const std::vector<uint8_t>& Value::as_blob() const { return static_cast<const BlobPayload*>(m_payload.box)->bytes; }
const std::vector<bool>& Value::as_bitstring() const {
    return static_cast<const BitstringPayload*>(m_payload.box)->bits;
}
const Complex& Value::as_complex() const { return static_cast<const ComplexPayload*>(m_payload.box)->value; }
const ContainerPayload& Value::as_container() const { return *static_cast<const ContainerPayload*>(m_payload.box); }
const ColumnPayload& Value::as_column() const { return *static_cast<const ColumnPayload*>(m_payload.box); }
const TablePayload& Value::as_table() const { return *static_cast<const TablePayload*>(m_payload.box); }
const ArrayPayload& Value::as_array() const { return *static_cast<const ArrayPayload*>(m_payload.box); }
const MatrixPayload& Value::as_matrix() const { return *static_cast<const MatrixPayload*>(m_payload.box); }
const StructPayload& Value::as_struct() const { return *static_cast<const StructPayload*>(m_payload.box); }
const EnumPayload& Value::as_enum() const { return *static_cast<const EnumPayload*>(m_payload.box); }
const FunctionPayload& Value::as_function() const { return *static_cast<const FunctionPayload*>(m_payload.box); }
const LazyPayload& Value::as_lazy() const { return *static_cast<const LazyPayload*>(m_payload.box); }

// Compares structure, with no conversion between kinds. The test of the kinds comes first because
// the cases below read `b` as the kind of `a`.
bool value_eq(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Number:
            // Whole and decimal numbers share a kind but are never equal here: int 2 differs from
            // decimal 2.
            if (a.is_int() != b.is_int()) return false;
            if (a.is_int()) return a.as_int() == b.as_int();
            return Decimal::compare(a.as_decimal(), b.as_decimal()) == 0;
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::Text: return a.as_text() == b.as_text();
        case ValueKind::Blob: return a.as_blob() == b.as_blob();
        case ValueKind::Bitstring: return a.as_bitstring() == b.as_bitstring();
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time: return date_like_cmp(a, b) == 0;
        // The unit is left out, so a minute and sixty seconds are equal if their nanoseconds are.
        // Months are compared on their own: one month does not equal thirty days.
        case ValueKind::Duration: {
            Duration x = a.as_duration();
            Duration y = b.as_duration();
            return x.months == y.months && x.nanos == y.nanos;
        }
        // Compares the two parts as stored, without reducing them.
        case ValueKind::Fraction: {
            Fraction x = a.as_fraction();
            Fraction y = b.as_fraction();
            return x.numerator == y.numerator && x.denominator == y.denominator;
        }
        case ValueKind::Color: {
            Color x = a.as_color();
            Color y = b.as_color();
            return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
        }
        case ValueKind::Quantity: {
            Quantity x = a.as_quantity();
            Quantity y = b.as_quantity();
            return x.unit == y.unit && Decimal::compare(x.value, y.value) == 0;
        }
        case ValueKind::Complex: {
            const Complex& x = a.as_complex();
            const Complex& y = b.as_complex();
            return Decimal::compare(x.real, y.real) == 0 && Decimal::compare(x.imag, y.imag) == 0;
        }
        case ValueKind::Blank: return true;
        case ValueKind::Char: return a.as_char() == b.as_char();
        // The name counts, so two columns with the same elements under different names are
        // unequal.
        case ValueKind::Column: {
            const ColumnPayload& x = a.as_column();
            const ColumnPayload& y = b.as_column();
            return x.name == y.name && elements_eq(x.elements, y.elements) && x.element_type == y.element_type;
        }
        // The same columns in another order make a different table, as names, types and contents
        // are compared by position. The styling rules are not compared.
        case ValueKind::Table: {
            const TablePayload& x = a.as_table();
            const TablePayload& y = b.as_table();
            if (x.schema.size() != y.schema.size()) return false;
            for (size_t index = 0; index < x.schema.size(); ++index) {
                if (x.schema[index].first != y.schema[index].first) return false;
                if (x.schema[index].second != y.schema[index].second) return false;
            }
            if (x.columns.size() != y.columns.size()) return false;
            for (size_t index = 0; index < x.columns.size(); ++index)
                if (!elements_eq(x.columns[index], y.columns[index])) return false;
            return true;
        }
        // The element type counts even when there are no elements: an empty array of int differs
        // from an empty array of text.
        case ValueKind::Array: {
            const ArrayPayload& x = a.as_array();
            const ArrayPayload& y = b.as_array();
            return elements_eq(x.elements, y.elements) && x.element_type == y.element_type;
        }
        case ValueKind::Matrix: {
            const MatrixPayload& x = a.as_matrix();
            const MatrixPayload& y = b.as_matrix();
            if (x.element_type != y.element_type || x.rows.size() != y.rows.size()) return false;
            for (size_t index = 0; index < x.rows.size(); ++index)
                if (!lists_eq(x.rows[index], y.rows[index])) return false;
            return true;
        }
        case ValueKind::ContainerNumber: {
            const ContainerPayload& x = a.as_container();
            const ContainerPayload& y = b.as_container();
            // The number is compared before the three strings, as it is the cheapest to tell
            // apart.
            return x.check_digit == y.check_digit && x.owner_code == y.owner_code &&
                   x.equipment_category == y.equipment_category && x.serial_number == y.serial_number;
        }
        case ValueKind::Type: return a.as_type() == b.as_type();
        // Fields are paired by position and must agree in name and value; the same fields in
        // another order are unequal.
        case ValueKind::Struct: {
            const StructPayload& x = a.as_struct();
            const StructPayload& y = b.as_struct();
            if (x.type_name != y.type_name || x.fields.size() != y.fields.size()) return false;
            for (size_t index = 0; index < x.fields.size(); ++index) {
                if (x.fields[index].first != y.fields[index].first) return false;
                if (!value_eq(x.fields[index].second, y.fields[index].second)) return false;
            }
            return true;
        }
        case ValueKind::Enum: {
            const EnumPayload& x = a.as_enum();
            const EnumPayload& y = b.as_enum();
            return x.error_set == y.error_set && x.type_name == y.type_name && x.variant == y.variant &&
                   x.ordinal == y.ordinal;
        }
        // Two functions are equal when they share one definition object; their types are not
        // compared.
        case ValueKind::Function: return a.as_function().definition == b.as_function().definition;
        // A lazy sequence is not equal even to itself, and the same then holds for a struct that
        // has one as a field.
        case ValueKind::Lazy: return false;
    }
    return false;
}

// Answers -1, 0 or 1, or nothing when the two have no order. Containers pass an incomparable
// element on as their own answer, so a caller that sorts has to handle that case.
std::optional<int> value_partial_cmp(const Value& a, const Value& b) {
    // Values of different kinds are ordered by the position of their kind in `ValueKind`, so
    // reordering that enum would change how mixed values sort.
    if (a.kind() != b.kind())
        return sign_of(static_cast<int64_t>(a.kind()), static_cast<int64_t>(b.kind()));
    switch (a.kind()) {
        case ValueKind::Number:
            // Every int sorts before every decimal, whatever their sizes: int 5 comes before
            // decimal 1.5. This agrees with `value_eq`, which never calls the two equal.
            if (a.is_int() != b.is_int()) return a.is_int() ? -1 : 1;
            if (a.is_int()) return sign_of(a.as_int(), b.as_int());
            return Decimal::compare(a.as_decimal(), b.as_decimal());
        case ValueKind::Bool: return sign_of(a.as_bool(), b.as_bool());
        case ValueKind::Text: return bytes_cmp(a.as_text(), b.as_text());
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time: return date_like_cmp(a, b);
        // Months have no fixed length, so two durations can be ordered only if both lack months or
        // both lack nanoseconds. One month against thirty days has no answer, and neither has a
        // month and 5 seconds against a month and 6. Zero can be compared with either pure form,
        // and sorts before one month.
        case ValueKind::Duration: {
            Duration x = a.as_duration();
            Duration y = b.as_duration();
            if (x.months == y.months && x.nanos == y.nanos) return 0;
            if (x.months == 0 && y.months == 0) return sign_of_wide(x.nanos, y.nanos);
            if (x.nanos == 0 && y.nanos == 0) return sign_of(x.months, y.months);
            return std::nullopt;
        }
        // These kinds can be equal but have no smaller or larger, so two different values give no
        // answer.
        case ValueKind::Bitstring:
        case ValueKind::Blob:
        case ValueKind::Color:
            if (value_eq(a, b)) return 0;
            return std::nullopt;
        // Cross-multiplies to avoid division: for 1/3 and 2/5 it compares 1 * 5 with 2 * 3, and 5
        // < 6 puts 1/3 first. The cast comes before the multiplication so the product is 128 bits
        // wide. The result is right only for denominators of the same sign.
        case ValueKind::Fraction: {
            Fraction x = a.as_fraction();
            Fraction y = b.as_fraction();
            __int128 left = static_cast<__int128>(x.numerator) * y.denominator;
            __int128 right = static_cast<__int128>(y.numerator) * x.denominator;
            return sign_of_wide(left, right);
        }
        // The bare amount decides first, so 4 percent sorts before 5 tonnes without any
        // conversion. Equal amounts are ordered by unit, and equal `Money` units by the bytes of
        // their currency code.
        case ValueKind::Quantity: {
            Quantity x = a.as_quantity();
            Quantity y = b.as_quantity();
            if (int c = Decimal::compare(x.value, y.value); c != 0) return c < 0 ? -1 : 1;
            int rank_x = quantity_unit_rank(x.unit.kind);
            int rank_y = quantity_unit_rank(y.unit.kind);
            if (rank_x != rank_y) return rank_x < rank_y ? -1 : 1;
            if (x.unit.kind == QuantityUnitKind::Money) return bytes_cmp(x.unit.code.text(), y.unit.code.text());
            return 0;
        }
        // Orders by the real part and then the imaginary one, which is enough for sorting but says
        // nothing about magnitude.
        case ValueKind::Complex: {
            const Complex& x = a.as_complex();
            const Complex& y = b.as_complex();
            if (int c = Decimal::compare(x.real, y.real); c != 0) return c < 0 ? -1 : 1;
            int c = Decimal::compare(x.imag, y.imag);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case ValueKind::Blank: return 0;
        case ValueKind::Char: return sign_of(a.as_char(), b.as_char());
        // The order is name, elements, element type. Incomparable elements end the comparison
        // without an answer even if the types would differ.
        case ValueKind::Column: {
            const ColumnPayload& x = a.as_column();
            const ColumnPayload& y = b.as_column();
            if (int c = bytes_cmp(x.name, y.name); c != 0) return c;
            std::optional<int> c = elements_cmp(x.elements, y.elements);
            if (!c || *c != 0) return c;
            return type_cmp(x.element_type, y.element_type);
        }
        // The schemas are settled before any cell is read, so tables with different columns are
        // ordered without touching their data. A schema that is a prefix of the other comes first.
        case ValueKind::Table: {
            const TablePayload& x = a.as_table();
            const TablePayload& y = b.as_table();
            size_t common = std::min(x.schema.size(), y.schema.size());
            for (size_t index = 0; index < common; ++index) {
                if (int c = bytes_cmp(x.schema[index].first, y.schema[index].first); c != 0) return c;
                if (int c = type_cmp(x.schema[index].second, y.schema[index].second); c != 0) return c;
            }
            if (x.schema.size() != y.schema.size()) return x.schema.size() < y.schema.size() ? -1 : 1;
            // The columns are compared one after the other, so a difference far down the first
            // column outweighs one in the first row of the second.
            common = std::min(x.columns.size(), y.columns.size());
            for (size_t index = 0; index < common; ++index) {
                std::optional<int> c = elements_cmp(x.columns[index], y.columns[index]);
                if (!c || *c != 0) return c;
            }
            return sign_of(static_cast<int64_t>(x.columns.size()), static_cast<int64_t>(y.columns.size()));
        }
        case ValueKind::Array: {
            const ArrayPayload& x = a.as_array();
            const ArrayPayload& y = b.as_array();
            std::optional<int> c = elements_cmp(x.elements, y.elements);
            if (!c || *c != 0) return c;
            return type_cmp(x.element_type, y.element_type);
        }
        case ValueKind::Matrix: {
            const MatrixPayload& x = a.as_matrix();
            const MatrixPayload& y = b.as_matrix();
            // The element type comes first here, ahead of the rows; columns and arrays look at it
            // last.
            if (int c = type_cmp(x.element_type, y.element_type); c != 0) return c;
            size_t common = std::min(x.rows.size(), y.rows.size());
            for (size_t index = 0; index < common; ++index) {
                std::optional<int> c = lists_cmp(x.rows[index], y.rows[index]);
                if (!c || *c != 0) return c;
            }
            return sign_of(static_cast<int64_t>(x.rows.size()), static_cast<int64_t>(y.rows.size()));
        }
        case ValueKind::ContainerNumber: {
            const ContainerPayload& x = a.as_container();
            const ContainerPayload& y = b.as_container();
            if (int c = bytes_cmp(x.owner_code, y.owner_code); c != 0) return c;
            if (int c = bytes_cmp(x.equipment_category, y.equipment_category); c != 0) return c;
            if (int c = bytes_cmp(x.serial_number, y.serial_number); c != 0) return c;
            return sign_of(x.check_digit, y.check_digit);
        }
        case ValueKind::Type: return type_cmp(a.as_type(), b.as_type());
        // Names and values alternate: the value of the first field can decide before the name of
        // the second is looked at.
        case ValueKind::Struct: {
            const StructPayload& x = a.as_struct();
            const StructPayload& y = b.as_struct();
            if (int c = bytes_cmp(x.type_name, y.type_name); c != 0) return c;
            size_t common = std::min(x.fields.size(), y.fields.size());
            for (size_t index = 0; index < common; ++index) {
                if (int c = bytes_cmp(x.fields[index].first, y.fields[index].first); c != 0) return c;
                std::optional<int> c = value_partial_cmp(x.fields[index].second, y.fields[index].second);
                if (!c || *c != 0) return c;
            }
            return sign_of(static_cast<int64_t>(x.fields.size()), static_cast<int64_t>(y.fields.size()));
        }
        // Variants of one enum sort by their name, not by ordinal; the ordinal matters only when
        // both names are the same.
        case ValueKind::Enum: {
            const EnumPayload& x = a.as_enum();
            const EnumPayload& y = b.as_enum();
            if (int c = bytes_cmp(x.type_name, y.type_name); c != 0) return c;
            if (int c = bytes_cmp(x.variant, y.variant); c != 0) return c;
            if (x.ordinal != y.ordinal) return x.ordinal < y.ordinal ? -1 : 1;
            return sign_of(x.error_set, y.error_set);
        }
        // There is no order even between a function and itself, though `value_eq` calls that pair
        // equal.
        case ValueKind::Function:
        case ValueKind::Lazy: return std::nullopt;
    }
    return std::nullopt;
}

// Containers answer from the element type or schema they carry, so their elements are not scanned
// and the cost does not grow with the data. Only structs recurse, once per field.
Type static_type_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Number: return v.is_int() ? Type::int_() : Type::decimal();
        case ValueKind::Bool: return Type::boolean();
        case ValueKind::Text: return Type::text();
        case ValueKind::Date: return Type::date();
        case ValueKind::DateTime: return Type::datetime();
        case ValueKind::Time: return Type::time();
        case ValueKind::Duration: return Type::duration();
        case ValueKind::Bitstring: return Type::bitstring();
        case ValueKind::Fraction: return Type::fraction();
        case ValueKind::Blob: return Type::blob();
        case ValueKind::Color: return Type::color();
        // An amount with a currency code and one without have the same type, so the code cannot be
        // told from the type.
        case ValueKind::Quantity:
            switch (v.as_quantity().unit.kind) {
                case QuantityUnitKind::Currency:
                case QuantityUnitKind::Money: return Type::currency();
                case QuantityUnitKind::Tonnage: return Type::tonnage();
                case QuantityUnitKind::Percent: return Type::percent();
            }
            return Type::currency();
        case ValueKind::Complex: return Type::complex();
        case ValueKind::Blank: return Type::blank();
        case ValueKind::Char: return Type::char_();
        case ValueKind::ContainerNumber: return Type::container();
        case ValueKind::Type: return Type::type();
        // The field is labeled with the column's name, so columns named price and cost have
        // different types; `value_type_of` leaves the name out. The view of the one local field
        // spares a vector, and the interner copies the field only if the type is new.
        case ValueKind::Column: {
            const ColumnPayload& c = v.as_column();
            TypeField field{c.name, c.element_type};
            return Type::with_field_view("column", std::span<const TypeField>(&field, 1));
        }
        case ValueKind::Table: return Type::with_fields("table", clone_named_types(v.as_table().schema));
        case ValueKind::Array: {
            TypeField field{std::nullopt, v.as_array().element_type};
            return Type::with_field_view("array", std::span<const TypeField>(&field, 1));
        }
        case ValueKind::Matrix: {
            TypeField field{std::nullopt, v.as_matrix().element_type};
            return Type::with_field_view("matrix", std::span<const TypeField>(&field, 1));
        }
        case ValueKind::Lazy: {
            TypeField field{std::nullopt, v.as_lazy().element_type};
            return Type::with_field_view("lazy", std::span<const TypeField>(&field, 1));
        }
        case ValueKind::Struct: {
            const StructPayload& s = v.as_struct();
            // A struct of this name stands for the plain error type, so its fields leave no trace
            // in the type.
            if (s.type_name == "error") return Type::error();
            std::vector<TypeField> fields;
            fields.reserve(s.fields.size());
            // Field types come from the values present now. A field that holds blank gets the type
            // blank, so two structs of the same name can have different types.
            for (const auto& [name, value] : s.fields) fields.push_back(TypeField{name, static_type_of(value)});
            return Type::with_fields(s.type_name, std::move(fields));
        }
        // The flag has to reach the type, because unions place error sets after all other members.
        case ValueKind::Enum: {
            const EnumPayload& e = v.as_enum();
            return e.error_set ? Type::error_set_type(e.type_name) : Type::named(e.type_name);
        }
        case ValueKind::Function: return v.as_function().function_type;
    }
    return Type::blank();
}

// Gives a column its type without the name: a decimal column named price is `column{decimal}` here
// and `column{price: decimal}` in `static_type_of`. Columns that differ only in name thus share
// one type.
Type value_type_of(const Value& value) {
    if (!value.is(ValueKind::Column)) return static_type_of(value);
    TypeField field{std::nullopt, value.as_column().element_type};
    return Type::with_field_view("column", std::span<const TypeField>(&field, 1));
}

// Doubled braces in the formats stand for single ones in the output, so a date with days 5 prints
// as `Date(Date { days: 5 })`. Nested values are printed in full, so the text grows with the data.
std::string value_debug(const Value& v) {
    std::string_view kind = value_kind_name(v.kind());
    switch (v.kind()) {
        case ValueKind::Number:
            if (v.is_int()) return fmt::format("Number(Int({}))", v.as_int());
            return fmt::format("Number(Decimal({}))", debug_decimal(v.as_decimal()));
        case ValueKind::Bool: return fmt::format("Bool({})", v.as_bool() ? "true" : "false");
        case ValueKind::Text: return fmt::format("Text({})", quote_text_bytes(v.as_text()));
        case ValueKind::Date: return fmt::format("Date(Date {{ days: {} }})", v.as_date().days);
        case ValueKind::DateTime:
            return fmt::format("DateTime(DateTime {{ days: {}, nanos: {} }})", v.as_datetime().days,
                               v.as_datetime().nanos);
        case ValueKind::Time: return fmt::format("Time(Time {{ nanos: {} }})", v.as_time().nanos);
        // The unit is printed although `value_eq` ignores it, so two equal durations can have
        // different debug texts.
        case ValueKind::Duration: {
            Duration d = v.as_duration();
            std::string unit = d.unit ? fmt::format("Some({})", kDurationUnitNames[static_cast<size_t>(*d.unit)])
                                      : std::string("None");
            return fmt::format("Duration(Duration {{ months: {}, nanos: {}, unit: {} }})", d.months,
                               debug_i128(d.nanos), unit);
        }
        case ValueKind::Bitstring: {
            std::string bits;
            for (bool bit : v.as_bitstring()) bits += bit ? '1' : '0';
            return fmt::format("Bitstring(Bitstring {{ bits: {} }})", bits);
        }
        case ValueKind::Fraction:
            return fmt::format("Fraction(Fraction {{ numerator: {}, denominator: {} }})", v.as_fraction().numerator,
                               v.as_fraction().denominator);
        case ValueKind::Blob: {
            std::string bytes;
            // Two hex digits for every byte, with a leading zero where needed: the bytes 0 and 255
            // give `00ff`.
            for (uint8_t byte : v.as_blob()) bytes += fmt::format("{:02x}", byte);
            return fmt::format("Blob(Blob {{ bytes: {} }})", bytes);
        }
        case ValueKind::Color: {
            Color c = v.as_color();
            return fmt::format("Color(Color {{ r: {}, g: {}, b: {}, a: {} }})", c.r, c.g, c.b, c.a);
        }
        case ValueKind::Quantity: {
            Quantity q = v.as_quantity();
            std::string unit;
            switch (q.unit.kind) {
                case QuantityUnitKind::Currency: unit = "Currency"; break;
                case QuantityUnitKind::Money: unit = fmt::format("Money(CurrencyCode({}))", q.unit.code.text()); break;
                case QuantityUnitKind::Tonnage: unit = "Tonnage"; break;
                case QuantityUnitKind::Percent: unit = "Percent"; break;
            }
            return fmt::format("Quantity(Quantity {{ value: {}, unit: {} }})", debug_decimal(q.value), unit);
        }
        case ValueKind::Complex:
            return fmt::format("Complex(Complex {{ real: {}, imag: {} }})", debug_decimal(v.as_complex().real),
                               debug_decimal(v.as_complex().imag));
        case ValueKind::Blank: return "Blank(Blank)";
        case ValueKind::Char: return fmt::format("Char(Char {{ codepoint: {} }})", v.as_char());
        case ValueKind::Column: {
            const ColumnPayload& c = v.as_column();
            return fmt::format("Column(Column {{ name: {}, values: {}, element_type: {} }})", quote_text_bytes(c.name),
                               debug_list(c.elements), fmt_type(c.element_type));
        }
        // Cells are listed column by column, not row by row. Of the styling rules only their
        // presence is shown.
        case ValueKind::Table: {
            const TablePayload& t = v.as_table();
            std::string schema;
            for (size_t index = 0; index < t.schema.size(); ++index) {
                if (index > 0) schema += ", ";
                schema += fmt::format("({}, {})", quote_text_bytes(t.schema[index].first), fmt_type(t.schema[index].second));
            }
            std::string columns;
            for (size_t index = 0; index < t.columns.size(); ++index) {
                if (index > 0) columns += ", ";
                columns += debug_list(t.columns[index]);
            }
            return fmt::format("Table(Table {{ schema: [{}], columns: [{}], styled: {} }})", schema, columns,
                               t.rules != nullptr);
        }
        case ValueKind::Array: {
            const ArrayPayload& a = v.as_array();
            return fmt::format("Array(Array {{ values: {}, element_type: {} }})", debug_list(a.elements),
                               fmt_type(a.element_type));
        }
        case ValueKind::Matrix: {
            const MatrixPayload& m = v.as_matrix();
            std::string rows;
            for (size_t index = 0; index < m.rows.size(); ++index) {
                if (index > 0) rows += ", ";
                rows += debug_list(m.rows[index]);
            }
            return fmt::format("Matrix(Matrix {{ element_type: {}, rows: [{}] }})", fmt_type(m.element_type), rows);
        }
        case ValueKind::ContainerNumber: {
            const ContainerPayload& c = v.as_container();
            return fmt::format(
                "ContainerNumber(ContainerNumber {{ owner_code: {}, equipment_category: {}, serial_number: {}, "
                "check_digit: {} }})",
                quote_text_bytes(c.owner_code), quote_text_bytes(c.equipment_category), quote_text_bytes(c.serial_number),
                c.check_digit);
        }
        case ValueKind::Type: return fmt::format("Type({})", fmt_type(v.as_type()));
        case ValueKind::Struct: {
            const StructPayload& s = v.as_struct();
            std::string fields;
            for (size_t index = 0; index < s.fields.size(); ++index) {
                if (index > 0) fields += ", ";
                fields += fmt::format("({}, {})", quote_text_bytes(s.fields[index].first), value_debug(s.fields[index].second));
            }
            return fmt::format("Struct(StructValue {{ type_name: {}, fields: [{}] }})", quote_text_bytes(s.type_name), fields);
        }
        case ValueKind::Enum: {
            const EnumPayload& e = v.as_enum();
            return fmt::format("Enum(EnumValue {{ type_name: {}, variant: {}, ordinal: {}, error_set: {} }})",
                               quote_text_bytes(e.type_name), quote_text_bytes(e.variant), e.ordinal, e.error_set);
        }
        case ValueKind::Function:
            return fmt::format("Function(FunctionValue({}))", fmt_type(v.as_function().function_type));
        // Shows how the sequence is set up and how many transforms it has; no element is produced,
        // so an endless one can be printed too.
        case ValueKind::Lazy: {
            const LazyPayload& l = v.as_lazy();
            std::string end = l.end ? fmt::format("Some({})", *l.end) : std::string("None");
            return fmt::format("Lazy(LazySequence(start={}, step={}, end={}, transforms={}))", l.start, l.step, end,
                               l.transforms.size());
        }
    }
    // Reached only for a kind that has no case above, which then prints as its bare name.
    return std::string(kind);
}

}  // namespace yolt
