/*
 * Checks that the way a run of elements is stored can't be noticed through its values. Each test
 * builds the same elements in two or more forms, such as typed and boxed, coded and plain, or
 * computed and stored, and requires equal results from reading, comparing, displaying, gathering
 * and slicing. The simpler form serves as the reference for the other. Further tests cover the
 * builder, the date range and the refusal of bad dictionary codes, where an InternalFault is
 * thrown instead of an error being returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/value.hpp"

namespace yolt {
namespace {

// The parse result is dereferenced unchecked, so the literal must be a valid decimal.
Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }
Value text(const char* t) { return Value::text(t); }

// `layout` is the one that Elements::from_values must pick for `values`; the name labels failures.
struct LayoutCase {
    const char* name;
    ValueList values;
    ElementLayout layout;
};

// Runs of every layout, with and without blanks, and the mixtures that must stay boxed.
std::vector<LayoutCase> layout_cases() {
    // Blanks don't affect the choice: a typed run keeps its layout with blanks at the front or in
    // between. A run with no other element has nothing to choose by and is boxed, as is the empty
    // one. Int and decimal together stay boxed, in either order, because turning one into the
    // other would change its kind. INT64_MIN is included because it must read back as a number and
    // not as a blank.
    return {
        {"empty", {}, ElementLayout::Boxed},
        {"ints", {Value::integer(3), Value::integer(-1), Value::integer(INT64_MIN)}, ElementLayout::Int},
        {"ints with blanks", {Value(), Value::integer(3), Value(), Value::integer(0)}, ElementLayout::Int},
        {"decimals keep their scale", {dec("1.50"), dec("-0.0"), dec("2")}, ElementLayout::Decimal},
        {"an int beside a decimal", {Value::integer(1), dec("1.0")}, ElementLayout::Boxed},
        {"a decimal beside an int", {dec("1.0"), Value(), Value::integer(1)}, ElementLayout::Boxed},
        {"booleans", {Value::boolean(true), Value(), Value::boolean(false)}, ElementLayout::Bool},
        {"dates", {Value::date({-1}), Value::date({19000})}, ElementLayout::Date},
        {"date-times", {Value::datetime({1, 5}), Value(), Value::datetime({1, 4})}, ElementLayout::DateTime},
        {"times", {Value::time({7}), Value::time({0})}, ElementLayout::Time},
        {"chars", {Value::character('a'), Value::character(0x1F600)}, ElementLayout::Char},
        {"texts", {text(""), text("héllo"), Value(), text("b")}, ElementLayout::Text},
        {"all blank", {Value(), Value()}, ElementLayout::Boxed},
        {"a text beside an int", {text("1"), Value::integer(1)}, ElementLayout::Boxed},
        {"durations", {Value::duration(Duration{1, 0, std::nullopt})}, ElementLayout::Boxed},
        {"nested arrays", {Value::array({Value::integer(1)}, Type::int_())}, ElementLayout::Boxed},
    };
}

TEST(Elements, PicksTheLayoutAndReadsBackEveryElement) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        const Elements elements = Elements::from_values(c.values);
        EXPECT_EQ(elements.layout(), c.layout);
        // Must hold before the loop, which uses the index to read from the original values.
        ASSERT_EQ(elements.size(), c.values.size());
        // Counts along with the iterator so that iteration, is_blank and kind_at are checked
        // against the same original element. The comparison after the loop catches an iterator
        // that stops early.
        size_t index = 0;
        for (const Value& element : elements) {
            EXPECT_EQ(value_debug(element), value_debug(c.values[index]));
            EXPECT_EQ(elements.is_blank(index), c.values[index].is_blank());
            EXPECT_EQ(elements.kind_at(index), c.values[index].kind());
            ++index;
        }
        EXPECT_EQ(index, c.values.size());
        ValueList copied = elements.to_values();
        ASSERT_EQ(copied.size(), c.values.size());
        for (size_t i = 0; i < copied.size(); ++i) EXPECT_TRUE(value_eq(copied[i], c.values[i]));
    }
}

// Equality, ordering, display and debug text never depend on the layout: every pair of runs
// compares as the same runs kept boxed.
TEST(Elements, LayoutNeverChangesEqualityOrderingOrDisplay) {
    // The 16 cases give 256 ordered pairs, each run with itself included. Every array gets the
    // same element type, so a difference can come only from the elements or their layout.
    const std::vector<LayoutCase> cases = layout_cases();
    for (const LayoutCase& a : cases) {
        const Value typed_a = Value::array(Elements::from_values(a.values), Type::blank());
        const Value boxed_a = Value::array(Elements::boxed(a.values), Type::blank());
        EXPECT_EQ(format_value(typed_a), format_value(boxed_a)) << a.name;
        EXPECT_EQ(value_debug(typed_a), value_debug(boxed_a)) << a.name;
        for (const LayoutCase& b : cases) {
            SCOPED_TRACE(std::string(a.name) + " vs " + b.name);
            const Value typed_b = Value::array(Elements::from_values(b.values), Type::blank());
            const Value boxed_b = Value::array(Elements::boxed(b.values), Type::blank());
            // The boxed pair sets the expected answer. The typed pair and both mixed pairs must
            // then agree with it, because a comparison may have one side of each form.
            const bool equal = value_eq(boxed_a, boxed_b);
            // The order is optional, and a pair without one must have none in every form as well.
            const std::optional<int> order = value_partial_cmp(boxed_a, boxed_b);
            EXPECT_EQ(value_eq(typed_a, typed_b), equal);
            EXPECT_EQ(value_eq(typed_a, boxed_b), equal);
            EXPECT_EQ(value_eq(boxed_a, typed_b), equal);
            EXPECT_EQ(value_partial_cmp(typed_a, typed_b), order);
            EXPECT_EQ(value_partial_cmp(typed_a, boxed_b), order);
            EXPECT_EQ(value_partial_cmp(boxed_a, typed_b), order);
        }
    }
}

TEST(Elements, PrefixesAndBlanksOrderElementwise) {
    // Value::array takes the elements as given, so a blank can stand under a plain int type here.
    const auto ints = [](ValueList v) { return Value::array(std::move(v), Type::int_()); };
    // The shared first element is equal, so the length decides and the shorter run goes first.
    EXPECT_EQ(value_partial_cmp(ints({Value::integer(1)}), ints({Value::integer(1), Value::integer(0)})), -1);
    // A number goes before a blank, a blank before a char (the order of the kinds).
    EXPECT_EQ(value_partial_cmp(ints({Value::integer(9)}), ints({Value()})), -1);
    const Value chars = Value::array({Value::character('a')}, Type::char_());
    EXPECT_EQ(value_partial_cmp(Value::array({Value()}, Type::char_()), chars), -1);
    EXPECT_TRUE(value_eq(ints({Value(), Value::integer(2)}), ints({Value(), Value::integer(2)})));
    // The blank slot of an int layout reads as zero in the raw items, so equality must consult the
    // blanks too, or these two runs would match.
    EXPECT_FALSE(value_eq(ints({Value(), Value::integer(2)}), ints({Value::integer(0), Value::integer(2)})));
}

// A date layout keeps four bytes a date: the first and last supported days read back as they
// went in, from values and from items alike; a day past them is refused, never wrapped.
TEST(Elements, DatesKeepEverySupportedDay) {
    const std::vector<Date> days = {Date{kFirstSupportedDay}, Date{-1}, Date{0}, Date{kLastSupportedDay}};
    ValueList values;
    for (const Date& day : days) values.push_back(Value::date(day));
    // The same days go in as boxed values, as a vector and as Items, and all three must give the
    // Date layout.
    for (const Elements& dates : {Elements::from_values(values), Elements::from_dates(days),
                                  Elements::from_dates(Items<Date>(days.begin(), days.end()))}) {
        ASSERT_EQ(dates.layout(), ElementLayout::Date);
        for (size_t index = 0; index < days.size(); ++index) {
            EXPECT_EQ(dates.at(index).as_date().days, days[index].days);
            // Reads the stored four-byte day directly, while the line above goes through a Value.
            EXPECT_EQ(Date(dates.dates()[index]).days, days[index].days);
        }
        EXPECT_TRUE(elements_eq(dates, Elements::boxed(values)));
    }
    // The first day past the range is refused, although it could still fit in four bytes; the next
    // value, two to the power of 40, could not.
    EXPECT_THROW(Elements::from_values({Value::date(Date{kLastSupportedDay + 1})}), InternalFault);
    EXPECT_THROW(Elements::from_dates({Date{int64_t{1} << 40}}), InternalFault);
}

// The blank and the 7 fit an int layout until 7.0 arrives, which forces the boxed one. What was
// pushed before must survive the change with its kind: the 7 stays an int beside the decimal 7.0.
TEST(ElementsBuilder, TurnsBoxedOnceKeepingEveryKind) {
    ElementsBuilder builder(4);
    builder.push_blank();
    builder.push_int(7);
    builder.push(dec("7.0"));
    builder.push_text("x");
    const Elements elements = builder.finish();
    ASSERT_EQ(elements.layout(), ElementLayout::Boxed);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_TRUE(elements.at(0).is_blank());
    EXPECT_TRUE(elements.at(1).is_int());
    EXPECT_TRUE(elements.at(2).is_decimal());
    EXPECT_EQ(elements.at(3).as_text(), "x");
    // finish() takes the elements out and leaves the builder empty.
    EXPECT_EQ(builder.size(), 0u);

    ElementsBuilder texts;
    // A leading blank doesn't settle the layout; the first text does. The blank still takes up a
    // slot, so "bc" is found at index 2.
    texts.push_blank();
    texts.push(text("a"));
    texts.push_text("bc");
    const Elements run = texts.finish();
    ASSERT_EQ(run.layout(), ElementLayout::Text);
    EXPECT_TRUE(run.is_blank(0));
    EXPECT_EQ(run.texts()[2], "bc");
    EXPECT_EQ(ElementsBuilder().finish().size(), 0u);
}

TEST(Elements, TypedConstructorsGatherAndSliceKeepLayoutAndBlanks) {
    BlankMask blanks;
    blanks.set(1);
    // The mask marks slot 1 as blank, so the 99 there is ignored. The mask is passed as a copy and
    // stays usable, which the count below confirms.
    const Elements ints = Elements::from_ints({10, 99, 30, 40}, blanks);
    EXPECT_EQ(blanks.count(), 1u);
    EXPECT_TRUE(ints.has_blanks());
    EXPECT_TRUE(ints.at(1).is_blank());
    EXPECT_EQ(format_array(ints), "[10, blank, 30, 40]");

    // Positions may repeat and come in any order, and the blank is carried along each time slot 1
    // is asked for.
    const std::vector<size_t> positions = {3, 1, 1, 0};
    const Elements gathered = ints.gather(positions);
    EXPECT_EQ(gathered.layout(), ElementLayout::Int);
    EXPECT_EQ(format_array(gathered), "[40, blank, blank, 10]");
    // The arguments are a start and a count. A count past the end is cut, so slice(3, 100) gives
    // the last element alone, and a start past the end gives an empty run. A slice over everything
    // shares the storage instead of copying.
    EXPECT_EQ(format_array(ints.slice(1, 2)), "[blank, 30]");
    EXPECT_EQ(format_array(ints.slice(3, 100)), "[40]");
    EXPECT_TRUE(ints.slice(0, 4).shares_storage_with(ints));
    EXPECT_EQ(ints.slice(9, 1).size(), 0u);

    const std::vector<std::string> words = {"one", "", "three"};
    const Elements texts = Elements::from_texts(words);
    EXPECT_EQ(texts.layout(), ElementLayout::Text);
    EXPECT_EQ(format_array(texts.gather(std::vector<size_t>{2, 0})), "[three, one]");
    EXPECT_EQ(format_array(texts.slice(1, 2)), "[, three]");
    // The offset one past the last text is the length of all the bytes: 3 + 0 + 5 = 8.
    EXPECT_EQ(texts.texts().offset(texts.size()), 8u);

    const Elements mixed = Elements::from_values({Value::integer(1), text("a")});
    EXPECT_EQ(format_array(mixed.gather(std::vector<size_t>{1})), "[a]");
}

// Short texts are copied in 16-byte blocks: each gathered text must still be exactly its own
// bytes, whether it sits mid-buffer, at the very end of it, or beside blanks and empty texts.
TEST(Elements, GatheredTextsKeepExactlyTheirBytes) {
    // The lengths are 1, 16, 0, 17, 15, 40 and 3, so they fall just below, on and just above a
    // block of 16 as well as far from it.
    const std::vector<std::string> words = {"x", std::string(16, 'b'), "", std::string(17, 'c'), "fifteen-chars!!",
                                            std::string(40, 'd'), "end"};
    const Elements texts = Elements::from_texts(words);
    // "end" is the last text of the source and also the last one gathered, so a careless 16-byte
    // copy would run past the end of both buffers. Other short texts are followed by a longer one,
    // whose bytes must not be overwritten.
    const std::vector<size_t> positions = {6, 0, 6, 5, 2, 3, 1, 4, 0, 6};
    const Elements gathered = texts.gather(positions);
    ASSERT_EQ(gathered.layout(), ElementLayout::Text);
    ASSERT_EQ(gathered.size(), positions.size());
    size_t total = 0;
    for (size_t index = 0; index < positions.size(); ++index) {
        EXPECT_EQ(gathered.texts()[index], words[positions[index]]) << index;
        total += words[positions[index]].size();
    }
    // The gathered lengths add up to 99, so the final offset shows that the buffer holds no
    // padding left over from block copies.
    EXPECT_EQ(gathered.texts().offset(gathered.size()), total);
    const Elements with_blanks = texts.gather_or_blank(std::vector<size_t>{kNoElement, 6, kNoElement, 0});
    EXPECT_EQ(format_array(with_blanks), "[blank, end, blank, x]");
}

// Gathered on several workers in ranges of positions, every layout gives what one worker
// gives: the same items, blanks and text bytes (short texts at the ends of ranges included).
TEST(Elements, GathersOnSeveralWorkersMatchOneWorker) {
    constexpr size_t kRows = 2000;
    std::vector<std::string> words;
    ValueList ints, decimals, mixed;
    Items<Date> dates;
    for (size_t row = 0; row < kRows; ++row) {
        // Lengths run from 0 to 18, so empty texts and texts longer than one 16-byte block both
        // occur; the letter changes from row to row so that a misplaced text shows.
        words.push_back(std::string(row * 7 % 19, static_cast<char>('a' + row % 26)));
        ints.push_back(row % 13 == 2 ? Value() : Value::integer(static_cast<int64_t>(row) * 31 - 900));
        decimals.push_back(Value::decimal(Decimal::from_parts(row * 977, static_cast<int>(row % 5), row % 3 == 0)));
        // Ints and texts alternate, which makes this run boxed.
        mixed.push_back(row % 2 == 0 ? Value::integer(static_cast<int64_t>(row)) : Value::text(words.back()));
        dates.push_back(Date{static_cast<int64_t>(row) - 700});
    }
    BlankMask some;
    for (size_t row = 5; row < kRows; row += 17) some.set(row);
    std::vector<std::string_view> entries = {"KVB", "JVX", "TQN"};
    Items<uint32_t> codes;
    // The remainder of a square divided by 3 is 0 or 1, so the third entry sits in the dictionary
    // without being used.
    for (size_t row = 0; row < kRows; ++row) codes.push_back(static_cast<uint32_t>(row * row % 3));
    // Copied before `codes` is moved into the first dictionary run below; afterwards there would
    // be nothing left to copy.
    const Items<uint16_t> narrow_codes(codes.begin(), codes.end());
    const Elements runs[] = {
        Elements::from_texts(std::span<const std::string>(words)),
        Elements::from_texts(std::span<const std::string>(words), some),
        Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes), some),
        Elements::from_text_dictionary(TextDictionary::from_texts(entries), narrow_codes, some),
        Elements(ints),
        Elements(decimals),
        Elements::from_dates(std::move(dates)),
        Elements(mixed),
    };
    std::vector<size_t> positions, with_none;
    for (size_t index = 0; index < 3 * kRows; ++index) {
        // 7919 leaves 1919 on division by 2000 and shares no factor with it, so the positions jump
        // about (0, 1919, 1838, ...) yet visit every row once in each 2000 steps, three times in
        // all.
        positions.push_back(index * 7919 % kRows);
        with_none.push_back(index % 29 == 0 ? kNoElement : positions.back());
    }
    for (const Elements& run : runs) {
        SCOPED_TRACE(static_cast<int>(run.layout()));
        // The result for one worker is the reference for both worker counts.
        for (size_t workers : {size_t{3}, size_t{8}}) {
            const Elements one = run.gather(positions);
            const Elements several = run.gather(positions, workers);
            EXPECT_EQ(several.layout(), one.layout());
            EXPECT_TRUE(elements_eq(several, one));
            EXPECT_EQ(format_array(several), format_array(one));
            const Elements blank_one = run.gather_or_blank(with_none);
            const Elements blank_several = run.gather_or_blank(with_none, workers);
            EXPECT_TRUE(elements_eq(blank_several, blank_one));
            // Fatal inside the loop, so a mismatch stops at the first wrong row instead of
            // reporting thousands.
            for (size_t index = 0; index < with_none.size(); ++index) ASSERT_EQ(blank_several.is_blank(index), blank_one.is_blank(index));
            // Nothing interrupts this gather, so it must give the complete result.
            const Elements stopping = run.gather_unless_interrupted(positions, workers);
            EXPECT_TRUE(elements_eq(stopping, one));
            // Text views exist for the Text layout alone, and codes only where the texts are
            // coded, so both are tested before the access.
            if (run.layout() == ElementLayout::Text) {
                EXPECT_EQ(several.texts().is_coded(), one.texts().is_coded());
                if (one.texts().is_coded()) {
                    // Compared with the source run and not with the one-worker result: gathering
                    // has to keep codes at two or four bytes as they were.
                    EXPECT_EQ(several.texts().codes().wide(), run.texts().codes().wide());
                    EXPECT_EQ(stopping.texts().codes().wide(), run.texts().codes().wide());
                    EXPECT_EQ(blank_several.texts().codes().wide(), run.texts().codes().wide());
                }
                for (size_t index = 0; index < positions.size(); ++index) ASSERT_EQ(several.texts()[index], one.texts()[index]);
            }
        }
    }
}

// The same texts coded against a dictionary (first-occurrence order) and laid out plainly.
struct CodedAndPlain {
    Elements coded;
    Elements plain;
};
// `narrow`: the same codes at two bytes each.
CodedAndPlain coded_and_plain(const ValueList& values, bool narrow = false) {
    // Entries are listed in the order they first occur. The values b, "", a, blank, b give the
    // entries b, "", a and the codes 0, 1, 2, 77, 0.
    std::vector<std::string_view> entries;
    Items<uint32_t> codes;
    BlankMask blanks;
    for (size_t index = 0; index < values.size(); ++index) {
        if (values[index].is_blank()) {
            blanks.set(index);
            // 77 is past the end of these small dictionaries, which is allowed at a blank row
            // because the code there is replaced.
            codes.push_back(77);  // ignored
            continue;
        }
        const std::string_view item = values[index].as_text();
        const auto found = std::find(entries.begin(), entries.end(), item);
        // A text not found yet gives the distance to the end, which is the index it is about to
        // get. The code must be taken before push_back, since growing the vector may invalidate
        // `found`.
        codes.push_back(static_cast<uint32_t>(found - entries.begin()));
        if (found == entries.end()) entries.push_back(item);
    }
    if (narrow)
        return {Elements::from_text_dictionary(TextDictionary::from_texts(entries), Items<uint16_t>(codes.begin(), codes.end()),
                                               std::move(blanks)),
                Elements::from_values(values)};
    return {Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes), std::move(blanks)),
            Elements::from_values(values)};
}

void expect_same_texts(const Elements& coded, const Elements& plain) {
    ASSERT_EQ(coded.layout(), ElementLayout::Text);
    ASSERT_EQ(coded.size(), plain.size());
    // Equality is asked both ways because the coded run may stand on either side of a comparison.
    EXPECT_TRUE(elements_eq(coded, plain));
    EXPECT_TRUE(elements_eq(plain, coded));
    EXPECT_EQ(elements_cmp(coded, plain), 0);
    EXPECT_EQ(format_array(coded), format_array(plain));
    for (size_t index = 0; index < coded.size(); ++index) {
        EXPECT_EQ(coded.is_blank(index), plain.is_blank(index));
        // A blank row of a coded run reads as empty text, so is_blank is what tells it from a real
        // empty text.
        EXPECT_EQ(coded.texts()[index], plain.is_blank(index) ? std::string_view() : plain.texts()[index]);
        EXPECT_EQ(value_debug(coded.at(index)), value_debug(plain.at(index)));
    }
}

// Coded texts read, compare, display, gather and slice exactly as plain texts do, and what is
// derived from them stays coded with the same dictionary.
TEST(Elements, CodedTextsBehaveAsPlainTexts) {
    // The first two runs differ in their last text only, the third is a prefix of both, the fourth
    // has blanks at its ends, and the last contains a text that no other run has.
    const std::vector<ValueList> runs = {
        {text("b"), text(""), text("a"), Value(), text("b"), text("héllo"), text("a")},
        {text("b"), text(""), text("a"), Value(), text("b"), text("héllo"), text("b")},
        {text("b"), text("")},
        {Value(), Value::text("a"), Value()},
        {text("a"), text("c")},
    };
    for (const bool narrow : {false, true})
    for (const ValueList& values : runs) {
        const auto [coded, plain] = coded_and_plain(values, narrow);
        ASSERT_TRUE(coded.texts().is_coded());
        EXPECT_EQ(coded.texts().codes().wide(), !narrow);
        EXPECT_FALSE(plain.texts().is_coded());
        expect_same_texts(coded, plain);
        for (const ValueList& others : runs) {
            // The other run uses the opposite code width, so comparisons between two coded runs
            // also mix widths.
            const auto [other_coded, other_plain] = coded_and_plain(others, !narrow);
            const bool equal = elements_eq(plain, other_plain);
            const std::optional<int> order = elements_cmp(plain, other_plain);
            EXPECT_EQ(elements_eq(coded, other_coded), equal);
            EXPECT_EQ(elements_eq(coded, other_plain), equal);
            EXPECT_EQ(elements_cmp(coded, other_coded), order);
            // The operands are swapped here, so the expected order is negated; a missing order
            // stays missing.
            EXPECT_EQ(elements_cmp(other_plain, coded), order ? std::optional<int>(-*order) : order);
        }
        // Last, first twice, then middle: for the seven-element runs that is 6, 0, 0, 3, and 3 is
        // their blank.
        const std::vector<size_t> positions = {values.size() - 1, 0, 0, values.size() / 2};
        const Elements gathered = coded.gather(positions);
        // Compares addresses: the result must refer to the very same dictionary object, not to an
        // equal copy.
        EXPECT_EQ(gathered.text_dictionary().get(), coded.text_dictionary().get());
        EXPECT_EQ(gathered.texts().codes().wide(), !narrow);
        expect_same_texts(gathered, plain.gather(positions));
        // Position 1 exists in each run, as the shortest have two elements. Slicing three from 1
        // is cut to one element for those.
        const std::vector<size_t> some_none = {kNoElement, 1, kNoElement};
        expect_same_texts(coded.gather_or_blank(some_none), plain.gather_or_blank(some_none));
        expect_same_texts(coded.slice(1, 3), plain.slice(1, 3));
        EXPECT_EQ(coded.slice(1, 3).text_dictionary().get(), coded.text_dictionary().get());
    }
    // Two dictionaries with the same entries in another order code the same texts differently.
    const std::vector<std::string_view> forward = {"x", "y"};
    const std::vector<std::string_view> backward = {"y", "x"};
    // Codes 0, 1 over x, y and codes 1, 0 over y, x both spell x, y. Equality therefore has to go
    // by the texts when the dictionaries differ, since the codes themselves are unequal.
    const Elements left = Elements::from_text_dictionary(TextDictionary::from_texts(forward), Items<uint32_t>{0, 1});
    const Elements right = Elements::from_text_dictionary(TextDictionary::from_texts(backward), Items<uint32_t>{1, 0});
    EXPECT_TRUE(elements_eq(left, right));
    EXPECT_EQ(left.texts().dictionary().size(), 2u);
    EXPECT_EQ(left.texts().dictionary()[1], "y");
    // The blank code is one past the last entry, so it equals the number of entries.
    EXPECT_EQ(TextDictionary::from_texts(forward)->blank_code(), 2u);
}

TEST(Elements, ADictionaryRefusesARepeatedEntryAndACodePastItsEnd) {
    const std::vector<std::string_view> repeated = {"a", "b", "a"};
    EXPECT_THROW(TextDictionary::from_texts(repeated), InternalFault);
    const std::vector<std::string_view> two = {"a", "b"};
    // With two entries the text codes are 0 and 1, and 2 is the blank code, so 5 can't stand for
    // anything.
    EXPECT_THROW(Elements::from_text_dictionary(TextDictionary::from_texts(two), Items<uint32_t>{0, 5}), InternalFault);
    // The blank code only at blank rows, where any code is taken for it.
    EXPECT_THROW(Elements::from_text_dictionary(TextDictionary::from_texts(two), Items<uint32_t>{0, 2}), InternalFault);
    // The mask word 2 is binary 10: bit 1 is set, which makes row 1 blank and leaves row 0 alone.
    BlankMask second = BlankMask::from_words({2});
    const Elements blank_second = Elements::from_text_dictionary(TextDictionary::from_texts(two), Items<uint32_t>{1, 9}, second);
    // The 9 given at the blank row was replaced by the blank code 2.
    EXPECT_EQ(blank_second.texts().codes()[1], 2u);
    EXPECT_TRUE(blank_second.is_blank(1));
    EXPECT_FALSE(blank_second.is_blank(0));
}

// Codes past a million are checked in pieces on the workers: a bad code or a stray blank code
// in any piece is refused, at either width, and sound codes with blanks in every piece pass.
TEST(Elements, LongCodeRunsAreCheckedInEveryPiece) {
    // Two and a half times 2^20, or 2,621,440 rows, so the run goes well past the length from
    // which checking is split and doesn't divide evenly into pieces of 2^20.
    constexpr size_t kRows = (size_t{5} << 20) / 2;
    const std::vector<std::string_view> three = {"a", "b", "c"};
    BlankMask blanks;
    Items<uint32_t> codes;
    for (size_t row = 0; row < kRows; ++row) {
        // Blanks fall on rows 7, 400,016, 800,025 and so on, seven in all, spread over the whole
        // run. They get code 3, the blank code for three entries.
        const bool blank = row % 400'009 == 7;
        if (blank) blanks.set(row);
        codes.push_back(blank ? 3u : static_cast<uint32_t>(row % 3));
    }
    // Builds from copies, so `codes` stays intact for the next width and for the altered versions
    // below.
    const auto made = [&](const Items<uint32_t>& wide, bool narrow) {
        if (narrow) return Elements::from_text_dictionary(TextDictionary::from_texts(three), Items<uint16_t>(wide.begin(), wide.end()), blanks);
        return Elements::from_text_dictionary(TextDictionary::from_texts(three), wide, blanks);
    };
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow);
        const Elements sound = made(codes, narrow);
        EXPECT_EQ(sound.texts().codes().wide(), !narrow);
        EXPECT_TRUE(sound.is_blank(400'016));
        EXPECT_EQ(sound.texts()[kRows - 1], three[(kRows - 1) % 3]);
        // Neither row is blank. The first gets code 4, past even the blank code, and the second
        // gets the blank code 3 without being marked blank. Both lie beyond the first two million
        // rows, so checking the early part alone would miss them.
        for (const auto& [row, code] : {std::pair<size_t, uint32_t>{kRows - 2, 4}, {(size_t{2} << 20) + 5, 3}}) {
            Items<uint32_t> bad = codes;
            bad[row] = code;
            EXPECT_THROW(made(bad, narrow), InternalFault);
        }
    }
}

// An int run reads, compares and derives as the same ints stored; it is written out only when
// its items are asked for as a span.
TEST(Elements, IntRunsBehaveAsStoredInts) {
    // Each run is a start, a step and a count: {5, 3, 4} is 5, 8, 11, 14. The third ends exactly
    // on INT64_MAX. The fourth gives INT64_MIN, -1, INT64_MAX - 1: its items fit, although twice
    // the step doesn't fit in an int64_t. The last is empty.
    const std::vector<IntRun> runs = {
        {5, 3, 4}, {10, -3, 5}, {INT64_MAX - 2, 1, 3}, {INT64_MIN, INT64_MAX, 3}, {7, 1, 1}, {0, 2, 0},
    };
    for (const IntRun& run : runs) {
        SCOPED_TRACE(run.start);
        std::vector<int64_t> items;
        for (size_t index = 0; index < run.count; ++index) items.push_back(run.at(index));
        const Elements stored = Elements::from_ints(items);
        const Elements computed = Elements::from_int_run(run);
        EXPECT_EQ(computed.layout(), ElementLayout::Int);
        ASSERT_EQ(computed.size(), run.count);
        // An empty run isn't kept as a run; it is simply an empty int layout.
        EXPECT_EQ(computed.int_run().has_value(), run.count > 0);
        EXPECT_TRUE(elements_eq(computed, stored));
        EXPECT_TRUE(elements_eq(stored, computed));
        EXPECT_EQ(format_array(computed), format_array(stored));
        for (size_t index = 0; index < run.count; ++index) EXPECT_EQ(computed.at(index).as_int(), items[index]);
        if (run.count > 1) {
            // The count reaches one past the end and is cut. The tail is still computed, with the
            // start moved on by one step: {5, 3, 4} becomes {8, 3, 3}.
            const Elements tail = computed.slice(1, run.count);
            ASSERT_TRUE(tail.int_run().has_value());
            EXPECT_EQ(*tail.int_run(), (IntRun{items[1], run.step, run.count - 1}));
            const std::vector<size_t> positions = {run.count - 1, 0};
            EXPECT_TRUE(elements_eq(computed.gather(positions), stored.gather(positions)));
            // The first elements are equal and the computed run is longer, so it orders after.
            EXPECT_EQ(elements_cmp(computed, stored.slice(0, 1)), 1);
        }
        // Asked for last, so that the checks above work on a run whose items haven't been
        // requested as a span.
        const std::span<const int64_t> written = computed.ints();
        EXPECT_TRUE(std::equal(written.begin(), written.end(), items.begin(), items.end()));
        EXPECT_EQ(computed.ints().data(), written.data());  // written once
    }
}

// `Items` leave the items a caller writes to the caller; blank slots read as zero items anyway.
TEST(Elements, ItemsConstructorsZeroTheBlankSlots) {
    // The memory starts without values, so each of the three items has to be written, including
    // the one that will be blank.
    Items<int64_t> ints = items_for_overwrite<int64_t>(3);
    ints[0] = 4;
    ints[1] = 123456;
    ints[2] = 6;
    BlankMask blanks;
    blanks.set(1);
    const Elements elements = Elements::from_ints(std::move(ints), blanks);
    // The 123456 written to the blank slot must be gone, since code reading the raw span sees this
    // number without looking at the blanks.
    EXPECT_EQ(elements.ints()[1], 0);
    EXPECT_EQ(format_array(elements), "[4, blank, 6]");
    Items<Decimal> decimals(2, *Decimal::parse("1.5"));
    const Elements with_blank = Elements::from_decimals(std::move(decimals), blanks);
    EXPECT_EQ(format_array(with_blank), "[1.5, blank]");
}

TEST(Elements, CheckedConstructorsNameTheFirstElementThatDoesNotFit) {
    // Turns either outcome into text, so that one comparison covers success and the exact message.
    const auto message = [](Result<Value> result) { return result.ok() ? std::string("ok") : result.error().message; };
    EXPECT_EQ(message(make_array(Elements::from_ints({1, 2}), Type::int_())), "ok");
    EXPECT_EQ(message(make_array(Elements::from_ints({1, 2}), Type::text())), "Expected text, got int.");
    BlankMask first_blank;
    first_blank.set(0);
    // The blank is the first element that doesn't fit, so it is named rather than the int after
    // it. The constructor has to look at the blanks, not just at the int layout.
    EXPECT_EQ(message(make_array(Elements::from_ints({0, 2}, first_blank), Type::text())), "Expected text, got blank.");
    // The same elements as a plain list must get the same answer, whichever way they are handed
    // over.
    EXPECT_EQ(message(make_array(Elements::from_ints({0, 2}, first_blank), Type::int_())),
              message(make_array(ValueList{Value(), Value::integer(2)}, Type::int_())));
    EXPECT_EQ(message(make_column("c", Elements::from_dates({Date{1}}), Type::date())), "ok");
}

}  // namespace
}  // namespace yolt
