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
    // For an editor that reads whole lines and only appends to an entry: the text that
    // continues `input` onto another line, none when it is complete. `grown` tells that
    // `input` is the input of the previous call followed by `piece`, so that a helper may
    // look at the new text only.
    virtual std::optional<std::string> continue_entry(std::string_view input, bool grown, std::string_view piece) {
        (void)grown;
        (void)piece;
        if (std::optional<std::string> insert = handle_enter(input)) return insert;
        if (validate(input) == Validation::Incomplete) return std::string("\n");
        return std::nullopt;
    }
};

}  // namespace yolt
