#pragma once
// The REPL's `EditorHelper`: completion from the session's names, hints from the builtin
// table and the learned signatures, colouring, and the unfinished-entry rules. The two
// cells are shared with the loop, which refreshes them between reads.
#include <memory>
#include <string>
#include <vector>

#include "repl/assist.hpp"
#include "repl/editor_helper.hpp"
#include "repl/signatures.hpp"

namespace yolt {

struct ReplCells {
    std::shared_ptr<CompletionNames> names = std::make_shared<CompletionNames>();
    std::shared_ptr<SignatureMap> signatures = std::make_shared<SignatureMap>();
};

class ReplHelper final : public EditorHelper {
public:
    explicit ReplHelper(ReplCells cells) : m_cells(std::move(cells)) {}

    CompletionAnswer complete(std::string_view line, size_t pos) override;
    std::optional<std::string> hint(std::string_view line, size_t pos) override;
    std::string highlight(std::string_view line, size_t pos) override;
    std::string highlight_prompt(std::string_view prompt, bool is_default) override;
    std::string highlight_hint(std::string_view hint) override;
    Validation validate(std::string_view input) override;
    std::optional<std::string> handle_enter(std::string_view input) override;
    std::optional<std::string> continue_entry(std::string_view input, bool grown, std::string_view piece) override;

private:
    ReplCells m_cells;
    EntryScan m_scan;  // the tokens of the entry `continue_entry` last saw
};

}  // namespace yolt
