/*
 * Compares the table type recorded at check time with the one found at run time and words the
 * first difference for the user. Columns are matched by label, so the tests run from missing or
 * retyped columns, through added ones, to moved ones, and each later test relies on the earlier
 * ones having passed.
 */
#include "files/builtins/checked_schema.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/run/checked_result.hpp"

namespace yolt {
namespace {

std::optional<size_t> column_named(std::span<const TypeField> fields, std::string_view name) {
    for (size_t index = 0; index < fields.size(); ++index)
        if (fields[index].label && *fields[index].label == name) return index;
    return std::nullopt;
}

std::optional<size_t> column_named_in_any_case(std::span<const TypeField> fields, std::string_view name) {
    for (size_t index = 0; index < fields.size(); ++index)
        if (fields[index].label && equals_ignoring_ascii_case(*fields[index].label, name)) return index;
    return std::nullopt;
}

std::string label_of(const TypeField& field) { return quote_text(field.label.value_or("")); }

}  // namespace

std::string first_schema_difference(Type checked, Type now) {
    if (checked == now) return {};
    const std::span<const TypeField> before = checked.fields();
    const std::span<const TypeField> after = now.fields();
    for (const TypeField& field : before) {
        std::optional<size_t> found = column_named(after, field.label.value_or(""));
        if (!found) {
            // A change of letter case is reported as a rename, but only if the new spelling was
            // not already a checked column. If "Qty" and "qty" were checked and only "qty"
            // remains, "Qty" is missing.
            found = column_named_in_any_case(after, field.label.value_or(""));
            if (found && !column_named(before, after[*found].label.value_or("")))
                return fmt::format("column {} is {} now", label_of(field), label_of(after[*found]));
            return fmt::format("column {} is missing", label_of(field));
        }
        if (after[*found].ty != field.ty)
            return fmt::format("column {} is {} now, was {}", label_of(field), fmt_type(after[*found].ty), fmt_type(field.ty));
    }
    for (const TypeField& field : after)
        if (!column_named(before, field.label.value_or(""))) return fmt::format("column {} was added", label_of(field));
    // Every checked label was found above, so the lookup below can be dereferenced. Going from a,
    // b to b, a reports that "a" is column 2 now, was column 1.
    for (size_t index = 0; index < before.size() && index < after.size(); ++index)
        if (!(before[index] == after[index]))
            return fmt::format("column {} is column {} now, was column {}", label_of(before[index]),
                               *column_named(after, before[index].label.value_or("")) + 1, index + 1);
    // Reached when comparing the fields gave no difference to name.
    return fmt::format("its type is {} now, was {}", fmt_type(now), fmt_type(checked));
}

Status check_schema_unchanged(std::string_view file, Type now) {
    const std::optional<Type> checked = checked_result_type();
    // Without a recorded type there is nothing to compare, so the load passes.
    if (!checked || *checked == now) return {};
    return error_with(ErrorCategory::LoadSchema,
                      fmt::format("{} changed since it was checked: {}", file, first_schema_difference(*checked, now)));
}

}  // namespace yolt
