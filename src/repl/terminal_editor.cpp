// The line editor on a terminal: raw mode for the length of one read, keys decoded from
// the input bytes, the entry redrawn after every change, bracketed paste, and the terminal
// restored when a read ends, the process is suspended or a signal ends it.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/ground/interrupt.hpp"
#include "terminal/style.hpp"
#include "repl/entry_editor.hpp"
#include "repl/line_editor.hpp"
#include "repl/screen_render.hpp"

namespace yolt {
namespace {

constexpr int kEscapeWaitMs = 50;
constexpr size_t kListWithoutAsking = 100;
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

// What the signal handlers need to put the terminal back: its settings when the editor opened
// it, written before the editor's terminal is published and kept for the editor's whole life,
// and the output while bracketed paste is on.
struct termios g_original_mode;
std::atomic<int> g_terminal_fd{-1};
std::atomic<int> g_paste_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers read these");
volatile sig_atomic_t g_resized = 0;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Puts the terminal back as it was before the editor opened it, whatever state the editor or
// an entry left it in. Only async-signal-safe calls; TCSANOW, as output the terminal holds back
// (Ctrl-S) must not keep the process from ending.
void restore_from_signal() {
    if (const int out = g_paste_fd.exchange(-1); out >= 0) {
        ssize_t ignored = ::write(out, kPasteOff.data(), kPasteOff.size());
        (void)ignored;
    }
    if (const int fd = g_terminal_fd.load(std::memory_order_acquire); fd >= 0) tcsetattr(fd, TCSANOW, &g_original_mode);
}

// SIGQUIT: the terminal put back, then the core dump of the default action, which keeps all.
// Ctrl-C, SIGTERM and SIGHUP end the process through the interrupt handler, which calls
// `restore_from_signal` first and removes the temporaries of a save in progress.
void on_quit_signal(int number) {
    restore_from_signal();
    signal(number, SIG_DFL);
    raise(number);
}

void on_resize(int) { g_resized = 1; }

class TerminalEditor final : public LineEditor {
public:
    TerminalEditor(EditorHelper& helper, int input_fd, int output_fd, const termios& mode)
        : LineEditor(helper), m_in(input_fd), m_out(output_fd), m_cooked(mode) {
        g_original_mode = m_cooked;
        g_terminal_fd.store(m_in, std::memory_order_release);
        install_handlers();
    }
    ~TerminalEditor() override {
        leave_raw();
        tcsetattr(m_in, TCSADRAIN, &m_cooked);
        set_ending_signal_hook(nullptr);
        g_terminal_fd.store(-1, std::memory_order_release);
        for (const auto& [number, previous] : m_previous_handlers) sigaction(number, &previous, nullptr);
    }

    ReadResult read(std::string_view prompt) override;

private:
    void install_handlers();
    bool enter_raw();
    void leave_raw();
    size_t width() const;
    void redraw(const EntryEditor& entry, bool with_hint, bool cursor_at_end);
    // Reads bytes into `m_pending`; false at end of input or on an error (`m_error`).
    bool fill(int timeout_ms, bool& timed_out);
    std::optional<DecodedKey> next_key(bool& failed);
    bool confirm_listing(size_t count);
    void list_candidates(const EntryEditor& entry);
    void suspend(const EntryEditor& entry);

    int m_in;
    int m_out;
    termios m_cooked;
    bool m_raw = false;
    std::string m_prompt;
    std::string m_pending;
    std::string m_error;
    bool m_input_ended = false;
    size_t m_cursor_row = 0;
    std::vector<std::pair<int, struct sigaction>> m_previous_handlers;
};

void TerminalEditor::install_handlers() {
    install_interrupt_handler();
    set_ending_signal_hook(restore_from_signal);
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    using Handler = void (*)(int);
    for (const auto& [number, handler] : {std::pair<int, Handler>{SIGQUIT, on_quit_signal}, {SIGWINCH, on_resize}}) {
        action.sa_handler = handler;
        struct sigaction previous{};
        sigaction(number, &action, &previous);
        m_previous_handlers.emplace_back(number, previous);
    }
}

bool TerminalEditor::enter_raw() {
    if (m_raw) return true;
    termios raw = m_cooked;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN keeps what was typed ahead while an entry ran.
    if (tcsetattr(m_in, TCSADRAIN, &raw) != 0) return false;
    m_raw = true;
    g_paste_fd = m_out;
    write_all(m_out, kPasteOn);
    return true;
}

void TerminalEditor::leave_raw() {
    if (!m_raw) return;
    write_all(m_out, kPasteOff);
    g_paste_fd = -1;
    // While an entry runs, Ctrl-C must not make the terminal drop output already written: a line
    // cut inside an escape sequence would swallow what follows, "✖ Interrupted." included. Nor
    // may its echo add text to that output: the terminal splices the echo in at whatever byte
    // the output has reached, and "^C" right after an escape byte opens a string that swallows
    // the line break and the message (within a colour code it ends the code, a scroll on some
    // terminals). Echoed as itself, the control character is ignored in every state.
    termios running = m_cooked;
    running.c_lflag |= NOFLSH;
    running.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    tcsetattr(m_in, TCSADRAIN, &running);
    m_raw = false;
}

size_t TerminalEditor::width() const {
    winsize size{};
    if (ioctl(m_out, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void TerminalEditor::redraw(const EntryEditor& entry, bool with_hint, bool cursor_at_end) {
    const EditBuffer& buffer = entry.buffer();
    EntryDrawing drawing;
    drawing.prompt_plain = m_prompt;
    drawing.prompt_styled = m_helper.highlight_prompt(m_prompt, true);
    drawing.text = printable_text(buffer.text());
    drawing.text_styled = drawing.text.empty() ? drawing.text : m_helper.highlight(drawing.text, buffer.cursor());
    drawing.cursor = cursor_at_end ? buffer.text().size() : buffer.cursor();
    if (with_hint) {
        if (std::optional<std::string> hint = m_helper.hint(buffer.text(), buffer.cursor())) {
            drawing.hint_plain = printable_text(*hint);
            drawing.hint_styled = m_helper.highlight_hint(drawing.hint_plain);
        }
    }
    write_all(m_out, render_entry(m_cursor_row, drawing, width(), m_cursor_row));
}

bool TerminalEditor::fill(int timeout_ms, bool& timed_out) {
    timed_out = false;
    while (true) {
        pollfd watch{m_in, POLLIN, 0};
        int ready = poll(&watch, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                if (g_resized) return true;  // the caller redraws
                continue;
            }
            m_error = std::strerror(errno);
            return false;
        }
        if (ready == 0) {
            timed_out = true;
            return true;
        }
        char bytes[4096];
        ssize_t count = ::read(m_in, bytes, sizeof bytes);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            m_error = std::strerror(errno);
            return false;
        }
        if (count == 0) {
            m_input_ended = true;
            return false;
        }
        m_pending.append(bytes, static_cast<size_t>(count));
        return true;
    }
}

// The next key, waiting as long as it takes; none with `failed` unset after a resize.
std::optional<DecodedKey> TerminalEditor::next_key(bool& failed) {
    failed = false;
    while (true) {
        if (std::optional<DecodedKey> key = decode_key(m_pending, false)) {
            m_pending.erase(0, key->consumed);
            return key;
        }
        bool timed_out = false;
        if (!fill(m_pending.empty() ? -1 : kEscapeWaitMs, timed_out)) {
            failed = true;
            return std::nullopt;
        }
        if (g_resized) return std::nullopt;
        if (timed_out) {
            std::optional<DecodedKey> key = decode_key(m_pending, true);
            if (key) {
                m_pending.erase(0, key->consumed);
                return key;
            }
        }
    }
}

bool TerminalEditor::confirm_listing(size_t count) {
    write_all(m_out, "Display all " + std::to_string(count) + " possibilities? (y or n)");
    while (true) {
        bool failed = false;
        std::optional<DecodedKey> key = next_key(failed);
        if (failed) return false;
        if (!key) continue;
        if (key->key == EditKey::Text && (key->text == "y" || key->text == "Y" || key->text == " ")) return true;
        if (key->key == EditKey::Text || key->key == EditKey::Interrupt || key->key == EditKey::Enter ||
            key->key == EditKey::Escape)
            return false;
    }
}

void TerminalEditor::list_candidates(const EntryEditor& entry) {
    redraw(entry, false, true);
    write_all(m_out, "\r\n");
    const auto& candidates = entry.candidates();
    bool show = candidates.size() <= kListWithoutAsking || confirm_listing(candidates.size());
    if (candidates.size() > kListWithoutAsking) write_all(m_out, "\r\x1b[K");
    if (show) write_all(m_out, render_candidate_list(candidates, width()));
    m_cursor_row = 0;
    redraw(entry, true, false);
}

void TerminalEditor::suspend(const EntryEditor& entry) {
    redraw(entry, false, true);
    write_all(m_out, "\r\n");
    leave_raw();
    tcsetattr(m_in, TCSADRAIN, &m_cooked);
    kill(getpid(), SIGTSTP);
    // Continued: draw the entry again on a fresh line.
    enter_raw();
    m_cursor_row = 0;
    redraw(entry, true, false);
}

ReadResult TerminalEditor::read(std::string_view prompt) {
    std::fflush(stdout);
    std::fflush(stderr);
    m_prompt = std::string(prompt);
    if (m_input_ended) return {ReadStatus::EndOfInput, {}};
    if (!enter_raw()) return {ReadStatus::Failed, std::strerror(errno)};
    EntryEditor entry(m_helper, m_history);
    m_cursor_row = 0;
    g_resized = 0;
    redraw(entry, true, false);
    while (true) {
        bool failed = false;
        std::optional<DecodedKey> key = next_key(failed);
        if (failed) {
            redraw(entry, false, true);
            leave_raw();
            if (m_input_ended) return {ReadStatus::EndOfInput, {}};
            return {ReadStatus::Failed, m_error};
        }
        if (!key) {
            g_resized = 0;
            redraw(entry, true, false);
            continue;
        }
        switch (entry.handle(*key)) {
            case EditAction::None: break;
            case EditAction::Redraw: redraw(entry, true, false); break;
            case EditAction::Bell: write_all(m_out, "\a"); break;
            case EditAction::Accept:
                redraw(entry, false, true);
                write_all(m_out, "\r\n");
                leave_raw();
                return {ReadStatus::Entry, entry.buffer().text()};
            case EditAction::Interrupt:
                redraw(entry, false, true);
                leave_raw();
                return {ReadStatus::Interrupted, {}};
            case EditAction::EndOfInput:
                leave_raw();
                return {ReadStatus::EndOfInput, {}};
            case EditAction::ListCandidates: list_candidates(entry); break;
            case EditAction::ClearScreen:
                write_all(m_out, "\x1b[H\x1b[2J");
                m_cursor_row = 0;
                redraw(entry, true, false);
                break;
            case EditAction::Suspend: suspend(entry); break;
        }
    }
}

}  // namespace

std::unique_ptr<LineEditor> open_terminal_editor(EditorHelper& helper, int input_fd, int output_fd,
                                                 std::string& error) {
    termios mode{};
    if (tcgetattr(input_fd, &mode) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<TerminalEditor>(helper, input_fd, output_fd, mode);
}

}  // namespace yolt
