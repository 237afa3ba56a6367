#pragma once
// Quantity, percent and complex arithmetic: the kernels behind those entries of the operator
// tables. Quantity kernels run the unit check first, compute with the decimal primitives (so
// the infinity rules hold) and rebuild every quantity result with `make_quantity`, which
// rounds it to its unit's places. A percentage's amount is a fraction of one. Complex kernels
// use plain checked decimal arithmetic on the parts; a number operand stands for a complex
// number with imaginary part 0.
#include "engine/ground/error.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// ---- Quantities (operands in their registered order) ----
Result<Value> op_add_quantities(const Value& left, const Value& right);
Result<Value> op_sub_quantities(const Value& left, const Value& right);
Result<Value> op_mul_quantity_number(const Value& quantity, const Value& number);
Result<Value> op_div_quantity_number(const Value& quantity, const Value& number);
Result<Value> op_div_quantities(const Value& left, const Value& right);
Result<Value> op_mul_currency_tonnage(const Value& currency, const Value& tonnage);
Result<Value> op_mul_percents(const Value& left, const Value& right);
Result<Value> op_mul_quantity_percent(const Value& quantity, const Value& percent);
Result<Value> op_mul_number_percent(const Value& number, const Value& percent);
Result<Value> op_neg_quantity(const Value& operand);

// ---- Complex numbers (either operand of `-` and `/` may be the number) ----
Result<Value> op_add_complex(const Value& left, const Value& right);
Result<Value> op_sub_complex(const Value& left, const Value& right);
Result<Value> op_mul_complex(const Value& left, const Value& right);
Result<Value> op_div_complex(const Value& left, const Value& right);
Result<Value> op_neg_complex(const Value& operand);

// Registers the binary entries of quantity, percent and complex arithmetic, in their fixed
// order. Called by `init_operator_table` only.
void register_quantity_operators();

}  // namespace yolt
