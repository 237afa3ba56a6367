#pragma once
// Drives `yolt --lsp` as a child process over pipes: sends framed messages, reads framed
// messages back with a time limit, and collects the exit status and standard error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace yolt::testing {

using Json = nlohmann::ordered_json;

class LspProcess {
public:
    explicit LspProcess(std::vector<std::string> extra_args = {});
    ~LspProcess();
    LspProcess(const LspProcess&) = delete;
    LspProcess& operator=(const LspProcess&) = delete;

    void send(const Json& message);
    void send_raw(std::string_view bytes);
    void request(int id, std::string_view method, Json params);
    void notify(std::string_view method, Json params);
    // The next message the server wrote; nothing when its output ended or nothing came in time.
    std::optional<Json> receive(int timeout_ms = 20000);
    // initialize (with the given parameters) and initialized; answers the initialize result.
    Json handshake(Json initialize_params = Json::object());
    void close_input();
    // Closes the input, waits for the process and answers its exit status.
    int wait_exit();
    const std::string& stderr_text() const { return m_stderr; }

private:
    bool read_more(int timeout_ms);

    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr_fd = -1;
    std::string m_buffer;
    std::string m_stderr;
    std::optional<int> m_status;
};

// A didOpen notification's parameters.
Json open_params(std::string_view uri, std::string_view text);
Json position_params(std::string_view uri, int line, int character);

}  // namespace yolt::testing
