#include "files/saving/deflate_pieces.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "engine/ground/error.hpp"

namespace yolt {
namespace {

// Level 5 searches a quarter as far for matches as the usual 6: on a worksheet's XML it packs
// as small (within half a percent either way) in about two thirds of the time.
constexpr int kLevel = 5;
// Raw deflate (no zlib header) with the largest window.
constexpr int kWindowBits = -15;
constexpr int kMemoryLevel = 8;
// zlib counts its input in 32-bit lengths.
constexpr size_t kLargestStep = size_t{1} << 30;
constexpr size_t kBufferBytes = size_t{256} << 10;

}  // namespace

PieceDeflater::PieceDeflater() : m_stream(std::make_unique<z_stream_s>()) {
    const int made = deflateInit2(m_stream.get(), kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (made == Z_MEM_ERROR) throw std::bad_alloc();
    YOLT_CHECK(made == Z_OK);
}

PieceDeflater::~PieceDeflater() { deflateEnd(m_stream.get()); }

void PieceDeflater::deflate_piece(std::string_view bytes, bool last, std::string& out) {
    z_stream_s& stream = *m_stream;
    YOLT_CHECK(deflateReset(&stream) == Z_OK);
    // Into a buffer of its own, then appended: the output is a fraction of the input, and a
    // string would first fill the room for all of it.
    if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferBytes);
    size_t consumed = 0;
    for (;;) {
        const size_t step = std::min(bytes.size() - consumed, kLargestStep);
        const bool final_step = consumed + step == bytes.size();
        const int flush = !final_step ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
        stream.avail_in = static_cast<uInt>(step);
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(m_buffer.get());
            stream.avail_out = static_cast<uInt>(kBufferBytes);
            status = deflate(&stream, flush);
            YOLT_CHECK(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR);
            out.append(m_buffer.get(), kBufferBytes - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        consumed += step;
        if (final_step) break;
    }
}

uint32_t crc32_of(std::string_view bytes, uint32_t crc) {
    return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

uint32_t crc32_joined(uint32_t first, uint32_t second, uint64_t second_length) {
    static_assert(sizeof(z_off_t) >= 8, "lengths past 2 GiB need a 64-bit z_off_t");
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

}  // namespace yolt
