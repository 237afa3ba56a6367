// The path and schema rewrites of load-style calls, driven by the entry's flags: constants for
// paths, declared structs and table aliases for schema texts, library types and enum columns.
#include "engine/run/load_rewrites.hpp"

#include "calls_test_support.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

using test::parse_expr;

// A call tree in one line: calls with their arguments, literals quoted, [column] references and
// member casts as target::Written.
std::string shape(const Expr& expr) {
    // The kinds are tried in turn and a call recurses into its arguments, so a whole tree compares
    // as one string. The separator goes before each argument but the first, so a call without
    // arguments prints as name().
    if (const auto* call = expr.as<Expr::Call>()) {
        std::string out = call->name + "(";
        for (size_t index = 0; index < call->args.size(); ++index) out += (index ? ", " : "") + shape(*call->args[index]);
        return out + ")";
    }
    if (const auto* literal = expr.as<Expr::Literal>()) {
        // A literal that isn't text shrinks to the word literal, so an expected string can't tell
        // two numbers apart. Text keeps its quotes, which is how the constant's value "d.csv"
        // differs in the output from an identifier.
        return literal->value.is(ValueKind::Text) ? quote_text(literal->value.as_text()) : "literal";
    }
    if (const auto* identifier = expr.as<Expr::Identifier>()) return identifier->name;
    if (const auto* column = expr.as<Expr::ColumnRef>()) return "[" + column->name + "]";
    // Prints the cast as spelled, a slash, then the member's name: [status]::State/state was
    // written State and carries the name state.
    if (const auto* member = expr.as<Expr::Member>()) return shape(*member->target) + "::" + member->written + "/" + member->name;
    return "?";
}

// A stub entry whose three flags are what the cases vary. The rewritten trees are compared as text
// and never evaluated here, so the body's result doesn't matter.
Builtin flagged(std::string name, bool path, std::optional<uint32_t> schema, bool names_types) {
    Builtin entry = builtin_new(std::move(name), 1, 3, fixed_result_type("text"), [](std::span<Value>) -> Result<Value> {
        return Value::text("x");
    });
    entry.path_from_constant = path;
    // Counted from zero: 1 means the second argument is the schema, and nullopt means the call has
    // none.
    entry.schema_arg = schema;
    entry.schema_names_types = names_types;
    return entry;
}

FunctionTable rewrite_table() {
    FunctionTable table = global_function_table();
    table.insert("load", flagged("load", true, 1, true));
    // The schema is the third argument here, after the path and the sheet name, so
    // load_sheet(PATH, "Jan", Row) must leave "Jan" alone.
    table.insert("load_sheet", flagged("load_sheet", true, 2, true));
    table.insert("schema_of", flagged("schema_of", true, std::nullopt, false));
    // The schema comes first and schema_names_types is off. That is why Moves, whose state field
    // is an enum, is refused here, while load turns the same alias into a text column plus a cast.
    table.insert("tablelike", flagged("tablelike", false, 0, false));
    table.insert("PATH", declared_item_entry("PATH", DeclaredItem{DeclaredItem::Constant{Value::text("d.csv")}}, "a constant"));
    // A constant that isn't text: load(COUNT) must come back unchanged, with no error.
    table.insert("COUNT", declared_item_entry("COUNT", DeclaredItem{DeclaredItem::Constant{Value::integer(3)}}, "a constant"));
    table.insert("State", enum_type_entry("State", {"Open", "Shut"}, false));
    // Unlike State, this enum has its last argument set, and a schema text that names it stays as
    // it is instead of becoming text plus a cast.
    table.insert("Oops", enum_type_entry("Oops", {"Bad"}, true));
    // Binds the prefix s to a module with a container type, so s::container in a schema shortens
    // to container, while x::container, whose prefix isn't bound, is an error.
    table.insert("s", module_entry("s", "shipping", {"container"}));
    table.insert("Row", struct_type_entry("Row", {{"id", Type::int_()}, {"note", make_optional(Type::text())}}));
    table.insert("Moves", declared_item_entry("Moves", DeclaredItem{DeclaredItem::TypeAlias{Type::with_fields("table", {
                                                                  TypeField{std::string("tons"), Type::tonnage()},
                                                                  TypeField{std::string("state"), Type::named("State")}})}},
                                              "a type alias"));
    // The field named .. marks the schema as open, which a load refuses because it needs the full
    // column list.
    table.insert("Open", declared_item_entry("Open", DeclaredItem{DeclaredItem::TypeAlias{Type::with_fields("table", {
                                                                 TypeField{std::string("a"), Type::int_()},
                                                                 TypeField{std::string(".."), Type::blank()}})}},
                                             "a type alias"));
    table.insert("Odd", struct_type_entry("Odd", {{"xs", Type::with_fields("array", {TypeField{std::nullopt, Type::int_()}})}}));
    return table;
}

// Every rewrite applied until none applies, as the dispatcher does; or the first error.
std::string rewritten(const std::string& source, const FunctionTable& table) {
    ExprPtr expr = parse_expr(source);
    // Four rounds are more than the cases need, and the bound ends the test even if a rewrite kept
    // applying to its own output.
    for (int round = 0; round < 4; ++round) {
        const auto* call = expr->as<Expr::Call>();
        const Expr* load = expr.get();
        // The enum rewrite wraps the call: look at the innermost load-style call.
        while (call && call->name == "set_column") {
            load = call->args[0].get();
            call = load->as<Expr::Call>();
        }
        // An expression that isn't a call, or a call the table doesn't hold, ends the loop with
        // the tree as it stands.
        const Builtin* entry = call ? table.find(call->name) : nullptr;
        if (!entry) break;
        Result<ExprPtr> step = rewrite_load_arguments(*load, *entry, table);
        // A null pointer in a successful result means nothing to rewrite. The second rewrite is
        // asked just in that case, so each round applies at most one, and an error from the first
        // isn't overwritten.
        if (step.ok() && !*step) step = schema_from_type_arg(*load, *entry, table);
        // Without a position the text ends in @999. The @14 in the cases is the offset of the
        // second argument in load("d.csv", ...): five characters up to the bracket, seven for the
        // path, then a comma and a space.
        if (!step.ok()) return "error: " + step.error().message + " @" + std::to_string(step.error().position.value_or(999));
        if (!*step) break;
        if (load == expr.get()) {
            expr = *step;
        } else {
            // Reached when a load already wrapped in set_column is rewritten again. No expected
            // text contains " inside ", so such a case fails: once the enum columns are wrapped,
            // the inner schema must need no more work.
            return shape(**step) + " inside " + shape(*expr);
        }
    }
    return shape(*expr);
}

TEST(LoadRewrites, Cases) {
    const FunctionTable table = rewrite_table();
    // Besides the plain rewrites, the cases pin spacing and case. "box: s::container , n:int" is
    // respelled as "box:container, n:int", and a column Status keeps its capital in the schema but
    // is addressed as status in set_column and in the column reference.
    const std::pair<std::string, std::string> cases[] = {
        {"load(PATH)", "load(\"d.csv\")"},
        {"schema_of(PATH)", "schema_of(\"d.csv\")"},
        {"load(COUNT)", "load(COUNT)"},
        {"load(\"d.csv\", Row)", "load(\"d.csv\", \"id:int, note:text?\")"},
        {"tablelike(Row)", "tablelike(\"id:int, note:text?\")"},
        {"load(PATH, \"box: s::container , n:int\")", "load(\"d.csv\", \"box:container, n:int\")"},
        {"load(\"d.csv\", \"box:s::container?\")",
         "error: \"s::container?\" in the schema isn't a known library type. Library types are named after their "
         "imported module, e.g. shipping::container after 'import \"shipping\" as shipping'. @14"},
        {"load(\"d.csv\", \"box:x::container\")",
         "error: \"x::container\" in the schema isn't a known library type. Library types are named after their "
         "imported module, e.g. shipping::container after 'import \"shipping\" as shipping'. @14"},
        {"load(\"d.csv\", \"Status:State?, n:int, kind: State\")",
         "set_column(set_column(load(\"d.csv\", \"Status:text?, n:int, kind:text\"), \"status\", [status]::State/state), "
         "\"kind\", [kind]::State/state)"},
        {"load(\"d.csv\", \"e:Oops\")", "load(\"d.csv\", \"e:Oops\")"},
        {"load(\"d.csv\", Moves)", "set_column(load(\"d.csv\", \"tons:tonnage, state:text\"), \"state\", [state]::State/state)"},
        {"tablelike(Moves)",
         "error: Moves's field \"state\" is State, which a table column can't hold. Every field used as a table schema "
         "must be one of: text, int, decimal, boolean, duration, date, datetime, time, currency, tonnage, percent, char, "
         "container, complex, bitstring, blob. @10"},
        {"load(\"d.csv\", Open)",
         "error: Open's schema is open (ends in ..); a load/table schema must list every column. @14"},
        {"load(\"d.csv\", Odd)",
         "error: Odd's field \"xs\" is array{int}, which a table column can't hold. Every field used as a table schema "
         "must be one of: text, int, decimal, boolean, duration, date, datetime, time, currency, tonnage, percent, char, "
         "container, complex, bitstring, blob. @14"},
        {"load_sheet(PATH, \"Jan\", Row)", "load_sheet(\"d.csv\", \"Jan\", \"id:int, note:text?\")"},
        {"upper(PATH)", "upper(PATH)"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(rewritten(source, table), expected) << source;
}

}  // namespace
}  // namespace yolt
