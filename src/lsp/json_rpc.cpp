/*
 * Translates between JSON text and the three kinds of message. Incoming text is screened first,
 * then parsed without exceptions, then sorted by its members: a method with an id is a request, a
 * method alone a notification, and an id without a method a response. Each refusal on that path
 * comes back as an error. Writing goes the other way and leaves out what is absent.
 */
#include "lsp/json_rpc.hpp"

#include <utility>

#include <fmt/format.h>

#include "files/formats/json_lines/json_text.hpp"

namespace yolt::lsp {
namespace {

// Ties the two limits together: changing just one of them stops the build.
static_assert(kMaxMessageDepth == kMaxJsonDepth);

ExpressionError not_json_rpc(std::string_view why) { return error_new("invalid JSON-RPC message: " + std::string(why)); }

// The code unit of a `\uXXXX` escape whose backslash is at `at`; nothing for another escape.
std::optional<char32_t> unicode_escape_at(std::string_view text, size_t at) {
    // The length test comes first, so a position at or past the end of the text gives nothing
    // instead of being read.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    char32_t unit = 0;
    for (size_t index = at + 2; index < at + 6; ++index) {
        const char c = text[index];
        // Each digit shifts the earlier ones up by four bits: "0041" runs through 0, 0, 4 and ends
        // at 0x41.
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<char32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<char32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

// A character beyond U+FFFF is escaped as a leading unit followed directly by a trailing one;
// either without the other is no character.
bool is_leading_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Before the parser sees the text: refuses nesting deeper than `kMaxMessageDepth` (the parser's
// values would be copied and freed recursively), and rewrites each escape of a lone surrogate
// as `\uFFFD` in place (both are six bytes). Whether the text is JSON is left to the parser.
Status screen_message_text(std::string& text) {
    // Counts arrays and objects together, without testing that brackets match in kind.
    size_t depth = 0;
    // Brackets inside a string are text and must not change the depth.
    bool in_string = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                const std::optional<char32_t> unit = unicode_escape_at(text, at);
                if (!unit) {
                    // Skipping it keeps the quote of `\"` from ending the string, and the second
                    // backslash of `\\` from starting another escape.
                    ++at;  // the escaped character
                    continue;
                }
                if (is_leading_surrogate(*unit)) {
                    const std::optional<char32_t> next = unicode_escape_at(text, at + 6);
                    if (next && is_trailing_surrogate(*next)) {
                        // Together with the loop's own step this passes 12 bytes, both escapes of
                        // the pair.
                        at += 11;  // a pair
                        continue;
                    }
                }
                if (is_leading_surrogate(*unit) || is_trailing_surrogate(*unit)) text.replace(at + 2, 4, "FFFD");
                at += 5;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The depth is raised before the test: level 128 passes and level 129 is refused.
            if (++depth > kMaxMessageDepth) {
                return not_json_rpc(fmt::format("the content nests deeper than {} levels", kMaxMessageDepth));
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is above zero here; without that condition a stray closing bracket would
            // wrap the unsigned count to a huge value.
            --depth;
        }
    }
    return {};
}

// A fraction such as 1.5 is refused, and so is null; `parse_message` allows null separately for
// responses.
bool valid_id(const Json& id) { return id.is_number_integer() || id.is_string(); }

// Compact output on one line. The `replace` handler matters because the default one throws on text
// that isn't valid UTF-8.
std::string id_text(const Json& id) { return id.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Takes the text by value because the screening may rewrite it.
Result<Message> parse_message(std::string text) {
    // Has to run before the parser, which would otherwise build the deeply nested values first.
    TRY_STATUS(screen_message_text(text));
    // The last argument turns exceptions off; bad input then yields a discarded value, tested
    // next.
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return not_json_rpc("the content is not JSON");
    if (!json.is_object()) return not_json_rpc("the content is not a JSON object");
    // A message without this member is accepted; only a different value is refused.
    if (auto version = json.find("jsonrpc"); version != json.end() && *version != "2.0") {
        return not_json_rpc("the jsonrpc member is not \"2.0\"");
    }
    // Starts as null, which is how absent parameters are represented.
    Json params;
    if (auto found = json.find("params"); found != json.end()) params = std::move(*found);
    auto method = json.find("method");
    auto id = json.find("id");
    if (method != json.end()) {
        if (!method->is_string()) return not_json_rpc("the method is not a text");
        std::string name = method->get<std::string>();
        if (id == json.end()) return Message{Notification{std::move(name), std::move(params)}};
        if (!valid_id(*id)) return not_json_rpc("the id is neither a number nor a text");
        return Message{Request{std::move(*id), std::move(name), std::move(params)}};
    }
    if (id == json.end()) return not_json_rpc("it has neither a method nor an id");
    // Unlike a request, a response may carry a null id.
    if (!valid_id(*id) && !id->is_null()) return not_json_rpc("the id is neither a number nor a text");
    Response response{std::move(*id), nullptr, std::nullopt};
    // The error is looked for first, so a message with both members counts as a failure and its
    // result is dropped.
    if (auto error = json.find("error"); error != json.end()) {
        if (!error->is_object()) return not_json_rpc("the error is not an object");
        auto code = error->find("code");
        auto message = error->find("message");
        if (code == error->end() || !code->is_number_integer()) return not_json_rpc("the error has no code");
        if (message == error->end() || !message->is_string()) return not_json_rpc("the error has no message");
        response.error = ResponseError{code->get<int>(), message->get<std::string>()};
    } else if (auto result = json.find("result"); result != json.end()) {
        response.result = std::move(*result);
    } else {
        return not_json_rpc("a response has neither a result nor an error");
    }
    return Message{std::move(response)};
}

std::string write_message(const Message& message) {
    Json json = Json::object();
    json["jsonrpc"] = "2.0";
    if (const auto* request = std::get_if<Request>(&message)) {
        json["id"] = request->id;
        json["method"] = request->method;
        // Null parameters are left out, so a message read without them is written without them.
        if (!request->params.is_null()) json["params"] = request->params;
    } else if (const auto* note = std::get_if<Notification>(&message)) {
        json["method"] = note->method;
        if (!note->params.is_null()) json["params"] = note->params;
    } else {
        const auto& response = std::get<Response>(message);
        json["id"] = response.id;
        if (response.error) {
            // The library turns a list of pairs that start with a text into an object, here one
            // with the members `code` and `message`.
            json["error"] = Json{{"code", response.error->code}, {"message", response.error->message}};
        } else {
            json["result"] = response.result;
        }
    }
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Message result_response(Json id, Json result) { return Response{std::move(id), std::move(result), std::nullopt}; }

Message error_response(Json id, int code, std::string message) {
    // The null result is only a filler: `write_message` ignores it once an error is set.
    return Response{std::move(id), nullptr, ResponseError{code, std::move(message)}};
}

Message notification(std::string method, Json params) { return Notification{std::move(method), std::move(params)}; }

std::string describe_message(const Message& message) {
    if (const auto* request = std::get_if<Request>(&message)) {
        // Dumping the method as JSON adds the quotes and escapes control characters, so the
        // description stays on one line.
        return "request " + Json(request->method).dump(-1, ' ', false, Json::error_handler_t::replace) + " (id " +
               id_text(request->id) + ")";
    }
    if (const auto* note = std::get_if<Notification>(&message)) {
        return "notification " + Json(note->method).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Only the response is left of the variant's three kinds, so this `get` can't throw.
    return "response (id " + id_text(std::get<Response>(message).id) + ")";
}

// A request with the same method name doesn't count.
bool is_notification(const Message& message, std::string_view method) {
    const auto* note = std::get_if<Notification>(&message);
    return note && note->method == method;
}

}  // namespace yolt::lsp
