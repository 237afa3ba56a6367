/*
 * Turns source text or parsed statements into a CompiledProgram, then either runs it or only
 * type-checks it. compile_source parses and hands over to compile_statements, which runs the
 * declaration pass and, in a session, the rebinding rules. run_compiled and check_compiled each
 * build a StatementChecker whose type environment grows let by let, so statements have to reach it
 * in source order. A run alternates check and evaluation, so a failing statement is met only after
 * the earlier ones have taken effect. The session's flags are read-only throughout; updating them
 * is a separate call to record_mutability.
 */
#include "engine/run/compiled_program.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "engine/check/binding_rules.hpp"
#include "engine/run/check_purpose.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

// Keeps a category that is already set, so the innermost layer that names one wins: an error
// marked Name inside a step wrapped for Type stays Name.
Failure with_default_category(Failure failure, ErrorCategory category) {
    if (!failure.error->category) failure.error->category = category;
    return failure;
}

// A statement expression (a GCC and Clang extension) that yields the value of a successful Result.
// On failure its return leaves the enclosing function, whose return type must therefore be
// constructible from a Failure. The argument is variadic because template arguments may hold bare
// commas, and it is evaluated once.
#define TRY_AS(category, ...)                                                                         \
    ({                                                                                                \
        auto&& yolt_try_as = (__VA_ARGS__);                                                           \
        if (!yolt_try_as.ok()) return with_default_category(yolt_try_as.take_failure(), (category)); \
        std::move(yolt_try_as).value();                                                               \
    })
// The same for a Status, which has no value to yield; the do-while makes it one statement, so it
// fits an unbraced if or else.
#define TRY_STATUS_AS(category, ...)                                                                  \
    do {                                                                                              \
        auto&& yolt_try_as = (__VA_ARGS__);                                                           \
        if (!yolt_try_as.ok()) return with_default_category(yolt_try_as.take_failure(), (category)); \
    } while (0)

// toupper is undefined for negative char values, hence the cast to unsigned char first.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The mutability flags an entry sees: its own lets' over the session's, which are never copied,
// so an entry costs the same however many names the session holds.
class EntryFlags {
public:
    explicit EntryFlags(const MutabilityFlags& session) : m_session(session) {}

    std::optional<bool> find(const std::string& name) const {
        if (auto here = m_entry.find(name); here != m_entry.end()) return here->second;
        if (auto earlier = m_session.find(name); earlier != m_session.end()) return earlier->second;
        return std::nullopt;
    }

    // A `let mut` sets the flag to true, while a plain let only adds false for a name without a
    // flag. A mutable name thus stays mutable: with x true in the session, `let x = 2` records
    // nothing and find still gives true.
    void record(const LetDecl& let) {
        if (let.is_mutable)
            m_entry[let.name] = true;
        else if (!find(let.name))
            m_entry.emplace(let.name, false);
    }

private:
    // Held by reference, so the session's map must outlive this object.
    const MutabilityFlags& m_session;
    MutabilityFlags m_entry;
};

// A session's rebinding rules, against earlier entries and earlier lets of this entry. They
// read names only, so the whole entry is held to them before any of it runs.
Status check_session_rebindings(const std::vector<Stmt>& statements, const FunctionTable& table,
                                const MutabilityFlags& session_flags) {
    EntryFlags flags(session_flags);
    // Position of the first let of each name in this entry. The emplace below never overwrites:
    // for lets of x at 0, 10 and 20, the third is still given 0.
    std::unordered_map<std::string, size_t> bound_here;
    for (const Stmt& statement : statements) {
        const LetDecl* let = statement.as<Stmt::Let>();
        if (!let) continue;
        const std::optional<bool> flag = flags.find(let->name);
        const VariableState previous = !flag ? VariableState::None
                                       : *flag ? VariableState::Mutable
                                               : VariableState::Immutable;
        auto earlier = bound_here.find(let->name);
        std::optional<size_t> first;
        if (earlier != bound_here.end()) first = earlier->second;
        // The rule is applied before the let is recorded, or a first let would meet its own flag
        // and position as an earlier binding.
        TRY_STATUS(check_rebinding(*let, table, previous, first));
        bound_here.emplace(let->name, let->pos);
        flags.record(*let);
    }
    return {};
}

// Checks statements one at a time against the variables given and the types of the lets
// checked before; in a session also against a silent change of a variable's type.
class StatementChecker {
public:
    // Null session_flags means a program, not a session; m_flags then stays empty, and its
    // presence is what switches the session rules on below.
    StatementChecker(const FunctionTable& table, const Variables& variables, const MutabilityFlags* session_flags)
        : m_table(table), m_types(TypeEnv::of_variables(variables)) {
        if (session_flags) m_flags.emplace(*session_flags);
    }

    // The statement's static type; a let's type is bound for the statements after it.
    Result<Type> check(const Stmt& statement) {
        Result<Type> type = check_unlabelled(statement);
        // A session reports every static failure as a type error unless it has a category.
        if (!type.ok() && m_flags) return with_default_category(type.take_failure(), ErrorCategory::Type);
        return type;
    }

private:
    // A let's value is checked before its name is bound, so in `let x = x + 1` the right-hand x
    // has its earlier type, and a failing step leaves both types and flags as they were.
    Result<Type> check_unlabelled(const Stmt& statement) {
        if (const auto* expression = statement.as<Stmt::Expression>())
            return TRY_AS(ErrorCategory::Type, check_types(*expression->expr, m_types, m_table, nullptr));
        const LetDecl& let = *statement.as<Stmt::Let>();
        // A let over a declared name is a Name error in a program, a Type error in a session.
        if (m_flags)
            TRY_STATUS(check_not_declared(let.name, let.pos, m_table));
        else
            TRY_STATUS_AS(ErrorCategory::Name, check_not_declared(let.name, let.pos, m_table));
        const Type type = TRY_AS(ErrorCategory::Type, check_types(*let.value, m_types, m_table, nullptr));
        TRY_STATUS(check_let_pattern(let, type));
        if (m_flags) {
            // Has to run before the flag is recorded and the type replaced; afterwards the name
            // would always have a flag and the old type would be gone.
            TRY_STATUS(check_type_change(let, type));
            m_flags->record(let);
        }
        m_types.set(let.name, type);
        return type;
    }

    // Applies to a name that has both a flag and a known type; a value that is a member access is
    // exempt. When x changes to a type named int, the message suggests 'let x = x::INT'.
    Status check_type_change(const LetDecl& let, Type type) const {
        if (!m_flags->find(let.name) || let.value->is<Expr::Member>()) return {};
        std::optional<Type> old = m_types.find(let.name);
        if (!old || *old == type) return {};
        return error_new(fmt::format("{} is {}; changing it to {} needs an explicit cast, e.g. 'let {} = {}::{}'.",
                                     let.name, fmt_type(*old), fmt_type(type), let.name, let.name,
                                     upper_ascii(type.name())),
                         let.pos);
    }

    const FunctionTable& m_table;
    TypeEnv m_types;
    std::optional<EntryFlags> m_flags;  // set in a session
};

// The context points into program.table and at the local types and state, so the table is moved in
// before the context is built, and warnings and slots are moved out only after declare_all has
// filled them.
Result<CompiledProgram> compile_unlabelled(std::vector<Stmt> statements, const Variables& variables,
                                           FunctionTable table, ModuleLoaderPtr loader,
                                           const MutabilityFlags* session_flags) {
    CompiledProgram program;
    program.table = std::move(table);
    TypeEnv types = TypeEnv::of_variables(variables);
    DeclarationState state;
    state.loader = std::move(loader);
    DeclarationContext context{std::nullopt, &program.table, &types, &state, &program.definitions};
    DeclarationResult declared = TRY_AS(ErrorCategory::Type, declare_all(std::move(statements), context));
    // Uses the table with the entry's own declarations already added, and has to come before the
    // statements are moved away.
    if (session_flags) TRY_STATUS(check_session_rebindings(declared.statements, program.table, *session_flags));
    program.statements = std::move(declared.statements);
    program.ends_with_declaration = declared.ends_with_declaration;
    program.warnings = std::move(state.warnings);
    program.slots = std::move(state.slots);
    return program;
}

Result<std::vector<Stmt>> parse_statements(std::string_view text) {
    Result<Parser> parser = new_parser(text);
    if (!parser.ok()) return with_default_category(parser.take_failure(), ErrorCategory::Syntax);
    Result<std::vector<Stmt>> statements = parse_program(*parser);
    if (!statements.ok()) return with_default_category(statements.take_failure(), ErrorCategory::Syntax);
    return statements;
}

// An evaluation failure of a statement: positioned at its expression, category Value.
Result<Value> eval_statement(const Expr& expr, const Environment& env) {
    Result<Value> value = eval(expr, env, nullptr);
    if (!value.ok()) {
        // Both are fallbacks: a position or category set deeper in the evaluation is more exact
        // and is kept.
        if (!value.error().position) value.error().position = expr.pos;
        if (!value.error().category) value.error().category = ErrorCategory::Value;
    }
    return value;
}

// Skips names that result.bindings or the function table holds, which leaves those the run took
// from elsewhere. The set removes repeats and gives used_names its sorted order.
void add_used_names(const Expr& expr, const RunResult& result, const FunctionTable& table,
                    std::set<std::string>& used) {
    for (std::string& name : referenced_names(expr)) {
        if (result.bindings.contains(name) || table.contains(name)) continue;
        used.insert(std::move(name));
    }
}

// An array may be longer than the pattern but not shorter: a pattern of 3 fails on 2 elements and
// passes on 4. Values that are not arrays pass here.
Status check_destructured_count(const LetDecl& let, const Value& value) {
    if (!let.pattern) return {};
    const auto* array = std::get_if<DestructurePattern::Array>(&let.pattern->node);
    if (!array || !value.is(ValueKind::Array) || value.as_array().elements.size() >= array->count) return {};
    return error_with(ErrorCategory::Index,
                      fmt::format("This pattern needs {} values, but the array has {}.", array->count,
                                  value.as_array().elements.size()),
                      let.pos);
}

}  // namespace

Result<CompiledProgram> compile_statements(std::vector<Stmt> statements, const Variables& variables,
                                           FunctionTable table, ModuleLoaderPtr loader,
                                           const MutabilityFlags* session_flags) {
    Result<CompiledProgram> program =
        compile_unlabelled(std::move(statements), variables, std::move(table), std::move(loader), session_flags);
    // A session reports every static failure of an entry as a type error unless it has a category.
    if (!program.ok() && session_flags) return with_default_category(program.take_failure(), ErrorCategory::Type);
    return program;
}

// Warnings still pending from earlier work are dropped before parsing, because run_compiled adds
// whatever is pending to its own result. The size is tested before any lexing.
Result<CompiledProgram> compile_source(std::string_view text, const Variables& variables, FunctionTable table,
                                       ModuleLoaderPtr loader, const MutabilityFlags* session_flags) {
    if (text.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    (void)take_warnings();
    std::vector<Stmt> statements = TRY(parse_statements(text));
    return compile_statements(std::move(statements), variables, std::move(table), std::move(loader), session_flags);
}

// The first failure ends the run and drops the RunResult built so far, bindings included.
Result<RunResult> run_compiled(const CompiledProgram& program, Variables variables,
                               const MutabilityFlags* session_flags) {
    const FunctionTable& table = program.table;
    StatementChecker checker(table, variables, session_flags);
    // The run binds into a frame of its own over the caller's variables.
    variables = variables.with(std::vector<std::pair<std::string, Value>>{});
    RunResult result;
    result.definitions = program.definitions;
    result.slots = program.slots;
    std::set<std::string> used;
    for (const Stmt& statement : program.statements) {
        // Checked only now, after the statements before it ran; its run follows at once.
        {
            // The guard lives only for this block, so it has ended when the evaluation starts.
            const CheckPrecedesRun followed_by_run;
            result.value_type = TRY(checker.check(statement));
        }
        if (const auto* expression = statement.as<Stmt::Expression>()) {
            const Expr& expr = *expression->expr;
            result.value = TRY(eval_statement(expr, Environment(variables, table)));
            // bound_name describes the last statement only, so an expression after a let clears
            // it.
            result.bound_name.reset();
            add_used_names(expr, result, table, used);
            continue;
        }
        const LetDecl& let = *statement.as<Stmt::Let>();
        Value value = TRY(eval_statement(*let.value, Environment(variables, table)));
        // The array's length is known only after evaluation; a mismatch returns before the name is
        // bound.
        TRY_STATUS(check_destructured_count(let, value));
        result.value = value;
        variables.set(let.name, value);
        // The move comes last because the result and the frame needed copies. A second let of the
        // same name overwrites its entry, so bindings holds the final value.
        result.bindings[let.name] = std::move(value);
        result.bound_name = let.name;
        add_used_names(*let.value, result, table, used);
    }
    // A trailing declaration replaces the last statement's value and type with blank; bindings and
    // used names stay.
    if (program.ends_with_declaration) {
        result.value = Value::blank();
        result.value_type = Type::blank();
        result.bound_name.reset();
    }
    result.used_names.assign(used.begin(), used.end());
    result.warnings = program.warnings;
    // Declaration warnings come first, then pending ones not yet listed, so a text raised in both
    // stages appears once.
    for (std::string& warning : take_warnings()) {
        if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
            result.warnings.push_back(std::move(warning));
    }
    return result;
}

// One checker goes over all statements, so a later one sees the static types of earlier lets
// although no value exists. A program without statements answers blank.
Result<Type> check_compiled(const CompiledProgram& program, const Variables& variables,
                            const MutabilityFlags* session_flags, ConstantParts constants) {
    StatementChecker checker(program.table, variables, session_flags);
    Type last = Type::blank();
    for (const Stmt& statement : program.statements) {
        last = TRY(checker.check(statement));
        if (constants == ConstantParts::Skip) continue;
        const auto* expression = statement.as<Stmt::Expression>();
        // Constant parts are looked at only once the statement's own types have passed.
        TRY_STATUS(surface_constant_errors(expression ? *expression->expr : *statement.as<Stmt::Let>()->value,
                                           program.table));
    }
    return program.ends_with_declaration ? Type::blank() : last;
}

// Follows the rule of EntryFlags::record but writes to the session's map: try_emplace leaves an
// existing true in place. It reads the compiled lets and does not know whether they ran, so the
// caller decides which entries count.
void record_mutability(const CompiledProgram& program, MutabilityFlags& flags) {
    for (const Stmt& statement : program.statements) {
        const LetDecl* let = statement.as<Stmt::Let>();
        if (!let || let->is_constant) continue;
        if (let->is_mutable)
            flags[let->name] = true;
        else
            flags.try_emplace(let->name, false);
    }
}

}  // namespace yolt
