#include "lsp/lsp_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lsp/completion.hpp"
#include "lsp/diagnostics.hpp"
#include "lsp/hover.hpp"
#include "lsp/params.hpp"
#include "lsp/protocol_json.hpp"
#include "lsp/transport.hpp"
#include "lsp/workspace.hpp"

namespace yolt {
namespace lsp {
namespace {

ExpressionError malformed(const ExpressionError& problem) { return error_new("malformed LSP message: " + problem.message); }

class Server {
public:
    Server(Connection& connection, std::vector<std::string> roots)
        : m_connection(connection), m_roots(std::move(roots)) {}

    enum class End { EndOfInput, Shutdown, ExitWithoutShutdown };

    // Handles messages one at a time, in the order received, until the session ends.
    Result<End> run() {
        while (std::optional<Message> message = m_connection.receive()) {
            if (const auto* request = std::get_if<Request>(&*message)) {
                if (TRY(handle_shutdown(m_connection, *request))) return End::Shutdown;
                TRY_STATUS(handle_request(*request));
            } else if (const auto* note = std::get_if<Notification>(&*message)) {
                if (note->method == "exit") return End::ExitWithoutShutdown;
                TRY_STATUS(handle_notification(*note));
            }
            // Responses from the client are not expected and are ignored.
        }
        return End::EndOfInput;
    }

private:
    Status handle_request(const Request& request) {
        if (request.method == kHoverMethod) {
            Result<HoverParams> params = read_hover_params(request.params);
            if (!params.ok()) return reply_invalid_params(request, params.error());
            std::optional<Hover> hover;
            if (const std::string* text = find_document(params->document.key)) {
                hover = hover_markdown(*text, params->line, params->character, scope_of(params->document));
            }
            return m_connection.send(result_response(request.id, hover_json(hover)));
        }
        if (request.method == kCompletionMethod) {
            Result<DocumentUri> document = read_completion_params(request.params);
            if (!document.ok()) return reply_invalid_params(request, document.error());
            std::vector<CompletionItem> items;
            if (const std::string* text = find_document(document->key)) items = completion_items(*text);
            return m_connection.send(result_response(request.id, completion_json(items)));
        }
        return m_connection.send(
            error_response(request.id, kMethodNotFound, "unhandled method " + Json(request.method).dump()));
    }

    Status handle_notification(const Notification& note) {
        if (note.method == kDidOpenMethod) {
            Result<OpenParams> params = read_open_params(note.params);
            if (!params.ok()) return malformed(params.error());
            return store(params->document, std::move(params->text));
        }
        if (note.method == kDidChangeMethod) {
            Result<ChangeParams> params = read_change_params(note.params);
            if (!params.ok()) return malformed(params.error());
            if (!params->text) return {};
            return store(params->document, std::move(*params->text));
        }
        if (note.method == kDidCloseMethod) {
            Result<DocumentUri> document = read_close_params(note.params);
            if (!document.ok()) return malformed(document.error());
            m_documents.erase(document->key);
            // Clears what the client still shows for the closed document.
            return m_connection.send(notification(std::string(kPublishDiagnosticsMethod), diagnostics_params(document->key, {})));
        }
        return {};
    }

    // Publishes the text's diagnostics, then keeps it as the document's whole text. While a
    // newer text of the document waits (an editor sends one per keystroke), this one is only
    // kept: requests before the newer one still read it, and only the newest is checked.
    Status store(const DocumentUri& document, std::string text) {
        const bool overtaken = m_connection.queued([&](const Message& waiting) {
            const auto* note = std::get_if<Notification>(&waiting);
            return note && replaces_document(*note, document.key);
        });
        if (!overtaken) {
            std::vector<Diagnostic> diagnostics = document_diagnostics(text, scope_of(document));
            TRY_STATUS(m_connection.send(
                notification(std::string(kPublishDiagnosticsMethod), diagnostics_params(document.key, diagnostics))));
        }
        m_documents[document.key] = std::move(text);
        return {};
    }

    Status reply_invalid_params(const Request& request, const ExpressionError& problem) {
        return m_connection.send(error_response(request.id, kInvalidParams, problem.message));
    }

    const std::string* find_document(const std::string& key) const {
        auto found = m_documents.find(key);
        return found == m_documents.end() ? nullptr : &found->second;
    }

    DocumentScope scope_of(const DocumentUri& document) const { return document_scope(document.uri, m_roots); }

    Connection& m_connection;
    std::vector<std::string> m_roots;
    std::unordered_map<std::string, std::string> m_documents;  // canonical URI -> whole text
};

}  // namespace

Status serve(int input_fd, int output_fd) {
    Transport transport = TRY(start_transport(input_fd, output_fd));
    Result<Json> params = initialize(transport.connection, server_capabilities());
    if (!params.ok()) {
        transport.connection.close_outgoing();
        // Input that is not a stream of messages says more than the end it caused.
        if (auto failure = transport.threads.reader_failure(transport.connection)) return error_new(*failure);
        return params.take_failure();
    }
    Result<Server::End> end = [&] {
        Server server(transport.connection, workspace_roots(*params));
        return server.run();
    }();
    transport.connection.close_outgoing();
    // After an error the threads are left running: the reader may still wait for input.
    if (!end.ok()) return end.take_failure();
    TRY_STATUS(transport.threads.join());
    if (*end == Server::End::ExitWithoutShutdown) return error_new("exit notification came without a shutdown request");
    return {};
}

}  // namespace lsp

Status run_lsp_server() {
    // A client that has gone away makes writes fail instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return lsp::serve(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace yolt
