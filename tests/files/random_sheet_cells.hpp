/*
 * Builds one table and, beside it, the printed lines that the table is expected to read back as.
 * One generator feeds every column, so adding, dropping or moving a draw changes the values drawn
 * after it. For each row the put helper files a value under its column and its expected text in
 * the row's list, and the texts are then joined by position into a line. The dictionary-coded
 * column goes round put and collects codes instead. After the last row the gathered columns are
 * turned into Elements and moved into the table.
 */
#pragma once
// A seeded table of every kind of cell the workbook writer writes, with the texts each row
// reads back as: texts made of the pieces escapes are made of (underscores, hex digits,
// control characters, NUL, the two characters XML refuses, entities, characters outside the
// basic plane), plain and coded; whole numbers, decimals, booleans, dates, date-times, times,
// durations (one with months, written as text), amounts of every unit, colours, characters,
// blanks, and a column of mixed values.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt::testing {

// The first of the lines is the header, so row r of the table belongs to lines[r + 1], and a table
// without rows still has one line.
struct RandomSheetCells {
    Value table;
    // "a|b" for the header, then one line per row, as `table_lines` prints a read sheet.
    std::vector<std::string> lines;
};

// The row count is not part of the drawing: with the same seed, a shorter table holds the same
// rows as the start of a longer one.
inline RandomSheetCells random_sheet_cells(uint32_t seed, size_t rows) {
    // Raw draws only, so the table is the same with every standard library.
    std::mt19937 draws(seed);
    // Gives 0 to count - 1; count must not be 0, since it is the divisor.
    const auto below = [&](uint64_t count) { return static_cast<uint64_t>(draws()) % count; };
    // Neighbouring pieces can join into a whole escape: "_x", "0041" and "_" drawn in a row make
    // "_x0041_". The NUL needs its explicit length, because a plain literal would end before it.
    static constexpr std::string_view kPieces[] = {
        "_", "x", "_x", "0041", "D83D", "DE00", "_x0041", "_x00e9", "_xD83D_", "_xDE00_", "_x005F_", "_X0041_", "\r", "\r\n",
        "\x01", "\x0b", "\x1f", std::string_view("\0", 1), "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEF\xBF\xBD", "&", "<", ">", "&amp;",
        " ", "\t", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "A", "f", "12"};
    // Joins 0 to 10 pieces, so an empty text can come out; its expected text is the same as that
    // of a blank.
    const auto random_text = [&] {
        std::string text;
        for (uint64_t count = below(11); count > 0; --count) text += kPieces[below(std::size(kPieces))];
        return text;
    };
    // A decimal of up to 15 digits, which its double's shortest text writes as it is.
    const auto random_decimal = [&](unsigned most_places) {
        const int64_t mantissa = static_cast<int64_t>(below(1'000'000'000'000'000)) * (below(2) ? -1 : 1);
        const unsigned places = static_cast<unsigned>(below(most_places + 1));
        std::string digits = std::to_string(mantissa < 0 ? -mantissa : mantissa);
        // Pads with zeros so that at least one digit stays before the point: digits "5" with 3
        // places become "0005", which splits into "0" and "005" and gives "0.005".
        if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
        std::string text = digits.substr(0, digits.size() - places);
        std::string fraction = digits.substr(digits.size() - places);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        // The fraction has lost its closing zeros by now, so "1250" with 2 places gives "12.5",
        // and a fraction of zeros alone leaves no point either.
        if (!fraction.empty()) text += "." + fraction;
        if (mantissa < 0 && text != "0") text.insert(0, "-");
        // The parsed form keeps the zeros that the expected text drops, and the added "0" puts a
        // digit after the point even with no places: -1250 with 2 places is parsed from "-12.500"
        // and expected as "-12.5".
        return std::make_pair(*Decimal::parse((mantissa < 0 ? "-" : "") + digits.substr(0, digits.size() - places) + "." +
                                              digits.substr(digits.size() - places) + "0"),
                              text);
    };
    // Takes seconds since midnight: 3661 gives "01:01:01".
    const auto clock_text = [](int64_t seconds) {
        return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    };
    // Clock times, date-times and the durations in hours are whole multiples of this, so their
    // expected texts need no fraction of a second.
    constexpr int64_t kSecond = 1'000'000'000;
    // The order here sets the column numbers used with put below. The optional columns are the
    // ones that receive blanks, besides "mixed".
    const std::vector<std::pair<std::string, Type>> schema = {
        {"id", Type::int_()},        {"text", make_optional(Type::text())}, {"coded", Type::text()},
        {"n", make_optional(Type::int_())}, {"dec", Type::decimal()},      {"ok", Type::boolean()},
        {"day", make_optional(Type::date())}, {"at", Type::datetime()},    {"clock", Type::time()},
        {"span", Type::duration()},  {"cost", Type::currency()},            {"share", Type::percent()},
        {"tons", Type::tonnage()},   {"amount", Type::named("money")},      {"swatch", Type::color()},
        {"letter", Type::char_()},   {"mixed", Type::named("any")}};
    std::vector<ValueList> columns(schema.size());
    // The distinct texts in order of first appearance; a text's code is its index here, and codes
    // holds one code for each row.
    std::vector<std::string> coded_entries;
    std::unordered_map<std::string, uint32_t> code_of;
    Items<uint32_t> codes;
    RandomSheetCells made;
    std::string header;
    for (const auto& [name, type] : schema) header += (header.empty() ? "" : "|") + name;
    made.lines.push_back(header);
    for (size_t row = 0; row < rows; ++row) {
        std::vector<std::string> texts;
        // The text is appended whatever the column number is, so calls must run in column order,
        // once per column and row; a skipped or swapped call would put later texts under the wrong
        // header.
        const auto put = [&](size_t column, Value value, std::string text) {
            columns[column].push_back(std::move(value));
            texts.push_back(std::move(text));
        };
        put(0, Value::integer(static_cast<int64_t>(row)), std::to_string(row));
        if (below(9) == 0) {
            put(1, Value::blank(), "");
        } else {
            std::string text = random_text();
            // The table gets the text with its outer white space, while the expected text is
            // trimmed.
            put(1, Value::text(text), std::string(trim_white_space(text)));
        }
        {
            std::string text = below(3) == 0 ? random_text() : "coded " + std::string(kPieces[below(std::size(kPieces))]);
            // A repeated text keeps its first code, as emplace does not overwrite: the first new
            // text gets 0, the next 1, and the first one again yields 0 and adds no entry.
            const auto [found, added] = code_of.emplace(text, static_cast<uint32_t>(coded_entries.size()));
            if (added) coded_entries.push_back(text);
            codes.push_back(found->second);
            texts.push_back(std::string(trim_white_space(text)));
        }
        if (below(7) == 0) {
            put(3, Value::blank(), "");
        } else {
            const int64_t n = static_cast<int64_t>(below(uint64_t{1} << 53)) * (below(2) ? -1 : 1);
            put(3, Value::integer(n), std::to_string(n));
        }
        {
            auto [decimal, text] = random_decimal(6);
            put(4, Value::decimal(decimal), text);
        }
        {
            const bool ok = below(2) == 1;
            put(5, Value::boolean(ok), ok ? "true" : "false");
        }
        // Years run from 1901 to 9998, which keeps them at four digits, and days stop at 28, so
        // the date exists in every month. The date is drawn before the test for a blank because
        // the date-time below uses it too.
        const int64_t year = 1901 + static_cast<int64_t>(below(8098));
        const unsigned month = 1 + static_cast<unsigned>(below(12));
        const unsigned day = 1 + static_cast<unsigned>(below(28));
        const std::string date_text = fmt::format("{:04}-{:02}-{:02}", year, month, day);
        if (below(8) == 0) {
            put(6, Value::blank(), "");
        } else {
            put(6, Value::date(Date{days_from_civil(year, month, day)}), date_text);
        }
        {
            // About a quarter of the date-times fall exactly on midnight, and they are still
            // expected with " 00:00:00".
            const int64_t seconds = below(4) == 0 ? 0 : static_cast<int64_t>(below(86'400));
            put(7, Value::datetime(DateTime{days_from_civil(year, month, day), seconds * kSecond}),
                date_text + " " + clock_text(seconds));
        }
        {
            const int64_t seconds = static_cast<int64_t>(below(86'400));
            put(8, Value::time(Time{seconds * kSecond}), clock_text(seconds));
        }
        // Picked by row number, not by a draw: rows 7, 57, 107 and so on, so a table needs at
        // least 8 rows to have a duration in months in this column.
        if (row % 50 == 7) {
            const Value months = Value::duration(Duration{1 + static_cast<int32_t>(below(24)), 0, DurationUnit::Month});
            put(9, months, std::string(trim_white_space(format_value(months))));
        } else {
            // Starts at 1, since zero seconds would leave the expected text empty.
            const int64_t seconds = 1 + static_cast<int64_t>(below(36'000'000));
            std::string text;
            // Parts that are zero are left out: 3605 seconds split into 1, 0 and 5 and give "1h
            // 5s".
            for (const auto& [count, suffix] : {std::pair{seconds / 3600, "h"}, {seconds / 60 % 60, "min"}, {seconds % 60, "s"}}) {
                if (count != 0) text += fmt::format("{}{}{}", text.empty() ? "" : " ", count, suffix);
            }
            put(9, Value::duration(Duration{0, static_cast<__int128>(seconds) * kSecond, DurationUnit::Hour}), text);
        }
        {
            auto [decimal, text] = random_decimal(2);
            // For this and the other amounts the expected text is the bare number, without a unit.
            put(10, Value::quantity(*make_quantity(decimal, QuantityUnit::currency())), text);
        }
        {
            auto [decimal, text] = random_decimal(4);
            put(11, Value::quantity(*make_quantity(decimal, QuantityUnit::percent())), text);
        }
        {
            auto [decimal, text] = random_decimal(3);
            put(12, Value::quantity(*make_quantity(decimal, QuantityUnit::tonnage())), text);
        }
        {
            static constexpr const char* kCodes[] = {"EUR", "JPY", "KWD"};
            const char* code = kCodes[below(3)];
            // The first letter decides the places: 0 for JPY, 3 for KWD, otherwise 2. A further
            // code starting with J or K would take the same places.
            auto [decimal, text] = random_decimal(code[0] == 'J' ? 0 : code[0] == 'K' ? 3 : 2);
            put(13, Value::quantity(*make_quantity(decimal, QuantityUnit::money(CurrencyCode{{code[0], code[1], code[2]}}))), text);
        }
        {
            const Color colour{static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)), 255};
            put(14, Value::color(colour), fmt::format("#{:02X}{:02X}{:02X}", colour.r, colour.g, colour.b));
        }
        {
            static constexpr char32_t kLetters[] = {U'a', U'_', U'\u00E9', U'\U0001F600', U'&', U'\t'};
            const Value letter = Value::character(kLetters[below(std::size(kLetters))]);
            put(15, letter, std::string(trim_white_space(format_value(letter))));
        }
        switch (below(5)) {
            case 0: {
                std::string text = random_text();
                put(16, Value::text(text), std::string(trim_white_space(text)));
                break;
            }
            case 1: {
                const int64_t n = static_cast<int64_t>(below(1'000'000)) - 500'000;
                put(16, Value::integer(n), std::to_string(n));
                break;
            }
            case 2: put(16, Value::boolean(true), "true"); break;
            case 3: put(16, Value::blank(), ""); break;
            default: {
                const Value months = Value::duration(Duration{3, 0, DurationUnit::Month});
                put(16, months, std::string(trim_white_space(format_value(months))));
                break;
            }
        }
        // None of the pieces holds a "|", so the separators in a line stand only between cells.
        std::string line = texts[0];
        for (size_t column = 1; column < texts.size(); ++column) line += "|" + texts[column];
        made.lines.push_back(line);
    }
    // The views are taken after the last row, because a growing coded_entries could move its
    // strings and leave earlier views dangling.
    std::vector<std::string_view> entries(coded_entries.begin(), coded_entries.end());
    std::vector<Elements> stored;
    // Column 2 received no values through put, so its list is empty and the codes stand in for it;
    // they are moved out once, at that column.
    for (size_t column = 0; column < columns.size(); ++column) {
        // (Amounts, colours and the mixed values are boxed whatever they hold.)
        stored.push_back(column == 2 ? Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes))
                                     : Elements(std::move(columns[column])));
    }
    made.table = Value::table(schema, std::move(stored));
    return made;
}

}  // namespace yolt::testing
