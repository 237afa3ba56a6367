#include "engine/ground/error.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <new>
#include <stdexcept>

namespace yolt {

namespace {

// Follows the order of `ErrorCategory`.
constexpr std::array<std::string_view, kErrorCategoryCount> kErrorCategoryNames = {
    "SyntaxError", "TypeError",     "NameError",           "ImportError",     "LoadSchemaError",
    "CastError",   "ValueError",    "IndexError",          "OverflowError",   "DivisionByZeroError",
    "ConstraintError", "RecursionLimitError", "InternalError",
};
static_assert(static_cast<int>(ErrorCategory::Internal) + 1 == kErrorCategoryCount);

thread_local std::optional<std::string> t_panic_location;
thread_local std::vector<std::string> t_warnings;

}  // namespace

std::string_view category_name(std::optional<ErrorCategory> category) {
    return kErrorCategoryNames[static_cast<size_t>(category.value_or(ErrorCategory::Value))];
}

std::string ExpressionError::one_line() const { return fmt::format("{}: {}", category_name(category), message); }

ExpressionError error_new(std::string message, std::optional<size_t> position) {
    ExpressionError error;
    error.message = std::move(message);
    error.position = position;
    return error;
}

ExpressionError error_with(ErrorCategory category, std::string message, std::optional<size_t> position) {
    ExpressionError error = error_new(std::move(message), position);
    error.category = category;
    return error;
}

ExpressionError overflow_error(std::optional<size_t> position) {
    return error_with(ErrorCategory::Overflow, std::string(kOverflowMessage), position);
}

ExpressionError division_by_zero_error(std::optional<size_t> position) {
    return error_with(ErrorCategory::DivisionByZero, std::string(kDivisionByZeroMessage), position);
}


void internal_fault(std::string_view message, const char* file, int line) {
    set_panic_location(fmt::format("{} at {}:{}", message, file, line));
    throw InternalFault{std::string(message)};
}

void set_panic_location(std::string text) { t_panic_location = std::move(text); }

void prepare_thread_slots() {
    (void)t_panic_location.has_value();
    (void)t_warnings.empty();
}

namespace {
// The main thread's, before anything can fail.
[[maybe_unused]] const bool g_main_slots_prepared = (prepare_thread_slots(), true);
}  // namespace

std::optional<std::string> take_panic_location() {
    std::optional<std::string> text = std::move(t_panic_location);
    t_panic_location.reset();
    return text;
}

ExpressionError internal_error_from_current_exception() {
    std::string payload;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        take_panic_location();
        return error_new(std::string(kOutOfMemoryMessage));
    } catch (const std::length_error&) {
        take_panic_location();
        return error_new(std::string(kOutOfMemoryMessage));
    } catch (const InternalFault& fault) {
        payload = fault.payload;
    } catch (const std::exception& exception) {
        payload = exception.what();
    } catch (...) {
        payload = "unknown panic";
    }
    ExpressionError error = error_with(ErrorCategory::Internal, std::string(kInternalErrorMessage));
    std::optional<std::string> location = take_panic_location();
    error.detail = location ? std::move(*location) : std::move(payload);
    return error;
}

void push_warning(std::string text) {
    for (const std::string& existing : t_warnings)
        if (existing == text) return;
    t_warnings.push_back(std::move(text));
}

std::vector<std::string> take_warnings() {
    std::vector<std::string> out = std::move(t_warnings);
    t_warnings.clear();
    return out;
}

void clear_warnings() { t_warnings.clear(); }

}  // namespace yolt
