/*
 * Builds the JSON values of the server's replies and notifications from its own structs; wrapping
 * them in messages and sending them is left to the caller.
 */
#include "lsp/protocol_json.hpp"

namespace yolt::lsp {
namespace {

constexpr int kTextDocumentSyncFull = 1;

// A brace list whose entries are all pairs led by a string becomes a JSON object; any other entry
// would turn the whole list into an array.
Json position_json(const Position& position) { return Json{{"line", position.line}, {"character", position.character}}; }

}  // namespace

Json server_capabilities() {
    return Json{{"textDocumentSync", kTextDocumentSyncFull}, {"hoverProvider", true}, {"completionProvider", Json::object()}};
}

Json range_json(const Range& range) { return Json{{"start", position_json(range.start)}, {"end", position_json(range.end)}}; }

Json diagnostics_params(const std::string& uri, const std::vector<Diagnostic>& diagnostics) {
    // Starting from an explicit array sends an empty list as [], which clears the document's
    // diagnostics in the editor. A default-constructed value would go out as null.
    Json list = Json::array();
    for (const Diagnostic& diagnostic : diagnostics) {
        list.push_back(Json{{"range", range_json(diagnostic.range)},
                            {"severity", kSeverityError},
                            {"source", kDiagnosticSource},
                            {"message", diagnostic.message}});
    }
    return Json{{"uri", uri}, {"diagnostics", std::move(list)}};
}

Json hover_json(const std::optional<Hover>& hover) {
    if (!hover) return nullptr;
    return Json{{"contents", Json{{"kind", "markdown"}, {"value", hover->markdown}}}, {"range", range_json(hover->range)}};
}

Json completion_json(const std::vector<CompletionItem>& items) {
    Json list = Json::array();
    for (const CompletionItem& item : items) {
        // The enumerator's number is sent as it is, so the enumerators must carry the protocol's
        // numbers.
        Json entry{{"label", item.label}, {"kind", static_cast<int>(item.kind)}};
        if (item.detail) entry["detail"] = *item.detail;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace yolt::lsp
