#pragma once
// Runs entries in a fresh session and renders the answer the way the tables expect it.
#include <string>
#include <string_view>

#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt::test {

struct ErrorSummary {
    std::string category;
    std::string message;
    int position = -1;
};

inline ErrorSummary summarize(const ExpressionError& error) {
    return ErrorSummary{std::string(category_name(error.category)), error.message,
                        error.position ? static_cast<int>(*error.position) : -1};
}

inline std::string printed(const RunResult& result) {
    return format_value(result.value) + "  (" + fmt_type(result.value_type) + ")";
}

// One entry in `session`: "value  (type)", or "error: message".
inline std::string session_printed(Session& session, std::string_view source) {
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return "error: " + result.error().message;
    return printed(*result);
}

// One entry in a fresh session.
inline std::string eval_printed(std::string_view source) {
    Session session = session_new(global_function_table());
    return session_printed(session, source);
}

inline ErrorSummary eval_error(std::string_view source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    if (result.ok()) return ErrorSummary{"none", printed(*result), -1};
    return summarize(result.error());
}

inline ErrorSummary run_error(std::string_view source) {
    Result<RunResult> result = guarded_run_source(source, Variables(), global_function_table(), nullptr);
    if (result.ok()) return ErrorSummary{"none", printed(*result), -1};
    return summarize(result.error());
}

}  // namespace yolt::test
