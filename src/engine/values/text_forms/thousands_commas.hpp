#pragma once
// Where a comma may stand in a number's text: only as a thousands separator. Every reading of
// text as a number that takes commas at all asks this one rule, so `12,50` or `1,5` is never
// read as 1250 or 15.
#include <string_view>

namespace yolt {

// Whether every "," of a number's text separates thousands: after an optional sign, the
// commas stand in the integer part (the text before a point or an exponent letter), which
// holds nothing but digits and commas and which they cut into groups, the first of one to
// three digits not starting with 0, every later group of exactly three digits (1,234.50,
// 12,345,678). A text without a comma passes; any other comma fails it (12,50, 1,5, 1234,567,
// 0,500, 1,234.5,6).
bool commas_group_thousands(std::string_view text);

}  // namespace yolt
