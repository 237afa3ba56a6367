/*
 * Resolves `target::NAME`, once for its static type and once for its value. Both passes first ask
 * whether the target is a module alias, then whether it names an enum, and only then check or
 * evaluate the target as an expression; after that they try text to enum, named fields and finally
 * casts. The spelling of the member matters: fields are sought only when the word isn't fully
 * upper case, which keeps them apart from casts such as ::INT. The evaluator stores what it
 * learned in the syntax node's cache, so repeated evaluation can skip the table lookups and the
 * search for the cast.
 */
#include "engine/run/members.hpp"

#include <fmt/format.h>

#include "engine/run/call_dispatch.hpp"
#include "engine/values/casts.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_construction.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

std::string description_of(Type type) { return type_description(fmt_type(type)); }

const DeclaredItem::Enum* enum_of(const Builtin* entry) {
    if (!entry || !entry->item) return nullptr;
    return std::get_if<DeclaredItem::Enum>(&entry->item->node);
}

ExpressionError is_a_function_error(const std::string& key, size_t position) {
    return error_new(fmt::format("{0} is a function; call it as {0}(...).", key), position);
}

// `d::HOUR` and its kin: a member written in capitals that names a duration unit.
bool is_duration_unit_member(const Expr& expr) {
    // The spelling as written must be all capitals while the unit is compared by `name`, so a
    // lower-case member called hour, which may be a field, doesn't count as a unit.
    const auto* member = expr.as<Expr::Member>();
    if (!member || is_not_uppercase(member->written)) return false;
    static constexpr std::string_view kUnits[] = {"year",   "month",       "week",        "day",        "hour",
                                                  "minute", "second",      "millisecond", "microsecond", "nanosecond"};
    for (std::string_view unit : kUnits)
        if (member->name == unit) return true;
    return false;
}

// `key` must already be in the form lower_row_name gives, since only the labels are converted
// here. Fields without a label are passed over, and the first match wins.
const TypeField* find_field_ignoring_case(std::span<const TypeField> fields, std::string_view key) {
    for (const TypeField& field : fields)
        if (field.label && lower_row_name(*field.label) == key) return &field;
    return nullptr;
}

std::string upper_rule_error(const std::string& written) {
    return fmt::format("Cast targets must be uppercase: use '::{}' instead of '::{}'.", upper_case_full(written), written);
}

// " To cast text to the enum, write ::{}." when the member names an enum loosely.
std::string enum_cast_hint(std::string_view member, const FunctionTable& table) {
    std::string wanted;
    // Underscores are removed from the member, so order_status is sought as "orderstatus" and can
    // match an enum named OrderStatus. The first enum found ends the search for good, as later
    // entries return at once; error sets are left out because text doesn't cast to them.
    for (char c : member)
        if (c != '_') wanted += c;
    std::string hint;
    table.for_each([&](const std::string&, const Builtin& entry) {
        if (!hint.empty()) return;
        const DeclaredItem::Enum* declared = enum_of(&entry);
        if (declared && !declared->error_set && lower_row_name(entry.name) == wanted)
            hint = fmt::format(" To cast text to the enum, write ::{}.", entry.name);
    });
    return hint;
}

// The last role of a member, reached when no module, variant or field claimed it. A column gives
// an array of its element type, an enum gives only text or int, and other types go through the
// cast table. A cast that doesn't exist is reported before wrong capitals, so the advice to write
// a word in upper case is given only where that would help.
Result<Type> check_cast_member(const Expr& expr, Type target, const FunctionTable& table) {
    const auto& member = std::get<Expr::Member>(expr.node);
    if (target.kind() == TypeKind::Column && target.has_fields() && target.fields().size() == 1 && member.name == "array")
        return Type::with_fields("array", {TypeField{std::nullopt, target.fields()[0].ty}});
    if (enum_of(table.find(target.name()))) {
        if (upper_case_full(member.written) != member.written) return error_new(upper_rule_error(member.written), expr.pos);
        if (member.name == "text") return Type::text();
        if (member.name == "int") return Type::int_();
        return error_new(fmt::format("Cannot cast {} to {}.", description_of(target), member.written), expr.pos);
    }
    const CastEntry* entry = nullptr;
    std::optional<CastSource> source = cast_source_of(target);
    std::optional<CastTarget> wanted = cast_target_from_word(member.name);
    if (source && wanted) entry = cast_table().find(*source, *wanted);
    if (!entry)
        return error_new(fmt::format("Cannot cast {} to {}.{}", description_of(target), member.name,
                                     enum_cast_hint(member.name, table)),
                         expr.pos);
    if (upper_case_full(member.written) != member.written) return error_new(upper_rule_error(member.written), expr.pos);
    return entry->result_type;
}

Result<Value> text_to_enum(const Value& text, const std::string& enum_name, const DeclaredItem::Enum& declared,
                           size_t position) {
    const std::string_view trimmed = trim_white_space(text.as_text());
    // An exact match is tried over all variants first, so variants that differ only in case can
    // each be reached by their exact spelling.
    for (size_t index = 0; index < declared.variants.size(); ++index)
        if (declared.variants[index] == trimmed) return Value::enum_value(enum_name, declared.variants[index], index, false);
    // The second pass ignores the case of A to Z and accepts a single match only. With the
    // variants Red and Blue, "red" gives Red with ordinal 0; with Red and RED, "red" matches twice
    // and is an error, while "RED" was already taken by the exact pass.
    std::optional<size_t> loose;
    size_t matches = 0;
    for (size_t index = 0; index < declared.variants.size(); ++index) {
        const std::string& variant = declared.variants[index];
        if (variant.size() != trimmed.size()) continue;
        bool same = true;
        for (size_t at = 0; at < variant.size() && same; ++at) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            same = lower(variant[at]) == lower(trimmed[at]);
        }
        if (same) {
            loose = index;
            ++matches;
        }
    }
    if (matches == 1) return Value::enum_value(enum_name, declared.variants[*loose], *loose, false);
    return error_with(ErrorCategory::Cast,
                      fmt::format("{} isn't a {}; expected one of {}.", quote_text(text.as_text()), enum_name,
                                  join_texts(declared.variants, ", ")),
                      position);
}

}  // namespace

bool is_not_uppercase(std::string_view text) { return upper_case_full(text) != text; }

// Only the table is asked here. A variable may carry the same name as the alias, so callers that
// must respect variables check for one themselves.
std::optional<std::string> module_alias_name(const Expr& expr, const FunctionTable& table) {
    const auto* identifier = expr.as<Expr::Identifier>();
    if (!identifier) return std::nullopt;
    const Builtin* entry = table.find(identifier->name);
    if (!entry || !entry->item || !std::holds_alternative<DeclaredItem::Module>(entry->item->node)) return std::nullopt;
    return identifier->name;
}

std::optional<std::pair<std::string, const Builtin*>> lookup_declared_type(const Expr& expr, const FunctionTable& table) {
    std::string name;
    if (const auto* identifier = expr.as<Expr::Identifier>()) {
        name = identifier->name;
    } else if (const auto* member = expr.as<Expr::Member>()) {
        std::optional<std::string> alias = module_alias_name(*member->target, table);
        if (!alias) return std::nullopt;
        // Declarations of a module are stored under the joined key, so for `shop::Color` the alias
        // shop gives "shop::Color". The member's written form is used because the key keeps its
        // capitals.
        name = *alias + "::" + member->written;
    } else {
        return std::nullopt;
    }
    const Builtin* entry = table.find(name);
    if (!entry || !entry->item) return std::nullopt;
    const auto& node = entry->item->node;
    if (!std::holds_alternative<DeclaredItem::Struct>(node) && !std::holds_alternative<DeclaredItem::Enum>(node))
        return std::nullopt;
    return std::make_pair(std::move(name), entry);
}

// Error sets are declared as enums too but aren't types that text can be cast to, hence they
// answer null here. Code that needs their variants goes through enum_of instead.
const DeclaredItem::Enum* find_enum_type(std::string_view name, const FunctionTable& table) {
    const DeclaredItem::Enum* declared = enum_of(table.find(name));
    return declared && !declared->error_set ? declared : nullptr;
}

Result<Type> check_member_expr(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& member = std::get<Expr::Member>(expr.node);
    // A variable named like the alias hides the module; the node is then treated as a member of
    // that variable's value.
    if (std::optional<std::string> alias = module_alias_name(*member.target, table); alias && !vars.contains(*alias)) {
        const std::string key = *alias + "::" + member.written;
        const Builtin* entry = table.find(key);
        if (!entry) return module_member_error(*alias, member.written, table, expr.pos);
        // An entry without a declared item is a function. It can be used as a value only when its
        // type is declared; otherwise the user is told to call it.
        if (!entry->item) {
            if (entry->declared_type) return *entry->declared_type;
            return is_a_function_error(key, expr.pos);
        }
        if (const auto* constant = std::get_if<DeclaredItem::Constant>(&entry->item->node))
            return static_type_of(constant->value);
        return Type::type();
    }
    // This must come before the target is checked as an expression, because here the target is the
    // name of a type and the member one of its variants. A struct name finds no variants and falls
    // through to the check below.
    if (auto declared = lookup_declared_type(*member.target, table)) {
        if (const DeclaredItem::Enum* variants = enum_of(declared->second)) {
            for (const std::string& variant : variants->variants)
                if (variant == member.written)
                    return variants->error_set ? Type::error_set_type(declared->second->name)
                                               : Type::named(declared->second->name);
            return error_new(fmt::format("{} has no variant {}. Available: {}.", quote_text(declared->first),
                                         quote_text(member.written), join_texts(variants->variants, ", ")),
                             expr.pos);
        }
    }
    const Type target = TRY(check_types(*member.target, vars, table, row));
    // A duration has no number without a unit, so `d::int` is refused while `d::HOUR::int` passes:
    // there the inner member already names the unit.
    if (target.is(TypeKind::Duration) && (member.name == "int" || member.name == "decimal") &&
        !is_duration_unit_member(*member.target))
        return error_with(ErrorCategory::Cast,
                          fmt::format("Say which unit to count in, e.g. ::HOUR::{}, or divide by a unit duration (d / 1h).",
                                      member.written),
                          expr.pos);
    // Text becomes the enum, and text or blank becomes the enum or blank, in line with the
    // evaluator, which hands a blank through unchanged. Another target without fields is an error
    // at once, while one with fields goes on, as it may have a field of the same name as the enum.
    if (find_enum_type(member.written, table)) {
        const Builtin* entry = table.find(member.written);
        const Type enum_type = Type::named(entry->name);
        if (target == Type::text()) return enum_type;
        if (target == make_union({Type::text(), Type::blank()})) return make_union({enum_type, Type::blank()});
        if (!target.has_fields()) {
            const DeclaredItem::Enum* declared = enum_of(entry);
            const std::string first = declared->variants.empty() ? std::string() : declared->variants.front();
            return error_new(fmt::format("Only text casts to an enum, as in \"{}\"::{}; this is {}.", first, member.written,
                                         description_of(target)),
                             expr.pos);
        }
    }
    if (is_not_uppercase(member.written)) {
        // A fraction and a possible error have fixed field names, so another word that isn't upper
        // case ends in an error that lists them instead of a failed cast.
        if (target == Type::fraction()) {
            if (member.name == "numerator" || member.name == "denominator") return Type::int_();
            return error_new(fmt::format("A fraction has 'numerator' and 'denominator' fields, not {}.",
                                         quote_text(member.written)),
                             expr.pos);
        }
        if (type_may_be_error(target)) {
            if (member.name == "message") return Type::text();
            return error_new(fmt::format("An error has only a 'message' field, not {}.", quote_text(member.written)),
                             expr.pos);
        }
        // A field of a table schema has the type of a whole column, whereas a struct's field has
        // its own type. Columns, matrices and arrays also carry fields in their type, but those
        // describe their elements and can't be read by name.
        if (is_table_schema_type(target)) {
            if (const TypeField* field = find_field_ignoring_case(target.fields(), member.name))
                return Type::with_fields("column", {*field});
        } else if (target.has_fields() && target.kind() != TypeKind::Column && target.kind() != TypeKind::Matrix &&
                   target.kind() != TypeKind::Array) {
            if (const TypeField* field = find_field_ignoring_case(target.fields(), member.name)) return field->ty;
        }
    }
    return check_cast_member(expr, target, table);
}

namespace {

// The cast target of a member node's word, read once into the node's code slot (0: not read
// yet, 0xFF: no target).
std::optional<CastTarget> cached_cast_target(const Expr& expr, std::string_view word) {
    // The target is stored one higher than its own number, since 0 is taken for "not read yet":
    // target 0 is kept as 1 and comes back as 0 by the subtraction. The word of a node doesn't
    // change, so the slot never needs clearing.
    uint8_t& code = expr.cache.op_code;
    if (code == 0) {
        const std::optional<CastTarget> target = cast_target_from_word(word);
        code = target ? static_cast<uint8_t>(static_cast<uint8_t>(*target) + 1) : 0xFF;
    }
    if (code == 0xFF) return std::nullopt;
    return static_cast<CastTarget>(code - 1);
}

}  // namespace

namespace {
Result<Value> eval_plain_member(const Expr& expr, Value target);
}  // namespace

Result<Value> eval_member_expr(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& member = std::get<Expr::Member>(expr.node);
    const FunctionTable& table = env.functions();
    // A node found to be no module member, enum variant or text-to-enum cast under this table's
    // generation skips those lookups on later evaluations.
    const uint64_t generation = table.generation();
    // Generation 0 never counts as a match, so a table that reports 0 has the full lookups done
    // each time. Otherwise a new generation no longer equals the stored one and the lookups run
    // again.
    const bool plain = generation != 0 && expr.cache.call_table == generation;
    if (plain) return eval_plain_member(expr, TRY(eval_at(*member.target, env, row)));
    if (std::optional<std::string> alias = module_alias_name(*member.target, table);
        alias && !env.find_variable(*alias)) {
        const std::string key = *alias + "::" + member.written;
        // The shared pointer is needed because the entry may go into a function value, which then
        // holds it beyond this call.
        BuiltinPtr entry = table.find_shared(key);
        if (!entry) return module_member_error(*alias, member.written, table, expr.pos);
        if (!entry->item) {
            if (entry->declared_type) return Value::function(*entry->declared_type, entry);
            return is_a_function_error(key, expr.pos);
        }
        if (const auto* constant = std::get_if<DeclaredItem::Constant>(&entry->item->node)) return constant->value;
        return Value::type(declared_type_value(entry->name, *entry->item));
    }
    if (auto declared = lookup_declared_type(*member.target, table)) {
        if (const DeclaredItem::Enum* variants = enum_of(declared->second)) {
            // The index in declaration order becomes the ordinal, which ::INT later returns: the
            // third variant gives 2.
            for (size_t index = 0; index < variants->variants.size(); ++index)
                if (variants->variants[index] == member.written)
                    return Value::enum_value(declared->second->name, member.written, index, variants->error_set);
            return error_new(fmt::format("{} has no variant {}.", quote_text(declared->first), quote_text(member.written)),
                             expr.pos);
        }
    }
    Value target = TRY(eval_at(*member.target, env, row));
    if (const DeclaredItem::Enum* declared = find_enum_type(member.written, table)) {
        if (target.is_blank()) return target;
        if (target.is(ValueKind::Text)) return text_to_enum(target, table.find(member.written)->name, *declared, expr.pos);
    } else {
        // Reached only after the module and variant lookups found nothing and the member names no
        // enum. A member that does name an enum is left unmarked, because the plain path would
        // skip the conversion from text.
        expr.cache.call_table = generation;
    }
    return eval_plain_member(expr, std::move(target));
}

namespace {

// Fields, fraction parts, enum texts and ordinals, table columns and casts of an evaluated target.
// Runs a resolved cast; its failures are positioned at the member node and are Cast errors.
Result<Value> run_cast(const Expr& expr, const CastEntry& entry, const Value& target) {
    // A conversion may set its own position or category; these are kept, and only what is absent
    // is filled in.
    Result<Value> converted = entry.convert(target);
    if (!converted.ok()) {
        if (!converted.error().position) converted.error().position = expr.pos;
        if (!converted.error().category) converted.error().category = ErrorCategory::Cast;
    }
    return converted;
}

// Targets of these kinds may have fields, parts or columns of the member's name; any other
// target's member is a cast decided by its type alone.
bool may_have_named_members(ValueKind kind) {
    return kind == ValueKind::Fraction || kind == ValueKind::Enum || kind == ValueKind::Struct ||
           kind == ValueKind::Table || kind == ValueKind::Column;
}

// The key is the address of the type's node, so comparing it costs no walk through the type.
uint64_t cast_key(Type type) { return reinterpret_cast<uintptr_t>(type.node()); }

Result<Value> eval_plain_member(const Expr& expr, Value target) {
    const auto& member = std::get<Expr::Member>(expr.node);
    // The cast this node resolved for the target's type last time.
    const bool cast_only = !may_have_named_members(target.kind());
    if (cast_only && expr.cache.resolved_op && expr.cache.resolved_key == cast_key(static_type_of(target)))
        return run_cast(expr, *static_cast<const CastEntry*>(expr.cache.resolved_op), target);
    if (is_not_uppercase(member.written)) {
        if (target.is(ValueKind::Fraction)) {
            if (member.name == "numerator") return Value::integer(target.as_fraction().numerator);
            if (member.name == "denominator") return Value::integer(target.as_fraction().denominator);
        } else if (target.is(ValueKind::Enum) && target.as_enum().error_set && member.name == "message") {
            return Value::text(fmt::format("{}::{}", target.as_enum().type_name, target.as_enum().variant));
        } else if (target.is(ValueKind::Struct)) {
            // Without a field of that name the loop just ends and the member is tried as a cast
            // below. The same holds for table columns.
            for (const auto& [name, value] : target.as_struct().fields)
                if (lower_row_name(name) == member.name) return value;
        } else if (target.is(ValueKind::Table)) {
            const TablePayload& table_value = target.as_table();
            for (size_t index = 0; index < table_value.schema.size(); ++index) {
                const auto& [name, type] = table_value.schema[index];
                if (lower_row_name(name) == member.name) return make_column(name, table_value.columns[index], type);
            }
        }
    }
    // Enums are answered here and not by the cast table, since the ordinal and the variant text
    // are in the value itself. This works for either spelling of the member.
    if (target.is(ValueKind::Enum)) {
        if (member.name == "int") return Value::integer(static_cast<int64_t>(target.as_enum().ordinal));
        if (member.name == "text" && !target.as_enum().error_set) return Value::text(target.as_enum().variant);
    }
    if (target.is(ValueKind::Column) && member.name == "array")
        return Value::array(target.as_column().elements, target.as_column().element_type);
    const Type source_type = static_type_of(target);
    const CastEntry* entry = nullptr;
    std::optional<CastSource> source = cast_source_of(source_type);
    std::optional<CastTarget> wanted = cached_cast_target(expr, member.name);
    if (source && wanted) entry = cast_table().find(*source, *wanted);
    if (!entry) return error_new(fmt::format("Cannot cast {} to {}.", fmt_type(source_type), member.name), expr.pos);
    // Stored only after the lookup succeeded, so a null `resolved_op` means that no cast is known.
    // A target of another type later overwrites the pair.
    if (cast_only) {
        expr.cache.resolved_op = entry;
        expr.cache.resolved_key = cast_key(source_type);
    }
    return run_cast(expr, *entry, target);
}

}  // namespace

}  // namespace yolt
