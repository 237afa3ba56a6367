#pragma once
// The style rules a table keeps (`TableStyles` in value.hpp holds them, shared and never
// changed once made). Table verbs carry the rules over to the tables they build; `rename`
// rewrites the column a rule names and records the rename in every rule, so a rule made
// before a rename still finds its column. The kinds of rule and their parameters join here
// with the styling functions.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yolt {

struct TableStyle {
    // The column the rule applies to, when it names one (as it was written).
    std::optional<std::string> column;
    // The renames made since the rule was added: (old name, new name), both lower-cased.
    std::vector<std::pair<std::string, std::string>> column_renames;
};

}  // namespace yolt
