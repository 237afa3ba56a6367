#pragma once
// A zip archive (the package of an .xlsx workbook) written front to back through a file
// spill, never seeking back: members deflated whole, and members whose deflate stream arrives
// in parts, made elsewhere, with their CRC-32 and sizes in a data descriptor after them. The
// zip64 records are written where a size or an offset passes what 32 bits hold, or for a
// streamed member may pass it, and only there. Every member has the same fixed time stamp, so
// the same contents give the same bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/saving/deflate_pieces.hpp"
#include "files/saving/file_write.hpp"

namespace yolt {

class ZipWriter {
public:
    // Starts the archive at the spill's current end (nothing written yet).
    explicit ZipWriter(FileSpill& spill) : m_spill(spill) {}

    // A member with all its bytes, deflated here.
    void add_member(std::string_view name, std::string_view bytes);

    // A member whose raw deflate stream is handed over in parts: `begin_member`, then
    // `write_member_part` for each part in order, then `end_member` with the CRC-32 and the
    // length of the bytes the whole stream unpacks to. A member whose sizes may pass what 32
    // bits hold (`large`) gets eight-byte sizes in its data descriptor, and so a zip64 field in
    // its local header, which tells a reader of the local headers the descriptor's width; any
    // other must stay below 4 GiB, packed and unpacked (an internal fault otherwise).
    void begin_member(std::string_view name, bool large = false);
    void write_member_part(std::string_view deflated);
    void end_member(uint32_t crc, uint64_t unpacked);

    // The central directory; nothing may be added after it.
    void finish();

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint64_t packed = 0;
        uint64_t unpacked = 0;
        uint64_t offset = 0;  // of its local header
        bool described = false;  // sizes in a data descriptor after the data
        bool large = false;      // a described member with eight-byte sizes there
    };
    void write_local_header(const Entry& entry);
    void put(std::string_view bytes);
    void put_large(std::string_view bytes);

    FileSpill& m_spill;
    std::unique_ptr<PieceDeflater> m_deflater;  // for the members deflated here
    uint64_t m_written = 0;
    std::vector<Entry> m_entries;
    bool m_streaming = false;
};

}  // namespace yolt
