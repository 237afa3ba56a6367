/*
 * Builds "error" structs and recognises errors by content: a struct by its type name, an enum by
 * its `error_set` flag.
 */
#include "engine/values/error_value.hpp"

#include <fmt/format.h>

namespace yolt {

Value make_error_value(std::string message) {
    std::vector<std::pair<std::string, Value>> fields;
    fields.emplace_back("message", Value::text(std::move(message)));
    return Value::struct_value("error", std::move(fields));
}

bool is_error_value(const Value& value) {
    if (value.is(ValueKind::Enum)) return value.as_enum().error_set;
    if (value.is(ValueKind::Struct)) return value.as_struct().type_name == "error";
    return false;
}

std::optional<std::string> error_message_of(const Value& value) {
    if (value.is(ValueKind::Enum)) {
        const EnumPayload& e = value.as_enum();
        if (!e.error_set) return std::nullopt;
        // Type name `Io` with variant `Closed` gives "Io::Closed".
        return fmt::format("{}::{}", e.type_name, e.variant);
    }
    if (value.is(ValueKind::Struct)) {
        const StructPayload& s = value.as_struct();
        if (s.type_name != "error") return std::nullopt;
        // The message is found by position, not by field name, so it must stay the first field.
        if (!s.fields.empty() && s.fields.front().second.is(ValueKind::Text)) return s.fields.front().second.as_text();
        // Still an error, so the result is an empty string; nullopt is kept for values that are
        // not errors.
        return std::string();
    }
    return std::nullopt;
}

}  // namespace yolt
