/*
 * Stores runs of values compactly: a run whose non-blank values share one kind is kept as a flat
 * typed array with a blank mask, and any other as boxed values. The constructors and the builder
 * choose the layout, and later reads, gathers, slices and comparisons dispatch on it once through
 * `on_layout` and then loop over plain items. Texts can share a dictionary and ints can stay an
 * unwritten arithmetic run, so both need care wherever a store is cast. Derived runs are new
 * stores, apart from whole slices and dictionaries, which are shared.
 */
#include "engine/values/elements.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "engine/ground/error.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/values/calendar_utils.hpp"

namespace yolt {

namespace {

// Follows the order of `ElementLayout`.
constexpr std::array<std::string_view, kElementLayoutCount> kElementLayoutNames = {
    "Boxed", "Int", "Decimal", "Bool", "Date", "DateTime", "Time", "Char", "Text",
};

// ---- The stores of the layouts ----

struct BoxedStore final : ElementStore {
    ValueList values;
    // The base is initialised before the member, so `v.size()` is read while `v` still holds its
    // values.
    explicit BoxedStore(ValueList v) : ElementStore(ElementLayout::Boxed, v.size()), values(std::move(v)) {
        m_items = values.data();
    }
    template <class V>
    void push(V&& value) {
        // Growth can move the vector's buffer, so the base's item pointer has to be taken again
        // after every append.
        values.push_back(std::forward<V>(value));
        m_items = values.data();
        ++m_count;
    }
    // A blank is stored as an ordinary value here and the mask stays untouched, which is why blank
    // tests on a boxed run must look at the values.
    void push_blank() { push(Value()); }
};

// Adopts a `std::vector` as it is (no copy), or holds `Items` (also the builder's growing
// store); `m_items` points at whichever holds the items.
template <class Item>
struct TypedStore final : ElementStore {
    // Each constructor fills one of these two and leaves the other empty. `m_items` remembers
    // which, so readers go through it and not through the members.
    Items<Item> items;
    std::vector<Item> adopted;
    TypedStore(ElementLayout layout, Items<Item> v, BlankMask blanks) : ElementStore(layout, v.size()), items(std::move(v)) {
        m_blanks = std::move(blanks);
        m_items = items.data();
    }
    TypedStore(ElementLayout layout, std::vector<Item> v, BlankMask blanks)
        : ElementStore(layout, v.size()), adopted(std::move(v)) {
        m_blanks = std::move(blanks);
        m_items = adopted.data();
    }
    std::span<const Item> span() const { return std::span<const Item>(static_cast<const Item*>(m_items), m_count); }
    // Only for a store built on `items`.
    void push(const Item& item) {
        // On an adopted store this would point `m_items` at `items`, which lacks the adopted
        // elements, while the count went on from theirs.
        items.push_back(item);
        m_items = items.data();
        ++m_count;
    }
    void push_blank() {
        // The bit is set first because `push` advances `m_count`. The zero item keeps later items
        // at their own positions.
        m_blanks.set(m_count);
        push(Item{});
    }
};

// Ints computed from a run; `ints()` writes them out once, on the first call from any thread.
struct IntRunStore final : ElementStore {
    IntRun run;
    // The flag and the items are mutable so that a const reader can fill them. Threads that arrive
    // during the first call wait in `call_once` and then see the finished items.
    mutable std::once_flag written;
    mutable Items<int64_t> items;
    // `m_run` points into this very object. `m_items` is not set here, so code that wants items
    // must ask `int_run()` before it treats an Int store as a `TypedStore`.
    explicit IntRunStore(IntRun r) : ElementStore(ElementLayout::Int, r.count), run(r) { m_run = &run; }
    std::span<const int64_t> written_items() const {
        std::call_once(written, [this] {
            items = items_for_overwrite<int64_t>(run.count);
            int64_t* out = items.data();
            for (size_t index = 0; index < run.count; ++index) out[index] = run.at(index);
        });
        return items;
    }
};

// Plain texts in `bytes` with `offsets` (or adopted as a `std::string` with a `std::vector`), or
// coded: `codes` into a shared `dictionary`.
struct TextStore final : ElementStore {
    // Text i takes the bytes from `offsets[i]` up to `offsets[i + 1]`, so "ab", "" and "c" are
    // stored as "abc" with the offsets 0, 2, 2, 3. The leading 0 must be there before the first
    // push.
    Items<char> bytes;
    Items<uint64_t> offsets{0};  // one more than the elements
    std::string adopted_bytes;
    // Being non-empty is what marks the store as adopted, since valid offsets hold at least one
    // entry.
    std::vector<uint64_t> adopted_offsets;
    Rc<TextDictionary> dictionary;
    Items<uint32_t> codes;          // four-byte codes, or
    Items<uint16_t> narrow_codes;   // two-byte ones (`narrow`)
    bool narrow = false;
    CodeSpan code_span() const {
        return narrow ? CodeSpan(narrow_codes.data(), m_count) : CodeSpan(codes.data(), m_count);
    }
    // The count starts at zero whatever the mask says; each way of filling the store has to bring
    // `m_count` up to date itself.
    explicit TextStore(BlankMask blanks) : ElementStore(ElementLayout::Text, 0) { m_blanks = std::move(blanks); }
    void push(std::string_view text) {
        const size_t end = bytes.size();
        bytes.resize(end + text.size());  // unwritten, then overwritten
        // An empty view may have a null pointer, which `memcpy` must not be given even for zero
        // bytes.
        if (!text.empty()) std::memcpy(bytes.data() + end, text.data(), text.size());
        offsets.push_back(bytes.size());
        ++m_count;
    }
    void push_blank() {
        // A blank takes no bytes and repeats the previous offset, so the mask bit alone tells it
        // from an empty text.
        m_blanks.set(m_count);
        push({});
    }
    TextSpan span() const {
        // The dictionary is tested first because a coded store leaves the plain `bytes` and
        // `offsets` at their initial state, which describes no texts.
        if (dictionary) return TextSpan(*dictionary, code_span());
        if (!adopted_offsets.empty()) return TextSpan(adopted_bytes.data(), adopted_offsets.data(), m_count);
        return TextSpan(bytes.data(), offsets.data(), m_count);
    }
    void adopt_count(size_t count) { m_count = count; }
    void adopt(std::string laid_out, std::vector<uint64_t> starts) {
        adopted_bytes = std::move(laid_out);
        adopted_offsets = std::move(starts);
        // There is one offset more than there are texts, so `starts` must not be empty;
        // `laid_out_texts` checks that before it calls either overload.
        m_count = adopted_offsets.size() - 1;
    }
    void adopt(Items<char> laid_out, Items<uint64_t> starts) {
        bytes = std::move(laid_out);
        offsets = std::move(starts);
        m_count = offsets.size() - 1;
    }
    // Fills a new store with `count` texts of `source`, `text(i)` giving the i-th, `total`
    // bytes in all. A short text is copied as one 16-byte block where both buffers hold 16
    // bytes from its start (the buffer has that much slack; the bytes past the text are
    // overwritten by the next one). A coded `source` is read as entries of its dictionary.
    // With `stops`, an interrupt ends it early, leaving the store unfinished (to be dropped).
    template <class Text>
    void gather(const TextSpan& source, size_t count, size_t total, Text text, bool stops) {
        constexpr size_t kBlock = 16;
        const TextSpan buffer = source.is_coded() ? source.dictionary() : source;
        // The end of the source bytes is the first text's address plus the distance between the
        // first and last offsets. The block copy needs it so as not to read past the buffer.
        const char* source_end = buffer.size() == 0 ? nullptr : buffer[0].data() + buffer.offset(buffer.size()) - buffer.offset(0);
        // `end` never exceeds `total`, so with 16 spare bytes a block written at `end` stays
        // inside the buffer even for the last text.
        bytes.resize(total + kBlock);
        offsets.reserve(offsets.size() + count);
        char* out = bytes.data();
        uint64_t end = 0;
        for (size_t index = 0; index < count; ++index) {
            // After an early stop there are fewer offsets than `m_count` below claims, so the
            // store must not be read. `gather_positions` drops it when it sees the interrupt.
            if (stops && interrupt_requested_at(index)) [[unlikely]] break;
            const std::string_view item = text(index);
            // A 3-byte text still writes 16 bytes, but `end` moves by 3, so the next text
            // overwrites the other 13. Near the end of the source the exact length is copied
            // instead, because reading 16 bytes would leave the buffer.
            if (item.size() <= kBlock && !item.empty() && source_end - item.data() >= static_cast<std::ptrdiff_t>(kBlock)) {
                std::memcpy(out + end, item.data(), kBlock);
            } else if (!item.empty()) {
                std::memcpy(out + end, item.data(), item.size());
            }
            end += item.size();
            offsets.push_back(end);
        }
        // The slack is cut off again, so that the byte count matches the last offset.
        bytes.resize(total);
        m_count = count;
    }
    // The same on the workers, in `ranges` of the texts, whose bytes start at `starts[r]`
    // (one more: `total`). A block copy stays inside its range's bytes, so ranges never write
    // the same bytes.
    template <class Text>
    void gather_in_ranges(const TextSpan& source, size_t count, std::span<const std::pair<size_t, size_t>> ranges,
                          std::span<const uint64_t> starts, size_t workers, Text text, bool stops) {
        constexpr size_t kBlock = 16;
        const TextSpan buffer = source.is_coded() ? source.dictionary() : source;
        const char* source_end = buffer.size() == 0 ? nullptr : buffer[0].data() + buffer.offset(buffer.size()) - buffer.offset(0);
        const uint64_t total = starts[ranges.size()];
        bytes.resize(total + kBlock);
        // The offsets get their full size before the workers start: each range writes its own
        // slots, and an append would move the array under the others. Slot 0 belongs to no range
        // and is set here.
        offsets.resize(count + 1);
        offsets[0] = 0;
        char* out = bytes.data();
        parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
            uint64_t end = starts[range];
            // The last range may run into the slack, the others stop where the next one starts.
            // With a limit of 100, a 5-byte text at 90 is copied exactly, since a block would
            // reach 106 and could destroy bytes another worker has written.
            const uint64_t limit = range + 1 == ranges.size() ? total + kBlock : starts[range + 1];
            for (size_t index = ranges[range].first; index < ranges[range].second; ++index) {
                if (stops && interrupt_requested_at(index)) [[unlikely]] break;
                const std::string_view item = text(index);
                if (item.size() <= kBlock && !item.empty() && end + kBlock <= limit &&
                    source_end - item.data() >= static_cast<std::ptrdiff_t>(kBlock)) {
                    std::memcpy(out + end, item.data(), kBlock);
                } else if (!item.empty()) {
                    std::memcpy(out + end, item.data(), item.size());
                }
                end += item.size();
                offsets[index + 1] = end;
            }
        });
        bytes.resize(total);
        m_count = count;
    }
    // All texts at once into room sized for them (`total` bytes, blanks taking none).
    template <class Text>
    void fill(std::span<const Text> texts, const BlankMask& blanks, size_t total) {
        // `total` must be the sum over the non-blank texts, as `texts_from` computes it, because
        // the loop copies without any further bounds test.
        bytes.resize(total);
        offsets.resize(texts.size() + 1);
        char* out = bytes.data();
        uint64_t end = 0;
        for (size_t index = 0; index < texts.size(); ++index) {
            if (blanks.test(index)) {
                // The caller's mask is copied bit by bit, so bits beyond the last text are not
                // taken over.
                m_blanks.set(index);
            } else {
                const size_t length = texts[index].size();
                if (length > 0) std::memcpy(out + end, texts[index].data(), length);
                end += length;
            }
            offsets[index + 1] = end;
        }
        m_count = texts.size();
    }
};

// Comparing instead of subtracting avoids overflow for operands far apart, such as the smallest
// and largest int64.
int sign_of(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int bytes_cmp(std::string_view a, std::string_view b) {
    // `compare` orders the bytes as unsigned and promises just a sign, so the result is reduced to
    // -1, 0 or 1 to match `sign_of`.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// What each typed scalar layout stores and how its items read, compare and become values;
// `eq` and `cmp` follow `value_eq` and `value_partial_cmp` for two elements of the kind.
// A date's item; every date a value can hold fits (an internal fault otherwise).
DateItem date_item(Date date) {
    YOLT_CHECK(is_supported_day(date.days));
    return DateItem(date);
}

template <class Dates>
std::vector<DateItem> date_items(const Dates& dates) {
    std::vector<DateItem> items;
    items.reserve(dates.size());
    // Each slot goes through the range check, blank ones included. A caller whose blank slots may
    // hold arbitrary days has to zero them first.
    for (const Date& date : dates) items.push_back(date_item(date));
    return items;
}

// The primary template has no definition, and Boxed and Text have no specialization. Using
// `Layout` for them fails to compile, so generic code must branch them off with `if constexpr`
// first.
template <ElementLayout L>
struct Layout;
template <>
struct Layout<ElementLayout::Int> {
    using Item = int64_t;
    static bool holds(const Value& v) { return v.is_int(); }
    static Item read(const Value& v) { return v.as_int(); }
    static Value make(Item item) { return Value::integer(item); }
    static bool eq(Item a, Item b) { return a == b; }
    static int cmp(Item a, Item b) { return sign_of(a, b); }
};
template <>
struct Layout<ElementLayout::Decimal> {
    using Item = Decimal;
    static bool holds(const Value& v) { return v.is_decimal(); }
    static const Item& read(const Value& v) { return v.as_decimal(); }
    static Value make(const Item& item) { return Value::decimal(item); }
    // Equality goes through the same comparison as ordering, so the two cannot disagree about a
    // pair of decimals.
    static bool eq(const Item& a, const Item& b) { return Decimal::compare(a, b) == 0; }
    static int cmp(const Item& a, const Item& b) { return Decimal::compare(a, b); }
};
template <>
struct Layout<ElementLayout::Bool> {
    using Item = uint8_t;
    // Items are expected to be 0 or 1: `make` reads any non-zero byte as true, while `eq` and
    // `cmp` compare the bytes themselves.
    static bool holds(const Value& v) { return v.is(ValueKind::Bool); }
    static Item read(const Value& v) { return v.as_bool() ? 1 : 0; }
    static Value make(Item item) { return Value::boolean(item != 0); }
    static bool eq(Item a, Item b) { return a == b; }
    static int cmp(Item a, Item b) { return sign_of(a, b); }
};
template <>
struct Layout<ElementLayout::Date> {
    using Item = DateItem;
    static bool holds(const Value& v) { return v.is(ValueKind::Date); }
    static Item read(const Value& v) { return date_item(v.as_date()); }
    static Value make(Item item) { return Value::date(item); }
    static bool eq(Item a, Item b) { return a.days == b.days; }
    static int cmp(Item a, Item b) { return sign_of(a.days, b.days); }
};
template <>
struct Layout<ElementLayout::DateTime> {
    using Item = DateTime;
    static bool holds(const Value& v) { return v.is(ValueKind::DateTime); }
    static Item read(const Value& v) { return v.as_datetime(); }
    static Value make(Item item) { return Value::datetime(item); }
    static bool eq(Item a, Item b) { return a.days == b.days && a.nanos == b.nanos; }
    static int cmp(Item a, Item b) {
        // The day decides first and the nanoseconds within it break the tie.
        if (const int c = sign_of(a.days, b.days); c != 0) return c;
        return sign_of(a.nanos, b.nanos);
    }
};
template <>
struct Layout<ElementLayout::Time> {
    using Item = Time;
    static bool holds(const Value& v) { return v.is(ValueKind::Time); }
    static Item read(const Value& v) { return v.as_time(); }
    static Value make(Item item) { return Value::time(item); }
    static bool eq(Item a, Item b) { return a.nanos == b.nanos; }
    static int cmp(Item a, Item b) { return sign_of(a.nanos, b.nanos); }
};
template <>
struct Layout<ElementLayout::Char> {
    using Item = uint32_t;
    static bool holds(const Value& v) { return v.is(ValueKind::Char); }
    static Item read(const Value& v) { return v.as_char(); }
    static Value make(Item item) { return Value::character(item); }
    static bool eq(Item a, Item b) { return a == b; }
    static int cmp(Item a, Item b) { return sign_of(a, b); }
};

template <ElementLayout L>
using ItemOf = typename Layout<L>::Item;
template <ElementLayout L>
using StoreOf = TypedStore<ItemOf<L>>;
template <ElementLayout L>
using LayoutTag = std::integral_constant<ElementLayout, L>;

// Calls `f` with the layout as a compile-time tag.
template <class F>
decltype(auto) on_layout(ElementLayout layout, F&& f) {
    // The switch runs once per call, and whatever `f` loops over is compiled separately for each
    // layout. The return type is deduced from all branches, so `f` must return the same type for
    // every tag; many callers therefore spell out `-> Elements`.
    switch (layout) {
        case ElementLayout::Boxed: return f(LayoutTag<ElementLayout::Boxed>{});
        case ElementLayout::Int: return f(LayoutTag<ElementLayout::Int>{});
        case ElementLayout::Decimal: return f(LayoutTag<ElementLayout::Decimal>{});
        case ElementLayout::Bool: return f(LayoutTag<ElementLayout::Bool>{});
        case ElementLayout::Date: return f(LayoutTag<ElementLayout::Date>{});
        case ElementLayout::DateTime: return f(LayoutTag<ElementLayout::DateTime>{});
        case ElementLayout::Time: return f(LayoutTag<ElementLayout::Time>{});
        case ElementLayout::Char: return f(LayoutTag<ElementLayout::Char>{});
        case ElementLayout::Text: return f(LayoutTag<ElementLayout::Text>{});
    }
    YOLT_FAULT("unknown element layout");
}

// The cast is unchecked: the caller must have matched the layout already. For Int that is not
// enough, because an `IntRunStore` reports the same layout as a `TypedStore` of ints, so a run has
// to be ruled out too.
template <class Store>
Store& store_as(ElementStore& store) {
    return static_cast<Store&>(store);
}
template <class Store>
const Store& store_as(const ElementStore& store) {
    return static_cast<const Store&>(store);
}

// The typed layout that holds `value`, if any.
std::optional<ElementLayout> layout_for(const Value& value) {
    // Ints and decimals are one value kind but two layouts, so a list that mixes them ends up
    // boxed. The kinds are listed without a default, which lets a compiler warning point here when
    // a new kind is added.
    switch (value.kind()) {
        case ValueKind::Number: return value.is_int() ? ElementLayout::Int : ElementLayout::Decimal;
        case ValueKind::Bool: return ElementLayout::Bool;
        case ValueKind::Date: return ElementLayout::Date;
        case ValueKind::DateTime: return ElementLayout::DateTime;
        case ValueKind::Time: return ElementLayout::Time;
        case ValueKind::Char: return ElementLayout::Char;
        case ValueKind::Text: return ElementLayout::Text;
        case ValueKind::Duration:
        case ValueKind::Bitstring:
        case ValueKind::Fraction:
        case ValueKind::Blob:
        case ValueKind::Color:
        case ValueKind::Quantity:
        case ValueKind::Complex:
        case ValueKind::Blank:
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::ContainerNumber:
        case ValueKind::Type:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy: return std::nullopt;
    }
    return std::nullopt;
}

// Whether a non-blank `value` can join a store of `layout`.
bool layout_holds(ElementLayout layout, const Value& value) {
    return on_layout(layout, [&](auto tag) {
        constexpr ElementLayout L = decltype(tag)::value;
        if constexpr (L == ElementLayout::Boxed) {
            return true;
        } else if constexpr (L == ElementLayout::Text) {
            return value.is(ValueKind::Text);
        } else {
            return Layout<L>::holds(value);
        }
    });
}

// The one typed layout of the non-blank values; nullopt when they mix kinds, have a kind
// without a typed layout, or are all blank.
std::optional<ElementLayout> uniform_layout(const ValueList& values) {
    std::optional<ElementLayout> layout;
    // Blanks fit every layout and are skipped. A blank followed by 1 and 2 gives Int, whereas 1
    // followed by a text gives no layout. The first non-blank value picks the candidate and the
    // rest must fit it.
    for (const Value& value : values) {
        if (value.is_blank()) continue;
        if (!layout) {
            layout = layout_for(value);
            if (!layout) return std::nullopt;
        } else if (!layout_holds(*layout, value)) {
            return std::nullopt;
        }
    }
    return layout;
}

// A fresh store of `layout` with `count` leading blanks and room for `expected` elements.
Rc<ElementStore> fresh_store(ElementLayout layout, size_t count, size_t expected) {
    // The builder may have counted more blanks than it was told to expect, so the larger number
    // wins.
    const size_t room = std::max(expected, count);
    return on_layout(layout, [&](auto tag) -> Rc<ElementStore> {
        constexpr ElementLayout L = decltype(tag)::value;
        if constexpr (L == ElementLayout::Boxed) {
            ValueList values;
            values.reserve(room);
            // Default-constructed values are blanks, so resizing alone creates the leading ones.
            values.resize(count);
            return Rc<BoxedStore>::make(std::move(values));
        } else if constexpr (L == ElementLayout::Text) {
            auto store = Rc<TextStore>::make(BlankMask());
            // One slot more than the elements, for the leading zero offset.
            store->offsets.reserve(room + 1);
            for (size_t index = 0; index < count; ++index) store->push_blank();
            return store;
        } else {
            auto store = Rc<StoreOf<L>>::make(L, Items<ItemOf<L>>(), BlankMask());
            store->items.reserve(room);
            for (size_t index = 0; index < count; ++index) store->push_blank();
            return store;
        }
    });
}

// Appends a non-blank value when the store's layout holds it; false when it does not.
template <class V>
bool try_push(ElementStore& store, V&& value) {
    // The value is forwarded in the boxed branch alone, which cannot fail. When the answer is
    // false the value is therefore untouched and the caller can still store it elsewhere.
    return on_layout(store.layout(), [&](auto tag) {
        constexpr ElementLayout L = decltype(tag)::value;
        if constexpr (L == ElementLayout::Boxed) {
            store_as<BoxedStore>(store).push(std::forward<V>(value));
            return true;
        } else if constexpr (L == ElementLayout::Text) {
            if (!value.is(ValueKind::Text)) return false;
            store_as<TextStore>(store).push(value.as_text());
            return true;
        } else {
            if (!Layout<L>::holds(value)) return false;
            store_as<StoreOf<L>>(store).push(Layout<L>::read(value));
            return true;
        }
    });
}

// Every layout can take a blank, so unlike `try_push` this has no failure to report.
void push_blank_into(ElementStore& store) {
    on_layout(store.layout(), [&](auto tag) {
        constexpr ElementLayout L = decltype(tag)::value;
        if constexpr (L == ElementLayout::Boxed) {
            store_as<BoxedStore>(store).push_blank();
        } else if constexpr (L == ElementLayout::Text) {
            store_as<TextStore>(store).push_blank();
        } else {
            store_as<StoreOf<L>>(store).push_blank();
        }
    });
}

// The items of a store of layout `L` (a run's written out).
template <ElementLayout L>
std::span<const ItemOf<L>> typed_items(const ElementStore& store) {
    if constexpr (L == ElementLayout::Int) {
        // A run has to be caught before the cast below, and its items are written out on the first
        // request. Code that can work from the formula should use `with_item_reader` instead.
        if (store.int_run()) return store_as<IntRunStore>(store).written_items();
    }
    return store_as<StoreOf<L>>(store).span();
}

template <ElementLayout L>
std::span<const ItemOf<L>> items_of(const ElementStore* store, ElementLayout layout) {
    // A run without a store is a fault here, even though it has no elements, while `values()`
    // answers an empty span for it. Typed readers must therefore test for emptiness first.
    YOLT_CHECK(store && layout == L);
    return typed_items<L>(*store);
}

// Calls `f` with an indexable reader of the store's items: a span, or the `IntRun` itself.
template <ElementLayout L, class F>
decltype(auto) with_item_reader(const ElementStore& store, F&& f) {
    // `f` may receive either of two types, so it must be generic and use indexing alone. In return
    // a run is read by its formula and its items are never written to memory.
    if constexpr (L == ElementLayout::Int) {
        if (const IntRun* run = store.int_run()) return f(*run);
    }
    return f(store_as<StoreOf<L>>(store).span());
}

// Element `index` as a reference: the stored value for the boxed layout, else made in `scratch`.
const Value& value_ref(const Elements& elements, size_t index, Value& scratch) {
    // The reference may point at `scratch`, so it lasts until the scratch is used again. Comparing
    // two elements needs two of them.
    if (elements.layout() == ElementLayout::Boxed) return elements.values()[index];
    scratch = elements.at(index);
    return scratch;
}

// The bytes of element `index`, which is a text.
std::string_view text_ref(const Elements& elements, size_t index) {
    // Both branches view the stored bytes, so no string is built. The caller must have found the
    // kind to be Text.
    if (elements.layout() == ElementLayout::Text) return elements.texts()[index];
    return elements.values()[index].as_text();
}

// One pair of elements of two runs of different layouts.
bool element_eq(const Elements& a, const Elements& b, size_t index) {
    // Kinds are compared before values, so a text never meets a number in `value_eq`. An int and a
    // decimal share the kind Number and do reach it, which lets an Int run equal a Decimal run.
    const ValueKind kind = a.kind_at(index);
    if (kind != b.kind_at(index)) return false;
    if (kind == ValueKind::Text) return text_ref(a, index) == text_ref(b, index);
    Value left_scratch;
    Value right_scratch;
    return value_eq(value_ref(a, index, left_scratch), value_ref(b, index, right_scratch));
}

std::optional<int> element_cmp(const Elements& a, const Elements& b, size_t index) {
    const ValueKind left = a.kind_at(index);
    const ValueKind right = b.kind_at(index);
    // Elements of different kinds are ordered by the position of their kinds in `ValueKind`, so
    // rearranging that enum changes how mixed runs sort.
    if (left != right) return sign_of(static_cast<int64_t>(left), static_cast<int64_t>(right));
    if (left == ValueKind::Text) return bytes_cmp(text_ref(a, index), text_ref(b, index));
    Value left_scratch;
    Value right_scratch;
    return value_partial_cmp(value_ref(a, index, left_scratch), value_ref(b, index, right_scratch));
}

// Both runs of one typed layout: `compare_at(i)` compares two non-blank items; blanks order by
// their kind's position.
template <class CompareAt>
std::optional<int> typed_cmp(const Elements& a, const Elements& b, size_t common, CompareAt compare_at) {
    const ValueKind kind = element_layout_kind(a.layout());
    // The masks are scanned once up front, so runs without blanks skip two mask lookups per
    // element.
    const bool blanks = a.blank_mask().any() || b.blank_mask().any();
    for (size_t index = 0; index < common; ++index) {
        if (blanks) {
            const bool left_blank = a.is_blank(index);
            const bool right_blank = b.is_blank(index);
            // Two blanks are equal and their placeholder items must not be compared; a blank
            // against an item is settled by kind, giving the same order as `element_cmp` gives for
            // mixed layouts.
            if (left_blank && right_blank) continue;
            if (left_blank || right_blank) {
                const ValueKind left = left_blank ? ValueKind::Blank : kind;
                const ValueKind right = right_blank ? ValueKind::Blank : kind;
                return sign_of(static_cast<int64_t>(left), static_cast<int64_t>(right));
            }
        }
        if (const int c = compare_at(index); c != 0) return c;
    }
    // Zero means just that the common elements agree; `elements_cmp` then lets the lengths decide.
    return 0;
}

// Both runs of one typed layout: `eq_at(i)` compares two non-blank items.
template <class EqAt>
bool typed_eq(const Elements& a, const Elements& b, EqAt eq_at) {
    // The loop runs over the size of `a`, so the caller must have found both sizes equal.
    const bool blanks = a.blank_mask().any() || b.blank_mask().any();
    for (size_t index = 0; index < a.size(); ++index) {
        if (blanks) {
            const bool left_blank = a.is_blank(index);
            // A blank on one side alone makes the runs unequal. The placeholder behind it is not
            // compared, since a zero item would otherwise equal a real 0.
            if (left_blank != b.is_blank(index)) return false;
            if (left_blank) continue;
        }
        if (!eq_at(index)) return false;
    }
    return true;
}

}  // namespace

// The layout's number is the index, so the name table has to be kept in the order of the enum.
std::string_view element_layout_name(ElementLayout layout) { return kElementLayoutNames[static_cast<size_t>(layout)]; }

ValueKind element_layout_kind(ElementLayout layout) {
    switch (layout) {
        // A boxed run has no single kind and Blank merely stands in for it. Callers such as
        // `kind_at` handle the boxed layout before they ask.
        case ElementLayout::Boxed: return ValueKind::Blank;
        case ElementLayout::Int:
        case ElementLayout::Decimal: return ValueKind::Number;
        case ElementLayout::Bool: return ValueKind::Bool;
        case ElementLayout::Date: return ValueKind::Date;
        case ElementLayout::DateTime: return ValueKind::DateTime;
        case ElementLayout::Time: return ValueKind::Time;
        case ElementLayout::Char: return ValueKind::Char;
        case ElementLayout::Text: return ValueKind::Text;
    }
    return ValueKind::Blank;
}

bool BlankMask::any() const {
    // A mask can have words without a set bit, so its length says nothing and the words are
    // scanned.
    return std::any_of(m_words.begin(), m_words.end(), [](uint64_t word) { return word != 0; });
}

size_t BlankMask::count() const {
    size_t total = 0;
    for (uint64_t word : m_words) total += static_cast<size_t>(std::popcount(word));
    return total;
}

// ---- Construction ----

Elements Elements::from_values(ValueList values) {
    // The layout is decided in a pass of its own before anything is stored. Lists of mixed kinds
    // and lists of blanks alone have none and are moved into a boxed store as they are.
    const std::optional<ElementLayout> layout = uniform_layout(values);
    if (!layout) return boxed(std::move(values));
    return on_layout(*layout, [&](auto tag) -> Elements {
        constexpr ElementLayout L = decltype(tag)::value;
        if constexpr (L == ElementLayout::Boxed) {
            return boxed(std::move(values));
        } else if constexpr (L == ElementLayout::Text) {
            auto store = Rc<TextStore>::make(BlankMask());
            size_t total = 0;
            // Measuring first lets the byte buffer be reserved once instead of growing text by
            // text.
            for (const Value& value : values) total += value.is_blank() ? 0 : value.as_text().size();
            store->bytes.reserve(total);
            store->offsets.reserve(values.size() + 1);
            for (const Value& value : values) {
                if (value.is_blank()) {
                    store->push_blank();
                } else {
                    store->push(value.as_text());
                }
            }
            return Elements(std::move(store));
        } else {
            Items<ItemOf<L>> items = items_for_overwrite<ItemOf<L>>(values.size());
            BlankMask blanks;
            for (size_t index = 0; index < values.size(); ++index) {
                if (values[index].is_blank()) {
                    blanks.set(index);
                    // Every slot is written, blank ones with a zero item, because the array was
                    // allocated for overwriting and its contents cannot be relied on.
                    items[index] = ItemOf<L>{};
                } else {
                    items[index] = Layout<L>::read(values[index]);
                }
            }
            return Elements(Rc<StoreOf<L>>::make(L, std::move(items), std::move(blanks)));
        }
    });
}

Elements Elements::boxed(ValueList values) {
    // An empty list gives elements without a store, so members that dereference `m_store` need a
    // guard or an index check first.
    if (values.empty()) return Elements();
    return Elements(Rc<BoxedStore>::make(std::move(values)));
}

namespace {

template <ElementLayout L>
Elements typed_elements(std::vector<ItemOf<L>> items, BlankMask blanks) {
    // The vector becomes the store's buffer without a copy. Blank slots keep whatever the caller
    // put there, unlike in the overload for `Items` below.
    return Elements(Rc<StoreOf<L>>::make(L, std::move(items), std::move(blanks)));
}

// Blank slots hold zero items, whatever the caller left there.
template <ElementLayout L>
Elements typed_elements(Items<ItemOf<L>> items, BlankMask blanks) {
    blanks.for_each_set([&](size_t index) {
        // A mask bit beyond the last item is a fault, since it would mark a blank that does not
        // exist.
        YOLT_CHECK(index < items.size());
        items[index] = ItemOf<L>{};
    });
    return Elements(Rc<StoreOf<L>>::make(L, std::move(items), std::move(blanks)));
}

template <ElementLayout L>
Elements typed_elements(std::initializer_list<ItemOf<L>> items, BlankMask blanks) {
    return typed_elements<L>(std::vector<ItemOf<L>>(items), std::move(blanks));
}

}  // namespace

// Expands to three overloads for each layout whose public item type is also its stored type. Dates
// are written out by hand because callers also pass `Date` items, which need converting to
// `DateItem`.
#define YOLT_TYPED_CONSTRUCTORS(name, layout, Item)                                                                  \
    Elements Elements::name(Items<Item> items, BlankMask blanks) {                                                   \
        return typed_elements<layout>(std::move(items), std::move(blanks));                                          \
    }                                                                                                                \
    Elements Elements::name(std::vector<Item> items, BlankMask blanks) {                                             \
        return typed_elements<layout>(std::move(items), std::move(blanks));                                          \
    }                                                                                                                \
    Elements Elements::name(std::initializer_list<Item> items, BlankMask blanks) {                                   \
        return typed_elements<layout>(items, std::move(blanks));                                                     \
    }
YOLT_TYPED_CONSTRUCTORS(from_ints, ElementLayout::Int, int64_t)
YOLT_TYPED_CONSTRUCTORS(from_decimals, ElementLayout::Decimal, Decimal)
YOLT_TYPED_CONSTRUCTORS(from_bools, ElementLayout::Bool, uint8_t)
Elements Elements::from_dates(Items<DateItem> items, BlankMask blanks) {
    return typed_elements<ElementLayout::Date>(std::move(items), std::move(blanks));
}
Elements Elements::from_dates(Items<Date> items, BlankMask blanks) {
    // Blank slots may hold anything: they are zeroed, not converted.
    blanks.for_each_set([&](size_t index) {
        if (index < items.size()) items[index] = Date{};
    });
    // The conversion returns a vector, so the call picks the adopting overload and the dates are
    // not copied a second time.
    return typed_elements<ElementLayout::Date>(date_items(items), std::move(blanks));
}
Elements Elements::from_dates(std::vector<Date> items, BlankMask blanks) {
    // Blank slots are converted as they stand here, so they must hold a supported date just like
    // the others.
    return typed_elements<ElementLayout::Date>(date_items(items), std::move(blanks));
}
Elements Elements::from_dates(std::initializer_list<Date> items, BlankMask blanks) {
    return typed_elements<ElementLayout::Date>(date_items(items), std::move(blanks));
}
YOLT_TYPED_CONSTRUCTORS(from_datetimes, ElementLayout::DateTime, DateTime)
YOLT_TYPED_CONSTRUCTORS(from_times, ElementLayout::Time, Time)
YOLT_TYPED_CONSTRUCTORS(from_chars, ElementLayout::Char, uint32_t)
#undef YOLT_TYPED_CONSTRUCTORS

Elements Elements::from_int_run(IntRun run) {
    // An empty run becomes an ordinary empty Int store. It keeps its layout, but `int_run()`
    // answers nothing for it.
    if (run.count == 0) return Elements::from_ints(Items<int64_t>());
    return Elements(Rc<IntRunStore>::make(run));
}

namespace {

template <class Text>
Elements texts_from(std::span<const Text> texts, const BlankMask& blanks) {
    size_t total = 0;
    for (size_t index = 0; index < texts.size(); ++index) {
        // Blanks are left out of the sum exactly as `fill` leaves them out of the copy; if the two
        // disagreed, the bytes would not match the buffer sized here.
        if (!blanks.test(index)) total += texts[index].size();
    }
    auto store = Rc<TextStore>::make(BlankMask());
    store->fill(texts, blanks, total);
    return Elements(std::move(store));
}

}  // namespace

Elements Elements::from_texts(std::span<const std::string_view> texts, BlankMask blanks) {
    return texts_from(texts, blanks);
}
Elements Elements::from_texts(std::span<const std::string> texts, BlankMask blanks) { return texts_from(texts, blanks); }

namespace {

template <class Bytes, class Offsets>
Elements laid_out_texts(Bytes bytes, Offsets offsets, BlankMask blanks) {
    // The offsets must start at 0, end at the byte count and ascend in between. The check covers
    // the two ends, which costs the same however long the run is; the ascending order is the
    // caller's duty.
    YOLT_CHECK(!offsets.empty() && offsets.front() == 0 && offsets.back() == bytes.size());
    auto store = Rc<TextStore>::make(std::move(blanks));
    store->adopt(std::move(bytes), std::move(offsets));
    return Elements(std::move(store));
}

}  // namespace

Elements Elements::from_text_bytes(std::string bytes, std::vector<uint64_t> offsets, BlankMask blanks) {
    return laid_out_texts(std::move(bytes), std::move(offsets), std::move(blanks));
}

Elements Elements::from_text_bytes(Items<char> bytes, Items<uint64_t> offsets, BlankMask blanks) {
    return laid_out_texts(std::move(bytes), std::move(offsets), std::move(blanks));
}

namespace {

// Sets the blank rows' codes and checks that exactly they carry the blank code, so that equal
// texts have equal codes.
template <class Code>
void check_codes(const TextDictionary& dictionary, Items<Code>& codes, const BlankMask& blanks) {
    const uint32_t blank = dictionary.blank_code();
    // A dictionary can be too large for two-byte codes, so the blank code has to fit `Code` before
    // it is cast below.
    YOLT_CHECK(blank <= std::numeric_limits<Code>::max());
    // The blank rows are overwritten first, so the scan below finds the blank code there whatever
    // the caller had left.
    blanks.for_each_set([&](size_t index) {
        YOLT_CHECK(index < codes.size());
        codes[index] = static_cast<Code>(blank);
    });
    // The scan is cut into pieces of 1,048,576 codes: 2,500,000 codes make three. A single piece
    // stays on one worker, as there is nothing to share out.
    constexpr size_t kPiece = size_t{1} << 20;
    const size_t pieces = (codes.size() + kPiece - 1) / kPiece;
    parallel_for(pieces, pieces > 1 ? worker_count() : 1, [&](size_t piece, size_t) {
        const size_t end = std::min(codes.size(), (piece + 1) * kPiece);
        for (size_t index = piece * kPiece; index < end; ++index)
            if (codes[index] >= blank) [[unlikely]] YOLT_CHECK(codes[index] == blank && blanks.test(index));
    });
}

// Coded texts that share `dictionary`; the codes at blank positions are the blank code already.
template <class Code>
Elements from_coded(const Rc<TextDictionary>& dictionary, Items<Code> codes, BlankMask blanks) {
    // The codes are not checked again, so this is for codes that passed `check_codes` or were
    // taken from a store that did.
    auto store = Rc<TextStore>::make(std::move(blanks));
    store->dictionary = dictionary;
    if constexpr (std::is_same_v<Code, uint16_t>) {
        store->narrow = true;
        store->narrow_codes = std::move(codes);
        // The count is read from the member because `codes` has been moved from, and it must be
        // set because the constructor left it at zero.
        store->adopt_count(store->narrow_codes.size());
    } else {
        store->codes = std::move(codes);
        store->adopt_count(store->codes.size());
    }
    return Elements(std::move(store));
}

template <class Code>
Elements coded_texts(Rc<TextDictionary> dictionary, Items<Code> codes, BlankMask blanks) {
    YOLT_CHECK(dictionary);
    check_codes(*dictionary, codes, blanks);
    return from_coded(dictionary, std::move(codes), std::move(blanks));
}

}  // namespace

Elements Elements::from_text_dictionary(Rc<TextDictionary> dictionary, Items<uint32_t> codes, BlankMask blanks) {
    return coded_texts(std::move(dictionary), std::move(codes), std::move(blanks));
}

Elements Elements::from_text_dictionary(Rc<TextDictionary> dictionary, Items<uint16_t> codes, BlankMask blanks) {
    return coded_texts(std::move(dictionary), std::move(codes), std::move(blanks));
}

// ---- Dictionaries ----

TextDictionary::TextDictionary(Items<char> bytes, Items<uint64_t> offsets) : m_bytes(std::move(bytes)), m_offsets(std::move(offsets)) {
    // The checks come before the extra offset is added, so they see the entries as given. That
    // offset repeats the last one and lays out an empty text behind the last entry: 0, 2, 3
    // becomes 0, 2, 3, 3.
    YOLT_CHECK(!m_offsets.empty() && m_offsets.front() == 0 && m_offsets.back() == m_bytes.size());
    YOLT_CHECK(m_offsets.size() - 1 <= kMaxEntries);
    m_offsets.push_back(m_offsets.back());
    // Every entry once: the entries' numbers in a table probed by their hashes (one allocation,
    // where a set of nodes would take one per entry on every thread building a dictionary).
    std::vector<uint32_t> slots(std::bit_ceil(std::max<size_t>(2 * size(), 16)), 0);  // code + 1
    // The table size is a power of two, so the mask replaces a modulo, and at least twice the
    // entry count, so a probe always meets a free slot. Ten entries ask for 20 and get 32 slots.
    const size_t mask = slots.size() - 1;
    for (size_t code = 0; code < size(); ++code) {
        const std::string_view entry = (*this)[code];
        size_t slot = std::hash<std::string_view>{}(entry) & mask;
        // Probing walks on from the hashed slot and compares the entry with each one it passes. An
        // equal entry would lie on that path, so reaching a free slot proves the entry new; a
        // duplicate is a fault, because equal texts must have equal codes.
        for (; slots[slot] != 0; slot = (slot + 1) & mask) YOLT_CHECK((*this)[slots[slot] - 1] != entry);
        // Codes are stored plus one, since 0 marks a free slot.
        slots[slot] = static_cast<uint32_t>(code + 1);
    }
}

Rc<TextDictionary> TextDictionary::make(Items<char> bytes, Items<uint64_t> offsets) {
    return Rc<TextDictionary>::make(std::move(bytes), std::move(offsets));
}

Rc<TextDictionary> TextDictionary::from_texts(std::span<const std::string_view> entries) {
    Items<char> bytes;
    Items<uint64_t> offsets{0};
    // Two more than the entries: the leading zero, and the repeated last offset that the
    // constructor appends.
    offsets.reserve(entries.size() + 2);
    for (const std::string_view entry : entries) {
        bytes.insert(bytes.end(), entry.begin(), entry.end());
        offsets.push_back(bytes.size());
    }
    return make(std::move(bytes), std::move(offsets));
}

// ---- Reading ----

Value Elements::text_at(size_t index) const {
    // The mask is asked first, because a blank's bytes would otherwise come back as a text.
    if (m_store->blanks().test(index)) return Value();
    return Value::text(std::string(store_as<TextStore>(*m_store).span()[index]));
}

void element_index_fault(size_t index, size_t size) {
    internal_fault(fmt::format("element {} of {}", index, size), __FILE__, __LINE__);
}

bool Elements::is_blank(size_t index) const {
    // No index is below the size of an empty run, so this also guards the store pointer that the
    // next lines dereference.
    YOLT_CHECK(index < size());
    if (layout() == ElementLayout::Boxed) return store_as<BoxedStore>(*m_store).values[index].is_blank();
    return m_store->blanks().test(index);
}

bool Elements::has_blanks() const {
    if (!m_store) return false;
    if (layout() != ElementLayout::Boxed) return m_store->blanks().any();
    // Boxed stores keep no mask, so the answer takes a scan that ends at the first blank.
    const ValueList& values = store_as<BoxedStore>(*m_store).values;
    return std::any_of(values.begin(), values.end(), [](const Value& value) { return value.is_blank(); });
}

ValueKind Elements::kind_at(size_t index) const {
    YOLT_CHECK(index < size());
    if (layout() == ElementLayout::Boxed) return store_as<BoxedStore>(*m_store).values[index].kind();
    // Typed stores derive the kind from the mask and the layout, without making a value.
    return m_store->blanks().test(index) ? ValueKind::Blank : element_layout_kind(layout());
}

std::span<const Value> Elements::values() const {
    if (!m_store) return {};
    YOLT_CHECK(layout() == ElementLayout::Boxed);
    return store_as<BoxedStore>(*m_store).values;
}
// For an int run this writes the items out and keeps them in the store, so later calls answer the
// same memory.
std::span<const int64_t> Elements::ints() const { return items_of<ElementLayout::Int>(m_store.get(), layout()); }
std::span<const Decimal> Elements::decimals() const {
    return items_of<ElementLayout::Decimal>(m_store.get(), layout());
}
std::span<const uint8_t> Elements::bools() const { return items_of<ElementLayout::Bool>(m_store.get(), layout()); }
std::span<const DateItem> Elements::dates() const { return items_of<ElementLayout::Date>(m_store.get(), layout()); }
std::span<const DateTime> Elements::datetimes() const {
    return items_of<ElementLayout::DateTime>(m_store.get(), layout());
}
std::span<const Time> Elements::times() const { return items_of<ElementLayout::Time>(m_store.get(), layout()); }
std::span<const uint32_t> Elements::chars() const { return items_of<ElementLayout::Char>(m_store.get(), layout()); }
TextSpan Elements::texts() const {
    YOLT_CHECK(m_store && layout() == ElementLayout::Text);
    return store_as<TextStore>(*m_store).span();
}

std::optional<IntRun> Elements::int_run() const {
    if (!m_store) return std::nullopt;
    // The run is copied out, so the answer stays valid after the store is gone.
    if (const IntRun* run = m_store->int_run()) return *run;
    return std::nullopt;
}

Rc<TextDictionary> Elements::text_dictionary() const {
    if (layout() != ElementLayout::Text) return nullptr;
    return store_as<TextStore>(*m_store).dictionary;
}

const BlankMask& Elements::blank_mask() const {
    // Elements without a store share one empty mask, so a reference can be returned in either
    // case. For a boxed run the mask is empty even when it has blanks; `has_blanks` and `is_blank`
    // cover both.
    static const BlankMask kNoBlanks;
    return m_store ? m_store->blanks() : kNoBlanks;
}

// ---- Derived runs ----

namespace {

// `count` positions cut into ranges for `workers`, each of whole 64-position words of a blank
// mask (so that ranges set bits in words of their own); one range for one worker.
std::vector<std::pair<size_t, size_t>> position_ranges(size_t count, size_t workers) {
    constexpr size_t kRangesPerWorker = 4;
    // 1000 positions for two workers are 16 words in 8 ranges of 128 positions, the last one cut
    // to 896 up to 1000. Multiplying before dividing spreads any remainder over the ranges. No
    // positions still give one empty range, so callers can rely on having at least one.
    const size_t words = (count + 63) / 64;
    const size_t ranges = workers <= 1 ? 1 : std::max<size_t>(1, std::min(words, workers * kRangesPerWorker));
    std::vector<std::pair<size_t, size_t>> out;
    out.reserve(ranges);
    for (size_t range = 0; range < ranges; ++range)
        out.emplace_back(std::min(count, words * range / ranges * 64), std::min(count, words * (range + 1) / ranges * 64));
    return out;
}

// A mask of the words given, or none when no bit is set (as one set bit by bit would be).
BlankMask mask_of_words(std::vector<uint64_t> words) {
    while (!words.empty() && words.back() == 0) words.pop_back();
    return BlankMask::from_words(std::move(words));
}

// The elements at `positions` (each < size(), or `kNoElement` for a blank when
// `kNoneIsBlank`), in the run's layout, made on `workers` in ranges of positions. With
// `kStops`, every pass reads the interrupt flag every few thousand positions, and an interrupt
// answers no elements.
template <bool kNoneIsBlank, bool kStops = false>
Elements gather_positions(const ElementStore& store, std::span<const size_t> positions, size_t workers) {
    // `kNoElement` is no position, so this test has to come before any lookup in the source or its
    // mask.
    const auto present = [](size_t position) { return !kNoneIsBlank || position != kNoElement; };
    // Each layout's first pass over the positions checks them.
    const auto checked = [&store](size_t position) {
        YOLT_CHECK(position < store.size());
        return position;
    };
    const size_t count = positions.size();
    // Boxed values are appended to one list in order, which leaves nothing for further workers.
    if (store.layout() == ElementLayout::Boxed) workers = 1;
    const std::vector<std::pair<size_t, size_t>> ranges = position_ranges(count, workers);
    // `fill(first, last)` over [begin, end): at once, or in stretches until an interrupt.
    const auto stepped = [](size_t begin, size_t end, auto&& fill) {
        // Without `kStops` the interrupt test is compiled away and the range is filled in a single
        // call.
        if constexpr (kStops) {
            run_in_stretches(begin, end, fill);
        } else {
            fill(begin, end);
        }
    };
    const auto each_range = [&](auto&& fill) {
        parallel_for(ranges.size(), workers,
                     [&](size_t range, size_t) { stepped(ranges[range].first, ranges[range].second, fill); });
    };
    Elements gathered = on_layout(store.layout(), [&](auto tag) -> Elements {
        constexpr ElementLayout L = decltype(tag)::value;
        const BlankMask& source_blanks = store.blanks();
        BlankMask blanks;
        // The pass is skipped when no blank can arise, leaving an empty mask.
        if (kNoneIsBlank || source_blanks.any()) {
            std::vector<uint64_t> words((count + 63) / 64, 0);
            each_range([&](size_t begin, size_t end) {
                for (size_t index = begin; index < end; ++index) {
                    const size_t position = positions[index];
                    // Position 130 of the result is bit 2 of word 2. Ranges cover whole words, so
                    // no two workers change the same word and no locking is needed.
                    if (!present(position) || source_blanks.test(position)) words[index >> 6] |= uint64_t{1} << (index & 63);
                }
            });
            blanks = mask_of_words(std::move(words));
        }
        // One worker: the pages put in place at once; several: each faults in its own range. A
        // gather that stops on an interrupt faults its pages in as it writes them, between reads
        // of the flag (putting a long column's pages in place can take a tenth of a second).
        const auto unwritten = [&]<class T>(std::type_identity<T>) {
            if (workers <= 1 && !kStops) return items_for_overwrite<T>(count);
            return Items<T>(count);
        };
        if constexpr (L == ElementLayout::Boxed) {
            const ValueList& source = store_as<BoxedStore>(store).values;
            ValueList out;
            out.reserve(count);
            // The stretches are run directly, not through `each_range`, so the appends keep the
            // order of the positions.
            stepped(0, count, [&](size_t first, size_t last) {
                for (size_t index = first; index < last; ++index) {
                    const size_t position = positions[index];
                    out.push_back(present(position) ? source[checked(position)] : Value());
                }
            });
            return Elements(Rc<BoxedStore>::make(std::move(out)));
        } else if constexpr (L == ElementLayout::Text) {
            const TextStore& text_store = store_as<TextStore>(store);
            if (text_store.dictionary) {
                // Codes only, at their width: the dictionary is shared.
                return text_store.code_span().visit([&]<class Code>(std::span<const Code> codes) {
                    // The cast loses nothing, since the blank code was found to fit this width
                    // when the source was built.
                    const Code blank = static_cast<Code>(text_store.dictionary->blank_code());
                    Items<Code> out = unwritten(std::type_identity<Code>());
                    each_range([&](size_t begin, size_t end) {
                        for (size_t index = begin; index < end; ++index) {
                            const size_t position = positions[index];
                            out[index] = present(position) ? codes[checked(position)] : blank;
                        }
                    });
                    // The copied codes come from a checked store, and the mask pass marked the
                    // rows that carry the blank code, so no new check is needed.
                    return from_coded(text_store.dictionary, std::move(out), std::move(blanks));
                });
            }
            const TextSpan source = text_store.span();
            // The positions are not checked here because the size pass below has visited each of
            // them before the first text is read.
            const auto text = [&](size_t index) { return present(positions[index]) ? source[positions[index]] : std::string_view(); };
            // The bytes of each range, then the ranges' starts in order.
            std::vector<uint64_t> starts(ranges.size() + 1, 0);
            parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
                uint64_t bytes = 0;
                stepped(ranges[range].first, ranges[range].second, [&](size_t first, size_t last) {
                    for (size_t index = first; index < last; ++index) {
                        const size_t position = positions[index];
                        bytes += present(position) ? source[checked(position)].size() : 0;
                    }
                });
                // Each range stores its size one slot further on, so no two workers share a slot
                // and the sums can be formed in place.
                starts[range + 1] = bytes;
            });
            // An interrupted size pass leaves sizes missing and positions unchecked, so this must
            // return before `text` reads them or a buffer is sized from them.
            if (kStops && interrupt_requested()) return Elements();
            // Sizes become starts: 0, 5, 7, 3 turns into 0, 5, 12, 15, where the last entry is the
            // total.
            for (size_t range = 0; range < ranges.size(); ++range) starts[range + 1] += starts[range];
            auto out = Rc<TextStore>::make(std::move(blanks));
            if (ranges.size() == 1) {
                out->gather(source, count, starts.back(), text, kStops);
            } else {
                out->gather_in_ranges(source, count, ranges, starts, workers, text, kStops);
            }
            return Elements(std::move(out));
        } else {
            // The source may be a run, which is read by its formula. The result is a plain array
            // even then, as arbitrary positions need not form a run.
            return with_item_reader<L>(store, [&](const auto& source) {
                Items<ItemOf<L>> out = unwritten(std::type_identity<ItemOf<L>>());
                each_range([&](size_t begin, size_t end) {
                    for (size_t index = begin; index < end; ++index) {
                        const size_t position = positions[index];
                        out[index] = present(position) ? source[checked(position)] : ItemOf<L>{};
                    }
                });
                return Elements(Rc<StoreOf<L>>::make(L, std::move(out), std::move(blanks)));
            });
        }
    });
    // Any pass may have stopped early, so the result is dropped whenever the flag is set, even if
    // it was complete.
    if (kStops && interrupt_requested()) return Elements();
    return gathered;
}

}  // namespace

Elements Elements::gather(std::span<const size_t> positions, size_t workers) const {
    // Answered before `m_store` is dereferenced, so gathering nothing also works on elements
    // without a store.
    if (positions.empty()) return Elements();
    return gather_positions<false>(*m_store, positions, workers);
}

Elements Elements::gather_unless_interrupted(std::span<const size_t> positions, size_t workers) const {
    // Elements without content come back both for no positions and after an interrupt; the caller
    // has to read the interrupt flag to tell them apart.
    if (positions.empty()) return Elements();
    return gather_positions<false, true>(*m_store, positions, workers);
}

Elements Elements::gather_or_blank(std::span<const size_t> positions, size_t workers) const {
    if (positions.empty()) return Elements();
    // Without a store there is no element to choose, so every position must be `kNoElement` and
    // the result is blanks alone.
    if (!m_store) return Elements::boxed(ValueList(positions.size()));
    return gather_positions<true>(*m_store, positions, workers);
}

Elements Elements::slice(size_t begin, size_t count) const {
    begin = std::min(begin, size());
    // Clamping the count before adding keeps a huge `count` from overflowing: of 10 elements, 8
    // with a count of 5 ends at 8 + 2 = 10.
    const size_t end = begin + std::min(count, size() - begin);
    // The whole run shares its store and copies nothing.
    if (begin == 0 && end == size()) return *this;
    if (begin == end) return Elements();
    return on_layout(layout(), [&](auto tag) -> Elements {
        constexpr ElementLayout L = decltype(tag)::value;
        const BlankMask& source_blanks = m_store->blanks();
        BlankMask blanks;
        if (source_blanks.any()) {
            for (size_t index = begin; index < end; ++index)
                if (source_blanks.test(index)) blanks.set(index - begin);
        }
        if constexpr (L == ElementLayout::Boxed) {
            const ValueList& source = store_as<BoxedStore>(*m_store).values;
            return Elements(Rc<BoxedStore>::make(ValueList(source.begin() + static_cast<std::ptrdiff_t>(begin),
                                                           source.begin() + static_cast<std::ptrdiff_t>(end))));
        } else if constexpr (L == ElementLayout::Text) {
            const TextStore& text_store = store_as<TextStore>(*m_store);
            if (text_store.dictionary) {
                // The slice copies its codes and shares the dictionary, so it keeps all entries
                // alive, even those it does not use. Blank rows bring their blank code along.
                return text_store.code_span().visit([&]<class Code>(std::span<const Code> codes) {
                    return from_coded(text_store.dictionary, Items<Code>(codes.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                         codes.begin() + static_cast<std::ptrdiff_t>(end)),
                                      std::move(blanks));
                });
            }
            const TextSpan source = text_store.span();
            auto store = Rc<TextStore>::make(std::move(blanks));
            // The distance between the two offsets is the exact number of bytes the pushes below
            // will add.
            store->bytes.reserve(static_cast<size_t>(source.offset(end) - source.offset(begin)));
            store->offsets.reserve(end - begin + 1);
            // A plain push is enough for blanks too, since the store was given the shifted mask
            // when it was made.
            for (size_t index = begin; index < end; ++index) store->push(source[index]);
            return Elements(std::move(store));
        } else {
            if constexpr (L == ElementLayout::Int) {
                // A slice of a run is a run again and takes no item memory: 0, 5, 10, 15, 20 cut
                // from index 2 with a count of 2 starts at 10 with step 5. Returning here also
                // keeps a run from reaching the cast below.
                if (const IntRun* run = m_store->int_run()) return from_int_run(IntRun{run->at(begin), run->step, end - begin});
            }
            const std::span<const ItemOf<L>> source = store_as<StoreOf<L>>(*m_store).span();
            Items<ItemOf<L>> out(source.begin() + static_cast<std::ptrdiff_t>(begin), source.begin() + static_cast<std::ptrdiff_t>(end));
            return Elements(Rc<StoreOf<L>>::make(L, std::move(out), std::move(blanks)));
        }
    });
}

ValueList Elements::to_values() const {
    if (layout() == ElementLayout::Boxed) {
        const std::span<const Value> stored = values();
        return ValueList(stored.begin(), stored.end());
    }
    ValueList out;
    out.reserve(size());
    for (size_t index = 0; index < size(); ++index) out.push_back(at(index));
    return out;
}

// ---- Building ----

template <class V>
void ElementsBuilder::push_value(V&& value) {
    // `push_blank` counts the element itself, so this branch must return before the increment at
    // the end.
    if (value.is_blank()) {
        push_blank();
        return;
    }
    // The first non-blank value picks the layout, and the blanks counted so far become the new
    // store's leading elements.
    if (!m_store) start(layout_for(value).value_or(ElementLayout::Boxed));
    // The value is passed as an lvalue, so it is not moved from and remains whole for the boxed
    // push if the typed store refuses it. A blank, 1, 2 and then a text start as Int and end as
    // four boxed values.
    if (!try_push(*m_store, value)) {
        turn_boxed();
        store_as<BoxedStore>(*m_store).push(std::forward<V>(value));
    }
    // The count rises after the value is stored, because `turn_boxed` uses it as the number of
    // elements to copy.
    ++m_count;
}

void ElementsBuilder::push(const Value& value) { push_value(value); }
void ElementsBuilder::push(Value&& value) { push_value(std::move(value)); }

void ElementsBuilder::push_blank() {
    // Before the first value there is no layout to store a blank in, so counting it is enough
    // until `start` or `finish` creates it.
    if (m_store) push_blank_into(*m_store);
    ++m_count;
}

void ElementsBuilder::push_int(int64_t item) {
    if (!m_store) start(ElementLayout::Int);
    // Any other layout, boxed included, takes the general path, which may turn the store boxed and
    // does its own counting; hence the return without an increment.
    if (m_store->layout() != ElementLayout::Int) {
        push(Value::integer(item));
        return;
    }
    store_as<StoreOf<ElementLayout::Int>>(*m_store).push(item);
    ++m_count;
}

void ElementsBuilder::push_text(std::string_view text) {
    // A builder that begins with a text writes its bytes straight into the store and makes no
    // value for them.
    if (!m_store) start(ElementLayout::Text);
    if (m_store->layout() != ElementLayout::Text) {
        push(Value::text(std::string(text)));
        return;
    }
    store_as<TextStore>(*m_store).push(text);
    ++m_count;
}

void ElementsBuilder::start(ElementLayout layout) { m_store = fresh_store(layout, m_count, m_expected); }

void ElementsBuilder::turn_boxed() {
    // The old store is held here while its elements are read and is replaced afterwards. The copy
    // happens at most once until `finish`, as a boxed store accepts every value that follows.
    const Elements current(m_store);
    ValueList values;
    values.reserve(std::max(m_expected, m_count + 1));
    for (size_t index = 0; index < m_count; ++index) values.push_back(current.at(index));
    m_store = Rc<BoxedStore>::make(std::move(values));
}

Elements ElementsBuilder::finish() {
    Elements out;
    if (m_store) {
        // The store is handed over without a copy, in the layout it ended with; a run that turned
        // boxed is not examined again.
        out = Elements(std::move(m_store));
    } else if (m_count > 0) {
        // Blanks alone become a boxed run, as `from_values` makes of them.
        out = Elements::boxed(ValueList(m_count));
    }
    m_store = nullptr;
    // With the store and the count cleared the builder can start a new run; the expected size is
    // kept.
    m_count = 0;
    return out;
}

// ---- Comparison ----

bool elements_eq(const Elements& a, const Elements& b) {
    if (a.size() != b.size()) return false;
    const size_t count = a.size();
    // Runs can be equal in different layouts, for example a boxed one and a typed one with the
    // same values, so these are compared element by element.
    if (a.layout() != b.layout()) {
        for (size_t index = 0; index < count; ++index)
            if (!element_eq(a, b, index)) return false;
        return true;
    }
    return on_layout(a.layout(), [&](auto tag) {
        constexpr ElementLayout L = decltype(tag)::value;
        if constexpr (L == ElementLayout::Boxed) {
            const std::span<const Value> left = a.values();
            const std::span<const Value> right = b.values();
            for (size_t index = 0; index < count; ++index)
                if (!value_eq(left[index], right[index])) return false;
            return true;
        } else if constexpr (L == ElementLayout::Text) {
            const TextSpan left = a.texts();
            const TextSpan right = b.texts();
            // One dictionary of distinct entries: equal texts have equal codes.
            if (left.is_coded() && left.dictionary_store() == right.dictionary_store()) {
                // Comparing codes avoids reading the bytes. Blank rows are settled by the masks in
                // `typed_eq` before their codes are looked at.
                const CodeSpan left_codes = left.codes();
                const CodeSpan right_codes = right.codes();
                return typed_eq(a, b, [&](size_t index) { return left_codes[index] == right_codes[index]; });
            }
            return typed_eq(a, b, [&](size_t index) { return left[index] == right[index]; });
        } else {
            // Each side is either a span or a run, so the comparison is compiled for each pairing
            // and two runs compare without being written out.
            return with_item_reader<L>(*a.store(), [&](const auto& left) {
                return with_item_reader<L>(*b.store(), [&](const auto& right) {
                    return typed_eq(a, b, [&](size_t index) { return Layout<L>::eq(left[index], right[index]); });
                });
            });
        }
    });
}

std::optional<int> elements_cmp(const Elements& a, const Elements& b) {
    const size_t common = std::min(a.size(), b.size());
    // An empty optional means that two elements have no order. It does not equal 0, so it ends the
    // loop below just as a decided order does.
    std::optional<int> decided = 0;
    if (a.layout() != b.layout() || a.layout() == ElementLayout::Boxed) {
        for (size_t index = 0; index < common && decided == 0; ++index) decided = element_cmp(a, b, index);
    } else {
        decided = on_layout(a.layout(), [&](auto tag) -> std::optional<int> {
            constexpr ElementLayout L = decltype(tag)::value;
            if constexpr (L == ElementLayout::Boxed) {
                return 0;  // handled above
            } else if constexpr (L == ElementLayout::Text) {
                // Texts are compared by their bytes even under one shared dictionary: its codes
                // tell equal from unequal, but its entries need not be sorted, so code order is
                // not text order.
                const TextSpan left = a.texts();
                const TextSpan right = b.texts();
                return typed_cmp(a, b, common, [&](size_t index) { return bytes_cmp(left[index], right[index]); });
            } else {
                return with_item_reader<L>(*a.store(), [&](const auto& left) {
                    return with_item_reader<L>(*b.store(), [&](const auto& right) {
                        return typed_cmp(a, b, common, [&](size_t index) { return Layout<L>::cmp(left[index], right[index]); });
                    });
                });
            }
        });
    }
    // Lengths count only when the common part is equal, so 1, 2 comes before 1, 2, 3.
    if (!decided || *decided != 0) return decided;
    return sign_of(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

Value Value::table(std::vector<std::pair<std::string, Type>> schema, std::vector<Elements> columns, TableStyles rules) {
    // The parts are moved in as given, without comparing the number of columns with the schema.
    // The new payload is handed to the `Rc`, which owns it from then on.
    auto* payload = new TablePayload();
    payload->schema = std::move(schema);
    payload->columns = std::move(columns);
    payload->rules = std::move(rules);
    return Value::from_box(ValueKind::Table, Rc<RcObject>::adopt(payload));
}

}  // namespace yolt
