#pragma once
// Raw deflate (the method of zip members) made a piece at a time, so that the pieces of one
// stream can be compressed on several threads at once and joined in order: each piece is
// compressed on its own (it refers to nothing before it) and ends on a byte boundary after an
// empty stored block, and the last piece ends the stream. Joined, the pieces are one valid
// deflate stream, whose CRC-32 is the pieces' CRC-32s combined in order.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace yolt {

// One compressor, reused for piece after piece (one per thread). Running out of memory throws
// `std::bad_alloc`.
class PieceDeflater {
public:
    PieceDeflater();
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // Appends `bytes` deflated to `out`; `last` ends the stream.
    void deflate_piece(std::string_view bytes, bool last, std::string& out);

private:
    std::unique_ptr<z_stream_s> m_stream;
    std::unique_ptr<char[]> m_buffer;
};

// The CRC-32 of `bytes` continued from `crc` (0 to start).
uint32_t crc32_of(std::string_view bytes, uint32_t crc = 0);
// The CRC-32 of two runs of bytes one after the other, from the CRC-32 of each and the length
// of the second.
uint32_t crc32_joined(uint32_t first, uint32_t second, uint64_t second_length);

}  // namespace yolt
