/*
 * Stateless helpers for the table verbs: some build error values for the caller to return, others
 * look up columns by name or carry style rules over to a result.
 */
#include "engine/tables/verbs/support.hpp"

#include <fmt/format.h>

#include "engine/tables/args.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/styles.hpp"

namespace yolt {

Result<std::span<const TypeField>> table_fields_first_arg(std::span<const Type> types, const Expr& call) {
    // The empty check comes first because types[0] must not be read from an empty span.
    if (types.empty() || !is_table_schema_type(types[0]))
        return error_new(fmt::format("{}'s first argument must be a table.", display_name(call)), call.pos);
    return types[0].fields();
}

std::string column_name_key(std::string_view name) { return lower_case_full(name); }

ExpressionError literal_text_required(const Expr& call, std::string_view what) {
    return error_new(fmt::format("{}'s {} must be literal text.", call_name(call), what), call.pos);
}

ExpressionError table_required(std::string_view what) {
    return error_new(fmt::format("{} requires a table.", what));
}

const TypeField* find_field(std::span<const TypeField> fields, std::string_view name) {
    // A field without a label is compared as an empty name; the pointer returned refers into the
    // caller's fields and must not outlive them.
    for (const TypeField& field : fields)
        if (column_names_match(field.label ? std::string_view(*field.label) : std::string_view(), name))
            return &field;
    return nullptr;
}

Value with_input_rules(const Value& result, const Value& input) {
    // Both values must hold tables; the result's schema decides which of the input's rules carry
    // over.
    return table_with_rules(result, styles_for_schema(input.as_table().rules, result.as_table().schema));
}

}  // namespace yolt
