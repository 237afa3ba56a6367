/*
 * Applies one decoded key at a time to the entry and returns the action the caller must carry out.
 * Plain edits go straight to the buffer, while Enter and Tab ask the helper first, and Up and Down
 * turn to the history once the buffer has no line to move to. The recall paths share the history
 * position and the draft, so coming back past the newest entry restores the text that was being
 * typed. The history is only read here; adding an accepted entry is left to the caller.
 */
#include "repl/entry_editor.hpp"

#include <algorithm>

namespace yolt {
namespace {

// Pasted line breaks in any convention become "\n".
std::string normalise_breaks(std::string_view text) {
    // The result is never longer than the input, so one reservation is enough.
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r') {
            out += '\n';
            // A "\r\n" pair is one break: "a\r\nb" becomes "a\nb", while "a\r\rb" keeps two.
            if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
        } else {
            out += text[index];
        }
    }
    return out;
}

// Needs at least one text, as it starts from the size of the first and shrinks that against each
// text. For "print", "printf" and "private" the length goes 5, 5, 3.
size_t common_prefix_length(const std::vector<std::string>& texts) {
    size_t length = texts.front().size();
    for (const std::string& text : texts) {
        size_t same = 0;
        while (same < length && same < text.size() && text[same] == texts.front()[same]) ++same;
        length = same;
    }
    // Never split a UTF-8 character.
    while (length > 0 && length < texts.front().size() &&
           (static_cast<unsigned char>(texts.front()[length]) & 0xC0) == 0x80)
        --length;
    // "é" (C3 A9) and "è" (C3 A8) share one byte, but the byte after it is a continuation byte, so
    // the loop above steps back to 0.
    return length;
}

}  // namespace

// Buffer operations that report a change redraw only when there was one; those that return nothing
// always redraw.
EditAction EntryEditor::handle(const DecodedKey& key) {
    switch (key.key) {
        case EditKey::Text:
            m_buffer.insert(key.text);
            return EditAction::Redraw;
        case EditKey::Paste:
            // Pasted breaks are inserted as text and never reach `enter`, so pasting several lines
            // does not accept the entry.
            m_buffer.insert(normalise_breaks(key.text));
            return EditAction::Redraw;
        case EditKey::Enter: return enter();
        case EditKey::Newline:
            m_buffer.insert("\n");
            return EditAction::Redraw;
        case EditKey::Tab: return complete();
        case EditKey::Backspace: return m_buffer.backspace() ? EditAction::Redraw : EditAction::None;
        case EditKey::Delete: return m_buffer.delete_forward() ? EditAction::Redraw : EditAction::None;
        case EditKey::DeleteOrEnd:
            // Tested before deleting, so the key ends the input only on an empty entry, not when
            // the cursor merely has nothing after it.
            if (m_buffer.empty()) return EditAction::EndOfInput;
            return m_buffer.delete_forward() ? EditAction::Redraw : EditAction::None;
        case EditKey::Left: return m_buffer.left() ? EditAction::Redraw : EditAction::None;
        case EditKey::Right: return m_buffer.right() ? EditAction::Redraw : EditAction::None;
        case EditKey::Up: return up();
        case EditKey::Down: return down();
        case EditKey::Home: m_buffer.home(); return EditAction::Redraw;
        case EditKey::End: m_buffer.end(); return EditAction::Redraw;
        case EditKey::WordLeft: m_buffer.word_left(); return EditAction::Redraw;
        case EditKey::WordRight: m_buffer.word_right(); return EditAction::Redraw;
        case EditKey::KillToEnd: m_buffer.kill_to_end(); return EditAction::Redraw;
        case EditKey::KillToStart: m_buffer.kill_to_start(); return EditAction::Redraw;
        case EditKey::KillWordBack: m_buffer.kill_word_back(); return EditAction::Redraw;
        case EditKey::KillWordForward: m_buffer.kill_word_forward(); return EditAction::Redraw;
        case EditKey::Yank: m_buffer.yank(); return EditAction::Redraw;
        case EditKey::Transpose: m_buffer.transpose(); return EditAction::Redraw;
        case EditKey::ClearScreen: return EditAction::ClearScreen;
        case EditKey::Interrupt: return EditAction::Interrupt;
        case EditKey::Suspend: return EditAction::Suspend;
        // In an empty history index 0 is the draft's own position, where `recall` would answer
        // None; the bell tells the user instead.
        case EditKey::HistoryFirst: return m_history.size() == 0 ? EditAction::Bell : recall(0);
        case EditKey::HistoryLast: return recall(m_history.size());
        case EditKey::Escape:
        case EditKey::Ignored: return EditAction::None;
    }
    return EditAction::None;
}

// An insertion from the helper takes priority, and validation is asked only without one. Both
// insert at the cursor, which need not be the end of the entry.
EditAction EntryEditor::enter() {
    if (std::optional<std::string> insert = m_helper.handle_enter(m_buffer.text())) {
        m_buffer.insert(*insert);
        return EditAction::Redraw;
    }
    if (m_helper.validate(m_buffer.text()) == Validation::Incomplete) {
        m_buffer.insert("\n");
        return EditAction::Redraw;
    }
    return EditAction::Accept;
}

EditAction EntryEditor::complete() {
    CompletionAnswer answer = m_helper.complete(m_buffer.text(), m_buffer.cursor());
    // A start beyond the cursor would make the subtraction for `typed` wrap around, so it is
    // treated like an empty answer.
    if (answer.candidates.empty() || answer.start > m_buffer.cursor()) return EditAction::Bell;
    if (answer.candidates.size() == 1) {
        m_buffer.replace_before_cursor(answer.start, answer.candidates.front());
        return EditAction::Redraw;
    }
    const size_t typed = m_buffer.cursor() - answer.start;
    const size_t common = common_prefix_length(answer.candidates);
    // With "pr" typed and the candidates "print" and "private", 3 > 2 extends the text to "pri".
    // The same candidates on the next Tab give 3 against 3, and they are listed.
    if (common > typed) {
        m_buffer.replace_before_cursor(answer.start, answer.candidates.front().substr(0, common));
        return EditAction::Redraw;
    }
    m_candidates = std::move(answer.candidates);
    return EditAction::ListCandidates;
}

// Takes an index from 0 to `m_history.size()`, the latter meaning the draft.
EditAction EntryEditor::recall(size_t index) {
    const size_t current = m_history_index.value_or(m_history.size());
    if (index == current) return EditAction::None;
    // Only text left at the draft position is saved. Changes made to a recalled entry are replaced
    // by the next recall and do not reach the history.
    if (current == m_history.size()) m_draft = m_buffer.text();
    m_history_index = index;
    m_buffer.set(index == m_history.size() ? m_draft : m_history.at(index));
    return EditAction::Redraw;
}

EditAction EntryEditor::up() {
    if (m_buffer.line_up()) return EditAction::Redraw;
    const size_t current = m_history_index.value_or(m_history.size());
    // Position 0 is either the oldest entry or the draft of an empty history; the test also keeps
    // `current - 1` from wrapping around.
    if (current == 0) return EditAction::Bell;
    return recall(current - 1);
}

EditAction EntryEditor::down() {
    if (m_buffer.line_down()) return EditAction::Redraw;
    const size_t current = m_history_index.value_or(m_history.size());
    if (current >= m_history.size()) return EditAction::Bell;
    return recall(current + 1);
}

}  // namespace yolt
