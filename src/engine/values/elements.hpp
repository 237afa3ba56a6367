#pragma once
// The storage of arrays, columns and table columns: a shared, immutable run of elements.
//
// Elements whose non-blank values share one scalar kind are kept unboxed in a typed layout
// (int64s, decimals, booleans, dates, date-times, times, chars) with a bitmap of the blank
// positions; texts are one byte buffer with offsets, or codes into a shared dictionary of
// distinct texts; anything else (mixed kinds, an int beside a decimal, compound values) stays a
// vector of boxed `Value`s. An int layout may also be a run (start, step, count) whose items
// are computed, not stored (`int_run()`); its `ints()` writes them out once, on first call.
//
// Generic code reads every layout alike: `size()`, `at(i)` (the element as a value),
// `is_blank(i)` and iteration (yielding values). Hot loops switch on `layout()` and read the
// typed spans (`ints()`, `decimals()`, `texts()`, ... each valid for its own layout only; a
// blank slot holds a zero item). `ElementsBuilder` picks the layout from the values it is
// given; the `from_*` constructors build a typed layout directly. Reading a text element as a
// value makes a new text value, so loops over texts read `texts()`.
//
// Copying an `Elements` shares the storage: a table verb that keeps a column keeps its
// `Elements`; `gather` and `slice` make new storage of the same layout (coded texts share
// their dictionary and gather codes; a slice of a run is a run).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/item_buffer.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The order is fixed by `kElementLayoutNames`.
enum class ElementLayout : uint8_t { Boxed, Int, Decimal, Bool, Date, DateTime, Time, Char, Text };
inline constexpr int kElementLayoutCount = 9;
std::string_view element_layout_name(ElementLayout layout);
// The kind of every non-blank element of a typed layout (Blank for the boxed layout).
ValueKind element_layout_kind(ElementLayout layout);

// One bit per element, set where the element is blank; grows as bits are set.
class BlankMask {
public:
    BlankMask() = default;
    // Bit `i % 64` of word `i / 64` for element `i`; words past the last set bit may be absent.
    static BlankMask from_words(std::vector<uint64_t> words) {
        BlankMask mask;
        mask.m_words = std::move(words);
        return mask;
    }
    bool test(size_t index) const {
        const size_t word = index >> 6;
        return word < m_words.size() && ((m_words[word] >> (index & 63)) & 1U) != 0;
    }
    void set(size_t index) {
        const size_t word = index >> 6;
        if (word >= m_words.size()) m_words.resize(word + 1, 0);
        m_words[word] |= uint64_t{1} << (index & 63);
    }
    bool any() const;
    size_t count() const;
    // Calls `f(index)` for each set bit, in order.
    template <class F>
    void for_each_set(F&& f) const {
        for (size_t word = 0; word < m_words.size(); ++word) {
            for (uint64_t bits = m_words[word]; bits != 0; bits &= bits - 1) f((word << 6) + static_cast<size_t>(__builtin_ctzll(bits)));
        }
    }

private:
    std::vector<uint64_t> m_words;
};

class TextDictionary;

// The codes of coded texts: two bytes each where every code fits (a dictionary of fewer than
// 65,535 entries, blank code included), else four. `operator[]` reads either; loops that want
// the items themselves call `visit` with a lambda taking a `std::span` of either width.
class CodeSpan {
public:
    CodeSpan() = default;
    CodeSpan(const uint16_t* codes, size_t count) : m_codes(codes), m_count(count) {}
    CodeSpan(const uint32_t* codes, size_t count) : m_codes(codes), m_wide(true), m_count(count) {}
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    bool wide() const { return m_wide; }
    uint32_t operator[](size_t index) const {
        return m_wide ? static_cast<const uint32_t*>(m_codes)[index] : static_cast<const uint16_t*>(m_codes)[index];
    }
    std::span<const uint16_t> narrow_items() const { return {static_cast<const uint16_t*>(m_codes), m_wide ? 0 : m_count}; }
    std::span<const uint32_t> wide_items() const { return {static_cast<const uint32_t*>(m_codes), m_wide ? m_count : 0}; }
    template <class F>
    decltype(auto) visit(F&& f) const {
        if (m_wide) return f(wide_items());
        return f(narrow_items());
    }
    const void* data() const { return m_codes; }
    CodeSpan subspan(size_t begin, size_t count) const {
        return m_wide ? CodeSpan(static_cast<const uint32_t*>(m_codes) + begin, count)
                      : CodeSpan(static_cast<const uint16_t*>(m_codes) + begin, count);
    }

private:
    const void* m_codes = nullptr;
    bool m_wide = false;
    size_t m_count = 0;
};

// The texts of a text layout. Plain: element `i` is the bytes [offsets[i], offsets[i + 1]).
// Coded: element `i` is entry `codes[i]` of a dictionary (whose bytes and offsets the span
// then points at). Either way `operator[]` gives the text; a blank slot reads as "".
class TextSpan {
public:
    TextSpan() = default;
    TextSpan(const char* bytes, const uint64_t* offsets, size_t count) : m_bytes(bytes), m_offsets(offsets), m_count(count) {}
    TextSpan(const TextDictionary& dictionary, CodeSpan codes);
    size_t size() const { return m_count; }
    std::string_view operator[](size_t index) const {
        const size_t entry = m_codes.data() ? m_codes[index] : index;
        return std::string_view(m_bytes + m_offsets[entry], static_cast<size_t>(m_offsets[entry + 1] - m_offsets[entry]));
    }
    bool is_coded() const { return m_dictionary != nullptr; }
    // Coded texts: each element's entry in `dictionary()`; empty for plain texts.
    CodeSpan codes() const { return m_codes; }
    // Coded texts: the dictionary's entries as plain texts; empty for plain texts.
    TextSpan dictionary() const;
    const TextDictionary* dictionary_store() const { return m_dictionary; }
    // Plain texts only: where element `index` starts in the byte buffer (`offset(size())` is
    // the length of the bytes).
    uint64_t offset(size_t index) const { return m_offsets[index]; }

private:
    const char* m_bytes = nullptr;
    const uint64_t* m_offsets = nullptr;
    CodeSpan m_codes;
    const TextDictionary* m_dictionary = nullptr;
    size_t m_count = 0;
};

// The distinct texts that a coded text layout's codes point at: immutable, shared by every
// run gathered or sliced from it. Entry `size()` is the empty text that blank slots point at.
class TextDictionary final : public RcObject {
public:
    // The largest number of entries (the blank code must fit too).
    static constexpr size_t kMaxEntries = (size_t{1} << 32) - 2;
    // Entries laid out as `bytes` with `offsets` (one more than the entries, from 0 to the
    // size of the bytes). The entries must be distinct (an internal fault otherwise).
    static Rc<TextDictionary> make(Items<char> bytes, Items<uint64_t> offsets);
    static Rc<TextDictionary> from_texts(std::span<const std::string_view> entries);
    size_t size() const { return m_offsets.size() - 2; }
    std::string_view operator[](size_t code) const {
        return std::string_view(m_bytes.data() + m_offsets[code], static_cast<size_t>(m_offsets[code + 1] - m_offsets[code]));
    }
    TextSpan entries() const { return TextSpan(m_bytes.data(), m_offsets.data(), size()); }
    // The code of a blank slot: past the entries, reading as "".
    uint32_t blank_code() const { return static_cast<uint32_t>(size()); }
    // Whether every code, the blank one too, fits in two bytes.
    bool fits_narrow_codes() const { return size() < 0xFFFF; }
    const char* bytes() const { return m_bytes.data(); }
    const uint64_t* offsets() const { return m_offsets.data(); }

    TextDictionary(Items<char> bytes, Items<uint64_t> offsets);

private:
    Items<char> m_bytes;
    Items<uint64_t> m_offsets;  // the entries' starts, then the end twice (the blank entry)
};

inline TextSpan::TextSpan(const TextDictionary& dictionary, CodeSpan codes)
    : m_bytes(dictionary.bytes()), m_offsets(dictionary.offsets()), m_codes(codes), m_dictionary(&dictionary), m_count(codes.size()) {}
inline TextSpan TextSpan::dictionary() const { return m_dictionary ? m_dictionary->entries() : TextSpan(); }

// The ints start, start + step, ... (`count` of them), every one within int64.
struct IntRun {
    int64_t start = 0;
    int64_t step = 1;
    size_t count = 0;
    // Item `index` (< count); unsigned arithmetic wraps where the exact item lies in range.
    int64_t at(size_t index) const {
        return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(index) * static_cast<uint64_t>(step));
    }
    int64_t operator[](size_t index) const { return at(index); }
    friend bool operator==(const IntRun&, const IntRun&) = default;
};

// A date as a date layout keeps it: four bytes, which hold every supported day number
// (`kFirstSupportedDay` to `kLastSupportedDay`). Reads as, and is made from, a `Date`.
struct DateItem {
    int32_t days = 0;
    constexpr DateItem() = default;
    constexpr DateItem(Date date) : days(static_cast<int32_t>(date.days)) {}
    constexpr operator Date() const { return Date{days}; }
};

// The shared part of every layout's storage (the layouts themselves live in elements.cpp).
class ElementStore : public RcObject {
public:
    ElementStore(ElementLayout layout, size_t count) : m_layout(layout), m_count(count) {}
    ElementLayout layout() const { return m_layout; }
    size_t size() const { return m_count; }
    // Empty for the boxed layout, whose values say for themselves whether they are blank.
    const BlankMask& blanks() const { return m_blanks; }
    // The first item of a scalar or boxed layout (`Value`, `int64_t`, `Decimal`, ...), kept by
    // the store so that reading an element needs no call; null for an int run.
    const void* items() const { return m_items; }
    // The run of an int layout whose items are computed; null for stored items.
    const IntRun* int_run() const { return m_run; }

protected:
    ElementLayout m_layout;
    size_t m_count;
    BlankMask m_blanks;
    const void* m_items = nullptr;
    const IntRun* m_run = nullptr;
};

// A position that names no element (see `Elements::gather_or_blank`).
inline constexpr size_t kNoElement = SIZE_MAX;

// Reports an element index past the end as an internal fault.
[[noreturn]] void element_index_fault(size_t index, size_t size);

class Elements {
public:
    class Iterator;

    // No elements (boxed layout).
    Elements() = default;
    // The layout picked from the values (`from_values`), so a list of values converts.
    Elements(ValueList values) : Elements(from_values(std::move(values))) {}
    Elements(std::initializer_list<Value> values) : Elements(from_values(ValueList(values))) {}

    // Picks the layout from the values: typed when every non-blank value has one scalar kind
    // with a typed layout, else boxed (the vector is kept, not copied).
    static Elements from_values(ValueList values);
    // Always the boxed layout (for code and tests that want the generic path).
    static Elements boxed(ValueList values);
    // Adopts a store built by this unit (the layouts' stores are private to it).
    explicit Elements(Rc<ElementStore> store) : m_store(std::move(store)) {}
    // Typed layouts built directly; `blanks` marks blank positions (their items are ignored:
    // the `Items` overloads zero them, the `std::vector` ones expect zeros there). The store
    // adopts the vector as it is, `Items` or `std::vector` (new code uses `Items`).
    static Elements from_ints(Items<int64_t> items, BlankMask blanks = {});
    static Elements from_decimals(Items<Decimal> items, BlankMask blanks = {});
    static Elements from_bools(Items<uint8_t> items, BlankMask blanks = {});
    static Elements from_dates(Items<DateItem> items, BlankMask blanks = {});
    static Elements from_dates(Items<Date> items, BlankMask blanks = {});
    static Elements from_datetimes(Items<DateTime> items, BlankMask blanks = {});
    static Elements from_times(Items<Time> items, BlankMask blanks = {});
    static Elements from_chars(Items<uint32_t> items, BlankMask blanks = {});
    static Elements from_ints(std::vector<int64_t> items, BlankMask blanks = {});
    static Elements from_decimals(std::vector<Decimal> items, BlankMask blanks = {});
    static Elements from_bools(std::vector<uint8_t> items, BlankMask blanks = {});
    static Elements from_dates(std::vector<Date> items, BlankMask blanks = {});
    static Elements from_datetimes(std::vector<DateTime> items, BlankMask blanks = {});
    static Elements from_times(std::vector<Time> items, BlankMask blanks = {});
    static Elements from_chars(std::vector<uint32_t> items, BlankMask blanks = {});
    // A braced list of items (`from_ints({1, 2, 3})`).
    static Elements from_ints(std::initializer_list<int64_t> items, BlankMask blanks = {});
    static Elements from_decimals(std::initializer_list<Decimal> items, BlankMask blanks = {});
    static Elements from_bools(std::initializer_list<uint8_t> items, BlankMask blanks = {});
    static Elements from_dates(std::initializer_list<Date> items, BlankMask blanks = {});
    static Elements from_datetimes(std::initializer_list<DateTime> items, BlankMask blanks = {});
    static Elements from_times(std::initializer_list<Time> items, BlankMask blanks = {});
    static Elements from_chars(std::initializer_list<uint32_t> items, BlankMask blanks = {});
    // The ints of `run`, computed as they are read.
    static Elements from_int_run(IntRun run);
    static Elements from_texts(std::span<const std::string_view> texts, BlankMask blanks = {});
    static Elements from_texts(std::span<const std::string> texts, BlankMask blanks = {});
    // Texts already laid out: element `i` is bytes [offsets[i], offsets[i + 1]), so `offsets`
    // holds one more entry than there are elements, starting at 0 and ending at the size.
    static Elements from_text_bytes(Items<char> bytes, Items<uint64_t> offsets, BlankMask blanks = {});
    static Elements from_text_bytes(std::string bytes, std::vector<uint64_t> offsets, BlankMask blanks = {});
    // Coded texts: element `i` is entry `codes[i]` of `dictionary`. The codes at blank
    // positions are ignored (set to the blank code); every other code must be below the
    // dictionary's size (an internal fault otherwise).
    static Elements from_text_dictionary(Rc<TextDictionary> dictionary, Items<uint32_t> codes, BlankMask blanks = {});
    // The same with two-byte codes (the dictionary's blank code must fit: `fits_narrow_codes`).
    static Elements from_text_dictionary(Rc<TextDictionary> dictionary, Items<uint16_t> codes, BlankMask blanks = {});

    size_t size() const { return m_store ? m_store->size() : 0; }
    bool empty() const { return size() == 0; }
    ElementLayout layout() const { return m_store ? m_store->layout() : ElementLayout::Boxed; }
    bool is_typed() const { return layout() != ElementLayout::Boxed; }

    // Element `index` (< size()) as a value.
    Value at(size_t index) const {
        if (index >= size()) element_index_fault(index, size());
        const ElementStore& store = *m_store;
        const void* items = store.items();
        switch (store.layout()) {
            case ElementLayout::Boxed: return static_cast<const Value*>(items)[index];
            case ElementLayout::Text: return text_at(index);
            case ElementLayout::Int:
            case ElementLayout::Decimal:
            case ElementLayout::Bool:
            case ElementLayout::Date:
            case ElementLayout::DateTime:
            case ElementLayout::Time:
            case ElementLayout::Char: break;
        }
        if (store.blanks().test(index)) return Value();
        switch (store.layout()) {
            case ElementLayout::Int:
                return Value::integer(items ? static_cast<const int64_t*>(items)[index] : store.int_run()->at(index));
            case ElementLayout::Decimal: return Value::decimal(static_cast<const Decimal*>(items)[index]);
            case ElementLayout::Bool: return Value::boolean(static_cast<const uint8_t*>(items)[index] != 0);
            case ElementLayout::Date: return Value::date(static_cast<const DateItem*>(items)[index]);
            case ElementLayout::DateTime: return Value::datetime(static_cast<const DateTime*>(items)[index]);
            case ElementLayout::Time: return Value::time(static_cast<const Time*>(items)[index]);
            case ElementLayout::Char: return Value::character(static_cast<const uint32_t*>(items)[index]);
            case ElementLayout::Boxed:
            case ElementLayout::Text: break;
        }
        return Value();
    }
    bool is_blank(size_t index) const;
    // Whether some element is blank (for the boxed layout this walks the values).
    bool has_blanks() const;
    // The kind of element `index` (Blank for a blank), without making the value.
    ValueKind kind_at(size_t index) const;

    // The typed views; each requires its layout. Blank slots hold zero items.
    std::span<const Value> values() const;  // Boxed
    // For a run, the items are written out on the first call (readers that can step through
    // the run test `int_run()` first).
    std::span<const int64_t> ints() const;
    std::span<const Decimal> decimals() const;
    std::span<const uint8_t> bools() const;  // 0 or 1
    std::span<const DateItem> dates() const;
    std::span<const DateTime> datetimes() const;
    std::span<const Time> times() const;
    std::span<const uint32_t> chars() const;
    TextSpan texts() const;
    // The run of an int layout kept as a run (nullopt for stored items and other layouts).
    std::optional<IntRun> int_run() const;
    // The dictionary of coded texts (null for plain texts and other layouts).
    Rc<TextDictionary> text_dictionary() const;
    // The blank positions of a typed layout (never set for the boxed layout).
    const BlankMask& blank_mask() const;

    Iterator begin() const;
    Iterator end() const;

    // The elements at `positions` in that order (each < size()), in the same layout; with
    // several `workers`, made in ranges of positions at once (the same elements).
    Elements gather(std::span<const size_t> positions, size_t workers = 1) const;
    // The same, with a blank where a position is `kNoElement` (a left join's unmatched rows).
    Elements gather_or_blank(std::span<const size_t> positions, size_t workers = 1) const;
    // `gather` cut short by an interrupt (interrupt.hpp): then no elements at all, for the
    // caller's check point to report.
    Elements gather_unless_interrupted(std::span<const size_t> positions, size_t workers = 1) const;
    // Elements [begin, begin + count) (clamped to the size), in the same layout.
    Elements slice(size_t begin, size_t count) const;
    // The elements as boxed values.
    ValueList to_values() const;

    // Whether the two share one storage (a kept column).
    bool shares_storage_with(const Elements& other) const { return m_store.get() == other.m_store.get(); }

    const ElementStore* store() const { return m_store.get(); }

private:
    Value text_at(size_t index) const;
    Rc<ElementStore> m_store;
};

// Calls `f` with the view of the run's layout: a `std::span<const Value>` (boxed), the typed
// span of a scalar layout (`std::span<const int64_t>`, `std::span<const Decimal>`, ...) or a
// `TextSpan`. Every view type belongs to one layout, so `if constexpr` on it picks the loop.
template <class F>
decltype(auto) visit_elements(const Elements& elements, F&& f) {
    switch (elements.layout()) {
        case ElementLayout::Boxed: return f(elements.values());
        case ElementLayout::Int: return f(elements.ints());
        case ElementLayout::Decimal: return f(elements.decimals());
        case ElementLayout::Bool: return f(elements.bools());
        case ElementLayout::Date: return f(elements.dates());
        case ElementLayout::DateTime: return f(elements.datetimes());
        case ElementLayout::Time: return f(elements.times());
        case ElementLayout::Char: return f(elements.chars());
        case ElementLayout::Text: return f(elements.texts());
    }
    return f(elements.values());
}

// Item `index` of a typed view as a value (the caller tests for blanks first).
inline Value item_value(std::span<const Value> items, size_t index) { return items[index]; }
inline Value item_value(std::span<const int64_t> items, size_t index) { return Value::integer(items[index]); }
inline Value item_value(std::span<const Decimal> items, size_t index) { return Value::decimal(items[index]); }
inline Value item_value(std::span<const uint8_t> items, size_t index) { return Value::boolean(items[index] != 0); }
inline Value item_value(std::span<const DateItem> items, size_t index) { return Value::date(items[index]); }
inline Value item_value(std::span<const DateTime> items, size_t index) { return Value::datetime(items[index]); }
inline Value item_value(std::span<const Time> items, size_t index) { return Value::time(items[index]); }
inline Value item_value(std::span<const uint32_t> items, size_t index) { return Value::character(items[index]); }
inline Value item_value(TextSpan items, size_t index) { return Value::text(std::string(items[index])); }

// Yields each element as a value (`at(i)`), in order.
class Elements::Iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    Iterator() = default;
    Iterator(const Elements* elements, size_t index) : m_elements(elements), m_index(index) {}
    Value operator*() const { return m_elements->at(m_index); }
    Iterator& operator++() {
        ++m_index;
        return *this;
    }
    Iterator operator++(int) {
        Iterator before = *this;
        ++m_index;
        return before;
    }
    size_t index() const { return m_index; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_index == b.m_index; }

private:
    const Elements* m_elements = nullptr;
    size_t m_index = 0;
};

inline Elements::Iterator Elements::begin() const { return Iterator(this, 0); }
inline Elements::Iterator Elements::end() const { return Iterator(this, size()); }

// Appends values one at a time and picks the layout as it goes: typed from the first
// non-blank value's kind, turning boxed (once, keeping every value as it was) when a value of
// another kind arrives.
class ElementsBuilder {
public:
    ElementsBuilder() = default;
    // Room for `count` elements in whatever layout is picked.
    explicit ElementsBuilder(size_t count) : m_expected(count) {}
    ElementsBuilder(const ElementsBuilder&) = delete;
    ElementsBuilder& operator=(const ElementsBuilder&) = delete;
    ElementsBuilder(ElementsBuilder&&) = default;
    ElementsBuilder& operator=(ElementsBuilder&&) = default;

    void push(const Value& value);
    void push(Value&& value);
    void push_blank();
    void push_int(int64_t item);
    void push_text(std::string_view text);
    size_t size() const { return m_count; }
    // The elements pushed so far; the builder is empty afterwards.
    Elements finish();

private:
    template <class V>
    void push_value(V&& value);
    void start(ElementLayout layout);
    void turn_boxed();
    Rc<ElementStore> m_store;  // null while only blanks were pushed
    size_t m_count = 0;
    size_t m_expected = 0;
};

// Element-wise equality and structural ordering of two runs (the rules of `value_eq` and
// `value_partial_cmp` applied to each pair, then the lengths). Allocate nothing.
bool elements_eq(const Elements& a, const Elements& b);
std::optional<int> elements_cmp(const Elements& a, const Elements& b);

// The payloads of the collection values.
struct ColumnPayload : RcObject {
    std::string name;
    Elements elements;
    Type element_type;
};
struct ArrayPayload : RcObject {
    Elements elements;
    Type element_type;
};
// Columnar: one `Elements` per schema entry, all of one length.
struct TablePayload : RcObject {
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> columns;
    TableStyles rules;  // null for a table that was never styled
    size_t row_count() const { return columns.empty() ? 0 : columns.front().size(); }
};

}  // namespace yolt
