#pragma once
// Interned variable names: every distinct name text is stored once for the process, so scopes
// compare names by address. Interning takes a lock; hot paths intern once (per syntax node,
// parameter or closure) and keep the `Name`.
#include <string>
#include <string_view>

namespace yolt {

class Name {
public:
    // The empty name.
    Name() : m_text(&kEmptyText) {}
    // The one interned name of `text`.
    explicit Name(std::string_view text);
    const std::string& text() const { return *m_text; }
    const void* key() const { return m_text; }
    // The name a `key()` stands for.
    static Name from_key(const void* key) { return Name(static_cast<const std::string*>(key)); }
    friend bool operator==(Name a, Name b) { return a.m_text == b.m_text; }

    // The text of the empty name (constant-initialised, so usable before `main`).
    static const std::string kEmptyText;

private:
    explicit Name(const std::string* text) : m_text(text) {}
    const std::string* m_text;
};

// The name cached in `slot` (null: not interned yet), interning `text` on first use.
inline Name cached_name(std::string_view text, const void*& slot) {
    if (!slot) slot = Name(text).key();
    return Name::from_key(slot);
}

}  // namespace yolt
