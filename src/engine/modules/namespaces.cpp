/*
 * Looks built-in modules up by name in the catalog installed at start-up and hands out their
 * natives or embedded source; before that, the lookups find nothing. The entry constructors serve
 * the module builders: given a member name, an argument rule and an evaluation function, they
 * return an entry whose check runs on argument types and whose evaluator runs on values. The rest
 * is a highlight's row test, which binds an expression to one table at a time, and a word test
 * over UTF-8 text.
 */
#include "engine/modules/namespaces.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <memory>

#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

// Installed once at start-up by the standard library; null until then, when every built-in
// module is refused at import.
const BuiltinModuleCatalog* g_catalog = nullptr;

// Null means an unknown name or no catalog yet; the callers treat the two alike.
const BuiltinModuleSpec* find_slot(std::string_view name) {
    if (!g_catalog) return nullptr;
    for (const BuiltinModuleSpec& slot : *g_catalog)
        if (slot.name == name) return &slot;
    return nullptr;
}

// The prefix goes into the entry's own name and its message, while the record's member stays
// plain: "text::" and "trim" give an entry named text::trim under the member trim.
NamespaceEntry predicate_family_entry(std::string_view prefix, std::string member, uint32_t min_args,
                                      uint32_t max_args, std::string signature, ArgPredicate predicate, Type result,
                                      NamespaceEval evaluate) {
    CheckFn check = namespace_predicate_check(prefix, member, std::move(signature), predicate, result);
    Builtin builtin = builtin_new(fmt::format("{}{}", prefix, member), min_args, max_args, std::move(check),
                                  [evaluate](std::span<Value> args) { return evaluate(args); });
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

// Types are compared for equality, so nothing is widened to fit. An array or column that carries
// no fields is refused before its element type is read from the first one.
bool matches_param(const ParamTypeSpec& param, Type type) {
    switch (param.kind) {
        case ParamTypeSpec::Kind::Plain:
            return type == Type::named(param.type_name);
        case ParamTypeSpec::Kind::ArrayOrColumnOf: {
            if (type.kind() != TypeKind::Array && type.kind() != TypeKind::Column) return false;
            if (!type.has_fields() || type.fields().empty()) return false;
            return type.fields()[0].ty == Type::named(param.type_name);
        }
    }
    return false;
}

// Letters and letter numbers, plus the spacing vowel signs of the Indic and similar scripts.
bool is_alphabetic_codepoint(utf8proc_int32_t codepoint) {
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_MC:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A catalog in another order trips the check before the pointer is set. The address is kept, not a
// copy.
void install_builtin_modules(const BuiltinModuleCatalog& catalog) {
    for (size_t index = 0; index < catalog.size(); ++index)
        YOLT_CHECK(catalog[index].name == kBuiltinModuleNames[index]);
    g_catalog = &catalog;
}

// Reads the fixed list of names, not the catalog, so a module this build lacks is still recognised
// and can be told apart from an unknown path.
bool is_builtin_module(std::string_view name) {
    return std::find(kBuiltinModuleNames.begin(), kBuiltinModuleNames.end(), name) != kBuiltinModuleNames.end();
}

const std::string& builtin_module_list() {
    static const std::string list = [] {
        std::string joined;
        for (std::string_view name : kBuiltinModuleNames) {
            if (!joined.empty()) joined += ", ";
            joined += name;
        }
        return joined;
    }();
    return list;
}

// A slot marked has_source needs both halves: with its builder set and its source absent it still
// counts as unavailable.
bool builtin_module_available(std::string_view name) {
    const BuiltinModuleSpec* slot = find_slot(name);
    return slot && slot->natives && (!slot->has_source || slot->source);
}

std::string unavailable_module_message(std::string_view name) {
    return fmt::format("The built-in module \"{}\" is not available in this build.", name);
}

// Absent means the catalog has no native-only module of this name; a native-only module without a
// builder gives an empty list instead.
std::optional<NamespaceEntries> module_natives(std::string_view name) {
    const BuiltinModuleSpec* slot = find_slot(name);
    if (!slot || slot->has_source) return std::nullopt;
    if (!slot->natives) return NamespaceEntries{};
    return slot->natives();
}

NamespaceEntries module_natives_with_source(std::string_view name) {
    const BuiltinModuleSpec* slot = find_slot(name);
    if (!slot || !slot->has_source || !slot->natives) return {};
    return slot->natives();
}

std::optional<std::string_view> embedded_module_source(std::string_view name) {
    const BuiltinModuleSpec* slot = find_slot(name);
    if (!slot || !slot->has_source) return std::nullopt;
    return slot->source;
}

// The module is recognised by comparing whole texts, so a source that differs by one byte gets a
// plain copy of the table.
FunctionTable function_table_for_source(std::string_view source, const FunctionTable& table) {
    FunctionTable result = table;
    if (!g_catalog) return result;
    for (const BuiltinModuleSpec& slot : *g_catalog) {
        if (!slot.has_source || !slot.source || *slot.source != source) continue;
        // A name the table already has keeps its own entry.
        for (NamespaceEntry& entry : module_natives_with_source(slot.name))
            if (!result.find(entry.member)) result.insert(std::move(entry.member), std::move(entry.builtin));
        break;
    }
    return result;
}

// The message is composed once, here, and captured for later refusals: "text::", "trim" and "a
// text" give "text::trim takes a text."
CheckFn namespace_predicate_check(std::string_view prefix, std::string member, std::string signature,
                                  ArgPredicate predicate, Type result) {
    std::string message = fmt::format("{}{} takes {}.", prefix, member, signature);
    return [message = std::move(message), predicate, result](std::span<const Type> arg_types,
                                                               const Expr& call) -> Result<Type> {
        if (predicate(arg_types)) return result;
        return error_with(ErrorCategory::Type, message, call.pos);
    };
}

NamespaceEntry text_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                                 ArgPredicate predicate, Type result, NamespaceEval evaluate) {
    return predicate_family_entry("text::", std::move(member), min_args, max_args, std::move(signature), predicate,
                                  result, evaluate);
}

NamespaceEntry fx_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                               ArgPredicate predicate, Type result, NamespaceEval evaluate) {
    return predicate_family_entry("fx::", std::move(member), min_args, max_args, std::move(signature), predicate,
                                  result, evaluate);
}

NamespaceEntry color_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                                  ArgPredicate predicate, Type result, NamespaceEval evaluate) {
    return predicate_family_entry("color::", std::move(member), min_args, max_args, std::move(signature), predicate,
                                  result, evaluate);
}

CheckFn namespace_signature_check(std::string module, std::string member, std::string signature,
                                  std::vector<ParamTypeSpec> params, bool variadic, Type result) {
    return [module = std::move(module), member = std::move(member), signature = std::move(signature),
            params = std::move(params), variadic, result](std::span<const Type> arg_types,
                                                          const Expr& call) -> Result<Type> {
        // Too few arguments do not fail this check; the minimum count goes to builtin_new
        // separately. With no parameters just an empty call passes, even when variadic, which also
        // keeps params.size() - 1 below from wrapping around.
        bool matches = (variadic || arg_types.size() <= params.size()) && (!params.empty() || arg_types.empty());
        // Arguments past the end reuse the last parameter: with two parameters and four arguments,
        // indices 0, 1, 2, 3 are held against parameters 0, 1, 1, 1.
        for (size_t index = 0; matches && index < arg_types.size(); ++index)
            matches = matches_param(params[std::min(index, params.size() - 1)], arg_types[index]);
        if (matches) return result;
        std::string actual;
        for (Type type : arg_types) {
            if (!actual.empty()) actual += ", ";
            actual += fmt_type(type);
        }
        return error_with(ErrorCategory::Type, fmt::format("{}::{} takes {}, not ({}).", module, member, signature, actual),
                          call.pos);
    };
}

NamespaceEntry namespace_builtin(std::string module, std::string member, std::string signature,
                                 std::vector<ParamTypeSpec> params, uint32_t min_args, bool variadic, Type result,
                                 NamespaceEval evaluate) {
    // Counted before params is moved into the check below. An absent maximum stands for a variadic
    // function.
    const std::optional<uint32_t> max_args =
        variadic ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(params.size()));
    CheckFn check =
        namespace_signature_check(std::move(module), member, std::move(signature), std::move(params), variadic, result);
    Builtin builtin = builtin_new(member, min_args, max_args, std::move(check),
                                  [evaluate](std::span<Value> args) { return evaluate(args); });
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

namespace {

// Turns an expression and its environment into a test for one table. That test holds a shared
// pointer back to this object, so an instance has to be owned by a shared_ptr before bind is
// called.
class ExprRowPredicate final : public RowPredicate, public std::enable_shared_from_this<ExprRowPredicate> {
public:
    ExprRowPredicate(ExprPtr expr, Environment env) : m_expr(std::move(expr)), m_env(std::move(env)) {}

    RowTest bind(const Value& table, std::span<const std::pair<std::string, std::string>> renames) const override {
        auto index = std::make_shared<TableRowIndex>(*TableRowIndex::build(table));
        // A name the expression was written with reads the column it became through every
        // later rename (so renames that swap names keep each name on its own column), even
        // when the table has a new column of the old name.
        std::vector<std::pair<std::string_view, size_t>> aliases;
        // With the swap a to t, b to a, t to b, the name a is followed through t to b, while b,
        // starting at its own rename, ends at a.
        for (size_t first = 0; first < renames.size(); ++first) {
            const std::string_view written = renames[first].first;
            std::string_view now = written;
            for (size_t at = first; at < renames.size(); ++at)
                if (renames[at].first == now) now = renames[at].second;
            const auto found = index->columns.find(now);
            // Aliases wait in a list until the lookups are done: written straight into the index,
            // the alias for a in a swap would change what the later lookup of a finds.
            if (found != index->columns.end()) aliases.emplace_back(written, found->second);
        }
        for (const auto& [written, column] : aliases) index->columns.insert_or_assign(std::string(written), column);
        return [self = shared_from_this(), index = std::shared_ptr<const TableRowIndex>(std::move(index))](
                   size_t row) -> Result<bool> {
            const RowScope scope = RowScope::for_row(index, row);
            Result<Value> value = eval(*self->m_expr, self->m_env, &scope);
            if (!value.ok()) {
                if (!value.error().position) value.error().position = self->m_expr->pos;
                return value.take_failure();
            }
            // A null or another non-boolean value counts as no match, not as an error.
            return value->is(ValueKind::Bool) && value->as_bool();
        };
    }

private:
    ExprPtr m_expr;
    Environment m_env;
};

}  // namespace

std::shared_ptr<const RowPredicate> row_predicate(ExprPtr expr, Environment env) {
    return std::make_shared<const ExprRowPredicate>(std::move(expr), std::move(env));
}

// The minimum is in bytes, not characters: "a" is refused, while a single two-byte letter such as
// é passes.
bool is_alphabetic_word(std::string_view text) {
    if (text.size() < 2) return false;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t offset = 0;
    const auto length = static_cast<utf8proc_ssize_t>(text.size());
    while (offset < length) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t read = utf8proc_iterate(bytes + offset, length - offset, &codepoint);
        // Malformed UTF-8 makes utf8proc_iterate return a negative value. Leaving here also means
        // the offset grows on each further pass, so the loop ends.
        if (read <= 0 || !is_alphabetic_codepoint(codepoint)) return false;
        offset += read;
    }
    return true;
}

}  // namespace yolt
