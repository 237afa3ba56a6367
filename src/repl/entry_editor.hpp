#pragma once
// The editing of one entry, apart from the terminal: each key changes the buffer and tells
// the line editor what to do next (redraw, accept, list candidates, ...).
#include <optional>
#include <string>
#include <vector>

#include "repl/edit_buffer.hpp"
#include "repl/editor_helper.hpp"
#include "repl/history.hpp"
#include "repl/key_decoder.hpp"

namespace yolt {

enum class EditAction {
    None,
    Redraw,
    Accept,
    Interrupt,
    EndOfInput,
    ListCandidates,  // `candidates()` holds them
    ClearScreen,
    Suspend,
    Bell,
};

class EntryEditor {
public:
    EntryEditor(EditorHelper& helper, const History& history) : m_helper(helper), m_history(history) {}

    EditAction handle(const DecodedKey& key);
    const EditBuffer& buffer() const { return m_buffer; }
    const std::vector<std::string>& candidates() const { return m_candidates; }

private:
    EditAction enter();
    EditAction complete();
    EditAction recall(size_t index);
    EditAction up();
    EditAction down();

    EditorHelper& m_helper;
    const History& m_history;
    EditBuffer m_buffer;
    std::vector<std::string> m_candidates;
    // The history entry shown, `m_history.size()` for the entry being typed (kept aside).
    std::optional<size_t> m_history_index;
    std::string m_draft;
};

}  // namespace yolt
