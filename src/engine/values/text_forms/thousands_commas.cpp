/*
 * Checks where the commas of a number's text stand, in one pass over its integer part. It is no
 * number parser: a text without commas passes unread.
 */
#include "engine/values/text_forms/thousands_commas.hpp"

namespace yolt {

bool commas_group_thousands(std::string_view text) {
    const size_t first_comma = text.find(',');
    if (first_comma == std::string_view::npos) return true;
    const size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
    size_t end = text.find_first_of(".eE", start);
    if (end == std::string_view::npos) end = text.size();
    if (first_comma > end || text.find(',', end) != std::string_view::npos) return false;
    if (text[start] == '0') return false;  // a leading 0 groups nothing: 0,500 is no 500
    size_t group_digits = 0;
    bool first_group = true;
    // Runs up to and including `end`, so the last group is tested like those before a comma: in
    // 12,50 its count of 2 fails.
    for (size_t pos = start; pos <= end; ++pos) {
        if (pos == end || text[pos] == ',') {
            if (first_group ? group_digits == 0 || group_digits > 3 : group_digits != 3) return false;
            first_group = false;
            group_digits = 0;
        } else if (text[pos] >= '0' && text[pos] <= '9') {
            ++group_digits;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace yolt
