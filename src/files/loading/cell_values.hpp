#pragma once
// Cell texts as values of a declared column type. Every cell is read as one literal of its type:
// through the text conversions of the cast table where the type has one, by a scanner of the
// type's literal form otherwise (tonnage 12.5t, percent 25%, durations, complex numbers). A cell
// is never run as source text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/value.hpp"
#include "files/loading/raw_table.hpp"

namespace yolt {

// The value of one cell for a column type without "?" (one of the sixteen column type words).
// The failure's message comes from the conversion ("abc is not a valid integer.") or is
// "Cannot cast text to {}: {}" for the literal scanners.
Result<Value> parse_cell_as_type(std::string_view text, Type type);

// A cell that did not convert: its 0-based row and the conversion's message.
struct CellProblem {
    size_t row = 0;
    std::string message;
};

// A column's cells converted, one at a time in row order, to the declared type (a union with
// blank for an optional column, whose cells empty after trimming are blank) and kept unboxed
// where the type has a typed layout. Every failing cell is listed, in row order.
class ColumnConverter {
public:
    // Room is made for the cells of `cells`, which are then added one by one.
    ColumnConverter(Type declared, const CellColumn& cells);
    void add(size_t row, std::string_view text);
    const std::vector<CellProblem>& problems() const { return m_problems; }
    // The converted cells; the converter is spent afterwards.
    Elements finish();

private:
    enum class Sink : uint8_t { Text, Int, Decimal, Boolean, Date, DateTime, Time, Values };
    void push_blank(size_t row);
    void push_value(Value value);

    Type m_base;
    bool m_optional = false;
    Sink m_sink = Sink::Values;
    std::string m_text_bytes;
    std::vector<uint64_t> m_text_offsets{0};
    std::vector<int64_t> m_ints;
    std::vector<Decimal> m_decimals;
    std::vector<uint8_t> m_booleans;
    std::vector<Date> m_dates;
    std::vector<DateTime> m_datetimes;
    std::vector<Time> m_times;
    ElementsBuilder m_values;
    BlankMask m_blanks;
    std::vector<CellProblem> m_problems;
};

}  // namespace yolt
