#pragma once
// Result lines, warnings and error reports: the terminal text of an evaluation's outcome.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/style.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/type.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Process-wide switches, written once by `main` before anything reads them.
void set_debug_flag(bool on);
void set_trace_flag(bool on);
bool debug_flag();
bool trace_flag();

// "value  (type)"; with colour on the value is bold in its type's colour (a colour value is
// a swatch) and the type dim.
std::string render_value_with_type(const Value& value, Type type, bool colour);
std::string render_value_with_type(const Value& value, Type type, const Styling& styling);

// One "warning: text" line per warning on standard error.
void print_warnings(const std::vector<std::string>& warnings);
std::string render_warnings(const std::vector<std::string>& warnings, const Styling& styling);

// What a report shows besides the error itself.
struct ReportOptions {
    Styling styling;
    bool debug = false;  // the cause line
    bool trace = false;  // the trace line
};
ReportOptions process_report_options();

// The report: kind and message, cause, trace, location, the source line with a caret under
// the position and the first-definition line. No final line break.
std::string render_error_report(const std::optional<std::string>& file_name, std::string_view source,
                                const ExpressionError& error);
std::string render_error_report(const std::optional<std::string>& file_name, std::string_view source,
                                const ExpressionError& error, const ReportOptions& options);
std::string render_error_to_string(std::string_view source, const ExpressionError& error);
void print_error_report(std::string_view source, const ExpressionError& error);
void print_error_report_with_source(const std::string& file_name, std::string_view source,
                                    const ExpressionError& error);

// "Kind: message".
std::string format_error_line(const ExpressionError& error);

}  // namespace yolt
