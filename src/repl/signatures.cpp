/*
 * Gathers the names offered for completion and the parameter lists of known functions.
 * `learn_signatures` parses a source and passes its statements to `collect_signatures`, which
 * records functions directly and sends imports to `collect_module_signatures`; that one parses the
 * module's own source and calls `collect_signatures` again, so imports inside modules are followed
 * too. Sources are only parsed, not run, and a later definition replaces an earlier one of the
 * same name. CompletionNames works apart from this, on the session.
 */
#include "repl/signatures.hpp"

#include <algorithm>
#include <array>

#include "engine/modules/namespaces.hpp"

namespace yolt {
namespace {

// The built-in modules whose functions are written in the language.
constexpr std::array<std::string_view, 4> kModulesWithSource = {"math", "stats", "finance", "calendar"};

void collect_module_signatures(const Stmt::Import& import, SignatureMap& signatures) {
    if (std::find(kModulesWithSource.begin(), kModulesWithSource.end(), import.path) == kModulesWithSource.end())
        return;
    std::optional<std::string_view> source = embedded_module_source(import.path);
    if (!source) return;
    Result<std::vector<Stmt>> statements = parse_repl_input(*source);
    if (!statements.ok()) return;
    // Collected apart from the caller's map, because the form of the import decides which names
    // become visible and how they are spelled.
    SignatureMap module;
    collect_signatures(*statements, module);
    std::visit(
        [&](const auto& form) {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, ImportKind::Flat>) {
                for (auto& [name, params] : module) signatures[name] = params;
            } else if constexpr (std::is_same_v<Form, ImportKind::Alias>) {
                // A function `f` imported under the alias `m` is recorded as `m::f` only.
                for (auto& [name, params] : module) signatures[form.name + "::" + name] = params;
            } else {
                // Names the module does not define as functions are passed over.
                for (const std::string& name : form.names)
                    if (auto found = module.find(name); found != module.end()) signatures[name] = found->second;
            }
        },
        import.kind.node);
}

}  // namespace

std::vector<std::string> completion_names(const Session& session) {
    std::vector<std::string> names;
    session.functions.for_each([&](const std::string& name, const Builtin&) {
        if (name.find("::") == std::string::npos) names.push_back(name);
    });
    for (const auto& [name, value] : session.variables.flatten()) names.push_back(name);
    std::sort(names.begin(), names.end());
    // `unique` drops only equal neighbours, so the sort must come first; a name that is both
    // function and variable then appears once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void CompletionNames::assign(std::vector<std::string> names) {
    m_names = std::move(names);
    // Names given directly are served as they are until the next `refresh`.
    m_stale = false;
}

const std::vector<std::string>& CompletionNames::get() {
    // `m_stale` is set only by `refresh`, together with the session pointer, so the pointer is not
    // null here. The returned reference shows the new names after a later rebuild.
    if (m_stale) assign(completion_names(*m_session));
    return m_names;
}

std::vector<std::string> param_descriptions(std::span<const FnParam> params) {
    std::vector<std::string> out;
    out.reserve(params.size());
    for (const FnParam& param : params) out.push_back(param.name + ": " + fmt_type(param.ty));
    return out;
}

void collect_signatures(const std::vector<Stmt>& statements, SignatureMap& signatures) {
    // Only the statements of this list are looked at; functions nested in other statements are not
    // recorded.
    for (const Stmt& statement : statements) {
        if (const Stmt::Fn* fn = statement.as<Stmt::Fn>()) {
            signatures[fn->decl->name] = param_descriptions(fn->decl->params);
        } else if (const Stmt::Import* import = statement.as<Stmt::Import>()) {
            collect_module_signatures(*import, signatures);
        }
    }
}

void learn_signatures(SignatureMap& signatures, std::string_view source) {
    Result<std::vector<Stmt>> statements = parse_repl_input(source);
    if (statements.ok()) collect_signatures(*statements, signatures);
}

}  // namespace yolt
