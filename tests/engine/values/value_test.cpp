/*
 * Checks equality, ordering, copying, packing, static types and debug text of runtime values.
 * Short builders make the values, and one large table drives value_eq and value_partial_cmp, with
 * each pair tried in both directions. Equality and ordering are separate answers: two values can
 * be equal and still have no order, as a function and its copy do. Larger payloads live in shared
 * boxes, so copying a value shares its contents and moving it leaves a blank behind. Text boxes
 * also have to survive being made on one thread and released on another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/values/value.hpp"

namespace yolt {
namespace {

// The value is the mantissa divided by ten to the power of the scale, so dec(15, 1) is 1.5 and
// dec(150, 2) is the same number with another scale.
Value dec(uint64_t mantissa, int scale, bool negative = false) {
    return Value::decimal(Decimal::from_parts(mantissa, scale, negative));
}
Value inf(bool negative) { return Value::decimal(Decimal::infinity(negative)); }
Value text(const char* s) { return Value::text(s); }
// Takes months and nanoseconds as separate parts, with no conversion between them; the unit is
// optional.
Value duration(int64_t months, __int128 nanos, std::optional<DurationUnit> unit = std::nullopt) {
    return Value::duration(Duration{months, nanos, unit});
}
Value ints(std::vector<int64_t> xs) {
    ValueList values;
    for (int64_t x : xs) values.push_back(Value::integer(x));
    return Value::array(std::move(values), Type::int_());
}
// Reads exactly three characters, so the code must be at least that long.
Value money(uint64_t amount, const char* code) {
    CurrencyCode c{{code[0], code[1], code[2]}};
    return Value::quantity(Quantity{Decimal::from_parts(amount, 0, false), QuantityUnit::money(c)});
}
Value unit_quantity(uint64_t amount, QuantityUnit unit) {
    return Value::quantity(Quantity{Decimal::from_parts(amount, 0, false), unit});
}
// Sets only the start and the element type; the remaining payload fields keep their defaults,
// which the debug text at the end depends on.
Value lazy() {
    LazyPayload payload;
    payload.start = 1;
    payload.element_type = Type::int_();
    return make_lazy(std::move(payload));
}
// Values never look inside a definition or a style list, so any shared object can stand in.
template <class T>
std::shared_ptr<const T> stand_in() {
    // The shared pointer owns this int but points to it as if it were a T. Releasing it frees the
    // int and runs no T destructor, so T may be an incomplete type. The pointer must not be
    // dereferenced, only passed around and compared.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<const T>(owner, reinterpret_cast<const T*>(owner.get()));
}

Value one_column_table(std::vector<int64_t> xs, TableStyles rules = nullptr) {
    ValueList values;
    for (int64_t x : xs) values.push_back(Value::integer(x));
    return Value::table({{"id", Type::int_()}}, {Elements(std::move(values))}, std::move(rules));
}

// Expected result of `value_partial_cmp`: -1, 0, 1, or 2 for incomparable.
constexpr int kNone = 2;

// Equality and order are stated separately because neither follows from the other when a pair is
// incomparable.
struct OrderCase {
    const char* name;
    Value a;
    Value b;
    bool equal;
    int order;
};

TEST(ValueCompare, EqualityAndOrderingTable) {
    Type fn_type = Type::with_fields("function", {TypeField{std::string("return"), Type::int_()}});
    // f1 and f2 have the same type but separate definitions, so a comparison that looked only at
    // the type would wrongly call them equal.
    Value f1 = Value::function(fn_type, stand_in<Builtin>());
    Value f2 = Value::function(fn_type, stand_in<Builtin>());
    // Kept in a variable so that the last row can compare a lazy value with itself.
    Value l = lazy();
    // Ints sort before decimals whatever their size, so 100 comes before 1.5. Durations that mix
    // months and nanoseconds have an order only when they are equal, since a month has no fixed
    // length. At the 64-bit edge, with n = INT64_MAX, the cross products are n * (n - 2) = n² - 2n
    // and (n - 1)² = n² - 2n + 1; they differ by 1, so neither 64-bit products nor floating point
    // could tell them apart. For quantities the amount decides first and the unit only breaks
    // ties.
    const std::vector<OrderCase> cases = {
        {"int 1 vs decimal 1.0", Value::integer(1), dec(10, 1), false, -1},
        {"int before every decimal", Value::integer(1), dec(5, 1), false, -1},
        {"int 100 before decimal 1.5", Value::integer(100), dec(15, 1), false, -1},
        {"decimal 1.50 vs 1.5", dec(150, 2), dec(15, 1), true, 0},
        {"zero vs negative zero", dec(0, 2, true), dec(0, 0), true, 0},
        {"ints", Value::integer(-3), Value::integer(2), false, -1},
        {"+inf vs +inf", inf(false), inf(false), true, 0},
        {"+inf after finite", inf(false), dec(999999, 0), false, 1},
        {"-inf before finite", inf(true), dec(999999, 0, true), false, -1},
        {"bools", Value::boolean(false), Value::boolean(true), false, -1},
        {"texts bytewise", text("Zebra"), text("apple"), false, -1},
        {"text prefix first", text("ab"), text("abc"), false, -1},
        {"texts case-sensitive", text("a"), text("A"), false, 1},
        {"2h in hours vs 120min in minutes", duration(0, 7'200'000'000'000, DurationUnit::Hour),
         duration(0, 7'200'000'000'000, DurationUnit::Minute), true, 0},
        {"1 month vs 30 days", duration(1, 0), duration(0, 30LL * 86'400'000'000'000), false, kNone},
        {"1 month vs 2 months", duration(1, 0), duration(2, 0), false, -1},
        {"1mo1d vs 1mo2d", duration(1, 86'400'000'000'000), duration(1, 172'800'000'000'000), false, kNone},
        {"1mo1d vs itself", duration(1, 5), duration(1, 5), true, 0},
        {"negative nanos", duration(0, -5), duration(0, 3), false, -1},
        {"fractions by cross product", Value::fraction({1, 3}), Value::fraction({1, 2}), false, -1},
        {"fractions at the 64-bit edge", Value::fraction({INT64_MAX, INT64_MAX - 1}),
         Value::fraction({INT64_MAX - 1, INT64_MAX - 2}), false, -1},
        {"equal colours", Value::color({1, 2, 3, 4}), Value::color({1, 2, 3, 4}), true, 0},
        {"different colours", Value::color({1, 2, 3, 4}), Value::color({1, 2, 3, 5}), false, kNone},
        {"different blobs", Value::blob({1}), Value::blob({0, 1}), false, kNone},
        {"equal bitstrings", Value::bitstring({true, false}), Value::bitstring({true, false}), true, 0},
        {"different bitstrings", Value::bitstring({true}), Value::bitstring({false}), false, kNone},
        {"money 5 EUR after currency 5", money(5, "EUR"), unit_quantity(5, QuantityUnit::currency()), false, 1},
        {"money 5 EUR before tonnage 5", money(5, "EUR"), unit_quantity(5, QuantityUnit::tonnage()), false, -1},
        {"money by code letters", money(5, "EUR"), money(5, "GBP"), false, -1},
        {"quantity amount first", money(4, "GBP"), unit_quantity(5, QuantityUnit::currency()), false, -1},
        {"blank vs blank", Value::blank(), Value::blank(), true, 0},
        {"number before blank", dec(999, 0), Value::blank(), false, -1},
        {"blank before char", Value::blank(), Value::character('a'), false, -1},
        {"complex by real then imag", Value::complex(Decimal::from_int(1), Decimal::from_int(2)),
         Value::complex(Decimal::from_int(1), Decimal::from_int(3)), false, -1},
        {"arrays lexicographic", ints({1, 2}), ints({1, 3}), false, -1},
        {"shorter array first", ints({1, 2}), ints({1, 2, 0}), false, -1},
        {"array element types", Value::array({}, Type::int_()), Value::array({}, Type::text()), false, -1},
        {"columns differ by name", Value::column("a", {Value::integer(1)}, Type::int_()),
         Value::column("b", {Value::integer(1)}, Type::int_()), false, -1},
        {"tables ignore style rules", one_column_table({1, 2}),
         one_column_table({1, 2}, stand_in<std::vector<TableStyle>>()), true, 0},
        {"tables by cells", one_column_table({1, 2}), one_column_table({1, 3}), false, -1},
        {"structs with reordered fields",
         Value::struct_value("P", {{"a", Value::integer(1)}, {"b", Value::integer(2)}}),
         Value::struct_value("P", {{"b", Value::integer(2)}, {"a", Value::integer(1)}}), false, -1},
        {"enums by variant", Value::enum_value("E", "A", 0, false), Value::enum_value("E", "B", 1, false), false, -1},
        {"enums by error-set flag", Value::enum_value("E", "A", 0, false), Value::enum_value("E", "A", 0, true),
         false, -1},
        {"types", Value::type(Type::int_()), Value::type(Type::text()), false, -1},
        {"function copy", f1, Value(f1), true, kNone},
        {"functions defined apart", f1, f2, false, kNone},
        {"lazy vs itself", l, l, false, kNone},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_eq(c.a, c.b), c.equal);
        // Equality has to be symmetric, so the swapped pair must give the same answer.
        EXPECT_EQ(value_eq(c.b, c.a), c.equal);
        std::optional<int> order = value_partial_cmp(c.a, c.b);
        std::optional<int> reverse = value_partial_cmp(c.b, c.a);
        // Having no order must hold in both directions; one missing and one present result would
        // be inconsistent.
        if (c.order == kNone) {
            EXPECT_FALSE(order.has_value());
            EXPECT_FALSE(reverse.has_value());
        } else {
            // Ends the whole test when an order is missing, because the results are dereferenced
            // below.
            ASSERT_TRUE(order.has_value());
            ASSERT_TRUE(reverse.has_value());
            // Reduced to its sign first, so the comparison may return any negative or positive
            // number.
            EXPECT_EQ(*order < 0 ? -1 : (*order > 0 ? 1 : 0), c.order);
            EXPECT_EQ(*reverse < 0 ? -1 : (*reverse > 0 ? 1 : 0), -c.order);
        }
    }
}

TEST(ValueCompare, IncomparablePairDecidesBeforeLaterPair) {
    // The colours differ and have no order. Although 1 < 2 in the second pair would settle it, the
    // first unequal pair ends the comparison.
    ValueList left = {Value::color({1, 1, 1, 1}), Value::integer(1)};
    ValueList right = {Value::color({2, 2, 2, 2}), Value::integer(2)};
    Value a = Value::array(std::move(left), Type::color());
    Value b = Value::array(std::move(right), Type::color());
    EXPECT_FALSE(value_partial_cmp(a, b).has_value());
}

TEST(ValueCompare, NestedLazyIsNeverEqual) {
    Value a = Value::array({lazy()}, Type::with_fields("lazy", {TypeField{std::nullopt, Type::int_()}}));
    // The copy shares its contents with the original, so value_eq cannot answer true just because
    // both sides are the same box; the lazy element inside must still make them unequal.
    Value copy = a;
    EXPECT_FALSE(value_eq(a, copy));
}

TEST(ValueCompare, DifferentVariantsByPosition) {
    // Values of different variants are ordered by the position of the variant and not by content:
    // an int comes before a bool, and a lazy value after an int.
    EXPECT_EQ(value_partial_cmp(Value::integer(5), Value::boolean(false)), -1);
    EXPECT_EQ(value_partial_cmp(lazy(), Value::integer(0)), 1);
    EXPECT_FALSE(value_eq(Value::text("1"), Value::integer(1)));
}

TEST(ValueCopy, BoxedCopyIsAReferenceIncrement) {
    Value original = Value::text("a shared text");
    Value copy = original;
    EXPECT_EQ(copy.box(), original.box());
    // Two values now hold the box, so it may not be treated as having a single owner.
    EXPECT_FALSE(original.box()->unique());
    Value array = ints({1, 2, 3});
    Value array_copy = array;
    // Comparing addresses shows that the list itself is shared; equal contents alone would also
    // hold for a deep copy.
    EXPECT_EQ(&array_copy.as_array(), &array.as_array());
    // A move hands over the box and turns the source into blank, so the source can still be read
    // afterwards.
    Value moved = std::move(copy);
    EXPECT_EQ(moved.box(), original.box());
    EXPECT_TRUE(copy.is_blank());
}

// Text boxes are recycled per thread; boxes made on one thread and released on another keep
// their texts intact and are reused safely by either.
TEST(ValueCopy, TextsMadeAndReleasedOnDifferentThreads) {
    // Filled by the maker thread without a lock, which works because this thread does not touch it
    // until after the join.
    std::vector<Value> made;
    std::thread maker([&] {
        for (int index = 0; index < 3000; ++index) made.push_back(Value::text("made " + std::to_string(index)));
    });
    maker.join();
    std::vector<Value> local;
    for (int index = 0; index < 3000; ++index) local.push_back(Value::text("local " + std::to_string(index)));
    // The values are moved into the closure so that the clear below drops their last references on
    // the releasing thread. The lambda has to be mutable, since captured values are const
    // otherwise.
    std::thread releaser([moved = std::move(local)]() mutable { moved.clear(); });
    releaser.join();
    // Read only after the other batch was released elsewhere, so a box recycled while still in use
    // would show up as a changed text.
    for (int index = 0; index < 3000; ++index) EXPECT_EQ(made[index].as_text(), "made " + std::to_string(index));
    // Boxes made on the maker thread are released here, the opposite direction to the batch above.
    made.clear();
    // Being moved from left local empty, so index 0 below is the first text of this round. The
    // texts are longer than before, so a reused box must also cope with a different length.
    for (int index = 0; index < 3000; ++index) local.push_back(Value::text(std::string(40, 'x') + std::to_string(index)));
    for (int index = 0; index < 3000; ++index) EXPECT_EQ(local[index].as_text(), std::string(40, 'x') + std::to_string(index));
}

TEST(ValuePacking, DurationQuantityAndScalarsRoundTrip) {
    // Multiplied in 128 bits because the product is far outside the 64-bit range; packing must
    // keep both halves of it.
    __int128 big = static_cast<__int128>(INT64_MIN) * 1000;
    Duration d = Value::duration(Duration{-7, big, DurationUnit::Year}).as_duration();
    EXPECT_EQ(d.months, -7);
    EXPECT_TRUE(d.nanos == big);
    EXPECT_EQ(d.unit, DurationUnit::Year);
    // An absent unit has to stay absent and not come back as some default unit.
    EXPECT_FALSE(Value::duration(Duration{0, 1, std::nullopt}).as_duration().unit.has_value());

    Quantity q = money(12, "JPY").as_quantity();
    EXPECT_EQ(q.unit.kind, QuantityUnitKind::Money);
    EXPECT_EQ(q.unit.code.text(), "JPY");
    EXPECT_EQ(Value::date(Date{-719468}).as_date().days, -719468);
    EXPECT_EQ(Value::type(Type::text()).as_type(), Type::text());
    EXPECT_EQ(value_kind_name(ValueKind::ContainerNumber), "ContainerNumber");
    EXPECT_EQ(value_kind_name(ValueKind::Lazy), "Lazy");
}

TEST(ValueTypes, StaticTypeOf) {
    EXPECT_EQ(static_type_of(Value::integer(1)), Type::int_());
    EXPECT_EQ(static_type_of(dec(1, 0)), Type::decimal());
    // The type comes from the kind of unit, so an amount in euros is a plain currency and its code
    // is not part of the type.
    EXPECT_EQ(static_type_of(money(5, "EUR")), Type::currency());
    EXPECT_EQ(static_type_of(unit_quantity(5, QuantityUnit::percent())), Type::percent());
    EXPECT_EQ(static_type_of(Value::blank()), Type::blank());
    EXPECT_EQ(fmt_type(static_type_of(ints({1}))), "array{int}");
    EXPECT_EQ(fmt_type(static_type_of(Value::column("price", {}, Type::decimal()))), "column{price: decimal}");
    // Column types come from the schema and not from the cells, so a table without rows still has
    // its full type.
    EXPECT_EQ(fmt_type(static_type_of(one_column_table({}))), "table{id: int}");
    EXPECT_EQ(fmt_type(static_type_of(lazy())), "lazy{int}");
    // A struct named error in lower case maps to the builtin type and its fields are left out.
    // With a capital letter, as in the next check, it is an ordinary struct whose field types are
    // read from its values.
    EXPECT_EQ(static_type_of(Value::struct_value("error", {{"x", Value::integer(1)}})), Type::error());
    EXPECT_EQ(fmt_type(static_type_of(Value::struct_value("Error", {{"message", Value::text("m")}}))),
              "Error{message: text}");
    Type set_type = static_type_of(Value::enum_value("Oops", "Bad", 0, true));
    // The flag given to the enum value carries over to its type. Without it, as for Color below,
    // the result is an ordinary named type.
    EXPECT_TRUE(set_type.error_set());
    EXPECT_EQ(set_type.name(), "Oops");
    EXPECT_FALSE(static_type_of(Value::enum_value("Color", "Red", 0, false)).error_set());
}

TEST(ValueDebug, StructuralText) {
    EXPECT_EQ(value_debug(Value::integer(3)), "Number(Int(3))");
    EXPECT_EQ(value_debug(Value::blank()), "Blank(Blank)");
    Type fn_type = Type::with_fields("function", {TypeField{std::nullopt, Type::int_()},
                                                  TypeField{std::string("return"), Type::text()}});
    // A null definition is enough here, because the text is taken from the function type alone.
    EXPECT_EQ(value_debug(Value::function(fn_type, nullptr)), "Function(FunctionValue((int) -> text))");
    // Step 1, no end and zero transforms are the payload defaults; only the start was set by the
    // helper.
    EXPECT_EQ(value_debug(lazy()), "Lazy(LazySequence(start=1, step=1, end=None, transforms=0))");
}

}  // namespace
}  // namespace yolt
