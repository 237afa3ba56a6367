#pragma once
// The `blob` module: UTF-8, hexadecimal, Base64 and binary conversions, measuring, repeating
// and joining blobs, the MD5, SHA-1 and SHA-256 digests, and unpacking into a bitstring.
#include <cstdint>
#include <span>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The largest blob `blob::repeat` builds (1 GiB).
inline constexpr uint64_t kMaxRepeatedBlobBytes = uint64_t{1} << 30;

// The fifteen entries, in their fixed order, built afresh on each call.
NamespaceEntries blob_functions();

// Two lower-case hexadecimal digits per byte, as a `Text` value.
Value hex_text_of_bytes(std::span<const uint8_t> bytes);

}  // namespace yolt
