#pragma once
// Text as the parts of a written workbook hold it: escaped for XML, and numbers in the short
// forms that read back to the same double.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/values/value.hpp"

namespace yolt {

// `text` with &, < and > escaped (and " too in an attribute), for the texts the writer makes
// itself (formulas, number formats, names): they hold no control characters.
void append_xml_text(std::string& out, std::string_view text);
std::string xml_attribute(std::string_view text);

// A colour as the parts write it: "FF" (opaque) and its r, g and b in hex; alpha is dropped.
std::string argb_text(Color colour);

// The decimal digits of `value`; `at` has room for 20 characters. Answers the end.
char* put_integer(char* at, int64_t value);
// A double as the shortest text that reads back to it (whole numbers below 2^53 as plain
// digits); `at` has room for 32 characters. Answers the end. The double is finite.
char* put_double(char* at, double value);

}  // namespace yolt
