#pragma once
// Literal tokens to values: numbers, radix integers, calendar values, durations, amounts
// (currency, money, tonnage, percent), imaginary numbers, infinity, bitstrings, blobs and
// container numbers. Strings and characters are unescaped by the parser. Every error stands
// at the token's offset and has no category unless noted.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/syntax/lexer.hpp"

namespace yolt {

// The value of a literal token of kind DateTime, Date, Time, Duration, Currency, Tonnage,
// PercentLiteral, Imaginary, Infinity, RadixInt, Bytes, HexBytes, Number or Container.
// A container literal also pushes its deprecation warning. String and Char tokens are not
// handled here (an internal fault).
Result<Value> literal_token_value(const Token& token);

// The conversions by kind; `text` is the token text, `offset` its byte offset.
Result<Value> parse_datetime_literal(std::string_view text, uint64_t offset);
Result<Value> parse_date_literal(std::string_view text, uint64_t offset);
Result<Value> parse_time_literal(std::string_view text, uint64_t offset);
Result<Value> parse_duration_literal(std::string_view text, uint64_t offset);
Result<Value> parse_currency_literal(std::string_view text, uint64_t offset);
Result<Value> parse_number_literal(std::string_view text, uint64_t offset);
Result<Value> parse_radix_literal(std::string_view text, uint64_t offset);
Result<Value> parse_bitstring_literal(std::string_view text, uint64_t offset);
Result<Value> parse_blob_literal(std::string_view text, uint64_t offset);
// Without the deprecation warning.
Result<Value> parse_container_literal(std::string_view text, uint64_t offset);

// "0" gives a false bit and "1" a true bit; at the first other character the walk stops and
// `bad` is set (the bits so far are returned). An empty text leaves `bad` alone.
std::vector<bool> collect_bit_digits(std::string_view text, bool& bad);

// The literal errors, at `offset`, without category.
ExpressionError invalid_decimal_literal_error(std::string_view token_text, uint64_t offset);
ExpressionError unknown_currency_code_error(std::string_view code, uint64_t offset);
ExpressionError bitstring_digits_error(uint64_t offset);
ExpressionError integer_out_of_range_error(std::string_view token_text, uint64_t offset);
ExpressionError invalid_datetime_error(std::string_view token_text, uint64_t offset);

// "The container literal ... is deprecated; ..." for the token text as written.
std::string container_literal_warning(std::string_view token_text);

}  // namespace yolt
