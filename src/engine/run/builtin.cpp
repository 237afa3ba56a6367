/*
 * Builds the entries that names resolve to, and the tables that resolve them. The constructor
 * functions fill a `Builtin` and the `builtin_with_...` style functions adjust one on its way to
 * registration; declared types, modules and other non-functions become entries whose check and
 * evaluation both fail with a message. The registry is built once, on first use, by the installed
 * filler, so the filler must be installed before anything asks for a table. A `FunctionTable` then
 * reads through its own overlay to that shared map, and an insert touches only the overlay.
 */
#include "engine/run/builtin.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/ground/quoting.hpp"

namespace yolt {

// The visitor has no catch-all overload, so a new alternative in `DeclaredItem::node` does not
// compile until it gets a phrase here.
std::string_view declared_kind_phrase(const std::optional<DeclaredItem>& item) {
    if (!item) return "a function";
    struct Phrase {
        std::string_view operator()(const DeclaredItem::Struct&) const { return "a struct type"; }
        std::string_view operator()(const DeclaredItem::Enum& e) const { return e.error_set ? "an error set" : "an enum type"; }
        std::string_view operator()(const DeclaredItem::Module&) const { return "a module"; }
        std::string_view operator()(const DeclaredItem::Constant&) const { return "a constant"; }
        std::string_view operator()(const DeclaredItem::TypeAlias&) const { return "a type alias"; }
        std::string_view operator()(const DeclaredItem::TypeVariable&) const { return "a type variable"; }
    };
    return std::visit(Phrase{}, item->node);
}

Builtin builtin_new(std::string name, uint32_t min_args, std::optional<uint32_t> max_args, CheckFn check, EagerFn eval) {
    Builtin b;
    b.name = std::move(name);
    b.min_args = min_args;
    b.max_args = max_args;
    b.check = std::move(check);
    // Must run before `eval` is moved from. `target` matches only when the std::function holds
    // exactly this pointer type: a lambda, even one without captures, leaves `eager_pointer` null
    // and is called through `eager`.
    if (const EagerPointer* plain = eval.target<EagerPointer>()) b.eager_pointer = *plain;
    b.eager = std::move(eval);
    return b;
}

// The empty `EagerFn` leaves both `eager` and `eager_pointer` null, which keeps the rule that an
// entry has one kind of evaluation.
Builtin builtin_lazy(std::string name, uint32_t min_args, std::optional<uint32_t> max_args, CheckFn check, LazyFn eval) {
    Builtin b = builtin_new(std::move(name), min_args, max_args, std::move(check), EagerFn{});
    b.lazy = std::move(eval);
    return b;
}

// Like the adjusters below, takes the entry by value and hands it back, so calls nest around
// `builtin_new` or `builtin_lazy` and a temporary is moved along, not copied.
Builtin builtin_with_type(Builtin builtin, Type type) {
    builtin.declared_type = type;
    return builtin;
}

Builtin builtin_with_literal_check(Builtin builtin, LiteralCheckFn check) {
    builtin.literal_check = std::move(check);
    return builtin;
}

Builtin builtin_dropping_blank_elements(Builtin builtin) {
    builtin.drops_blank_elements = true;
    return builtin;
}

Builtin builtin_narrowing_type_tests(Builtin builtin) {
    builtin.narrows_type_tests = true;
    return builtin;
}

Builtin builtin_with_range_bounds(Builtin builtin, RangeBounds bounds) {
    builtin.range_bounds = bounds;
    return builtin;
}

Builtin builtin_depending_on_run(Builtin builtin) {
    builtin.depends_on_run = true;
    return builtin;
}

Builtin builtin_as_control_form(Builtin builtin, ControlForm form) {
    builtin.control_form = form;
    return builtin;
}

Builtin builtin_typed_by_own_rule(Builtin builtin, OwnTypingFn typing) {
    builtin.own_typing = std::move(typing);
    return builtin;
}

Builtin builtin_with_schema_arg(Builtin builtin, uint32_t index) {
    builtin.schema_arg = index;
    return builtin;
}

namespace {

// Backs up the failing checks of the entries below: a call that reaches evaluation anyway still
// gives an error, though without a position.
EagerFn failing_eval(std::string message) {
    return [message = std::move(message)](std::span<Value>) -> Result<Value> { return error_new(message); };
}

}  // namespace

// The check reports the error at the call's position. Setting `item` is what marks the name as a
// declaration, and it makes `is_plain_builtin` false.
Builtin struct_type_entry(std::string name, std::vector<std::pair<std::string, Type>> fields) {
    std::string message = quote_text(name) + " is a struct type; build one with '" + name + " { field: value, ... }', not a call.";
    Builtin b = builtin_new(
        name, 0, 0,
        [message](std::span<const Type>, const Expr& call) -> Result<Type> { return error_new(message, call.pos); },
        failing_eval("A struct type marker can't be called."));
    b.item = DeclaredItem{DeclaredItem::Struct{std::move(fields)}};
    return b;
}

Builtin enum_type_entry(std::string name, std::vector<std::string> variants, bool error_set) {
    std::string message = quote_text(name) + " is an enum type; use '" + name + "::VARIANT', not a call.";
    Builtin b = builtin_new(
        name, 0, 0,
        [message](std::span<const Type>, const Expr& call) -> Result<Type> { return error_new(message, call.pos); },
        failing_eval("An enum type marker can't be called."));
    b.item = DeclaredItem{DeclaredItem::Enum{std::move(variants), error_set}};
    return b;
}

// With the phrase "a module", the check says the name "is a module, not a function." and the
// evaluation says "A module can't be called."
Builtin declared_item_entry(std::string name, DeclaredItem item, std::string_view kind_phrase) {
    std::string message = quote_text(name) + " is " + std::string(kind_phrase) + ", not a function.";
    std::string call_message = std::string(kind_phrase) + " can't be called.";
    if (!call_message.empty()) call_message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(call_message[0])));
    Builtin b = builtin_new(
        name, 0, 0,
        [message](std::span<const Type>, const Expr& call) -> Result<Type> { return error_new(message, call.pos); },
        failing_eval(call_message));
    b.item = std::move(item);
    return b;
}

Builtin module_entry(std::string alias, std::string module_name, std::vector<std::string> members) {
    // Sorting comes first because `unique` drops only adjacent repeats: b, a, b becomes a, b, b
    // and then a, b.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return declared_item_entry(std::move(alias), DeclaredItem{DeclaredItem::Module{std::move(module_name), std::move(members)}}, "a module");
}

Type module_type_named(std::string_view module_name) {
    return Type::with_fields("module", {TypeField{std::nullopt, Type::named(module_name)}});
}

Type module_binding_type(const Builtin& entry) {
    if (entry.item) {
        if (const auto* module = std::get_if<DeclaredItem::Module>(&entry.item->node)) return module_type_named(module->module_name);
    }
    return Type::named("module");
}

Type fallible_type(std::string_view name) { return make_union({Type::named(name), Type::error()}); }

CheckFn fixed_result_type(std::string_view type_name) {
    Type result = Type::named(type_name);
    return [result](std::span<const Type>, const Expr&) -> Result<Type> { return result; };
}

bool BuiltinRegistry::insert(Builtin builtin) {
    // The name is copied out in its own statement: within one call the order of argument
    // initialization is unspecified, so the move could empty `builtin.name` before it was read.
    std::string name = builtin.name;
    return insert_as(std::move(name), std::move(builtin));
}

// The key may differ from `builtin.name`. On a clash the first entry stays and the new one is
// dropped.
bool BuiltinRegistry::insert_as(std::string name, Builtin builtin) {
    if (m_entries.contains(name)) {
        m_refused.push_back(std::move(name));
        return false;
    }
    m_entries.emplace(std::move(name), std::make_shared<const Builtin>(std::move(builtin)));
    return true;
}

namespace {
RegistryFiller g_registry_filler = nullptr;
}  // namespace

// Has an effect only before the first `builtin_registry()` call; the registry is not rebuilt for a
// later filler.
void install_registry_filler(RegistryFiller fill) { g_registry_filler = fill; }

const BuiltinRegistry& builtin_registry() {
    // Initialization of a local static runs once even when threads race to it. The filler must not
    // call `builtin_registry()` itself, since that would re-enter this initialization. The object
    // is never deleted, so references to it hold through process exit.
    static const BuiltinRegistry* registry = [] {
        auto* built = new BuiltinRegistry();
        YOLT_CHECK(g_registry_filler != nullptr);
        g_registry_filler(*built);
        // Names only the first refused entry, so several duplicates surface one start at a time.
        if (!built->refused().empty()) YOLT_FAULT("the builtin " + built->refused().front() + " is registered twice");
        return built;
    }();
    return *registry;
}

FunctionTable::FunctionTable() = default;

// The overlay is searched first, so an inserted entry hides a base one of the same name. The
// result is borrowed: replacing that name with `insert` may destroy the entry, so a caller that
// keeps it should use `find_shared`.
const Builtin* FunctionTable::find(std::string_view name) const {
    if (m_overlay) {
        auto found = m_overlay->find(name);
        if (found != m_overlay->end()) return found->second.get();
    }
    if (m_base) {
        auto found = m_base->find(name);
        if (found != m_base->end()) return found->second.get();
    }
    return nullptr;
}

BuiltinPtr FunctionTable::find_shared(std::string_view name) const {
    if (m_overlay) {
        auto found = m_overlay->find(name);
        if (found != m_overlay->end()) return found->second;
    }
    if (m_base) {
        auto found = m_base->find(name);
        if (found != m_base->end()) return found->second;
    }
    return nullptr;
}

namespace {

// Generation 1 is the bare registry table; every insert anywhere takes the next one.
std::atomic<uint64_t> g_next_generation{2};

}  // namespace

// `entry` must not be null, because `for_each` dereferences it. The generation changes even when
// an identical entry is put back. Relaxed order is enough, as the counter only has to give
// distinct numbers.
void FunctionTable::insert(std::string name, BuiltinPtr entry) {
    m_generation = g_next_generation.fetch_add(1, std::memory_order_relaxed);
    if (!m_overlay) {
        m_overlay = std::make_shared<BuiltinMap>();
    } else if (m_overlay.use_count() > 1) {
        // Copied tables share one overlay, so it is cloned before the write. If B is a copy of A,
        // the count is 2 and B's insert clones; A is then sole owner and its next insert writes in
        // place. The clone copies pointers, not the `Builtin` objects.
        m_overlay = std::make_shared<BuiltinMap>(*m_overlay);
    }
    (*m_overlay)[std::move(name)] = std::move(entry);
}

// `visit` must not insert into this table, as that can invalidate the iteration. The order is that
// of the hash maps, hence unspecified.
void FunctionTable::for_each(const std::function<void(const std::string&, const Builtin&)>& visit) const {
    if (m_overlay) {
        for (const auto& [name, entry] : *m_overlay) visit(name, *entry);
    }
    if (m_base) {
        for (const auto& [name, entry] : *m_base) {
            if (!m_overlay || m_overlay->find(name) == m_overlay->end()) visit(name, *entry);
        }
    }
}

FunctionTable global_function_table() {
    // The registry's map lives for the whole process; the table refers to it without owning it.
    static const std::shared_ptr<const BuiltinMap> base(&builtin_registry().entries(), [](const BuiltinMap*) {});
    FunctionTable table;
    table.m_base = base;
    // Tables made here start with the same entries, so they can share one number; a
    // default-constructed table keeps 0.
    table.m_generation = 1;
    return table;
}

// The name is looked up in `table`, so an entry that replaces a range builtin answers with its own
// `range_bounds`. A call with one or three arguments gives `None` even for a range builtin.
RangeBounds range_form_bounds(const Expr& expr, const FunctionTable& table) {
    const auto* call = expr.as<Expr::Call>();
    if (!call || call->args.size() != 2) return RangeBounds::None;
    const Builtin* entry = table.find(call->name);
    return entry ? entry->range_bounds : RangeBounds::None;
}

}  // namespace yolt
