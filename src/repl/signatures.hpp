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

// The completion names the line editor reads, built from the session only when a completion
// asks for them after a refresh: the loop refreshes after every entry, and so an entry costs
// the same however many names the session holds. The session only changes between reads,
// so the names are those it had at the refresh.
class CompletionNames {
public:
    // `session` must outlive this cell.
    void refresh(const Session& session) {
        m_session = &session;
        m_stale = true;
    }
    void assign(std::vector<std::string> names);
    const std::vector<std::string>& get();

private:
    const Session* m_session = nullptr;
    bool m_stale = false;
    std::vector<std::string> m_names;
};

// "name: type" per parameter, in declaration order.
std::vector<std::string> param_descriptions(std::span<const FnParam> params);

// Records the functions that `statements` define, and those of the imported built-in
// modules written in the language, under the names the import makes visible.
void collect_signatures(const std::vector<Stmt>& statements, SignatureMap& signatures);
// `collect_signatures` of the parsed source; nothing changes when it does not parse.
void learn_signatures(SignatureMap& signatures, std::string_view source);

}  // namespace yolt
