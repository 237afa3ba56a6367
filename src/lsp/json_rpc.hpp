#pragma once
// JSON-RPC 2.0 messages of the language server: requests, notifications and responses, read
// from and written to the JSON text of one framed message. Only the server's own sources
// include this header (it brings in the JSON library).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/ground/error.hpp"

namespace yolt::lsp {

using Json = nlohmann::ordered_json;

// Error codes of JSON-RPC and of the protocol.
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kServerNotInitialized = -32002;

struct Request {
    Json id;  // a number or a text
    std::string method;
    Json params;  // null when absent
};

struct Notification {
    std::string method;
    Json params;  // null when absent
};

struct ResponseError {
    int code = 0;
    std::string message;
};

// Exactly one of `result` and `error` is sent; a null `result` is sent as null.
struct Response {
    Json id;  // null only for an error response to a request whose id was unreadable
    Json result;
    std::optional<ResponseError> error;
};

using Message = std::variant<Request, Notification, Response>;

// Arrays and objects nested deeper than the language's own JSON reader allows make a message
// invalid.
inline constexpr size_t kMaxMessageDepth = 128;

// One message from its JSON text; fails when the text is not JSON, nests deeper than
// `kMaxMessageDepth`, or is not a JSON-RPC message. An escape of a lone surrogate (`\ud800`,
// which editors send for a broken character) reads as U+FFFD.
Result<Message> parse_message(std::string text);
// The JSON text of a message, with the `jsonrpc` member. Text that is not valid UTF-8 is
// written with replacement characters, so writing never fails.
std::string write_message(const Message& message);

Message result_response(Json id, Json result);
Message error_response(Json id, int code, std::string message);
Message notification(std::string method, Json params);

// A short description for error texts: `request "initialize" (id 1)`, `notification "exit"`,
// `response (id 4)`.
std::string describe_message(const Message& message);

bool is_notification(const Message& message, std::string_view method);

}  // namespace yolt::lsp
