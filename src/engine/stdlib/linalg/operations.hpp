#pragma once
// The evaluations of the linalg members. Each takes the argument values (their types already
// checked) and one number class per argument, read from the values, and picks the exact way
// (fractions) or the decimal way from those classes.
#include <span>

#include "engine/ground/error.hpp"
#include "engine/stdlib/linalg/kernels.hpp"
#include "engine/values/value.hpp"

namespace yolt::linalg {

using Classes = std::span<const NumberClass>;

// Vectors.
Result<Value> dot(std::span<Value> args, Classes classes);
Result<Value> cross(std::span<Value> args, Classes classes);
Result<Value> norm(std::span<Value> args, Classes classes);
Result<Value> normalize(std::span<Value> args, Classes classes);
Result<Value> distance(std::span<Value> args, Classes classes);
Result<Value> angle(std::span<Value> args, Classes classes);
Result<Value> project(std::span<Value> args, Classes classes);

// Matrices.
Result<Value> identity(std::span<Value> args, Classes classes);
Result<Value> transpose(std::span<Value> args, Classes classes);
Result<Value> determinant(std::span<Value> args, Classes classes);
Result<Value> inverse(std::span<Value> args, Classes classes);
Result<Value> solve(std::span<Value> args, Classes classes);
Result<Value> trace(std::span<Value> args, Classes classes);
Result<Value> rank(std::span<Value> args, Classes classes);
Result<Value> row(std::span<Value> args, Classes classes);
Result<Value> col(std::span<Value> args, Classes classes);
Result<Value> flatten(std::span<Value> args, Classes classes);

}  // namespace yolt::linalg
