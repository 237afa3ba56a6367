// Table operations spread over workers give exactly what one worker gives: the same rows in
// the same order, the same values to the bit, the same errors.
#include <array>
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/run/evaluator.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// Texts coded in first-occurrence order.
Elements coded_texts(const std::vector<std::string>& texts, const BlankMask& blanks) {
    // These views, like the keys of the map, point into `texts` and hold only as long as it does.
    std::vector<std::string_view> entries;
    std::unordered_map<std::string_view, uint32_t> code_of;
    Items<uint32_t> codes;
    for (const std::string& text : texts) {
        // The next free code is offered for each text and is taken only if the text is new;
        // otherwise `found` is the earlier entry. KVB, JVX, KVB gives 0, 1, 0. The size must be
        // read before the push below, so that a code equals its place in `entries`.
        const auto [found, added] = code_of.emplace(text, static_cast<uint32_t>(entries.size()));
        if (added) entries.push_back(text);
        codes.push_back(found->second);
    }
    // Blank rows have a code as well, that of their "" text; the mask is what makes them blank.
    return Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes), blanks);
}

// Rows shaped like the bench dataset's moves, with tons of mixed scales and signs, blank
// customers here and there, and `w`, the tons with blanks; the customer, vessel and status
// texts coded or plain.
Value moves(size_t rows, bool coded) {
    static constexpr const char* kCustomers[] = {"KVB", "JVX", "TQN", "VOLMAR", "ZEP"};
    std::vector<std::string> containers, customers, vessels, statuses;
    std::vector<Date> dates;
    std::vector<Decimal> tons;
    std::vector<Decimal> weights;
    BlankMask blank_customers;
    BlankMask blank_weights;
    for (size_t row = 0; row < rows; ++row) {
        containers.push_back("C" + std::to_string(row));
        // Rows 5, 102, 199 and so on lose their customer. The empty text is just a filler, and the
        // mask set on the next line must follow the same condition.
        customers.emplace_back(row % 97 == 5 ? "" : kCustomers[row % 5]);
        if (row % 97 == 5) blank_customers.set(row);
        vessels.push_back("V" + std::to_string(row % 37));
        // Days stop at 28 so that the date exists in every month, February included. Row 30
        // becomes 3 July 2026.
        dates.push_back(Date{days_from_civil(2026, static_cast<unsigned>(row % 12 + 1), static_cast<unsigned>(row % 28 + 1))});
        const bool negative = row % 11 == 3;
        // Adding 5 keeps the mantissa above zero. Row 3 gives 23,757 + 5 = 23,762 at scale 3 with
        // a minus sign, which is -23.762.
        tons.push_back(Decimal::from_parts((row * 7919) % 40000 + 5, static_cast<int>(row % 4), negative));
        // Has to follow the push to `tons`, whose last item it repeats. Rows 7, 60 and so on hold
        // a default decimal under the blank mask.
        weights.push_back(row % 53 == 7 ? Decimal() : tons.back());
        if (row % 53 == 7) blank_weights.set(row);
        statuses.emplace_back(row % 4 == 3 ? "Cancelled" : "Done");
    }
    // Chooses the layout for customer, vessel and status. The containers do not pass through here
    // and stay plain in both layouts.
    auto texts = [&](const std::vector<std::string>& items, const BlankMask& blanks) {
        return coded ? coded_texts(items, blanks) : Elements::from_texts(std::span<const std::string>(items), blanks);
    };
    return *make_table({{"container", Type::text()},
                        {"customer", make_optional(Type::text())},
                        {"vessel", Type::text()},
                        {"date", Type::date()},
                        {"tons", Type::decimal()},
                        {"status", Type::text()},
                        {"w", make_optional(Type::decimal())}},
                       {Elements::from_texts(std::span<const std::string>(containers)), texts(customers, blank_customers),
                        texts(vessels, {}), Elements::from_dates(std::move(dates)),
                        Elements::from_decimals(std::move(tons)), texts(statuses, {}),
                        Elements::from_decimals(std::move(weights), blank_weights)});
}

// Every cell with its kind and exact digits, row by row.
std::string cells_of(const Result<RunResult>& result) {
    // The "! " prefix marks a failure for the checks in the test below, and the error's own text
    // follows it so that two failures can be compared too.
    if (!result.ok()) return "! " + result.error().one_line();
    const Value& value = result->value;
    if (!value.is(ValueKind::Table)) return value_debug(value);
    const TablePayload& table = value.as_table();
    std::string out;
    // Names and types go in first, so a result with equal cells but another schema still differs.
    for (const auto& [name, type] : table.schema) out += name + ":" + fmt_type(type) + " ";
    for (size_t row = 0; row < table.row_count(); ++row) {
        out += "\n";
        for (const Elements& column : table.columns) {
            const Value cell = column.at(row);
            // The scale is written after the digits, as in 1.5@1, which makes a difference in
            // scale visible even between decimals of equal value.
            out += cell.is_decimal() ? cell.as_decimal().to_plain_string() + "@" + std::to_string(cell.as_decimal().scale())
                                     : value_debug(cell);
            out += " | ";
        }
    }
    return out;
}

TEST(ParallelStages, FourWorkersGiveWhatOneGives) {
    // Has all five customers but no row for a blank one, which is why looking up a rate here for
    // every move fails further down.
    const Value rates = *make_table({{"customer", Type::text()}, {"rate", Type::decimal()}},
                                    {Elements::from_texts(std::vector<std::string>{"KVB", "JVX", "TQN", "VOLMAR", "ZEP"}),
                                     Elements::from_decimals(std::vector<Decimal>{*Decimal::parse("45.5"), *Decimal::parse("40"),
                                                                                  *Decimal::parse("42.25"), *Decimal::parse("39"),
                                                                                  *Decimal::parse("41")})});
    // Keys given twice and keys missing.
    const Value dupes = *make_table({{"customer", Type::text()}, {"fee", Type::int_()}},
                                    {Elements::from_texts(std::vector<std::string>{"KVB", "ZEP", "KVB"}),
                                     Elements::from_ints(std::vector<int64_t>{1, 2, 3})});
    // A berth per vessel; a rate per customer and one for a blank customer.
    std::vector<std::string> vessel_names;
    std::vector<int64_t> berths;
    for (int vessel = 0; vessel < 37; ++vessel) {
        vessel_names.push_back("V" + std::to_string(vessel));
        // Runs from 100 for V0 down to 64 for V36, so the filter [berth] > 90 used below keeps V0
        // to V9.
        berths.push_back(100 - vessel);
    }
    const Value berth_of = *make_table({{"vessel", Type::text()}, {"berth", Type::int_()}},
                                       {Elements::from_texts(std::span<const std::string>(vessel_names)),
                                        Elements::from_ints(std::move(berths))});
    BlankMask last_blank;
    // Position 5 is the "" at the end of the customer list below, so moves with a blank customer
    // find rate 6.
    last_blank.set(5);
    const Value blank_rates =
        *make_table({{"customer", make_optional(Type::text())}, {"rate", Type::int_()}},
                    {Elements::from_texts(std::vector<std::string>{"ZEP", "TQN", "KVB", "VOLMAR", "JVX", ""}, last_blank),
                     Elements::from_ints(std::vector<int64_t>{1, 2, 3, 4, 5, 6})});
    // Each of these must succeed on both layouts; a program that is meant to fail belongs in the
    // second list, where the check is the opposite.
    const char* programs[] = {
        R"(lookup(moves, "vessel", berth_of, "vessel", "berth"))",
        R"(lookup(moves, "customer", blank_rates, "customer", "rate"))",
        R"(lookup(select(moves, "container", "date"), "container", moves, "container", "tons"))",
        R"(filter(moves, [status] != "Cancelled" and [tons] >= 10.0))",
        R"(sort(moves, [customer], [tons], "desc"))",
        R"(sort(moves, [vessel], "desc", [date]))",
        R"(sort(moves, [status], [customer], [vessel], "desc", [tons]))",
        R"(summarize(moves, array("customer"), "tons", sum([tons]), "n", count(), "a", avg([tons]), "m", max([tons])))",
        R"(summarize(moves, array("vessel", "status"), "tons", sum([tons]), "w", sum([w]), "n", count([w])))",
        R"(left_join(moves, rates, "customer"))",
        R"(inner_join(moves, rates, "customer"))",
        R"(semi_join(moves, rates, "customer"))",
        R"(anti_join(moves, rates, "customer"))",
        R"(left_join(moves, dupes, "customer"))",
        R"(inner_join(moves, dupes, "customer"))",
        R"(semi_join(moves, dupes, "customer"))",
        R"(anti_join(moves, dupes, "customer"))",
        R"(extend(moves, array("vessel"), "run", running_sum([tons]), "prev", lag([container])))",
        R"(extend(moves, "double", [tons] * 2, "less", [tons] - 0.5))",
        R"(groupby(moves, "customer", "tons", "sum"))",
        R"(distinct(select(moves, "vessel", "status")))",
        R"(pivot(select(moves, "vessel", "status", "tons"), "status", "tons", "sum", array("Done", "Cancelled")))",
        R"(filter(moves, not ([status] == "Done") or len([container]) > 4))",
        R"(filter(moves, [vessel] >= "V2" and not ([date] < date(2026, 6, 1))))",
        R"(summarize(moves, array("customer"), "spread", max([tons]) - min([tons]), "n", count()))",
        R"(extend(moves, array("customer"), "r", running_sum([w])))",
        R"(summarize(sort(moves, [tons], "desc"), array("customer"), "tons", sum([tons]), "n", count()))",
        R"(extend(extend(moves, "k", len([container]) - 4), array("status"), "rk", running_sum([k])))",
    };
    for (bool coded : {false, true}) {
        // Built once for each layout and shared by all the runs, so the results can differ only
        // through the evaluation.
        const Value table = moves(3000, coded);
        // The program's cells on one worker, then on four.
        const auto on_one_and_four = [&](const char* program) {
            std::array<std::string, 2> results;
            for (size_t workers : {1, 4}) {
                // Has to live until the evaluation on this pass is done, since it sets the worker
                // count the table work uses.
                const ScopedTableWorkers fixed(workers);
                // A new session for each run, so no variable or last value carries over from the
                // run before.
                Session session = session_new(global_function_table());
                session.variables.set("moves", table);
                session.variables.set("rates", rates);
                session.variables.set("dupes", dupes);
                session.variables.set("berth_of", berth_of);
                session.variables.set("blank_rates", blank_rates);
                // Slot 0 is the single worker and slot 1 the four. The result is turned into text
                // at once, so comparing takes no more than two strings.
                results[workers == 1 ? 0 : 1] = cells_of(session_eval(session, program));
            }
            return results;
        };
        for (const char* program : programs) {
            SCOPED_TRACE(std::string(program) + (coded ? " (coded)" : " (plain)"));
            const auto results = on_one_and_four(program);
            // Without this check two identical failures would pass the comparison that follows.
            // Searching backwards from position 0 tests the start of the text alone.
            EXPECT_EQ(results[0].rfind("! ", 0), std::string::npos) << results[0];
            EXPECT_EQ(results[0], results[1]);
        }
        // Keys missing from the reference (the blank customers; most vessels) fail alike.
        for (const char* program : {R"(lookup(moves, "customer", rates, "customer", "rate"))",
                                    R"(lookup(moves, "vessel", filter(berth_of, [berth] > 90), "vessel", "berth"))"}) {
            SCOPED_TRACE(std::string(program) + (coded ? " (coded)" : " (plain)"));
            const auto results = on_one_and_four(program);
            // Here a failure is required. The first move without a customer is row 5, and the
            // first vessel outside the filtered table is V10 in row 10, whose berth is exactly 90.
            EXPECT_EQ(results[0].rfind("! ", 0), 0u) << results[0];
            // Several workers can each meet a key that has no match in their own share of the
            // rows, yet the error must read the same as the one a single worker reports.
            EXPECT_EQ(results[0], results[1]);
        }
    }
}

}  // namespace
}  // namespace yolt
