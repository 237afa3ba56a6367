#pragma once
// What the line editor asks of its user while an entry is edited: completion, a hint after
// the cursor, colouring, validation on Enter and a text that Enter may insert instead.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

struct CompletionAnswer {
    size_t start = 0;  // the editor replaces line[start..pos] with the chosen candidate
    std::vector<std::string> candidates;
};

enum class Validation { Incomplete, Valid };

class EditorHelper {
public:
    virtual ~EditorHelper() = default;
    virtual CompletionAnswer complete(std::string_view line, size_t pos) = 0;
    virtual std::optional<std::string> hint(std::string_view line, size_t pos) = 0;
    // The same characters with colour sequences added.
    virtual std::string highlight(std::string_view line, size_t pos) = 0;
    virtual std::string highlight_prompt(std::string_view prompt, bool is_default) = 0;
    virtual std::string highlight_hint(std::string_view hint) = 0;
    virtual Validation validate(std::string_view input) = 0;
    // A text to insert at the cursor instead of accepting; none lets Enter accept.
    virtual std::optional<std::string> handle_enter(std::string_view input) = 0;
};

}  // namespace yolt
