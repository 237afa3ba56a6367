#pragma once
// The text of `format_value`, written in pieces: a long text (a table of a million rows, a
// long list) is handed on a few KiB at a time and never held whole. Long texts and blobs
// inside a value go out as they are (a text) or in slices (the hex of a blob, the bits of a
// bitstring). A cell of a table or matrix is still formatted whole, as its column needs its
// length.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Where the pieces go. An error from either call stops the writing and is answered.
class TextPieceSink {
public:
    virtual Status write(std::string_view piece) = 0;
    // Called every few thousand cells of a pass that writes nothing (the one that measures a
    // table's columns), so a caller can stop a long one.
    virtual Status poll() { return {}; }

protected:
    ~TextPieceSink() = default;
};

// Writes values' texts to sinks. The column widths of every table and matrix written are
// kept (with a reference to the value), so writing a value again, say once to measure its
// text and once to draw it, goes over its cells once for the widths.
class ValueTextWriter {
public:
    // Writes the text of `format_value(value)`: the pieces joined are exactly that text.
    Status write(const Value& value, TextPieceSink& sink);

private:
    struct Widths {
        Value held;  // keeps the payload the key points at alive
        std::vector<size_t> columns;
    };

    Status value(const Value& value);
    Status elements(const Elements& values);
    Status table(const Value& value);
    Status matrix(const Value& value);
    Status text(std::string_view text);
    Status flush();
    Status grown();
    Result<const std::vector<size_t>*> table_widths(const Value& value);
    Result<const std::vector<size_t>*> matrix_widths(const Value& value);

    TextPieceSink* m_sink = nullptr;
    std::string m_buffer;
    std::string m_cell;
    std::unordered_map<const void*, Widths> m_widths;
};

}  // namespace yolt
