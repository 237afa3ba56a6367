/*
 * Types a match in one walk over its arms in source order, folding each body's type into one
 * running result and gathering proof of what the arms cover. That proof comes in three kinds: enum
 * variants named by literal patterns, types named by 'is' arms, and a struct pattern that cannot
 * fail. After the walk, the proof decides whether a missing '_' arm is an error or a present one
 * earns a warning. The first failing check ends the walk, so an arm is only ever compared with the
 * arms before it.
 */
#include "engine/check/match_typing.hpp"

#include <fmt/format.h>

#include "engine/run/members.hpp"
#include "engine/operators/operators.hpp"
#include "engine/check/special_forms.hpp"
#include "engine/check/type_construction.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// The stored subject of a match written without one: the literal TRUE at the match's place.
bool is_subjectless(const Expr::Match& match, const Expr& expr) {
    // The position is part of the test: a literal TRUE standing elsewhere than the match itself is
    // an ordinary subject, and its arms escape the rule that each must be a condition.
    const auto* literal = match.subject->as<Expr::Literal>();
    return literal && literal->value.is(ValueKind::Bool) && literal->value.as_bool() && match.subject->pos == expr.pos;
}

}  // namespace

Result<Type> check_match_expr(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& match = std::get<Expr::Match>(expr.node);
    const Type subject = TRY(check_types(*match.subject, vars, table, row));
    // A subject that is no union becomes a list of one, so the loops below need no separate case
    // for it.
    const std::vector<Type> subject_members = union_members_or_self(subject);
    const bool subjectless = is_subjectless(match, expr);
    std::optional<Type> result;
    std::vector<std::string> covered_variants;
    std::vector<Type> covered_types;
    bool irrefutable = false;
    auto is_enum = [&table](std::string_view name) { return is_enum_declaration(table, name); };
    for (const MatchArm& arm : match.arms) {
        if (arm.struct_pattern) {
            TypeEnv scope = TRY(check_match_pattern(*arm.struct_pattern, subject, vars, table, row));
            const Type body = TRY(check_types(*arm.body, scope, table, row));
            TRY_STATUS(join_match_arm_types(result, body, arm.body->pos));
            bool has_sub_pattern = false;
            // A field with a value is a test that can fail, while a bare field only binds a
            // variable. With fields x and y both bare the pattern matches every value of the
            // subject's type, but with y tested against 0 it proves nothing about coverage.
            for (const StructPatternField& field : arm.struct_pattern->fields) has_sub_pattern = has_sub_pattern || field.value;
            if (!has_sub_pattern) irrefutable = true;
            continue;
        }
        if (arm.type_pattern) {
            const TypePattern& pattern = *arm.type_pattern;
            // The flags go on before any comparison, because the membership tests below compare
            // whole types, not names.
            const Type tested = mark_error_sets(pattern.ty, table);
            TRY_STATUS(check_is_test(subject, tested, pattern.pos));
            for (Type member : union_members_or_self(tested)) {
                // Members are compared one at a time, so after an arm for 'int | blank' a later
                // 'is blank' is refused even though the two written types differ.
                if (type_in_list(member, covered_types))
                    return error_new(fmt::format("{} is already covered by an earlier 'is' arm.", fmt_type(member)),
                                     pattern.pos);
                covered_types.push_back(member);
            }
            // The bound variable gets the whole tested type. Without a binding the body sees the
            // outer variables unchanged; the subject itself is not narrowed here.
            const Type body = pattern.binding ? TRY(check_types(*arm.body, vars.with(*pattern.binding, tested), table, row))
                                              : TRY(check_types(*arm.body, vars, table, row));
            TRY_STATUS(join_match_arm_types(result, body, arm.body->pos));
            continue;
        }
        const Type pattern = TRY(check_types(*arm.pattern, vars, table, row));
        const size_t pattern_pos = arm.pattern->pos;
        // This runs before the comparison with the subject, since otherwise a text pattern would
        // be reported as clashing with a boolean subject that the program never wrote.
        if (subjectless && pattern != Type::boolean())
            return error_new(fmt::format("Each arm of a match without a subject needs a condition (a boolean), not {}.",
                                         fmt_type(pattern)),
                             pattern_pos);
        bool comparable = false;
        // One comparable member is enough: against 'int | blank' an int pattern passes through the
        // int member, though it could never equal blank.
        for (Type member : subject_members) comparable = comparable || check_equality_types(member, pattern, is_enum);
        if (!comparable)
            return error_new(fmt::format("This match's subject ({}) can't be compared to this pattern ({}) with '='.",
                                         fmt_type(subject), fmt_type(pattern)),
                             pattern_pos);
        // Only a member pattern on the subject's own enum counts towards coverage. Other patterns
        // that can be compared are allowed, but they leave the list as it was, so they cannot
        // replace a '_' arm.
        if (const auto* member = arm.pattern->as<Expr::Member>()) {
            auto declared = lookup_declared_type(*member->target, table);
            if (declared && declared->second->name == subject.name()) {
                for (const std::string& done : covered_variants)
                    if (done == member->written)
                        return error_new(fmt::format("{}::{} is already covered by an earlier arm.", fmt_type(subject),
                                                     member->written),
                                         pattern_pos);
                covered_variants.push_back(member->written);
            }
        }
        const Type body = TRY(check_types(*arm.body, vars, table, row));
        TRY_STATUS(join_match_arm_types(result, body, arm.body->pos));
    }
    // With no 'is' arm this stays false. For 'int | blank' with only 'is int' covered, int keeps
    // it true and blank turns it false.
    bool all_types_covered = !covered_types.empty();
    for (Type member : subject_members) all_types_covered = all_types_covered && type_in_list(member, covered_types);
    if (!match.catch_all) {
        if (!all_types_covered && !irrefutable) {
            // The kind of arms chooses the proof that is asked for. Once there is an 'is' arm, the
            // missing union members are reported and the enum variants are not consulted.
            if (covered_types.empty()) {
                std::optional<std::vector<std::string>> missing =
                    missing_enum_variants(subject.name(), covered_variants, table);
                // No list means the subject is not an enum, so listing literals can never prove
                // the match complete. An empty list is the successful proof and falls through
                // without an error.
                if (!missing)
                    return error_new(fmt::format("This match over {} needs a '_ => …' arm — only a match over a "
                                                 "session-declared enum, with every variant covered by a literal "
                                                 "'EnumName::Variant' pattern, or over a union with every member "
                                                 "covered by an 'is' arm, can omit one.",
                                                 fmt_type(subject)),
                                     expr.pos);
                if (!missing->empty())
                    return error_new(fmt::format("This match over {} doesn't cover every variant (missing: {}). Add a '_' "
                                                 "arm, or add patterns for the rest.",
                                                 fmt_type(subject), join_texts(*missing, ", ")),
                                     expr.pos);
            } else {
                return error_new(fmt::format("This match over {} doesn't cover every case (missing: is {}). Add those "
                                             "arms, or a '_' arm.",
                                             fmt_type(subject),
                                             join_texts(missing_union_members(subject_members, covered_types), ", is ")),
                                 expr.pos);
            }
        }
    } else {
        // The catch-all is typed and joined even when it turns out to be unreachable, so its
        // errors still count. Unreachability itself only warns.
        const Type body = TRY(check_types(*match.catch_all, vars, table, row));
        TRY_STATUS(join_match_arm_types(result, body, match.catch_all->pos));
        std::optional<std::vector<std::string>> missing = missing_enum_variants(subject.name(), covered_variants, table);
        // At most one warning is given, with the irrefutable pattern taking precedence. The test
        // on `missing` needs both halves, because a subject that is no enum yields no list at all.
        if (irrefutable)
            push_warning(fmt::format("Unreachable pattern: every {} is already matched.", subject.name()));
        else if (missing && missing->empty())
            push_warning(fmt::format("Unreachable pattern: all {} variants are already handled.", fmt_type(subject)));
        else if (all_types_covered)
            push_warning(fmt::format("Unreachable pattern: every case of {} is already handled.", fmt_type(subject)));
    }
    // Every arm that passes its checks fills the result through the join, as does the catch-all,
    // so it can be empty here only if the match had neither.
    if (!result) YOLT_FAULT("a match always has at least one pattern arm");
    return *result;
}

}  // namespace yolt
