#pragma once
// The names the REPL completes and the parameter lists it has learned from the entries and
// the prelude, refreshed by the loop between entries.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/evaluator.hpp"
#include "repl/assist.hpp"

namespace yolt {

// Every function-table name without "::" (builtins, user functions, types, constants,
// module aliases) and every variable, sorted bytewise without duplicates.
std::vector<std::string> completion_names(const Session& session);

// "name: type" per parameter, in declaration order.
std::vector<std::string> param_descriptions(std::span<const FnParam> params);

// Records the functions that `statements` define, and those of the imported built-in
// modules written in the language, under the names the import makes visible.
void collect_signatures(const std::vector<Stmt>& statements, SignatureMap& signatures);
// `collect_signatures` of the parsed source; nothing changes when it does not parse.
void learn_signatures(SignatureMap& signatures, std::string_view source);

}  // namespace yolt
