#include "files/loading/passes/load_chunks.hpp"

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ground/parallel.hpp"

namespace yolt {
namespace {

constexpr size_t kNone = SIZE_MAX;

// Whether the bytes hold an odd number of double quotes: the parity of the bits of every
// block's quote mask, folded together with exclusive or.
bool odd_quotes(const char* data, size_t size) {
    unsigned folded = 0;
    size_t pos = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    for (; pos + 16 <= size; pos += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        folded ^= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
    }
#endif
    for (; pos < size; ++pos) folded ^= data[pos] == '"' ? 1U : 0U;
    for (unsigned shift = 16; shift > 0; shift /= 2) folded ^= folded >> shift;
    return (folded & 1) != 0;
}

// The offset just after the line end at `at` ('\n', or '\r' not followed by '\n'), or kNone;
// a carriage return as the last byte before `end` is not known to be lone unless `at_end`.
size_t after_line_end(const char* data, size_t at, size_t end, bool at_end) {
    if (data[at] == '\n') return at + 1;
    if (data[at] != '\r') return kNone;
    if (at + 1 >= end) return at_end ? at + 1 : kNone;
    return data[at + 1] == '\n' ? kNone : at + 1;
}

// The first line end outside quotes in [from, to) (a byte more, so that a CR LF across `to` is
// whole), `inside` telling whether `from` is inside quotes.
size_t first_cut(const char* data, size_t from, size_t to, size_t end, bool inside, bool at_end) {
    const size_t stop = std::min(end, to + 1);
    for (size_t at = from; at < stop; ++at) {
        const char c = data[at];
        if (c == '"') {
            inside = !inside;
        } else if (!inside && (c == '\n' || c == '\r')) {
            const size_t cut = after_line_end(data, at, end, at_end);
            if (cut != kNone && cut <= end) return cut;
        }
    }
    return kNone;
}

// The last line end outside quotes before `end`, walking back from it; `inside` tells whether
// `end` is inside quotes.
size_t last_cut(const char* data, size_t from, size_t end, bool inside) {
    for (size_t at = end; at > from; --at) {
        const char c = data[at - 1];
        if (c == '"') {
            inside = !inside;
        } else if (!inside && (c == '\n' || c == '\r')) {
            const size_t cut = after_line_end(data, at - 1, end, false);
            if (cut != kNone) return cut;
        }
    }
    return kNone;
}

}  // namespace

std::vector<size_t> cut_window(const char* data, size_t start, size_t end, bool at_end, size_t stretch, size_t workers) {
    std::vector<size_t> cuts{start};
    if (end <= start) return cuts;
    stretch = std::max<size_t>(stretch, 1);
    const size_t length = end - start;
    const size_t parts = (length + stretch - 1) / stretch;
    std::vector<uint8_t> odd(parts);
    parallel_for(parts, workers, [&](size_t part, size_t) {
        const size_t from = start + part * stretch;
        odd[part] = odd_quotes(data + from, std::min(stretch, end - from)) ? 1 : 0;
    });
    std::vector<uint8_t> inside(parts + 1, 0);
    for (size_t part = 0; part < parts; ++part) inside[part + 1] = inside[part] ^ odd[part];
    // The cut of each part is near its start: a line or so.
    std::vector<size_t> found(parts, kNone);
    for (size_t part = 1; part < parts; ++part) {
        const size_t from = start + part * stretch;
        found[part] = first_cut(data, from, std::min(end, from + stretch), end, inside[part] != 0, at_end);
    }
    for (size_t part = 1; part < parts; ++part) {
        if (found[part] != kNone && found[part] > cuts.back() && (at_end || found[part] < end)) cuts.push_back(found[part]);
    }
    if (at_end) {
        if (cuts.back() < end) cuts.push_back(end);
        return cuts;
    }
    const size_t last = last_cut(data, start, end, inside[parts] != 0);
    while (cuts.size() > 1 && (last == kNone || cuts.back() > last)) cuts.pop_back();
    if (last != kNone && last > cuts.back()) cuts.push_back(last);
    return cuts;
}

}  // namespace yolt
