/*
 * Turns a parsed predicate into the text of one spreadsheet formula, or into nothing when some
 * part of it has no counterpart. A recursive walk dispatches on the kind of each node; the helpers
 * for operators and calls translate their operands one level deeper, and an operand without a
 * translation empties the whole result. Besides its text, a part carries whether it yields text,
 * which the node above reads to choose between plain and exact comparison. Nothing is kept between
 * calls: columns, captured values and renames travel down in the context.
 */
#include "files/formats/xlsx/formula.hpp"

#include <algorithm>

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/calendar_utils.hpp"
#include "files/formats/workbook/sheet_values.hpp"

namespace yolt {
namespace {

// Spreadsheets nest functions at most 64 deep; a deeper predicate keeps fixed fills.
constexpr int kMaxDepth = 64;
// A text literal inside a formula holds at most 255 characters; longer ones are joined with &.
constexpr size_t kMaxLiteralUnits = 255;

// Numbers, date serials and durations all end here, so a value that plain_number_text cannot write
// leaves the whole predicate without a formula.
std::optional<FormulaPart> number_part(double value) {
    std::optional<std::string> text = plain_number_text(value);
    if (!text) return std::nullopt;
    return FormulaPart{std::move(*text), false};
}

// A quoted text literal; pieces of at most 255 UTF-16 units joined with &. Control
// characters have no literal form in the file's formula text, so such a text has none.
std::optional<FormulaPart> text_part(std::string_view text) {
    std::string out = "\"";
    // UTF-16 units in the piece now open, not bytes and not characters.
    size_t units = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = decode_utf8_at(text, pos);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
        // A character above 0xFFFF is a surrogate pair and must not be split: after 254 units it
        // would make 256, so the piece is closed at 254 and the pair opens the next one.
        const size_t width = c > 0xFFFF ? 2 : 1;
        // Tested before the character is added, so 256 letters become a piece of 255, then "&",
        // then a piece of 1.
        if (units + width > kMaxLiteralUnits) {
            out += "\"&\"";
            units = 0;
        }
        units += width;
        // The doubled quote is only its written form; it still counts as one unit of the text.
        if (c == '"') out += '"';
        out.append(text.substr(start, pos - start));
    }
    out += '"';
    // Joined pieces need no parentheses: & binds tighter than =, and elsewhere they stand as
    // function arguments or inside parentheses, since arithmetic on text is refused.
    return FormulaPart{std::move(out), true};
}

std::optional<FormulaPart> translate(const Expr& expr, const FormulaContext& context, int depth);

// All or nothing: on false, `out` may already hold the arguments before the one that failed, so it
// must not be used.
bool translate_all(const std::vector<ExprPtr>& args, const FormulaContext& context, int depth,
                   std::vector<FormulaPart>& out) {
    out.reserve(args.size());
    for (const ExprPtr& arg : args) {
        if (!arg) return false;
        std::optional<FormulaPart> part = translate(*arg, context, depth + 1);
        if (!part) return false;
        out.push_back(std::move(*part));
    }
    return true;
}

// Each operator result is either wrapped in parentheses or a function call, so the tree's grouping
// survives without comparing precedences: (a + b) * 2 over the first two columns gives
// (($A2+$B2)*2).
std::optional<FormulaPart> translate_binary(const Expr::Binary& binary, const FormulaContext& context, int depth) {
    static constexpr std::string_view kArithmetic[] = {"+", "-", "*", "/", "<", ">", "<=", ">="};
    const std::string& op = binary.op;
    const bool arithmetic = std::find(std::begin(kArithmetic), std::end(kArithmetic), op) != std::end(kArithmetic);
    if (!arithmetic && op != "**" && op != "=" && op != "<>") return std::nullopt;
    if (!binary.left || !binary.right) return std::nullopt;
    std::optional<FormulaPart> left = translate(*binary.left, context, depth + 1);
    if (!left) return std::nullopt;
    std::optional<FormulaPart> right = translate(*binary.right, context, depth + 1);
    if (!right) return std::nullopt;
    // One text side is enough. The spreadsheet's = ignores case ("abc"="ABC" is true), so equality
    // with text goes through EXACT, which does not.
    const bool text = left->produces_text || right->produces_text;
    const std::string& l = left->text;
    const std::string& r = right->text;
    if (op == "=") return FormulaPart{text ? "EXACT(" + l + "," + r + ")" : "(" + l + "=" + r + ")", false};
    if (op == "<>") return FormulaPart{text ? "NOT(EXACT(" + l + "," + r + "))" : "(" + l + "<>" + r + ")", false};
    // The order comparisons are in kArithmetic too, so a text operand rules out < and >= just as
    // it does + and *.
    if (text) return std::nullopt;
    return FormulaPart{"(" + l + (op == "**" ? std::string("^") : op) + r + ")", false};
}

// Arguments are translated before the name is looked at. A name matches only in lower case and
// with the right number of arguments; otherwise the call has no formula.
std::optional<FormulaPart> translate_call(const Expr::Call& call, const FormulaContext& context, int depth) {
    std::vector<FormulaPart> args;
    if (!translate_all(call.args, context, depth, args)) return std::nullopt;
    const std::string& name = call.name;
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const FormulaPart& arg : args) texts.push_back(arg.text);
    // These two take any number of arguments but at least one, as AND() and OR() with none are not
    // valid formulas.
    if ((name == "and" || name == "or") && !args.empty()) {
        return FormulaPart{(name == "and" ? "AND(" : "OR(") + join_formula_args(texts) + ")", false};
    }
    if (args.size() == 1) {
        const std::string& a = texts[0];
        if (name == "not") return FormulaPart{"NOT(" + a + ")", false};
        if (name == "abs") return FormulaPart{"ABS(" + a + ")", false};
        // An argument that is not known to yield text falls through to no translation.
        if (name == "len" && args[0].produces_text) return FormulaPart{"LEN(" + a + ")", false};
        if (name == "upper") return FormulaPart{"UPPER(" + a + ")", true};
        if (name == "lower") return FormulaPart{"LOWER(" + a + ")", true};
        // An empty cell equals "" in a spreadsheet, and so does a cell holding an empty text.
        if (name == "isblank") return FormulaPart{"(" + a + "=\"\")", false};
    }
    if (args.size() == 2) {
        const std::string& a = texts[0];
        const std::string& b = texts[1];
        // FIND takes the sought text first, hence the swapped order. It respects case and gives an
        // error when nothing is found, which ISNUMBER turns into FALSE.
        if (name == "contains") return FormulaPart{"ISNUMBER(FIND(" + b + "," + a + "))", false};
        // When the text is shorter than the prefix, LEFT returns all of it and EXACT is false; an
        // empty prefix matches everything.
        if (name == "starts_with") return FormulaPart{"EXACT(LEFT(" + a + ",LEN(" + b + "))," + b + ")", false};
        if (name == "ends_with") return FormulaPart{"EXACT(RIGHT(" + a + ",LEN(" + b + "))," + b + ")", false};
    }
    return std::nullopt;
}

// The pointer leads into the context's own span, so it is valid only as long as the caller's
// captured values are. Names are compared with case.
const Value* captured_value(const FormulaContext& context, std::string_view name) {
    for (const auto& [captured_name, value] : context.captured) {
        if (captured_name == name) return &value;
    }
    return nullptr;
}

// The reference of a column the predicate names, through the renames made since: the latest
// rename of that name whose chain of later renames ends at a column of the table wins.
std::optional<FormulaPart> renamed_column_reference(const FormulaContext& context, std::string_view name) {
    const std::string written = lower_case_full(name);
    // With the renames a to b, c to a, a to d, the name a is first tried as d. If the table has no
    // d, the search goes back to the first rename and tries b.
    for (size_t first = context.renames.size(); first-- > 0;) {
        if (context.renames[first].first != written) continue;
        std::string_view now = written;
        // Only renames from `first` on are followed, so an older rename cannot act on a newer
        // name: with a to b, then b to c, the name a ends at c.
        for (size_t at = first; at < context.renames.size(); ++at)
            if (context.renames[at].first == now) now = context.renames[at].second;
        if (std::optional<FormulaPart> found = excel_column_reference(context.schema, now)) return found;
    }
    // Reached when no rename leads to a column. A rename that does wins even over a present column
    // of the same name.
    return excel_column_reference(context.schema, name);
}

std::optional<FormulaPart> translate(const Expr& expr, const FormulaContext& context, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (const auto* literal = expr.as<Expr::Literal>()) return literal_to_excel_formula(literal->value);
    if (const auto* identifier = expr.as<Expr::Identifier>()) {
        // A captured variable hides a column of the same name; an explicit column reference below
        // skips this lookup.
        if (const Value* value = captured_value(context, identifier->name)) return literal_to_excel_formula(*value);
        return renamed_column_reference(context, identifier->name);
    }
    if (const auto* column = expr.as<Expr::ColumnRef>()) return renamed_column_reference(context, column->name);
    if (const auto* unary = expr.as<Expr::Unary>()) {
        if (!unary->operand || (unary->op != "+" && unary->op != "-")) return std::nullopt;
        std::optional<FormulaPart> operand = translate(*unary->operand, context, depth + 1);
        if (!operand || unary->op == "+") return operand;
        // The parentheses keep a negative operand readable as -(-5). Unary minus binds tighter
        // than ^ in a spreadsheet, so a negated base of ** needs no outer pair.
        return FormulaPart{"-(" + operand->text + ")", false};
    }
    if (const auto* binary = expr.as<Expr::Binary>()) return translate_binary(*binary, context, depth);
    if (const auto* call = expr.as<Expr::Call>()) return translate_call(*call, context, depth);
    if (const auto* member = expr.as<Expr::Member>()) {
        if (member->written != "DATE" || !member->target) return std::nullopt;
        std::optional<FormulaPart> target = translate(*member->target, context, depth + 1);
        if (!target) return std::nullopt;
        // A date-time is a day serial with the time as its fraction, so INT leaves the day:
        // 45000.75 becomes 45000.
        return FormulaPart{"INT(" + target->text + ")", false};
    }
    return std::nullopt;
}

}  // namespace

// Letters come out last first and are reversed at the end. The system has no zero digit, hence the
// - 1: index 27 gives B, then 27 / 26 - 1 = 0 gives A, so AB; 26 gives AA.
std::string excel_column_letters(size_t index) {
    std::string letters;
    while (true) {
        letters += static_cast<char>('A' + index % 26);
        if (index < 26) break;
        index = index / 26 - 1;
    }
    std::reverse(letters.begin(), letters.end());
    return letters;
}

std::string join_formula_args(std::span<const std::string> texts) { return join_texts(texts, ","); }

std::optional<FormulaPart> excel_column_reference(std::span<const std::pair<std::string, Type>> schema,
                                                  std::string_view name) {
    // The position in the schema is the sheet column, so the schema must be in the saved order,
    // starting at column A. Of names equal but for ASCII case, the first wins.
    for (size_t index = 0; index < schema.size(); ++index) {
        if (!equals_ignoring_ascii_case(schema[index].first, name)) continue;
        const Type type = schema[index].second;
        bool text = type.is(TypeKind::Text);
        if (is_union_type(type)) {
            for (const TypeField& member : type.fields()) text = text || member.ty.kind() == TypeKind::Text;
        }
        return FormulaPart{"$" + excel_column_letters(index) + "2", text};
    }
    return std::nullopt;
}

std::optional<FormulaPart> literal_to_excel_formula(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            return number_part(value.is_int() ? static_cast<double>(value.as_int()) : value.as_decimal().to_double());
        case ValueKind::Bool: return FormulaPart{value.as_bool() ? "TRUE" : "FALSE", false};
        case ValueKind::Text: return text_part(value.as_text());
        case ValueKind::Date: {
            // 1900-02-28 is thus written as a serial, and 1900-03-01 as DATE(1900,3,1).
            const CivilDate civil = civil_from_days(value.as_date().days);
            // DATE() reads years below 1900 as offsets from 1900, and the serials of early 1900
            // differ between spreadsheet programs: outside its safe range a date is the serial
            // number that the cells hold.
            if (civil.year > 9999 || value.as_date().days < days_from_civil(1900, 3, 1))
                return number_part(date_serial(value.as_date()));
            return FormulaPart{"DATE(" + std::to_string(civil.year) + "," + std::to_string(civil.month) + "," +
                                   std::to_string(civil.day) + ")",
                               false};
        }
        case ValueKind::DateTime: return number_part(datetime_serial(value.as_datetime()));
        case ValueKind::Duration: {
            const Duration duration = value.as_duration();
            // A month has no fixed number of days, so a duration with months has no single number.
            if (duration.months != 0) return std::nullopt;
            return number_part(duration_days(duration));
        }
        // Only the number is written; the unit is dropped.
        case ValueKind::Quantity: return number_part(value.as_quantity().value.to_double());
        // Marked as text, so a comparison of the first column with blank becomes EXACT($A2,""),
        // true for an empty cell.
        case ValueKind::Blank: return FormulaPart{"\"\"", true};
        default: return std::nullopt;
    }
}

std::optional<FormulaPart> expr_to_excel_formula(const Expr& expr, const FormulaContext& context) {
    std::optional<FormulaPart> part = translate(expr, context, 0);
    // The size is in bytes, so text beyond ASCII reaches the limit sooner than its characters
    // would. The + 1 leaves room for one more character: at most 8191 bytes pass.
    if (part && part->text.size() + 1 > kMaxFormulaLength) return std::nullopt;
    return part;
}

}  // namespace yolt
