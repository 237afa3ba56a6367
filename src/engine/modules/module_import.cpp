/*
 * Turns import statements into entries of the importing text's function table. For each import,
 * `load_module` finds or builds a record of the module's members, and `bind_import` then enters
 * them under an alias, by chosen names or flat. A module written as text goes through
 * `declare_all` with a table of its own, and that pass comes back here for the module's own
 * imports, so loading is recursive. All levels share one `DeclarationState`, whose chain reveals
 * cycles and limits the depth and whose map of loaded modules lets each path be declared once.
 */
#include "engine/modules/module_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "engine/check/binding_rules.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/modules/namespaces.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

using NamedEntries = std::vector<std::pair<std::string, BuiltinPtr>>;

// Members whose bare name is a keyword; `bind_exposing` turns them down, while the `alias::` form
// still reaches them.
constexpr std::array<std::string_view, 3> kKeywordMembers = {"or", "and", "not"};

// Applies to flat imports only: these modules can still be imported with an alias or by exposing
// names.
bool refuses_flat_import(std::string_view path) { return path == "blob" || path == "bitstring"; }

// Accepts the null that a failed table lookup gives, and returns null as well for an entry that
// isn't a module, so callers can pass the result of `find` straight in.
const DeclaredItem::Module* module_item_of(const Builtin* entry) {
    if (!entry || !entry->item) return nullptr;
    return std::get_if<DeclaredItem::Module>(&entry->item->node);
}

// Pops the path off the import chain however the load ends.
class ChainGuard {
public:
    ChainGuard(std::vector<std::string>& chain, std::string path) : m_chain(chain) { m_chain.push_back(std::move(path)); }
    // Removes the last path, whichever it is, so guards must end in the reverse order of their
    // creation; nested loads do that by scope.
    ~ChainGuard() { m_chain.pop_back(); }
    // A copy would pop the chain a second time.
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;

private:
    std::vector<std::string>& m_chain;
};

// An error of a module text, as the importer reports it: at the import, with the path and
// the place inside the module in front of the inner message.
Failure reword_module_error(Failure failure, std::string_view path, std::string_view text, size_t import_position) {
    ExpressionError& error = *failure.error;
    // The inner position is an offset into the module's text, so it has to become a line and
    // column before it is overwritten with the importer's. With nested imports each level adds its
    // own prefix, the outermost module first.
    error.message = fmt::format("in module {}{}: {}", quote_text(path), module_error_location(text, error.position),
                                error.message);
    error.position = import_position;
    return failure;
}

// The statements of a module text; a text of nothing but comments, white space and test
// blocks has none. Lexing and parsing errors are syntax errors.
Result<std::vector<Stmt>> parse_module_text(std::string_view text) {
    Result<Parser> parser = new_parser(text);
    if (!parser.ok()) {
        if (!parser.error().category) parser.error().category = ErrorCategory::Syntax;
        return parser.take_failure();
    }
    // Handled before the parser proper, so that a text without any tokens counts as an empty
    // module.
    if (parser->current().kind == TokenKind::End) return std::vector<Stmt>{};
    Result<std::vector<Stmt>> statements = parse_program(*parser);
    if (!statements.ok() && !statements.error().category) statements.error().category = ErrorCategory::Syntax;
    return statements;
}

// The names a module text binds itself: its declarations, the names it exposes and its
// aliases (with every "alias::" key).
struct OwnNames {
    std::unordered_set<std::string> names;
    std::vector<std::string> aliases;

    // For an alias `m`, the name `m::add` matches, while `map::add` doesn't, because the two
    // characters after the `m` are not `::`. A bare `m::` is too short to match.
    bool binds(std::string_view name) const {
        if (names.contains(std::string(name))) return true;
        return std::any_of(aliases.begin(), aliases.end(), [name](const std::string& alias) {
            return name.size() > alias.size() + 2 && name.starts_with(alias) && name.substr(alias.size(), 2) == "::";
        });
    }
};

// The names brought in by a flat import can't be read off the statement, so they are missing here;
// `import_module_names` deals with them through the context's `inherited` table.
OwnNames own_names_of(const std::vector<Stmt>& statements) {
    OwnNames own;
    for (const Stmt& statement : statements) {
        if (const auto* fn = statement.as<Stmt::Fn>()) own.names.insert(fn->decl->name);
        if (const auto* declared = statement.as<Stmt::Struct>()) own.names.insert(declared->name);
        if (const auto* declared = statement.as<Stmt::Enum>()) own.names.insert(declared->name);
        if (const auto* declared = statement.as<Stmt::TypeAlias>()) own.names.insert(declared->name);
        if (const LetDecl* let = statement.as<Stmt::Let>(); let && let->is_constant) own.names.insert(let->name);
        if (const auto* import = statement.as<Stmt::Import>()) {
            if (const auto* alias = std::get_if<ImportKind::Alias>(&import->kind.node)) {
                own.names.insert(alias->name);
                own.aliases.push_back(alias->name);
            }
            if (const auto* exposing = std::get_if<ImportKind::Exposing>(&import->kind.node))
                own.names.insert(exposing->names.begin(), exposing->names.end());
        }
    }
    return own;
}

// The importer's table as its module text sees it: every name the importer holds, except the
// ones the text binds itself, which see the registry's entry (if any) and take the text's own.
FunctionTable importer_view(const FunctionTable& importer, const OwnNames& own) {
    const FunctionTable registry = global_function_table();
    // Entries are compared by address: a name counts as inherited when the importer holds
    // something other than the registry's own entry for it.
    const auto inherited = [&](const std::string& name) {
        const Builtin* entry = importer.find(name);
        return entry && entry != registry.find(name);
    };
    // When no own name meets an importer's declaration there is nothing to hide, and the
    // importer's table serves as it is.
    if (std::none_of(own.names.begin(), own.names.end(), inherited)) return importer;
    FunctionTable view = registry;
    // Starting from the registry, only the importer's additions that the text doesn't bind are
    // copied over. If both declare `area`, the importer's `area` stays out and the module can
    // declare its own without a clash.
    importer.for_each([&](const std::string& name, const Builtin& entry) {
        if (&entry != registry.find(name) && !own.binds(name)) view.insert(name, importer.find_shared(name));
    });
    return view;
}

Result<ModuleRecordPtr> declare_module_text(const Stmt::Import& import, std::string_view text,
                                            DeclarationContext& context) {
    DeclarationState& state = *context.imports;
    NamedEntries natives;
    // The work sits in a lambda so that every early return from it, whether from parsing or
    // declaring, passes through the one rewording step below.
    Result<DeclarationResult> declared = [&]() -> Result<DeclarationResult> {
        // Must live until `declare_all` returns, since the imports inside the text look at the
        // chain to notice a cycle.
        ChainGuard guard(state.chain, import.path);
        std::vector<Stmt> statements = TRY(parse_module_text(text));
        // A module sees what its importer sees at this import: the builtins, the session's
        // and the prelude's declarations, the names bound by the imports before this one.
        FunctionTable table = importer_view(*context.functions, own_names_of(statements));
        // Native members go in before the text is declared, so its constants and functions can
        // call them.
        for (NamespaceEntry& native : module_natives_with_source(import.path)) {
            auto entry = std::make_shared<const Builtin>(std::move(native.builtin));
            table.insert(native.member, entry);
            natives.emplace_back(std::move(native.member), std::move(entry));
        }
        const TypeEnv no_variables;
        auto source = std::make_shared<const ErrorSource>(ErrorSource{import.path + ".yolt", std::string(text)});
        // A copy taken before the text's own declarations, because `table` changes during the
        // pass. It is what tells a name taken over from one that the text has bound since.
        const FunctionTable inherited = table;
        // The module gets no variables and no definitions map, so its declarations aren't mirrored
        // into the importer's, but it shares the state with its warnings, chain and loaded
        // modules.
        DeclarationContext module_context{module_alias_hint(import.path), &table, &no_variables, &state, nullptr,
                                          std::move(source), &inherited};
        return declare_all(std::move(statements), module_context);
    }();
    if (!declared.ok()) return reword_module_error(declared.take_failure(), import.path, text, import.pos);
    auto record = std::make_shared<ModuleRecord>();
    record->name = import.path;
    record->members = std::move(declared->declared);
    for (auto& [name, entry] : natives) {
        // Where the text redeclares a native under the same name, the text's version becomes the
        // member and the native is left out.
        const bool redeclared = std::any_of(record->members.begin(), record->members.end(),
                                            [&name](const auto& member) { return member.first == name; });
        if (!redeclared) record->members.emplace_back(std::move(name), std::move(entry));
    }
    // Names the module got through its own flat imports are kept apart from its members: they are
    // passed on by a flat import of this module, but not through an alias or `exposing`.
    record->flat_members = std::move(declared->flat_members);
    record->type_entries = std::move(declared->type_entries);
    return ModuleRecordPtr(std::move(record));
}

// Binds one member under `key`. A plain builtin of that name or an entry a module text took
// over from its importer gives way, the very same entry is already there, anything else is a
// clash.
Status import_module_names(const std::string& key, const BuiltinPtr& entry, std::string_view path, size_t position,
                           DeclarationContext& context) {
    FunctionTable& functions = *context.functions;
    if (const Builtin* existing = functions.find(key)) {
        // Importing the same module twice ends here, as both imports get the same cached record
        // and thus the same entries.
        if (existing == entry.get()) return {};
        // Holds only until the name is first replaced. From then on the table's entry differs from
        // the snapshot, and a second, different binding is a clash.
        const bool inherited = context.inherited && context.inherited->find(key) == existing;
        if (!existing->is_plain_builtin() && !inherited)
            return error_new(fmt::format("{} from module {} is already declared as {}. Import the module with 'as NAME' "
                                         "to keep its members in their own namespace.",
                                         quote_text(key), quote_text(path), declared_kind_phrase(existing->item)),
                             position);
    }
    TRY_STATUS(check_not_variable(key, position, *context.variable_types));
    insert_declared_name(functions, context.definitions, key, entry);
    return {};
}

// Binds the names in the order written and stops at the first failure, so names before it stay
// bound.
Status bind_exposing(const Stmt::Import& import, const std::vector<std::string>& names, const ModuleRecord& record,
                     DeclarationContext& context) {
    const std::string quoted = quote_text(import.path);
    const std::string hint = module_alias_hint(import.path);
    for (const std::string& name : names) {
        if (std::find(kKeywordMembers.begin(), kKeywordMembers.end(), name) != kKeywordMembers.end())
            return error_with(ErrorCategory::Name,
                              fmt::format("{} is a keyword, so {}'s {} can only be used qualified: 'import {} as {}', "
                                          "then '{}::{}(...)'.",
                                          quote_text(name), quoted, name, quoted, hint, hint, name),
                              import.pos);
        // Only the module's own members are searched, not the names it took in by flat imports.
        auto member = std::find_if(record.members.begin(), record.members.end(),
                                   [&name](const auto& pair) { return pair.first == name; });
        if (member == record.members.end()) {
            std::vector<std::string> available;
            for (const auto& pair : record.members) available.push_back(pair.first);
            std::sort(available.begin(), available.end());
            // `std::unique` removes neighbouring repeats only, so it relies on the sort before it.
            available.erase(std::unique(available.begin(), available.end()), available.end());
            std::string listed;
            for (const std::string& each : available) listed += (listed.empty() ? "" : ", ") + each;
            return error_new(fmt::format("Module {} has no member {}. Available: {}.", quoted, quote_text(name), listed),
                             import.pos);
        }
        TRY_STATUS(import_module_names(name, member->second, import.path, import.pos, context));
    }
    return {};
}

Status bind_flat(const Stmt::Import& import, const ModuleRecord& record, DeclarationContext& context,
                 DeclarationResult& result) {
    const std::string quoted = quote_text(import.path);
    const std::string hint = module_alias_hint(import.path);
    if (refuses_flat_import(import.path))
        return error_with(ErrorCategory::Import,
                          fmt::format("The {} module can't be imported flat; write 'import {} as {}' (or 'import {} "
                                      "exposing name, ...').",
                                      quoted, quoted, hint, quoted),
                          import.pos);
    DeclarationState& state = *context.imports;
    // The flag lives in the state shared by all nested passes, so one run gives this warning once,
    // for the first flat import it meets, even one inside a module.
    if (!state.flat_import_warned) {
        state.flat_import_warned = true;
        state.warnings.push_back(fmt::format(
            "import {} brings every member into scope unqualified; this is deprecated. Write 'import {} as {}' and "
            "call '{}::name(...)', or 'import {} exposing name, ...' to keep specific names unqualified.",
            quoted, quoted, hint, hint, quoted));
    }
    // A flat import also offers the qualified form that the warning recommends. This is a
    // convenience: when the hint is empty, or already names a variable or something else, the
    // namespace is skipped without an error.
    if (!hint.empty()) {
        if (const Builtin* existing = context.functions->find(hint)) {
            const DeclaredItem::Module* module = module_item_of(existing);
            if (module && module->module_name == record.name)
                TRY_STATUS(bind_module_namespace(hint, record, import.pos, context));
        } else if (!context.variable_types->contains(hint)) {
            TRY_STATUS(bind_module_namespace(hint, record, import.pos, context));
        }
    }
    // Members come first, then the names the module itself imported flat. Both are also recorded
    // in the result, so if this text is a module, a flat import of it hands them on: with `a`
    // importing `b` flat, a flat import of `a` brings in the names of `b` too.
    for (const NamedEntries* list : {&record.members, &record.flat_members}) {
        for (const auto& [name, entry] : *list) {
            TRY_STATUS(import_module_names(name, entry, import.path, import.pos, context));
            result.flat_members.emplace_back(name, entry);
        }
    }
    return {};
}

}  // namespace

// Takes the part after the last slash and makes it usable as a name: `geo/flat-earth` gives
// `flat_earth`. A path that ends in a slash gives an empty hint, which `bind_flat` checks for.
std::string module_alias_hint(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string hint(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::replace(hint.begin(), hint.end(), '-', '_');
    return hint;
}

std::string module_error_location(std::string_view text, std::optional<size_t> position) {
    if (!position) return "";
    const size_t end = std::min(*position, text.size());
    const bool inside_character = end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
    const std::string_view prefix = inside_character ? std::string_view() : text.substr(0, end);
    const size_t line = 1 + static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
    const size_t last_newline = prefix.rfind('\n');
    const std::string_view last_line = last_newline == std::string_view::npos ? prefix : prefix.substr(last_newline + 1);
    size_t column = 1;
    for (char byte : last_line)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++column;
    return fmt::format(" (line {}, column {})", line, column);
}

// Looks for the module in a fixed order: already loaded, being loaded, native, embedded text, and
// last the loader. Returns a null record, not an error, for a flat import of a module that is
// still being loaded, so callers must test for it.
Result<ModuleRecordPtr> load_module(const Stmt::Import& import, DeclarationContext& context) {
    DeclarationState& state = *context.imports;
    const std::string& path = import.path;
    // Comes before the cycle and depth checks, so a finished module can be imported again from any
    // depth.
    if (auto loaded = state.loaded.find(path); loaded != state.loaded.end()) return loaded->second;
    if (std::find(state.chain.begin(), state.chain.end(), path) != state.chain.end()) {
        if (std::holds_alternative<ImportKind::Flat>(import.kind.node)) return ModuleRecordPtr();
        return error_with(ErrorCategory::Import,
                          fmt::format("Module {} is already being imported further up this chain; a namespaced import "
                                      "can't be part of an import cycle.",
                                      quote_text(path)),
                          import.pos);
    }
    if (is_builtin_module(path) && !builtin_module_available(path))
        return error_with(ErrorCategory::Import, unavailable_module_message(path), import.pos);
    // Modules made of natives alone have no text to declare, so they skip the chain and the depth
    // limit.
    if (std::optional<NamespaceEntries> natives = module_natives(path)) {
        auto record = std::make_shared<ModuleRecord>();
        record->name = path;
        for (NamespaceEntry& native : *natives)
            record->members.emplace_back(std::move(native.member), std::make_shared<const Builtin>(std::move(native.builtin)));
        state.loaded.emplace(path, record);
        return ModuleRecordPtr(std::move(record));
    }
    std::string text;
    // Embedded text is tried before the loader, so a loader can't replace a module that has one.
    if (std::optional<std::string_view> embedded = embedded_module_source(path)) {
        text = std::string(*embedded);
    } else if (!state.loader) {
        return error_with(ErrorCategory::Import,
                          fmt::format("Unknown module {}. Available: {}.", quote_text(path), builtin_module_list()),
                          import.pos);
    } else {
        ModuleSource source = state.loader->load_module_source(path);
        switch (source.kind) {
            case ModuleSource::Kind::Failed:
                return error_with(ErrorCategory::Import,
                                  fmt::format("Couldn't load module {}: {}", quote_text(path), source.text), import.pos);
            case ModuleSource::Kind::NotFound:
                return error_with(ErrorCategory::Import,
                                  fmt::format("Unknown module {}. Built-in modules: {}; and no project module has that "
                                              "name.",
                                              quote_text(path), builtin_module_list()),
                                  import.pos);
            case ModuleSource::Kind::Found:
                break;
        }
        // The length limit applies to texts from the loader; embedded ones don't pass through
        // here.
        if (source.text.size() > kMaxSourceBytes)
            return error_new(fmt::format("The {} module is too long.", quote_text(path)), import.pos);
        text = std::move(source.text);
    }
    // Each level of a chain of imports nests one declaration pass in the next.
    if (state.chain.size() >= kMaxImportDepth)
        return error_with(ErrorCategory::Import,
                          fmt::format("Imports are nested too deeply: more than {} modules each import the next.",
                                      kMaxImportDepth),
                          import.pos);
    ModuleRecordPtr record = TRY(declare_module_text(import, text, context));
    // Stored only after success, so a failed module would be tried afresh. Later importers get
    // this record as it is: the text is not declared again against their own tables.
    state.loaded.emplace(path, record);
    return record;
}

// Enters the alias itself as a module entry and each member under a qualified key, such as
// `geo::area` for the alias `geo`.
Status bind_module_namespace(std::string_view alias, const ModuleRecord& record, size_t position,
                             DeclarationContext& context) {
    FunctionTable& functions = *context.functions;
    const DeclaredItem::Module* bound = module_item_of(functions.find(alias));
    // Binding the same module to the same alias again does nothing. Without this test the next
    // check would meet the alias's own entry.
    if (bound && bound->module_name == record.name) return {};
    TRY_STATUS(check_not_declared(alias, position, functions));
    TRY_STATUS(check_not_variable(alias, position, *context.variable_types));
    std::vector<std::string> names;
    names.reserve(record.members.size());
    for (const auto& member : record.members) names.push_back(member.first);
    auto entry = std::make_shared<const Builtin>(module_entry(std::string(alias), record.name, std::move(names)));
    insert_declared_name(functions, context.definitions, std::string(alias), std::move(entry));
    for (const auto& [name, member] : record.members)
        TRY_STATUS(import_module_names(fmt::format("{}::{}", alias, name), member, record.name, position, context));
    return {};
}

Status bind_import(const Stmt::Import& import, const ModuleRecord& record, DeclarationContext& context,
                   DeclarationResult& result) {
    // Type entries are bound under their own names whatever the form of the import, and a name
    // already in the table keeps its entry. They are recorded in the result either way, so a
    // module passes them on to its importers.
    for (const auto& [name, entry] : record.type_entries) {
        if (!context.functions->contains(name)) insert_declared_name(*context.functions, context.definitions, name, entry);
        result.type_entries.emplace_back(name, entry);
    }
    return std::visit(
        [&](const auto& kind) -> Status {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ImportKind::Alias>) {
                return bind_module_namespace(kind.name, record, import.pos, context);
            } else if constexpr (std::is_same_v<Kind, ImportKind::Exposing>) {
                return bind_exposing(import, kind.names, record, context);
            } else {
                // Flat imports end up here, the one form that also adds to the result's
                // `flat_members`.
                return bind_flat(import, record, context, result);
            }
        },
        import.kind.node);
}

Status declare_imports(std::span<const Stmt::Import* const> imports, DeclarationContext& context,
                       DeclarationResult& result) {
    // Each import is bound before the next is loaded, because a module's text sees the names bound
    // by the imports ahead of it.
    for (const Stmt::Import* import : imports) {
        ModuleRecordPtr record = TRY(load_module(*import, context));
        // A null record stands for a flat import that closes a cycle; nothing is bound for it, and
        // the load further up the chain carries on.
        if (record) TRY_STATUS(bind_import(*import, *record, context, result));
    }
    return {};
}

}  // namespace yolt
