#pragma once
// The language server: serves editors over the protocol until the client ends the session.
// This header is what the driver sees; the protocol machinery stays in src/lsp.
#include "engine/ground/error.hpp"

namespace yolt {

// Serves over standard input and output. Success after `shutdown` and `exit`, or when the
// input ends; an error (whose message the driver prints) when the handshake fails, a
// notification's parameters are malformed, sending fails, the input is not a stream of
// protocol messages, or `exit` comes without `shutdown`.
Status run_lsp_server();

namespace lsp {
// `run_lsp_server` over other descriptors.
Status serve(int input_fd, int output_fd);
}  // namespace lsp

}  // namespace yolt
