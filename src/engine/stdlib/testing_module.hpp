#pragma once
// The `testing` module: the assertions of test blocks. A passing assertion answers TRUE; a
// failing one raises a Value error, which ends the enclosing test block or script.
#include "engine/modules/namespaces.hpp"

namespace yolt {

// The three entries (expect_equal, expect_blank, expect_error), built afresh on each call.
NamespaceEntries testing_functions();

// The static rewrite of an `expect_error` call whose first argument is not a literal: a bare
// category name, `error` or a declared error set becomes a text literal of that name.
Result<ExprPtr> expect_error_check(const Expr& call, const FunctionTable& table);

}  // namespace yolt
