#pragma once
// A data file read again by a run must still have the columns its check typed the program
// against: a load whose table would differ (a column missing, added, renamed, moved, or of
// another type or optionality) fails with the first difference instead of handing on a value
// unlike its static type. New rows under the same columns load as they are.
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// `now`: the table type the file gives at run time; `file`: the file as the call named it.
// Compared with the type recorded by the check of the call being evaluated, when there is one.
Status check_schema_unchanged(std::string_view file, Type now);

// The first difference between two table types, as "column "qty" is missing" and the like
// (empty when they are equal).
std::string first_schema_difference(Type checked, Type now);

}  // namespace yolt
