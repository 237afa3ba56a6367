#pragma once
// The eighteen global text builtins: case mapping, cutting, length, indexing, joining,
// splitting, searching, trimming and padding. Texts are counted in Unicode scalar values and
// searched bytewise.
#include "engine/run/builtin.hpp"

namespace yolt {

// The largest width `pad_left` and `pad_right` build, in characters.
inline constexpr int64_t kMaxPadWidth = 10'000'000;

void register_text_functions(BuiltinRegistry& registry);

}  // namespace yolt
