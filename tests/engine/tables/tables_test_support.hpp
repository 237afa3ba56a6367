#pragma once
// Helpers shared by the table tests.
#include <gtest/gtest.h>

#include <string_view>

#include "engine/syntax/ast.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {

// One expression parsed from source (a failure fails the test).
inline ExprPtr parse_test_expression(std::string_view source) {
    Result<Parser> parser = new_parser(source);
    EXPECT_TRUE(parser.ok());
    Result<ExprPtr> parsed = parse_complete_expression(*parser);
    EXPECT_TRUE(parsed.ok()) << source;
    return parsed.ok() ? *parsed : ExprPtr();
}

}  // namespace yolt
