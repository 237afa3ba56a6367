#pragma once
// The result type a check read from a data file (`Builtin::types_result_from_file`: load,
// load_sheet, open), recorded on the call node and handed to the evaluation of that node, which
// refuses a file whose schema changed since: a run never yields a value unlike its static type.
#include <optional>

#include "engine/syntax/ast.hpp"
#include "engine/values/type.hpp"

namespace yolt {

void record_checked_result(const Expr& call, Type type);
std::optional<Type> recorded_checked_result(const Expr& call);
// A rewritten call node takes the record of the node it stands for, and back.
void copy_checked_result(const Expr& from, const Expr& to);

// The type recorded for the call being evaluated on this thread (none outside such a call, or
// when its node was never checked).
std::optional<Type> checked_result_type();

// Hands a node's record to the evaluation run while it lives.
class CheckedResultScope {
public:
    explicit CheckedResultScope(const Expr& call);
    ~CheckedResultScope();
    CheckedResultScope(const CheckedResultScope&) = delete;
    CheckedResultScope& operator=(const CheckedResultScope&) = delete;

private:
    const TypeNode* m_previous;
};

}  // namespace yolt
