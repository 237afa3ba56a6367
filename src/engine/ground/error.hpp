#pragma once
// The error record of every fallible engine operation, the `Result` type that carries it,
// the language's error value, internal faults and the thread's warning list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>


namespace yolt {

class Value;  // values/value.hpp: the error record sits below the value model

// The order is the order of the display names; `kErrorCategoryNames` depends on it.
enum class ErrorCategory : uint8_t {
    Syntax,
    Type,
    Name,
    Import,
    LoadSchema,
    Cast,
    Value,
    Index,
    Overflow,
    DivisionByZero,
    Constraint,
    RecursionLimit,
    Internal,
};
inline constexpr int kErrorCategoryCount = 13;

// "SyntaxError" ... "InternalError"; an absent category shows as "ValueError".
std::string_view category_name(std::optional<ErrorCategory> category);

// The text an error's position points into when that is not the text being run: the source
// of an imported module whose function failed while the importer called it.
struct ErrorSource {
    std::string name;  // as reports show it, e.g. "lib/tax.yolt"
    std::string text;
};
using ErrorSourcePtr = std::shared_ptr<const ErrorSource>;

struct ExpressionError {
    std::string message;
    std::optional<size_t> position;
    std::optional<ErrorCategory> category;
    std::optional<std::string> detail;
    std::vector<std::string> trace;
    // The error value being passed on (`try`); shared so that the record stays copyable
    // without the value model.
    std::shared_ptr<const Value> propagated;
    std::optional<size_t> first_defined;
    ErrorSourcePtr source;  // null: `position` is in the text being run

    // "TypeError: message".
    std::string one_line() const;
    ExpressionError&& with_category(ErrorCategory c) && { category = c; return std::move(*this); }
    ExpressionError&& at(size_t offset) && { if (!position) position = offset; return std::move(*this); }
};

inline constexpr std::string_view kInternalErrorMessage =
    "yolt hit an internal error. This is a bug in yolt; please report it.";
// An allocation that failed: a clear error, not an internal fault.
inline constexpr std::string_view kOutOfMemoryMessage =
    "There is not enough memory to finish this computation.";
inline constexpr std::string_view kOverflowMessage = "The result is too large to represent.";
inline constexpr std::string_view kDivisionByZeroMessage = "Cannot divide by zero.";

ExpressionError error_new(std::string message, std::optional<size_t> position = std::nullopt);
ExpressionError error_with(ErrorCategory category, std::string message,
                           std::optional<size_t> position = std::nullopt);
ExpressionError overflow_error(std::optional<size_t> position = std::nullopt);
ExpressionError division_by_zero_error(std::optional<size_t> position = std::nullopt);

// `Result<T>`: a value or an error. The error lives behind a pointer so that the success
// path stays one word larger than T.
using ErrorPtr = std::unique_ptr<ExpressionError>;

struct Failure {
    ErrorPtr error;
};
inline Failure fail(ExpressionError error) { return Failure{std::make_unique<ExpressionError>(std::move(error))}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}
    Result(ExpressionError error) : m_state(std::in_place_index<1>, std::make_unique<ExpressionError>(std::move(error))) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                                !std::is_same_v<std::decay_t<U>, ExpressionError> &&
                                                !std::is_same_v<std::decay_t<U>, Failure>>>
    Result(U&& value) : m_state(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::move(std::get<0>(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    ExpressionError& error() { return *std::get<1>(m_state); }
    const ExpressionError& error() const { return *std::get<1>(m_state); }
    Failure take_failure() { return Failure{std::move(std::get<1>(m_state))}; }

private:
    std::variant<T, ErrorPtr> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_error(std::move(failure.error)) {}
    Result(ExpressionError error) : m_error(std::make_unique<ExpressionError>(std::move(error))) {}
    bool ok() const { return m_error == nullptr; }
    explicit operator bool() const { return ok(); }
    ExpressionError& error() { return *m_error; }
    const ExpressionError& error() const { return *m_error; }
    Failure take_failure() { return Failure{std::move(m_error)}; }

private:
    ErrorPtr m_error;
};

using Status = Result<void>;

// TRY(expr): evaluates a Result; on failure returns the failure from the enclosing function,
// otherwise yields the value (a GNU statement expression).
#define YOLT_CONCAT_INNER(a, b) a##b
#define YOLT_CONCAT(a, b) YOLT_CONCAT_INNER(a, b)
// Each expansion names its temporary uniquely, so nested TRYs do not shadow each other.
#define YOLT_TRY_NAMED(name, ...)                  \
    ({                                             \
        auto&& name = (__VA_ARGS__);               \
        if (!name.ok()) return name.take_failure(); \
        std::move(name).value();                   \
    })
#define TRY(...) YOLT_TRY_NAMED(YOLT_CONCAT(yolt_try_result_, __COUNTER__), __VA_ARGS__)
#define TRY_STATUS(...)                                                   \
    do {                                                                  \
        auto&& yolt_try_status = (__VA_ARGS__);                           \
        if (!yolt_try_status.ok()) return yolt_try_status.take_failure(); \
    } while (0)

// Internal faults: a broken invariant. Recorded in the thread's fault slot and thrown;
// only the guarded run entry points catch it.
struct InternalFault {
    std::string payload;
};
[[noreturn]] void internal_fault(std::string_view message, const char* file, int line);
#define YOLT_FAULT(msg) ::yolt::internal_fault((msg), __FILE__, __LINE__)
#define YOLT_CHECK(cond)                                              \
    do {                                                              \
        if (!(cond)) ::yolt::internal_fault("check failed: " #cond, __FILE__, __LINE__); \
    } while (0)

// The thread's fault-location slot.
void set_panic_location(std::string text);
std::optional<std::string> take_panic_location();
// Sets up this thread's fault slot and warning list ahead of their first use. Neither that
// nor their clean-up when the thread ends allocates: both may come right after an allocation
// failed.
void prepare_thread_slots();

// Whether the exception being handled is a failed allocation (`std::bad_alloc`, or a
// `std::length_error` for a size past what can be allocated): the memory error, not a fault.
// Allocates nothing; false when no exception is being handled.
bool handling_out_of_memory() noexcept;

// Runs `body` and turns any internal fault or standard exception into the Internal error
// (a failed allocation into the memory error). The four guarded run entry points are built on it.
template <class T, class F>
Result<T> run_guarded(F&& body);
ExpressionError internal_error_from_current_exception();

template <class T, class F>
Result<T> run_guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return internal_error_from_current_exception();
    }
}

// The thread's warning list: deduplicated, in insertion order.
void push_warning(std::string text);
std::vector<std::string> take_warnings();
void clear_warnings();

}  // namespace yolt
