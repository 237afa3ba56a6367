/*
 * Implements the text builtins, together with len, at, concat and contains, which also take
 * collections. A builtin pairs a check, which looks at argument types and reports errors at the
 * call's position, with an evaluation, which tests the actual values again before it reads them.
 * Counts, widths and indices are in characters while the texts are stored as UTF-8 bytes, so the
 * cutting functions first turn a character count into a byte offset. The registration function at
 * the end ties names, argument counts, checks and evaluations together in one table.
 */
#include "engine/functions/text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/text_helpers.hpp"
#include "engine/ground/unicode_tables.hpp"
#include "engine/operators/operators.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// ---- Shared check rules ----

Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

bool is_text_type(Type type) { return type.is(TypeKind::Text); }
bool is_int_type(Type type) { return type.is(TypeKind::Int); }

// Gives the element type of a collection type, which is held in its first field. Callers must
// handle the empty result: check_at falls back to the blank type, while concat_piece_type refuses
// the argument.
std::optional<Type> first_field_type(Type type) {
    if (!type.has_fields() || type.fields().empty()) return std::nullopt;
    return type.fields().front().ty;
}

// The returned check owns its copy of the name, so it stays valid after this function returns. It
// reads args[0] without a size test, so a table row that uses it needs a minimum of one argument.
CheckFn first_argument_text(std::string name) {
    return [name = std::move(name)](std::span<const Type> args, const Expr& call) -> Result<Type> {
        if (!is_text_type(args[0])) return error_new(fmt::format("{}() requires text.", name), call.pos);
        return Type::text();
    };
}

CheckFn text_and_optional_count(std::string name) {
    return [name = std::move(name)](std::span<const Type> args, const Expr& call) -> Result<Type> {
        if (!is_text_type(args[0])) return error_new(fmt::format("{}() requires text as its first argument.", name), call.pos);
        // The count may be left out, and character_count_arg then supplies 1. A negative count
        // can't be seen from the type and is refused during evaluation.
        if (args.size() == 2 && !is_int_type(args[1]))
            return error_new(fmt::format("{}()'s character count must be a whole number.", name), call.pos);
        return Type::text();
    };
}

// The result type is a parameter because the users differ: replace and trim yield text,
// starts_with and ends_with yield a boolean.
CheckFn all_arguments_text(std::string name, Type result) {
    return [name = std::move(name), result](std::span<const Type> args, const Expr& call) -> Result<Type> {
        for (Type arg : args) {
            if (!is_text_type(arg)) return error_new(fmt::format("{}() only works on text.", name), call.pos);
        }
        return result;
    };
}

CheckFn text_and_width(std::string name) {
    return [name = std::move(name)](std::span<const Type> args, const Expr& call) -> Result<Type> {
        if (!is_text_type(args[0])) return error_new(fmt::format("{}() pads text.", name), call.pos);
        if (!is_int_type(args[1])) return error_new(fmt::format("{}()'s width must be a whole number.", name), call.pos);
        return Type::text();
    };
}

// The error for evaluations, which receive no call expression and so have no position to give.
ExpressionError only_works_on_text(std::string_view name) { return error_new(fmt::format("{}() only works on text.", name)); }

// ---- Case mapping ----

// Title case: a letter starting a word gets its full upper-case mapping, a later letter its
// context-free lower-case mapping; every other character ends the word.
std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_word = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = decode_utf8_at(text, pos);
        // Digits and punctuation are copied byte for byte and reset the word, so "abc1def" becomes
        // "Abc1Def".
        if (!is_unicode_alphabetic(c)) {
            out.append(text.substr(start, pos - start));
            in_word = false;
        } else if (in_word) {
            append_lower_full(out, c);
        } else {
            append_upper_full(out, c);
            in_word = true;
        }
    }
    return out;
}

// Only the first character is upper-cased, whatever it is. The rest is lower-cased as one text, so
// "hELLO World" becomes "Hello world".
std::string capitalize_text(std::string_view text) {
    if (text.empty()) return {};
    size_t pos = 0;
    const char32_t first = decode_utf8_at(text, pos);
    std::string out;
    // The full mapping may append more than one character, so the output can be longer than the
    // input.
    append_upper_full(out, first);
    out += lower_case_full(text.substr(pos));
    return out;
}

// Shared body of the four case functions. The name serves the error message alone, and the mapping
// is a plain function pointer, so a lambda with captures can't be passed here.
Result<Value> map_case(std::span<Value> args, std::string_view name, std::string (*mapping)(std::string_view)) {
    if (!args[0].is(ValueKind::Text)) return error_new(fmt::format("{}() requires text.", name));
    return Value::text(mapping(args[0].as_text()));
}

// Plain functions, so that calls reach them without a std::function.
Result<Value> eval_upper(std::span<Value> args) { return map_case(args, "upper", upper_case_full); }
Result<Value> eval_lower(std::span<Value> args) { return map_case(args, "lower", lower_case_full); }
Result<Value> eval_title(std::span<Value> args) { return map_case(args, "title", title_case); }
Result<Value> eval_capitalize(std::span<Value> args) { return map_case(args, "capitalize", capitalize_text); }

// ---- Cutting, length and indexing ----

// The byte offset after the first `count` characters (the text's size when it is shorter).
size_t byte_offset_of_char(std::string_view text, size_t count) {
    size_t pos = 0;
    // Decoding moves pos past one whole character, so the result never falls inside one. For "aéb"
    // and a count of 2 it is 3, as "é" takes two bytes.
    for (size_t index = 0; index < count && pos < text.size(); ++index) decode_utf8_at(text, pos);
    return pos;
}

// Validates the arguments of left and right together. After success args[0] is known to be text,
// which is why both callers read it without a test of their own. The sign is tested before the
// cast, since a negative count would turn into a huge size.
Result<size_t> character_count_arg(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Text)) return error_new("Expected text.");
    if (args.size() < 2) return size_t{1};
    if (!args[1].is_int()) return error_new("Character count must be a whole number.");
    if (args[1].as_int() < 0) return error_new("Character count cannot be negative.");
    return static_cast<size_t>(args[1].as_int());
}

Result<Value> eval_left(std::span<Value> args) {
    const size_t count = TRY(character_count_arg(args));
    const std::string& text = args[0].as_text();
    // A count beyond the end yields the whole text, because the offset stops at the text's size.
    return Value::text(text.substr(0, byte_offset_of_char(text, count)));
}

Result<Value> eval_right(std::span<Value> args) {
    const size_t count = TRY(character_count_arg(args));
    const std::string& text = args[0].as_text();
    const size_t length = count_chars(text);
    // Besides returning the text unchanged, this keeps the unsigned subtraction below from
    // wrapping around when the count exceeds the length.
    if (count >= length) return args[0];
    // For "hello" and a count of 2 the cut is after 5 - 2 = 3 characters, which leaves "lo".
    return Value::text(text.substr(byte_offset_of_char(text, length - count)));
}

Result<Type> check_mid(std::span<const Type> args, const Expr& call) {
    if (!is_text_type(args[0])) return error_new("mid() requires text as its first argument.", call.pos);
    if (!is_int_type(args[1])) return error_new("mid()'s start index must be a whole number.", call.pos);
    if (!is_int_type(args[2])) return error_new("mid()'s character count must be a whole number.", call.pos);
    return Type::text();
}

Result<Value> eval_mid(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text)) return error_new("mid() requires text.");
    if (!args[1].is_int()) return error_new("mid()'s start index must be a whole number.");
    if (!args[2].is_int()) return error_new("mid()'s character count must be a whole number.");
    const int64_t start = args[1].as_int();
    const int64_t count = args[2].as_int();
    if (start < 0) return error_new("mid()'s start index cannot be negative.");
    if (count < 0) return error_new("mid()'s character count cannot be negative.");
    std::string_view text = args[0].as_text();
    // The start is 0-based. Dropping the skipped characters first lets the count be measured from
    // the new beginning: "hello" with start 1 and count 3 becomes "ello", then "ell". A start past
    // the end leaves an empty text and is no error.
    text.remove_prefix(byte_offset_of_char(text, static_cast<size_t>(start)));
    return Value::text(std::string(text.substr(0, byte_offset_of_char(text, static_cast<size_t>(count)))));
}

Result<Type> check_len(std::span<const Type> args, const Expr& call) {
    if (args[0].kind() == TypeKind::Array || is_text_type(args[0])) return Type::int_();
    return error_new("len() requires an array or text.", call.pos);
}

Result<Value> eval_len(std::span<Value> args) {
    // Length is in characters and not in bytes, in line with the indices of at() and the counts of
    // left, right and mid.
    if (args[0].is(ValueKind::Text)) return Value::integer(static_cast<int64_t>(count_chars(args[0].as_text())));
    if (args[0].is(ValueKind::Array)) return Value::integer(static_cast<int64_t>(args[0].as_array().elements.size()));
    return error_new("len() requires an array or text.");
}

// The table admits two or three arguments, so testing for the one unwanted number is enough here.
// It must come before args[2] is read for a matrix.
Result<Type> check_at(std::span<const Type> args, const Expr& call) {
    const Type target = args[0];
    if (is_text_type(target)) {
        if (args.size() == 3) return error_new("at() on text takes exactly one index.", call.pos);
        if (!is_int_type(args[1])) return error_new("at()'s index must be a whole number.", call.pos);
        return Type::char_();
    }
    if (target.kind() == TypeKind::Array) {
        if (args.size() == 3) return error_new("at() on an array takes exactly one index.", call.pos);
        if (!is_int_type(args[1])) return error_new("at()'s index must be a whole number.", call.pos);
        // An array type without an element type gives the blank type, so the call still passes the
        // check.
        return first_field_type(target).value_or(Type::blank());
    }
    if (target.kind() == TypeKind::Matrix) {
        if (args.size() == 2) return error_new("at() on a matrix takes exactly two indices (row, column).", call.pos);
        if (!is_int_type(args[1]) || !is_int_type(args[2]))
            return error_new("at()'s indices must be whole numbers.", call.pos);
        return first_field_type(target).value_or(Type::blank());
    }
    return error_new("at() requires text, an array, or a matrix.", call.pos);
}

Result<Value> eval_at_index(std::span<Value> args) {
    const Value& target = args[0];
    const auto index_arg = [&](size_t position) -> Result<int64_t> {
        // The size test covers a matrix that arrives with one index: asking for the second then
        // gives an error instead of reading past the arguments.
        if (position >= args.size() || !args[position].is_int()) return error_new("at()'s index must be a whole number.");
        return args[position].as_int();
    };
    if (target.is(ValueKind::Text)) {
        const int64_t index = TRY(index_arg(1));
        // The whole text is decoded to reach one character, so the cost grows with the text's
        // length and not with the index.
        const std::vector<char32_t> chars = collect_chars(target.as_text());
        // Negative indices are errors and do not count from the end. The sign test also has to
        // stand before the cast to unsigned. In an empty text no index is valid.
        if (index < 0 || static_cast<uint64_t>(index) >= chars.size())
            return error_with(ErrorCategory::Index,
                              fmt::format("Index {} is out of range for text of length {} (at() is 0-indexed).", index,
                                          chars.size()));
        return Value::character(chars[static_cast<size_t>(index)]);
    }
    if (target.is(ValueKind::Array)) {
        const int64_t index = TRY(index_arg(1));
        const Elements& values = target.as_array().elements;
        if (index < 0 || static_cast<uint64_t>(index) >= values.size())
            return error_with(ErrorCategory::Index,
                              fmt::format("Index {} is out of range for an array of length {} (at() is 0-indexed).",
                                          index, values.size()));
        return values.at(static_cast<size_t>(index));
    }
    if (target.is(ValueKind::Matrix)) {
        const int64_t row = TRY(index_arg(1));
        const int64_t column = TRY(index_arg(2));
        const auto& rows = target.as_matrix().rows;
        const size_t row_count = rows.size();
        // The first row stands for the width of the matrix, and a matrix without rows counts as 0
        // by 0, so front() is never called on an empty list.
        const size_t column_count = rows.empty() ? 0 : rows.front().size();
        if (row < 0 || column < 0 || static_cast<uint64_t>(row) >= row_count ||
            static_cast<uint64_t>(column) >= column_count)
            return error_with(ErrorCategory::Index,
                              fmt::format("Index ({}, {}) is out of range for a {}x{} matrix (at() is 0-indexed).", row,
                                          column, row_count, column_count));
        const ValueList& cells = rows[static_cast<size_t>(row)];
        // Rows may differ in length. With a first row of 3 cells and a second of 2, index (1, 2)
        // passes the test above, and this one stops it.
        if (static_cast<size_t>(column) >= cells.size())
            return error_with(ErrorCategory::Index,
                              fmt::format("Index ({}, {}) is out of range for a {}x{} matrix (at() is 0-indexed).", row,
                                          column, row_count, column_count));
        return cells[static_cast<size_t>(column)];
    }
    return error_new("at() requires text, an array, or a matrix.");
}

// ---- Joining and splitting ----

bool concat_piece_type(Type type) {
    const TypeKind kind = type.kind();
    if (kind == TypeKind::Text || kind == TypeKind::Blank) return !type.has_fields();
    if (kind == TypeKind::Array || kind == TypeKind::Column || kind == TypeKind::Matrix) {
        // Collections are accepted one level deep: an array of text passes, an array of arrays of
        // text does not.
        const auto element = first_field_type(type);
        return element && (element->kind() == TypeKind::Text || element->kind() == TypeKind::Blank);
    }
    return false;
}

Result<Type> check_concat(std::span<const Type> args, const Expr& call) {
    if (args.empty()) return error_new("concat() requires at least one value.", call.pos);
    size_t first = 0;
    // A leading text and boolean are read as the delimiter and the ignore-empty flag, provided at
    // least one piece follows. This condition must agree with the one in eval_concat. With just
    // two arguments, as in concat("a", true), the boolean is taken for a piece and refused.
    if (args.size() >= 3 && is_text_type(args[0]) && args[1].is(TypeKind::Boolean)) first = 2;
    for (size_t index = first; index < args.size(); ++index) {
        if (!concat_piece_type(args[index]))
            return error_new(
                fmt::format("concat() accepts text, blank, or collections of text and not {}", fmt_type(args[index])),
                call.pos);
    }
    return Type::text();
}

// Appends the pieces of `value` (collections expanded, a matrix row by row); false when a
// value is neither text nor blank.
bool append_concat_pieces(const Value& value, bool ignore_empty, std::vector<std::string_view>& pieces) {
    // Boxed elements and matrix cells go back through the outer function, one value at a time. The
    // first unsuitable one ends the walk, and the pieces gathered so far are left for the caller
    // to discard.
    const auto append_all = [&](std::span<const Value> values) {
        for (const Value& element : values) {
            if (!append_concat_pieces(element, ignore_empty, pieces)) return false;
        }
        return true;
    };
    // The pieces point into the elements' storage, which outlives the call.
    const auto append_elements = [&](const Elements& elements) {
        if (elements.layout() == ElementLayout::Boxed) return append_all(elements.values());
        if (elements.layout() != ElementLayout::Text) {
            // No texts here: only blanks can join.
            for (size_t index = 0; index < elements.size(); ++index) {
                if (!elements.is_blank(index)) return false;
                // A kept blank becomes an empty piece, so it still takes its place between two
                // delimiters.
                if (!ignore_empty) pieces.emplace_back();
            }
            return true;
        }
        const TextSpan texts = elements.texts();
        for (size_t index = 0; index < texts.size(); ++index) {
            // Blank and empty text are treated alike. With "-" as the delimiter, the pieces "a",
            // "" and "b" give "a--b", or "a-b" when empties are ignored.
            if (elements.is_blank(index) || texts[index].empty()) {
                if (!ignore_empty) pieces.emplace_back(elements.is_blank(index) ? std::string_view() : texts[index]);
            } else {
                pieces.push_back(texts[index]);
            }
        }
        return true;
    };
    switch (value.kind()) {
        case ValueKind::Text:
            if (!(ignore_empty && value.as_text().empty())) pieces.push_back(value.as_text());
            return true;
        case ValueKind::Blank:
            if (!ignore_empty) pieces.emplace_back();
            return true;
        case ValueKind::Column: return append_elements(value.as_column().elements);
        case ValueKind::Array: return append_elements(value.as_array().elements);
        case ValueKind::Matrix:
            for (const ValueList& row : value.as_matrix().rows) {
                if (!append_all(row)) return false;
            }
            return true;
        default: return false;
    }
}

Result<Value> eval_concat(std::span<Value> args) {
    std::string_view delimiter;
    bool ignore_empty = false;
    size_t first = 0;
    if (args.size() > 2 && args[0].is(ValueKind::Text) && args[1].is(ValueKind::Bool)) {
        delimiter = args[0].as_text();
        ignore_empty = args[1].as_bool();
        first = 2;
    }
    // When first is 0 there is no delimiter and nothing is ignored, so plain appending gives the
    // same result as the general path below.
    if (first == 0 && std::all_of(args.begin(), args.end(), [](const Value& arg) { return arg.is(ValueKind::Text); })) {
        // Texts only: joined at once, without collecting the pieces.
        size_t total = 0;
        for (const Value& arg : args) total += arg.as_text().size();
        std::string out;
        out.reserve(total);
        for (const Value& arg : args) out += arg.as_text();
        return Value::text(std::move(out));
    }
    std::vector<std::string_view> pieces;
    pieces.reserve(args.size() - first);
    for (size_t index = first; index < args.size(); ++index) {
        if (!append_concat_pieces(args[index], ignore_empty, pieces))
            return error_new("concat() accepts text, blank, or collections of text.");
    }
    size_t total = 0;
    // Counts one delimiter per piece, which is one more than gets written, so the reserve is an
    // upper bound. Three 1-byte pieces with a 1-byte delimiter reserve 6 bytes and use 5.
    for (std::string_view piece : pieces) total += piece.size() + delimiter.size();
    std::string out;
    out.reserve(total);
    for (size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) out += delimiter;
        out += pieces[index];
    }
    return Value::text(std::move(out));
}

Result<Type> check_split(std::span<const Type> args, const Expr& call) {
    if (!is_text_type(args[0]) || !is_text_type(args[1]))
        return error_new("split() takes text and a text separator.", call.pos);
    return array_of(Type::text());
}

Result<Value> eval_split(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text) || !args[1].is(ValueKind::Text)) return only_works_on_text("split");
    std::string_view text = args[0].as_text();
    std::string_view separator = args[1].as_text();
    // An empty separator would be found at start every time without moving start forward, and the
    // loop below would never end.
    if (separator.empty()) return error_new("split()'s separator cannot be empty.");
    ElementsBuilder pieces;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos) break;
        pieces.push_text(text.substr(start, found - start));
        start = found + separator.size();
    }
    // What follows the last separator is pushed even when it is empty, so n separators give n + 1
    // pieces: "a,,b" splits into "a", "" and "b", and an empty text into one empty piece.
    pieces.push_text(text.substr(start));
    return Value::array(pieces.finish(), Type::text());
}

Result<Value> eval_replace(std::span<Value> args) {
    for (const Value& arg : args) {
        if (!arg.is(ValueKind::Text)) return only_works_on_text("replace");
    }
    std::string_view text = args[0].as_text();
    std::string_view search = args[1].as_text();
    std::string_view replacement = args[2].as_text();
    // As in split, an empty search text would match without advancing, and the replacing loop
    // would not end.
    if (search.empty()) return error_new("replace()'s search text cannot be empty.");
    size_t found = text.find(search);
    // Without a match the argument itself is the result, and no new text is built.
    if (found == std::string_view::npos) return args[0];
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (found != std::string_view::npos) {
        out.append(text.substr(start, found - start));
        out.append(replacement);
        // The search goes on after the match in the original text, so inserted replacements are
        // never searched and matches don't overlap: replacing "aa" by "b" in "aaa" gives "ba".
        start = found + search.size();
        found = text.find(search, start);
    }
    out.append(text.substr(start));
    return Value::text(std::move(out));
}

// ---- Searching ----

Result<Type> check_contains(std::span<const Type> args, const Expr& call) {
    if (is_text_type(args[0]) && is_text_type(args[1])) return Type::boolean();
    const Type collection = args[0];
    // An array or column must carry exactly one field, its element type, because that type is
    // compared with the searched value's type below.
    if ((collection.kind() != TypeKind::Array && collection.kind() != TypeKind::Column) || !collection.has_fields() ||
        collection.fields().size() != 1)
        return error_new("contains() takes text and a text part, or an array/column and a value.", call.pos);
    const Type element = collection.fields().front().ty;
    // Identical types pass without an operator lookup. Different types pass only when "=" is
    // defined between them.
    if (element == args[1]) return Type::boolean();
    if (resolve_binary_operator("=", element, args[1])) return Type::boolean();
    return error_new(fmt::format("contains() can't look for {} among {} elements.", fmt_type(args[1]), fmt_type(element)),
                     call.pos);
}

Result<bool> element_matches(const Value& element, const Value& value) {
    // Two enum values are compared directly, without looking up an operator. They match only when
    // type name, variant, ordinal and error set all agree.
    if (element.is(ValueKind::Enum) && value.is(ValueKind::Enum)) {
        const EnumPayload& a = element.as_enum();
        const EnumPayload& b = value.as_enum();
        return a.type_name == b.type_name && a.variant == b.variant && a.ordinal == b.ordinal &&
               a.error_set == b.error_set;
    }
    const auto equality = resolve_binary_operator("=", static_type_of(element), static_type_of(value));
    // A pair of kinds that can't be compared is simply no match, so one unsuited element doesn't
    // fail the whole search. An error raised by the comparison itself is still passed on.
    if (!equality) return false;
    const Value result = TRY((*equality)(element, value));
    return result.is(ValueKind::Bool) && result.as_bool();
}

Result<Value> eval_contains(std::span<Value> args) {
    const Value& target = args[0];
    if (target.is(ValueKind::Array) || target.is(ValueKind::Column)) {
        const Elements& values = target.is(ValueKind::Array) ? target.as_array().elements : target.as_column().elements;
        // The search stops at the first match, so an element after it is not compared and can't
        // raise an error.
        for (const Value& element : values) {
            if (TRY(element_matches(element, args[1]))) return Value::boolean(true);
        }
        return Value::boolean(false);
    }
    if (target.is(ValueKind::Text) && args[1].is(ValueKind::Text))
        return Value::boolean(target.as_text().find(args[1].as_text()) != std::string::npos);
    return only_works_on_text("contains");
}

Result<Value> eval_starts_with(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text) || !args[1].is(ValueKind::Text)) return only_works_on_text("starts_with");
    return Value::boolean(std::string_view(args[0].as_text()).starts_with(args[1].as_text()));
}

Result<Value> eval_ends_with(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text) || !args[1].is(ValueKind::Text)) return only_works_on_text("ends_with");
    return Value::boolean(std::string_view(args[0].as_text()).ends_with(args[1].as_text()));
}

// ---- Trimming and padding ----

Result<Value> eval_trim(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text)) return only_works_on_text("trim");
    const std::string& text = args[0].as_text();
    const std::string_view trimmed = trim_white_space(text);
    // The trimmed view is a part of the text, so equal sizes mean nothing was cut and the argument
    // can be returned as it is.
    if (trimmed.size() == text.size()) return args[0];
    return Value::text(std::string(trimmed));
}

// Builds the evaluation for both padding functions; on_left tells on which side the spaces go. The
// name is kept in the closure for the error messages.
EagerFn pad_text(std::string name, bool on_left) {
    return [name = std::move(name), on_left](std::span<Value> args) -> Result<Value> {
        if (!args[0].is(ValueKind::Text)) return only_works_on_text(name);
        if (!args[1].is_int()) return error_new(fmt::format("{}()'s width must be a whole number.", name));
        const int64_t width = args[1].as_int();
        if (width < 0) return error_new(fmt::format("{}()'s width cannot be negative.", name));
        const std::string& text = args[0].as_text();
        const auto length = static_cast<int64_t>(count_chars(text));
        // Comes before the limit test, so a text that already fills the width is returned even
        // when that width is above the limit. It also guarantees that the fill below is positive.
        if (width <= length) return args[0];
        // The limit is enforced before the reserve, so an excessive width allocates nothing for
        // the output.
        if (width > kMaxPadWidth)
            return error_new(fmt::format("{}() would produce {} characters; the limit is {}.", name, width, kMaxPadWidth));
        const auto fill = static_cast<size_t>(width - length);
        std::string out;
        // The text's part is in bytes and the fill in characters, which agree because a space
        // takes one byte. Padding "é" to width 3 reserves 2 + 2 = 4 bytes.
        out.reserve(text.size() + fill);
        if (!on_left) out += text;
        out.append(fill, ' ');
        if (on_left) out += text;
        return Value::text(std::move(out));
    };
}

// One line of the registration table. An empty max_args means no upper limit, as concat needs.
struct TextBuiltinRow {
    const char* name;
    uint32_t min_args;
    std::optional<uint32_t> max_args;
    CheckFn check;
    EagerFn eval;
};

}  // namespace

void register_text_functions(BuiltinRegistry& registry) {
    // The argument counts here are what the checks and evaluations rely on when they index args
    // without a size test, so lowering a minimum means revisiting both. Where a builder such as
    // text_and_width or pad_text takes a name, it must repeat the row's name, or messages will
    // speak of another function.
    const TextBuiltinRow rows[] = {
        {"upper", 1, 1, first_argument_text("upper"), eval_upper},
        {"lower", 1, 1, first_argument_text("lower"), eval_lower},
        {"title", 1, 1, first_argument_text("title"), eval_title},
        {"capitalize", 1, 1, first_argument_text("capitalize"), eval_capitalize},
        {"left", 1, 2, text_and_optional_count("left"), eval_left},
        {"right", 1, 2, text_and_optional_count("right"), eval_right},
        {"mid", 3, 3, check_mid, eval_mid},
        {"len", 1, 1, check_len, eval_len},
        {"at", 2, 3, check_at, eval_at_index},
        {"concat", 1, std::nullopt, check_concat, eval_concat},
        {"split", 2, 2, check_split, eval_split},
        {"replace", 3, 3, all_arguments_text("replace", Type::text()), eval_replace},
        {"contains", 2, 2, check_contains, eval_contains},
        {"starts_with", 2, 2, all_arguments_text("starts_with", Type::boolean()), eval_starts_with},
        {"ends_with", 2, 2, all_arguments_text("ends_with", Type::boolean()), eval_ends_with},
        {"trim", 1, 1, all_arguments_text("trim", Type::text()), eval_trim},
        {"pad_left", 2, 2, text_and_width("pad_left"), pad_text("pad_left", true)},
        {"pad_right", 2, 2, text_and_width("pad_right"), pad_text("pad_right", false)},
    };
    for (const TextBuiltinRow& row : rows) registry.insert(builtin_new(row.name, row.min_args, row.max_args, row.check, row.eval));
}

}  // namespace yolt
