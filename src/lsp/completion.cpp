/*
 * Builds the completion list from two sources, the builtin functions and the declarations found by
 * parsing the document. Each statement is turned into items according to its kind, without
 * descending into function bodies, so names declared inside them are not offered. Both sources
 * fill one vector, which is then sorted and stripped of repeated labels. The order of filling
 * decides which of two equal labels survives.
 */
#include "lsp/completion.hpp"

#include <algorithm>
#include <utility>

#include "engine/run/builtin.hpp"
#include "lsp/document_scope.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/values/type.hpp"

namespace yolt::lsp {
namespace {

void append_statement_items(std::vector<CompletionItem>& items, const Stmt& statement) {
    switch (statement.kind()) {
        case StmtKind::Expression:
        // Neither kind adds a name to the list.
        case StmtKind::Import:
            return;
        case StmtKind::Let: {
            const auto& let = *statement.as<Stmt::Let>();
            // A destructuring let's hidden binding carries the pattern; its names come next.
            if (!let.pattern) items.push_back({let.name, CompletionKind::Variable, std::nullopt});
            return;
        }
        case StmtKind::Fn:
            items.push_back({statement.as<Stmt::Fn>()->decl->name, CompletionKind::Function, "user function"});
            return;
        case StmtKind::Struct:
            items.push_back({statement.as<Stmt::Struct>()->name, CompletionKind::Struct, "struct"});
            return;
        case StmtKind::Enum:
            items.push_back({statement.as<Stmt::Enum>()->name, CompletionKind::Enum, "enum"});
            return;
        case StmtKind::Impl: {
            const auto& impl = *statement.as<Stmt::Impl>();
            // Labels carry the type, so `len` in an impl of `Point` is listed as "Point::len" and
            // does not clash with a function `len`. An impl without methods adds nothing.
            for (const FnDeclPtr& method : impl.methods) {
                items.push_back({impl.type_name + "::" + method->name, CompletionKind::Method, "method of " + impl.type_name});
            }
            return;
        }
        case StmtKind::TypeAlias: {
            const auto& alias = *statement.as<Stmt::TypeAlias>();
            items.push_back({alias.name, CompletionKind::TypeParameter, "type alias = " + fmt_type(alias.target)});
            return;
        }
    }
}

}  // namespace

std::vector<CompletionItem> completion_items(std::string_view text) {
    std::vector<CompletionItem> items;
    // Builtins go in first so that they win over document items of the same name below.
    document_functions({}).for_each([&](const std::string& name, const Builtin&) {
        items.push_back({name, CompletionKind::Function, std::nullopt});
    });
    // A failure at either stage is dropped without a message, leaving the builtins as the answer.
    if (Result<Parser> parser = new_parser(text); parser.ok()) {
        if (Result<std::vector<Stmt>> statements = parse_program(*parser); statements.ok()) {
            for (const Stmt& statement : *statements) append_statement_items(items, statement);
        }
    }
    // Stability matters: if a document declares a function named like a builtin, both labels
    // compare equal and the builtin must stay in front. Comparison is by bytes, so "Zeta" sorts
    // before "alpha".
    std::stable_sort(items.begin(), items.end(),
                     [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
    // `unique` compares neighbours only, so it relies on the sort, and it keeps the first of each
    // run.
    auto last = std::unique(items.begin(), items.end(),
                            [](const CompletionItem& a, const CompletionItem& b) { return a.label == b.label; });
    items.erase(last, items.end());
    return items;
}

}  // namespace yolt::lsp
