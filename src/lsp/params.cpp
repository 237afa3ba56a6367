/*
 * Turns the JSON parameters of the editor's messages into checked structs. Each read function
 * builds a `ParamReader` for its method, reads the document first, then the members that method
 * needs, and returns at the first problem. The reader copies no JSON: it hands out pointers into
 * the message and composes the text of failures. `replaces_document` uses the same reader to look
 * at a notification ahead of its handling, and turns a failure into false instead of an error.
 */
#include "lsp/params.hpp"

#include <limits>
#include <utility>

namespace yolt::lsp {
namespace {

// Reads members by path, so that a failure names the member: "params.position.line".
class ParamReader {
public:
    // Keeps a view of the method's name, so the name must outlive the reader; the constants and
    // the `method` of a live notification both do.
    explicit ParamReader(std::string_view method) : m_method(method) {}

    // The pointer leads into `parent` and holds only while that JSON lives unchanged. A member
    // that is present but null counts as found; the callers' type checks turn it away.
    Result<const Json*> member(const Json& parent, std::string_view parent_path, std::string_view name) const {
        if (!parent.is_object()) return problem(std::string(parent_path) + " is not an object");
        auto found = parent.find(name);
        if (found == parent.end()) return problem(std::string(parent_path) + "." + std::string(name) + " is missing");
        return &*found;
    }

    Result<std::string> text(const Json& parent, std::string_view parent_path, std::string_view name) const {
        const Json* value = TRY(member(parent, parent_path, name));
        if (!value->is_string()) return problem(path(parent_path, name) + " is not a text");
        return value->get<std::string>();
    }

    Result<uint32_t> unsigned_number(const Json& parent, std::string_view parent_path, std::string_view name) const {
        const Json* value = TRY(member(parent, parent_path, name));
        // Negative numbers and numbers with a fraction, even 1.0, are not held as unsigned and
        // fail first. 4294967295 passes; 4294967296 would become 0 in the cast below.
        if (!value->is_number_unsigned() || value->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
            return problem(path(parent_path, name) + " is not a whole number from 0 to 4294967295");
        }
        return static_cast<uint32_t>(value->get<uint64_t>());
    }

    // `textDocument.uri` of the parameters.
    Result<DocumentUri> document(const Json& params) const {
        const Json* document = TRY(member(params, "params", "textDocument"));
        std::string uri_text = TRY(text(*document, "params.textDocument", "uri"));
        Result<Uri> uri = parse_uri(uri_text);
        if (!uri.ok()) return problem("params.textDocument.uri: " + uri.error().message);
        // Rendered before the URI is moved into the result. Spellings that differ only in needless
        // escaping, such as "%7E" and "~", give the same key.
        std::string key = render_uri(*uri);
        return DocumentUri{std::move(uri).value(), std::move(key)};
    }

    ExpressionError problem(std::string what) const { return error_new(std::string(m_method) + ": " + what); }

private:
    static std::string path(std::string_view parent_path, std::string_view name) {
        return std::string(parent_path) + "." + std::string(name);
    }

    std::string_view m_method;
};

}  // namespace

Result<HoverParams> read_hover_params(const Json& params) {
    ParamReader reader(kHoverMethod);
    DocumentUri document = TRY(reader.document(params));
    const Json* position = TRY(reader.member(params, "params", "position"));
    uint32_t line = TRY(reader.unsigned_number(*position, "params.position", "line"));
    uint32_t character = TRY(reader.unsigned_number(*position, "params.position", "character"));
    return HoverParams{std::move(document), line, character};
}

Result<DocumentUri> read_completion_params(const Json& params) { return ParamReader(kCompletionMethod).document(params); }

Result<OpenParams> read_open_params(const Json& params) {
    ParamReader reader(kDidOpenMethod);
    DocumentUri document = TRY(reader.document(params));
    // `document` has already found `textDocument` to be an object, so the result of `find` can be
    // dereferenced here.
    std::string text = TRY(reader.text(*params.find("textDocument"), "params.textDocument", "text"));
    return OpenParams{std::move(document), std::move(text)};
}

Result<ChangeParams> read_change_params(const Json& params) {
    ParamReader reader(kDidChangeMethod);
    DocumentUri document = TRY(reader.document(params));
    const Json* changes = TRY(reader.member(params, "params", "contentChanges"));
    if (!changes->is_array()) return reader.problem("params.contentChanges is not an array");
    std::optional<std::string> text;
    for (size_t index = 0; index < changes->size(); ++index) {
        // Each entry must carry a text, even one that a later entry replaces: "a" then "b" gives
        // "b", but "a" then an entry without a text fails the whole read.
        text = TRY(reader.text((*changes)[index], "params.contentChanges[" + std::to_string(index) + "]", "text"));
    }
    return ChangeParams{std::move(document), std::move(text)};
}

Result<DocumentUri> read_close_params(const Json& params) { return ParamReader(kDidCloseMethod).document(params); }

bool replaces_document(const Notification& note, std::string_view key) {
    const bool open = note.method == kDidOpenMethod;
    const bool change = note.method == kDidChangeMethod;
    if (!open && !change && note.method != kDidCloseMethod) return false;
    const ParamReader reader(note.method);
    Result<DocumentUri> document = reader.document(note.params);
    if (!document.ok() || document->key != key) return false;
    auto is_text = [&](const Json& parent, std::string_view parent_path) {
        Result<const Json*> text = reader.member(parent, parent_path, "text");
        return text.ok() && (*text)->is_string();
    };
    if (open) return is_text(note.params["textDocument"], "params.textDocument");
    // A didClose carries no text, so the matching key is enough.
    if (!change) return true;
    Result<const Json*> changes = reader.member(note.params, "params", "contentChanges");
    // An empty list gives no new text and so replaces nothing, although `read_change_params`
    // accepts it.
    if (!changes.ok() || !(*changes)->is_array() || (*changes)->empty()) return false;
    for (const Json& entry : **changes) {
        if (!is_text(entry, "params.contentChanges[]")) return false;
    }
    return true;
}

}  // namespace yolt::lsp
