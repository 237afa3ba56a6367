#pragma once
// The conversions out of text: the parsers behind casting a text to DECIMAL, INT, BOOLEAN,
// DATE, DATETIME, TIME or CURRENCY and the other casts whose source is `text`. Each takes
// one value, which must be a `Text` ("Expected text" otherwise), and answers a new value or
// an error without position.
#include <optional>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

Result<Value> cast_text_to_decimal(const Value& value);
Result<Value> cast_text_to_int(const Value& value);
Result<Value> cast_text_to_boolean(const Value& value);
Result<Value> cast_text_to_date(const Value& value);
Result<Value> cast_text_to_datetime(const Value& value);
Result<Value> cast_text_to_time(const Value& value);
Result<Value> cast_text_to_currency(const Value& value);
Result<Value> cast_text_to_bitstring(const Value& value);
Result<Value> cast_text_to_char(const Value& value);
Result<Value> cast_text_to_color(const Value& value);
Result<Value> cast_text_to_blob(const Value& value);
Result<Value> cast_text_to_container(const Value& value);

// The shared decimal parse: the plain form (underscores among the digits ignored), else,
// when the text holds an e or E, the scientific form. No trimming.
std::optional<Decimal> parse_decimal_text(std::string_view text);

// Whole-text parses of the calendar patterns, no trimming: "%Y-%m-%d"; "%Y-%m-%dT%H:%M:%S%.f"
// or "%Y-%m-%d %H:%M:%S%.f"; "%H:%M:%S%.f" or "%H:%M".
std::optional<Date> parse_date_text(std::string_view text);
std::optional<DateTime> parse_datetime_text(std::string_view text);
std::optional<Time> parse_time_text(std::string_view text);

}  // namespace yolt
