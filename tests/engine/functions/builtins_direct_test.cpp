// The core builtins called through the registry: checks with types (and literal argument
// expressions), evaluations with values that have no literal syntax, the value ordering and
// the stable sort.
#include <numeric>

#include "engine/functions/aggregate.hpp"
#include "engine/functions/collection.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/functions/value_ordering.hpp"
#include "function_test_support.hpp"

namespace yolt::testing {
namespace {

// The parse result is dereferenced with no check, so every amount passed to these helpers must be
// valid decimal text. The plain currency unit stands for dollars: mixing it with eur() gives
// messages that name USD.
Value usd(const char* amount) { return Value::quantity(Quantity{*Decimal::parse(amount), QuantityUnit::currency()}); }
// Any currency other than the dollar default is built from its three-letter code, one character
// per array slot.
Value eur(const char* amount) {
    return Value::quantity(Quantity{*Decimal::parse(amount), QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})});
}
Value percent(const char* amount) { return Value::quantity(Quantity{*Decimal::parse(amount), QuantityUnit::percent()}); }
Value tons(const char* amount) { return Value::quantity(Quantity{*Decimal::parse(amount), QuantityUnit::tonnage()}); }
// A duration holds calendar months first and nanoseconds second. One minute is 60'000'000'000 ns,
// so minutes(30) stores 1'800'000'000'000. The cast comes before the multiplication so that the
// product is computed in 128 bits. The third field is the unit used for printing, which is why
// minutes(30) plus minutes(45) shows as 75min and not as hours.
Value minutes(int64_t count) {
    return Value::duration(Duration{0, static_cast<__int128>(count) * 60'000'000'000, DurationUnit::Minute});
}
// Months go into their own count and leave the nanoseconds at zero, because a month has no fixed
// length to convert.
Value months(int64_t count) { return Value::duration(Duration{count, 0, DurationUnit::Month}); }
Value complex(int64_t real, int64_t imag) { return Value::complex(Decimal::from_int(real), Decimal::from_int(imag)); }
// Days count from 1970-01-01, so 19723 is 2024-01-01.
Value date_value(int64_t days) { return Value::date(Date{days}); }

// Pins which pairs of kinds have an order at all. Ints compare with decimals and with fractions,
// but a decimal against a fraction is Incomparable in both directions, and so are two blanks,
// booleans, durations or arrays. Incomparable is distinct from Equal, and callers have to decide
// what it means for them: sort_by, for one, treats such keys as ties.
TEST(ValueOrdering, CompareValues) {
    struct Case {
        Value a;
        Value b;
        ValueOrder expected;
    };
    // Fractions must be compared exactly: INT64_MAX and INT64_MAX - 1 would round to the same
    // double. Text follows its UTF-8 bytes, so "B" (0x42) precedes "a" (0x61) and the two-byte
    // letter starting with 0xC3 follows "z" (0x7A). Quantities are ordered by amount alone,
    // whatever the unit: 3 dollars is Less than 5 euros, and 5 of each is Equal. The refusal to
    // mix currencies therefore has to come from min() and max(), not from this comparison.
    const Case cases[] = {
        {Value::integer(1), Value::integer(2), ValueOrder::Less},
        {Value::integer(1), dec("1.0"), ValueOrder::Equal},
        {dec("1.50"), dec("1.5"), ValueOrder::Equal},
        {dec("2.5"), Value::integer(2), ValueOrder::Greater},
        {Value::integer(1), Value::fraction({2, 3}), ValueOrder::Greater},
        {Value::integer(1), Value::fraction({4, 3}), ValueOrder::Less},
        {Value::fraction({4, 3}), Value::integer(1), ValueOrder::Greater},
        {Value::fraction({-1, 2}), Value::fraction({-1, 3}), ValueOrder::Less},
        {Value::fraction({INT64_MAX, 1}), Value::fraction({INT64_MAX - 1, 1}), ValueOrder::Greater},
        {dec("0.5"), Value::fraction({1, 2}), ValueOrder::Incomparable},
        {Value::fraction({1, 2}), dec("0.5"), ValueOrder::Incomparable},
        {text("B"), text("a"), ValueOrder::Less},
        {text("ab"), text("b"), ValueOrder::Less},
        {text("a"), text("ab"), ValueOrder::Less},
        {text("\xC3\xA9"), text("z"), ValueOrder::Greater},
        {text("x"), text("x"), ValueOrder::Equal},
        {date_value(10), date_value(9), ValueOrder::Greater},
        {Value::datetime({5, 100}), Value::datetime({5, 99}), ValueOrder::Greater},
        {Value::datetime({4, 900}), Value::datetime({5, 1}), ValueOrder::Less},
        {date_value(5), Value::datetime({5, 0}), ValueOrder::Incomparable},
        {Value::time({5}), Value::time({5}), ValueOrder::Equal},
        {usd("3"), eur("5"), ValueOrder::Less},
        {tons("3"), percent("5"), ValueOrder::Less},
        {usd("5"), eur("5"), ValueOrder::Equal},
        {Value::integer(1), usd("1"), ValueOrder::Incomparable},
        {text("a"), Value::character('a'), ValueOrder::Incomparable},
        {Value::blank(), Value::blank(), ValueOrder::Incomparable},
        {Value::boolean(false), Value::boolean(true), ValueOrder::Incomparable},
        {minutes(1), minutes(2), ValueOrder::Incomparable},
        {int_array({1}), int_array({2}), ValueOrder::Incomparable},
    };
    for (const Case& c : cases) {
        // The table rows carry no names, so a failure prints both operands to identify its row.
        EXPECT_EQ(compare_values(c.a, c.b), c.expected) << value_debug(c.a) << " vs " << value_debug(c.b);
    }
}

// The standard sorts require a strict weak order and have undefined behaviour without one, so the
// engine's own sort has to cope here. The keys start "k", 2, 4, "k", 8, 10, "k", 1, 3: the 2 ties
// with "k" and "k" ties with the 1, yet 1 goes before 2. Being tied is thus not transitive.
TEST(StableSort, KeepsOrderOfEqualAndIncomparableItems) {
    // Mixed kinds are no strict weak order: every pair of an int and a text is incomparable.
    ValueList keys;
    for (int index = 0; index < 500; ++index) {
        // Every third key is text. The others cycle through remainders of 13, so equal ints recur
        // many times and stability has something to act on.
        keys.push_back(index % 3 == 0 ? text("k") : Value::integer((index * 7919) % 13));
    }
    // The sort moves positions and leaves the keys alone, so the comparison receives two indexes
    // and has to look the keys up itself.
    const std::vector<size_t> order = stable_sorted_positions(
        keys.size(), [&](size_t i, size_t j) { return key_goes_before(keys[i], keys[j], false); });
    // With no consistent order there is no single right answer to compare with. Sorting a copy of
    // the positions and matching it against 0 to 499 still proves that none was lost or repeated.
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> expected(keys.size());
    std::iota(expected.begin(), expected.end(), size_t{0});
    EXPECT_EQ(sorted, expected);  // a permutation

    // Among ints alone: ascending, equal keys in input order.
    std::vector<size_t> ints(keys.size());
    std::iota(ints.begin(), ints.end(), size_t{0});
    // Erasing keeps the remaining positions ascending, so a smaller position still means earlier
    // in the input. The final check relies on that.
    std::erase_if(ints, [&](size_t i) { return !keys[i].is_int(); });
    // Plain int comparison is a strict weak order, so from here on the exact result can be
    // checked. This call sorts the given positions in place.
    stable_merge_sort(ints, [&](size_t i, size_t j) { return keys[i].as_int() < keys[j].as_int(); });
    for (size_t index = 1; index < ints.size(); ++index) {
        const int64_t previous = keys[ints[index - 1]].as_int();
        const int64_t current = keys[ints[index]].as_int();
        // 333 ints share at most 13 distinct values, so ties are certain to occur. For a tie the
        // positions must still rise, which is what stability means here.
        ASSERT_TRUE(previous < current || (previous == current && ints[index - 1] < ints[index]));
    }
}

// Dividing the work must not change which runs are merged or in what order. With a consistent
// order any stable sort gives the same result, so such a difference would stay hidden; the mixed
// keys can expose it.
TEST(StableSort, SeveralWorkersMergeTheSameRunsAsOne) {
    // Even for a test that is no strict weak order, every worker count gives one answer.
    ValueList keys;
    for (int index = 0; index < 10007; ++index) {
        // Texts alternate between "j" and "k", so unlike in the test above they also have an order
        // among themselves, while each still ties with the ints.
        keys.push_back(index % 3 == 0 ? text(index % 2 ? "k" : "j") : Value::integer((index * 7919) % 13));
    }
    // The lambda indexes keys directly, so no count below may exceed the 10007 keys.
    const auto before = [&](size_t i, size_t j) { return key_goes_before(keys[i], keys[j], false); };
    // The counts 0 and 1 leave nothing to sort and are smaller than every worker count tried, so a
    // split has to cope with workers that get no items.
    for (size_t count : {0, 1, 23, 24, 25, 500, 10007}) {
        // The call without a worker count is the reference. Only agreement with it is checked,
        // since these keys have no single correct order.
        const std::vector<size_t> alone = stable_sorted_positions(count, before);
        for (size_t workers : {2, 3, 8}) EXPECT_EQ(stable_sorted_positions(count, before, workers), alone) << count << " " << workers;
    }
}

// An int key and a text key have no order, so neither goes before the other and the stable sort
// leaves the values where they were. Descending must give the same [x, y]: reversing an ascending
// result would turn the tie into [y, x]. The keys are built directly because array() in source
// rejects mixed types.
TEST(SortBy, IncomparableKeysCountAsEqual) {
    const ValueList values = {text("x"), text("y")};
    const ValueList keys = {Value::integer(2), text("a")};
    for (const char* direction : {"asc", "desc"}) {
        Result<Value> sorted = run("sort_by", {Value::array(values, Type::text()), Value::array(keys, Type::text()),
                                               text(direction)});
        EXPECT_EQ(shown(sorted), "[x, y]  (array{text})") << direction;
    }
}

// Runs the type check of each builtin without evaluating anything. An expected string is either
// the resulting type or "! " followed by the message. Argument expressions are supplied where the
// check needs to see a literal or a variable, because a type alone can't tell "up" written in
// place from a variable that holds it.
TEST(Checks, LiteralArgumentsAndOneCollectionTypes) {
    struct Case {
        std::string name;
        std::vector<Type> types;
        // Either empty or parallel to types, one expression per argument.
        std::vector<ExprPtr> args;
        std::string expected;
    };
    const Type int_opt = make_optional(Type::int_());
    // Optional types are refused by the aggregates, abs(), not() and the condition of if(). For
    // coalesce() the last argument decides: int? with int gives int, while int? with int? stays
    // int?. Names are normalised, so the literal "Unit Price" yields the field unit_price. A
    // table's rows may spell a field "Name" for name, but the order of the fields must match the
    // spec. An infinite literal as the end of range() changes its type from an array to lazy{int}.
    const Case cases[] = {
        {"sum", {array_type(int_opt)}, {}, "! sum() over a column requires a numeric, quantity, duration, or complex column."},
        {"avg", {column_type("a", int_opt)}, {}, "! avg() over a column requires a numeric, quantity, or complex column."},
        {"min", {array_type(int_opt)}, {}, "! min() over a column requires a number, date, datetime, time, currency, "
                                           "tonnage, or percent column."},
        {"max", {column_type("d", Type::duration())}, {}, "! max() over a column requires a number, date, datetime, "
                                                          "time, currency, tonnage, or percent column."},
        {"sum", {column_type("c", Type::currency())}, {}, "currency"},
        {"sum", {Type::duration(), Type::duration()}, {}, "duration"},
        {"sum", {Type::currency(), Type::tonnage()}, {}, "! sum() arguments must all be numbers, or all the same "
                                                        "quantity, duration, or complex type."},
        {"avg", {array_type(Type::int_())}, {}, "decimal"},
        {"avg", {Type::duration(), Type::duration()}, {}, "! avg() arguments must all be numbers, or all the same "
                                                          "quantity type."},
        {"min", {Type::duration(), Type::duration()}, {}, "! min() does not compare calendar durations: they have no "
                                                          "single ordering (is 1mo more than 30d?)."},
        {"min", {Type::duration(), Type::int_()}, {}, "! min() does not compare calendar durations: they have no "
                                                      "single ordering (is 1mo more than 30d?)."},
        {"max", {array_type(Type::fraction())}, {}, "fraction"},
        {"min", {Type::date(), Type::date()}, {}, "date"},
        {"min", {array_type(Type::text())}, {}, "text"},
        {"count", {array_type(Type::int_()), Type::boolean()}, {variable("xs"), variable("f")}, "int"},
        {"abs", {Type::complex()}, {}, "decimal"},
        {"abs", {int_opt}, {}, "! abs() accepts numbers, duration, currency, tonnage, percent, or complex."},
        {"ceil", {Type::currency(), Type::currency()}, {}, "currency"},
        {"conj", {Type::complex()}, {}, "complex"},
        {"im", {Type::int_()}, {}, "! im() requires a complex number."},
        // Without argument expressions nothing counts as literal.
        {"round", {Type::decimal(), Type::int_(), Type::text()}, {}, "! round()'s mode must be \"up\" (away from zero) "
                                                                     "or \"down\" (toward zero)."},
        {"round", {Type::decimal(), Type::int_(), Type::text()}, {variable("x"), variable("d"), literal(text("up"))},
         "decimal"},
        {"column", {Type::text(), Type::int_()}, {}, "! column()'s first argument must be a literal text column name."},
        {"column", {Type::text(), Type::int_(), int_opt}, {literal(text("Unit Price"))}, "column{unit_price: int?}"},
        {"range", {Type::int_(), Type::decimal()}, {variable("a"), literal(Value::decimal(Decimal::infinity(false)))},
         "lazy{int}"},
        {"range", {Type::date(), Type::datetime()}, {}, "! range() from a date needs an end of the same type."},
        {"range", {Type::date()}, {}, "! range() from a date needs an end of the same type."},
        {"range", {Type::date(), Type::date(), Type::int_()}, {}, "! range()'s step must be a duration, such as 7d or 1mo."},
        {"range_inclusive", {Type::datetime(), Type::datetime()}, {}, "array{datetime}"},
        {"range_inclusive", {Type::date(), Type::text()}, {}, "! '..=' from a date needs an end of the same type."},
        {"not", {make_optional(Type::boolean())}, {}, "! not() requires a boolean."},
        {"if", {make_optional(Type::boolean()), Type::int_(), Type::int_()}, {},
         "! The first argument to if() must be a boolean condition, such as a comparison."},
        {"if", {Type::boolean(), Type::int_(), Type::blank()}, {}, "int?"},
        {"if", {Type::boolean(), Type::int_(), Type::error()}, {}, "int | error"},
        {"coalesce", {int_opt, int_opt}, {}, "int?"},
        {"coalesce", {int_opt, Type::int_()}, {}, "int"},
        {"blank_if", {int_opt, Type::int_()}, {}, "int?"},
        {"parse_date", {make_optional(Type::text())}, {}, "! parse_date() takes text."},
        {"table", {Type::text(), array_type(Type::with_fields("row", {TypeField{"Name", Type::text()},
                                                                       TypeField{"qty", Type::tonnage()}}))},
         {literal(text("name:text, qty:tonnage"))}, "table{name: text, qty: tonnage}"},
        {"table", {Type::text(), array_type(Type::with_fields("row", {TypeField{"qty", Type::tonnage()},
                                                                       TypeField{"name", Type::text()}}))},
         {literal(text("name:text, qty:tonnage"))},
         "! table()'s second argument must be an array of rows shaped like the first argument's fields; got "
         "array{row{qty: tonnage, name: text}}."},
        {"rowcount", {make_optional(Type::with_fields("table", {TypeField{"a", Type::int_()}}))}, {},
         "! rowcount() requires a table or matrix."},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(check(c.name, c.types, c.args)), c.expected) << c.name;
}

// Covers values that the source language has no literal for, such as a mixed duration or a column
// without rows. Where the printed form itself isn't under test, the expected text comes from
// format_value, so only the computed value and its type are pinned.
TEST(Evaluations, QuantitiesDurationsComplex) {
    struct Case {
        std::string name;
        ValueList args;
        std::string expected;
    };
    // Printed money has two places, with halves going away from zero: 1.005 + 2 = 3.005 shows as
    // $3.01. A sum of 30 minutes and one month keeps both parts and drops the display unit. abs()
    // of 3 - 4i is its length, 5. ceil() rounds the quotient upwards: 4.01 / 0.25 = 16.04 becomes
    // 17, so $4.25, and -70 / 15 = -4.67 becomes -4, so -60min. Its result takes the unit of the
    // first argument, even when the multiple is in euros.
    const Case cases[] = {
        {"sum", {usd("1.005"), usd("2")}, "$3.01  (currency)"},
        {"sum", {usd("1"), eur("2")}, "! [ValueError] Cannot add USD and EUR; convert one first."},
        {"sum", {tons("1"), percent("2")}, "! Cannot add quantities with different units"},
        {"avg", {usd("1.00"), usd("2.00"), usd("2.00")}, "$1.67  (currency)"},
        {"sum", {minutes(30), minutes(45)}, "75min  (duration)"},
        {"sum", {minutes(30), months(1)}, format_value(Value::duration(Duration{1, 1'800'000'000'000, std::nullopt})) +
                                              "  (duration)"},
        {"sum", {complex(1, 2), complex(3, -4)}, format_value(complex(4, -2)) + "  (complex)"},
        {"avg", {complex(1, 2), complex(3, 4)}, format_value(complex(2, 3)) + "  (complex)"},
        {"sum", {Value::boolean(true)}, "! sum() requires numeric or summable values."},
        {"abs", {complex(3, -4)}, "5.0  (decimal)"},
        {"abs", {Value::duration(Duration{0, -5'400'000'000'000, DurationUnit::Minute})}, "90min  (duration)"},
        {"abs", {Value::duration(Duration{1, -86'400'000'000'000, std::nullopt})},
         "! abs() cannot normalize a mixed positive and negative duration."},
        {"abs", {usd("-4.5")}, "$4.50  (currency)"},
        {"abs", {Value::decimal(Decimal::infinity(true))}, "∞  (decimal)"},
        {"re", {complex(3, -4)}, "3.0  (decimal)"},
        {"im", {complex(3, -4)}, "-4.0  (decimal)"},
        {"conj", {complex(3, -4)}, format_value(complex(3, 4)) + "  (complex)"},
        {"ceil", {usd("4.01"), usd("0.25")}, "$4.25  (currency)"},
        {"ceil", {usd("4.01"), eur("0.25")}, "$4.25  (currency)"},
        {"ceil", {minutes(70), minutes(15)}, "75min  (duration)"},
        {"ceil", {minutes(-70), minutes(15)}, "-60min  (duration)"},
        {"ceil", {months(1), minutes(15)}, "! ceil() can't use a duration that includes calendar months or years "
                                           "against a multiple, since they have no fixed length."},
        {"ceil", {minutes(70), minutes(0)}, "! ceil()'s multiple must be positive."},
        // Amounts compare only within one currency, as `>` does; dollars are USD.
        {"max", {usd("5"), eur("5")}, "! [ValueError] Cannot compare USD and EUR; convert one first."},
        {"min", {eur("5"), eur("7"), usd("1")}, "! [ValueError] Cannot compare EUR and USD; convert one first."},
        {"max", {Value::column("c", {eur("5"), eur("7"), eur("6")}, Type::currency())},
         format_value(eur("7")) + "  (currency)"},
        {"min", {usd("5"), usd("2.5")}, "$2.50  (currency)"},
        {"min", {Value::column("c", {}, Type::int_())}, "! Cannot find min/max of empty sequence."},
        {"sum", {Value::column("c", {}, Type::int_())}, "! sum() requires at least one value."},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(run(c.name, c.args)), c.expected) << c.name;
}

TEST(Evaluations, DateRanges) {
    // 2024-01-31 is day 19753.
    const Value start = date_value(19753);
    // The stop is exclusive, so 1 May ends the range just after 30 April.
    const Value stop = date_value(19753 + 91);  // 2024-05-01
    // Each element is the start plus a whole number of months, clamped to the month's last day.
    // Stepping from the previous element instead would turn 29 February into 29 March and lose the
    // 31st for good.
    EXPECT_EQ(shown(run("range", {start, stop, months(1)})),
              "[2024-01-31, 2024-02-29, 2024-03-31, 2024-04-30]  (array{date})");
    // Without a step a date range advances one day at a time. Day 19756 is 3 February, which the
    // exclusive end leaves out; the inclusive call below reaches the same last element with an end
    // one day earlier.
    EXPECT_EQ(shown(run("range", {start, date_value(19756)})), "[2024-01-31, 2024-02-01, 2024-02-02]  (array{date})");
    EXPECT_EQ(shown(run("range_inclusive", {start, date_value(19755)})),
              "[2024-01-31, 2024-02-01, 2024-02-02]  (array{date})");
    // A step of minus one day, like the zero step after it, would never reach the end, so both are
    // rejected when evaluated.
    EXPECT_EQ(shown(run("range", {start, stop, Value::duration(Duration{0, -86'400'000'000'000, std::nullopt})})),
              "! [ValueError] A date range's step must move forward, like 1d or 1mo.");
    EXPECT_EQ(shown(run("range", {start, stop, Value::duration(Duration{})})),
              "! [ValueError] A date range's step must move forward, like 1d or 1mo.");
    // A leap year of hours: 8,784 elements; of seconds: past the limit after walking it.
    const int64_t nanos_per_hour = 3'600'000'000'000;
    const Value year_start = Value::datetime({19723, 0});  // 2024-01-01
    // 2024 has 366 days, and the second field of a datetime is the nanosecond within the day, zero
    // for midnight.
    const Value year_end = Value::datetime({19723 + 366, 0});
    Result<Value> hours = run("range", {year_start, year_end, Value::duration(Duration{0, nanos_per_hour, std::nullopt})});
    ASSERT_TRUE(hours.ok());
    // 366 days of 24 hours make 8,784, with the midnight that ends the year left out.
    EXPECT_EQ(hours->as_array().elements.size(), 8784u);
    // 366 days of 86,400 seconds would be 31,622,400 elements. The message gives only the limit,
    // while an int range can state its exact count.
    EXPECT_EQ(shown(run("range", {year_start, year_end, Value::duration(Duration{0, 1'000'000'000, std::nullopt})})),
              "! The date range would produce more than 10000000 elements.");
}

// Ten million elements are still allowed and one more is refused, so an off-by-one in the limit
// shows on one side or the other.
TEST(Evaluations, IntRangeLimitIsExact) {
    Result<Value> largest = run("range", {Value::integer(0), Value::integer(10'000'000)});
    // The result is dereferenced next, so a failed call has to end the test here.
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(largest->as_array().elements.size(), 10'000'000u);
    EXPECT_EQ(largest->as_array().elements.at(9'999'999).as_int(), 9'999'999);
    EXPECT_EQ(shown(run("range", {Value::integer(0), Value::integer(10'000'001)})),
              "! range() would produce 10000001 elements; the limit is 10000000.");
    // An infinite end can't be materialised as an array, so the range stays lazy: it keeps its
    // start and step, and has no end value. A negative step is accepted too.
    Result<Value> lazy = run("range", {Value::integer(5), Value::decimal(Decimal::infinity(false)), Value::integer(-1)});
    ASSERT_TRUE(lazy.ok());
    ASSERT_TRUE(lazy->is(ValueKind::Lazy));
    EXPECT_EQ(lazy->as_lazy().start, 5);
    EXPECT_EQ(lazy->as_lazy().step, -1);
    EXPECT_FALSE(lazy->as_lazy().end.has_value());
}

// Checks the helpers that derive an element type from types or values, then the rule that decides
// whether the second argument of count() is a predicate.
TEST(Helpers, ElementTypesAndPredicates) {
    const Type int_opt = make_optional(Type::int_());
    const Type types_a[] = {Type::int_(), Type::blank(), Type::int_()};
    // A blank among ints doesn't break the common type, it only makes it optional.
    EXPECT_EQ(common_element_type(types_a), int_opt);
    const Type types_b[] = {Type::int_(), Type::decimal()};
    // Int and decimal have no common element type, even though sum() and compare_values() accept
    // the two together.
    EXPECT_FALSE(common_element_type(types_b).has_value());
    const Value values[] = {Value::integer(1), text("a")};
    // For the same two values this helper answers int and ignores the text, while the constructor
    // helper below reports both kinds.
    EXPECT_EQ(infer_element_type(values), Type::int_());
    // The constructors keep every value: their union when the types have nothing in common.
    EXPECT_EQ(fmt_type(constructor_element_type(values)), "int | text");
    const Value optional_values[] = {Value::blank(), Value::integer(1)};
    EXPECT_EQ(constructor_element_type(optional_values), int_opt);

    // Nested arrays are counted by their elements: the blank adds 0, the inner array 2 and the
    // text 1.
    EXPECT_EQ(count_non_blank(Value::array({Value::blank(), int_array({1, 2}), text("")}, Type::int_())), 3);
    const ExprPtr placeholder = make_expr(Expr::ColumnRef{"_"}, 0);
    const ExprPtr closure = make_expr(Expr::Closure{{}, placeholder}, 0);
    // The placeholder [_] marks a predicate even when it sits inside a call, so the search has to
    // descend into the expression.
    EXPECT_TRUE(count_takes_predicate(std::vector<ExprPtr>{variable("xs"), call_node("f", {placeholder})}));
    // A placeholder inside a closure belongs to that closure and doesn't make the outer argument a
    // predicate.
    EXPECT_FALSE(count_takes_predicate(std::vector<ExprPtr>{variable("xs"), closure}));
    EXPECT_FALSE(count_takes_predicate(std::vector<ExprPtr>{variable("xs"), make_expr(Expr::ColumnRef{"a"}, 0)}));
    // A lone argument is what gets counted, so a placeholder there is no predicate.
    EXPECT_FALSE(count_takes_predicate(std::vector<ExprPtr>{placeholder}));
}

TEST(Helpers, ColumnSpecs) {
    // Spaces around names and types are ignored, type names match in any case, and a trailing ?
    // makes the column optional. The name "Qty Tons" is lowered and joined to qty_tons.
    Result<Value> table = table_from_column_specs("Qty Tons : Tonnage? , Name:TEXT", 3);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(fmt_type(static_type_of(*table)), "table{qty_tons: tonnage?, name: text}");
    struct Case {
        const char* text;
        const char* message;
    };
    // Empty items between commas are skipped, so a spec made only of commas ends up with no
    // columns. Duplicates are found after normalising, which is why Price and price collide.
    const Case failures[] = {
        {" , ,", "Define at least one column, for example name:text, qty:tonnage."},
        {":int", "Column name cannot be empty."},
        {"---:int", "Column name --- has no letters or digits to build a column name from."},
        {"Price:decimal, price:int", "Duplicate column name price."},
        {"name", "Schema item name must use name:type."},
    };
    for (const Case& c : failures) {
        Result<Value> failed = table_from_column_specs(c.text, 3);
        ASSERT_FALSE(failed.ok()) << c.text;
        EXPECT_EQ(failed.error().message, c.message);
        // The number passed with the spec comes back as the error's position, so the caller
        // decides where the error points.
        EXPECT_EQ(failed.error().position, 3u);
    }
}

}  // namespace
}  // namespace yolt::testing
