#pragma once
// Inputs shared by the benchmarks.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/values/value.hpp"

namespace yolt {

// An int array holding 0, 1, ..., length - 1.
inline Value make_int_array(size_t length) {
    ValueList values;
    values.reserve(length);
    for (size_t index = 0; index < length; ++index) values.push_back(Value::integer(static_cast<int64_t>(index)));
    return Value::array(std::move(values), Type::int_());
}

}  // namespace yolt
