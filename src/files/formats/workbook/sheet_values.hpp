#pragma once
// Values as spreadsheets hold them, both ways: serial numbers of dates and times, the number
// formats of typed columns, the plain text of a binary double, and the text of a cell read from
// a workbook.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Serial numbers count days since 1899-12-30; the time of day is the fraction of a day.
inline constexpr int64_t kSerialEpochOffset = 25569;  // 1970-01-01 as a serial day
double date_serial(Date date);
double time_serial(Time time);
double datetime_serial(DateTime date_time);
// The fixed part of a duration in days (the calendar months have no spreadsheet number).
double duration_days(const Duration& duration);
// A workbook's serial dates hold the days -9999-01-01 to 9999-12-31 (the file format's 1900
// date system). Fails for the first date or date-time of the table's first `columns` columns
// outside them, column by column, naming its column and row (counted from 1).
Status check_workbook_dates(const TablePayload& table, size_t columns);

// The number format of a column of this type ("yyyy-mm-dd" for dates and so on); a union
// reads as its first member that is not blank. Absent for a type without one.
std::optional<std::string> column_number_format(Type type);
// The format of a money amount: the code and a blank quoted, then "#,##0" and the code's
// minor-unit digits ("EUR "#,##0.00).
std::string money_number_format(CurrencyCode code);

// A column's width in characters: its widest display text (the name included, counted in
// Unicode scalar values) up to 60, plus 2. The bytes of its values' display texts (a blank's
// none) are added to `text_bytes` when it is given.
size_t workbook_column_width(const std::string& name, const Elements& values, uint64_t* text_bytes = nullptr);

// A double as spreadsheets and formulas read it: the shortest decimal text that reads back to the
// same double, never with an exponent (1E+23 as a 1 and 23 zeros, 3.0 as 3). Absent for
// infinities and NaN.
std::optional<std::string> plain_number_text(double value);

// One cell as a workbook reader delivers it.
struct WorkbookCell {
    enum class Kind : uint8_t {
        Empty,
        Integer,
        Number,
        Text,
        Boolean,
        // A serial number that its format marks as a date or time of day.
        DateTime,
        // A serial whose format shows a date and a time of day, midnight included.
        DateAndClock,
        // A serial whose format shows a time of day alone.
        TimeOfDay,
        // A number of days that an elapsed-time format ([h]:mm:ss) shows as a duration.
        Duration,
        // A date, time or duration the file stores as ISO text that reads as none (kept as it is).
        IsoText,
        Error,
    };
    Kind kind = Kind::Empty;
    int64_t integer = 0;
    double number = 0;  // Number, the serials and Duration
    bool boolean = false;
    std::string text;  // Text and IsoText
    // Duration: the largest unit its format shows (hours for [h]:mm:ss).
    DurationUnit elapsed_unit = DurationUnit::Hour;

    static WorkbookCell of_number(double value) { return WorkbookCell{Kind::Number, 0, value, false, {}}; }
    static WorkbookCell of_text(std::string value) { return WorkbookCell{Kind::Text, 0, 0, false, std::move(value)}; }
    static WorkbookCell of_kind(Kind kind) { return WorkbookCell{kind, 0, 0, false, {}}; }
    static WorkbookCell of_serial(double value, Kind kind) { return WorkbookCell{kind, 0, value, false, {}}; }
    static WorkbookCell of_duration(double days, DurationUnit unit) {
        WorkbookCell cell{Kind::Duration, 0, days, false, {}};
        cell.elapsed_unit = unit;
        return cell;
    }
};

// The text a cell loads as: integers and numbers in plain digits (a number is its stored value
// whatever its format: a percent or currency format makes no amount), texts trimmed, booleans
// "true"/"false", date-times "%Y-%m-%d" at midnight else "%Y-%m-%d %H:%M:%S" (fractions of a
// second dropped; a format showing the time keeps it at midnight), a time of day "%H:%M:%S",
// a duration as its literal to the millisecond from the format's largest unit on ("36h",
// "1h 30min", "-2min 30s"), ISO texts as stored, errors and empty cells "".
std::string workbook_cell_text(const WorkbookCell& cell);

// The days and seconds of an ISO 8601 duration as an OpenDocument time cell stores it
// ("PT13H45M30S", "-P1DT2H", "PT0.5S"); absent for any other text.
std::optional<double> iso_duration_days(std::string_view text);
// The serial of an ISO date or date-time as an OpenDocument date cell stores it ("2024-03-01",
// "2024-03-01T06:15:00.5"), and whether it has a time part; absent for any other text.
struct IsoSerial {
    double serial = 0;
    bool has_time = false;
};
std::optional<IsoSerial> iso_date_serial(std::string_view text);

}  // namespace yolt
