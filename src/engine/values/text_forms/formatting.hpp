#pragma once
// The one plain text of every value: what `--bare` prints, what messages quote, what the
// cast to text gives and what cells look like in files and reports. Never fails, reads no
// settings. The per-variant helpers are pure functions of their payloads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/numbers/decimal.hpp"
#include "engine/values/type.hpp"
#include "engine/values/value.hpp"

namespace yolt {

std::string format_value(const Value& value);
// Appends the text of `format_value` to `out` (collections build their text this way).
void append_value_text(std::string& out, const Value& value);

// Integer digits grouped by thousands with ","; a leading "-" is kept, the part after the
// first "." is copied unchanged.
std::string group_thousands(std::string_view text);
std::string format_int(int64_t value);
// Normalised and grouped, without the forced ".0"; "∞" or "-∞" for the infinite decimals.
std::string decimal_text(const Decimal& value);
// `decimal_text` plus ".0" when the text has no point (never for infinity).
std::string format_decimal(const Decimal& value);
// "" for 0, else "." and the nanoseconds as nine digits without trailing zeros.
std::string subsecond_text(int64_t nanos);

std::string format_complex(const Decimal& real, const Decimal& imag);
std::string format_quantity(const Decimal& value, QuantityUnit unit);
std::string format_duration(int64_t months, __int128 nanos, std::optional<DurationUnit> unit);

// "%Y-%m-%d", the year with at least four digits and a sign outside 0-9999.
std::string format_date(Date date);
std::string format_time(Time time);
std::string format_datetime(DateTime date_time);
std::string format_color(Color color);
// The character itself, or "\u{…}" for a code point that is no Unicode scalar value.
std::string format_char(uint32_t codepoint);

std::string format_array(const Elements& values);
std::string format_column(std::string_view name, const Elements& values);
std::string format_table_plain(const TablePayload& table);
std::string format_matrix(Type element_type, const std::vector<ValueList>& rows);

// The display of a currency code: its three bytes, or "???" when they are not UTF-8.
std::string currency_code_display(CurrencyCode code);

// The column names of a table schema, in schema order.
std::vector<std::string> collect_column_names(std::span<const std::pair<std::string, Type>> schema);
// Two lower-case hexadecimal digits per byte, in order.
void append_hex_bytes(std::span<const uint8_t> bytes, std::string& out);

}  // namespace yolt
