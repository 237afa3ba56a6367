#include "engine/ground/error.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace yolt {

namespace {

// Follows the order of `ErrorCategory`.
constexpr std::array<std::string_view, kErrorCategoryCount> kErrorCategoryNames = {
    "SyntaxError", "TypeError",     "NameError",           "ImportError",     "LoadSchemaError",
    "CastError",   "ValueError",    "IndexError",          "OverflowError",   "DivisionByZeroError",
    "ConstraintError", "RecursionLimitError", "InternalError",
};
static_assert(static_cast<int>(ErrorCategory::Internal) + 1 == kErrorCategoryCount);

struct ThreadSlots {
    std::optional<std::string> panic_location;
    std::vector<std::string> warnings;
};

// The slots live in the thread's own storage, made in place on first use and destroyed through
// a thread key as the thread ends. A `thread_local` with a destructor would register it with the
// runtime on first use, which allocates, and ends the process when it cannot: on a helper that
// starts as memory runs out, or right after an allocation failed.
alignas(ThreadSlots) thread_local unsigned char t_slot_bytes[sizeof(ThreadSlots)];
thread_local bool t_slots_made = false;

void destroy_slots(void* slots) {
    static_cast<ThreadSlots*>(slots)->~ThreadSlots();
    t_slots_made = false;
}

// Made on first use, so that a static initializer of another unit may already use the slots.
pthread_key_t slots_key() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        (void)::pthread_key_create(&made, destroy_slots);
        return made;
    }();
    return key;
}

// Allocates nothing: an empty text and list hold no memory, and setting a thread's key takes
// none (where it would, the slots are simply not destroyed when the thread ends).
ThreadSlots& slots() {
    auto* made = std::launder(reinterpret_cast<ThreadSlots*>(t_slot_bytes));
    if (!t_slots_made) [[unlikely]] {
        made = new (t_slot_bytes) ThreadSlots();
        t_slots_made = true;
        (void)::pthread_setspecific(slots_key(), made);
    }
    return *made;
}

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

void set_panic_location(std::string text) { slots().panic_location = std::move(text); }

void prepare_thread_slots() { (void)slots(); }

std::optional<std::string> take_panic_location() {
    std::optional<std::string>& slot = slots().panic_location;
    std::optional<std::string> text = std::move(slot);
    slot.reset();
    return text;
}

bool handling_out_of_memory() noexcept {
    if (!std::current_exception()) return false;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::length_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

ExpressionError internal_error_from_current_exception() {
    if (handling_out_of_memory()) {
        take_panic_location();
        return error_new(std::string(kOutOfMemoryMessage));
    }
    std::string payload;
    try {
        throw;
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
    std::vector<std::string>& warnings = slots().warnings;
    for (const std::string& existing : warnings)
        if (existing == text) return;
    warnings.push_back(std::move(text));
}

std::vector<std::string> take_warnings() {
    std::vector<std::string>& warnings = slots().warnings;
    std::vector<std::string> out = std::move(warnings);
    warnings.clear();
    return out;
}

void clear_warnings() { slots().warnings.clear(); }

}  // namespace yolt
