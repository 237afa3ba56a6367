#pragma once
// The native half of the `calendar` module: spreadsheet-style date functions (edate, workday,
// networkdays, yearfrac, datedif, weeknum), period bounds, serial and epoch conversions, month
// lengths and month grids. Working days skip the public holidays of the calendar in force.
#include <span>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The twelve entries, in their fixed order, built afresh on each call.
NamespaceEntries calendar_functions();

// The conversions and the month grid (calendar_conversions.cpp).
Result<Value> calendar_from_serial(std::span<Value> args);
Result<Value> calendar_from_epoch(std::span<Value> args);
NamespaceEntry calendar_month_grid_entry();

}  // namespace yolt
