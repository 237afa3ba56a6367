#pragma once
// The diagnostics of a document: its text is lexed, parsed and checked as a script is before
// it runs (never evaluated), and the first error the engine reports becomes the one diagnostic.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "lsp/document_scope.hpp"
#include "lsp/positions.hpp"

namespace yolt::lsp {

inline constexpr std::string_view kDiagnosticSource = "yoltrun";
inline constexpr int kSeverityError = 1;

struct Diagnostic {
    Range range;
    std::string message;  // "TypeError: ..."
};

// Zero or one diagnostic; never fails. The check's table is `document_functions` of the
// scope's folder.
std::vector<Diagnostic> document_diagnostics(std::string_view text, const DocumentScope& scope);

// The range an error is shown at: the token that starts at its position (a token inside a
// `${...}` part included), else the one character there; the first line for an error without
// a position.
Range error_range(std::string_view text, const ExpressionError& error);

}  // namespace yolt::lsp
