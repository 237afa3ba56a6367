/*
 * Opens a zip archive through libzip for reading, finds members by name and unpacks them whole or
 * piece by piece. A name goes through `locate` to an index and through `open_index` to a `Member`,
 * whose state carries the limits on its output. Reads end up in `read_state`, which counts the
 * bytes unpacked so far and fails once they pass a limit. The archive handle must outlive the
 * members opened from it, since their libzip files depend on it.
 */
#include "files/formats/workbook/zip_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"

namespace yolt {

struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    uint64_t file_size = UINT64_MAX;  // what no member's packed size can exceed
    ~Handle() {
        // `zip_discard` closes the archive without writing anything back.
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const std::string& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // The text belongs to `error`, so it is copied into a string before `zip_error_fini`
        // releases it.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return error_new(text);
    }
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    struct stat info {};
    // When `stat` fails the size stays at UINT64_MAX, and packed sizes are then taken as the
    // archive states them.
    if (::stat(path.c_str(), &info) == 0) handle->file_size = static_cast<uint64_t>(info.st_size);
    return ZipArchive(std::move(handle));
}

int64_t ZipArchive::locate(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(m_handle->archive, name.c_str(), 0);
    // An exact match wins: with "Data.xml" and "data.xml" both present, either name finds its own
    // member, and "DATA.XML" falls through to the lookup that ignores case.
    return index >= 0 ? index : zip_name_locate(m_handle->archive, name.c_str(), ZIP_FL_NOCASE);
}

bool ZipArchive::has(const std::string& name) const { return locate(name) >= 0; }

uint64_t ZipArchive::unpacked_size(const std::string& name) const {
    const int64_t index = locate(name);
    zip_stat_t info;
    // libzip flags in `valid` the fields it could fill in, so `size` counts only once its flag is
    // seen.
    if (index < 0 || zip_stat_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE)) {
        return 0;
    }
    return info.size;
}

// Shared by a `Member` and a `Rest` taken from it: both go on from one position and one count, and
// the file closes when the last of them lets go.
struct ZipArchive::Member::State {
    zip_file_t* file = nullptr;
    std::string name;
    uint64_t unpacked = 0;
    uint64_t ratio_limit = UINT64_MAX;  // `kMaxUnpackRatio` times its packed size
    bool whole = false;                 // read into memory, so at most `kMaxMemberBytes`
    bool at_end = false;
    ~State() {
        if (file) zip_fclose(file);
    }
};

ZipArchive::Member::Member(std::shared_ptr<State> state) : m_state(std::move(state)) {}
ZipArchive::Member::Member(Member&&) noexcept = default;
ZipArchive::Member& ZipArchive::Member::operator=(Member&&) noexcept = default;
ZipArchive::Member::~Member() = default;

// The limits are tested after the bytes arrive, so on an error `into` may already hold data the
// caller must drop. `size` must be above 0, because a read of 0 bytes is taken as the member's
// end.
Result<size_t> ZipArchive::Member::read_state(State& state, char* into, size_t size) {
    TRY_STATUS(check_interrupt());
    if (state.at_end) return size_t{0};
    const zip_int64_t got = zip_fread(state.file, into, size);
    if (got < 0) return error_new(fmt::format("{}: {}", state.name, zip_file_strerror(state.file)));
    if (got == 0) state.at_end = true;
    state.unpacked += static_cast<uint64_t>(got);
    // Past the ratio a member is damaged, however it is read.
    if (state.unpacked > state.ratio_limit) {
        return error_new(fmt::format("{}: the archive is damaged: the member unpacks to more than {} times its packed size",
                                     state.name, kMaxUnpackRatio));
    }
    if (state.whole && state.unpacked > kMaxMemberBytes) {
        return error_new(fmt::format("{}: the member unpacks to more than 4 GiB", state.name));
    }
    return static_cast<size_t>(got);
}

Result<size_t> ZipArchive::Member::read(char* into, size_t size) { return read_state(*m_state, into, size); }

Status ZipArchive::Member::Rest::read_to_end() {
    char buffer[1 << 16];
    while (true) {
        // The bytes are thrown away; what counts is the status, as an error in the unread part
        // surfaces here.
        if (TRY(read_state(*m_state, buffer, sizeof buffer)) == 0) return Status();
    }
}

Result<ZipArchive::Member> ZipArchive::open_index(const std::string& name, int64_t index, bool whole) const {
    auto state = std::make_shared<Member::State>();
    state->name = name;
    state->file = zip_fopen_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0);
    if (!state->file) return error_new(fmt::format("{}: {}", name, zip_strerror(m_handle->archive)));
    // A member is read for what it holds, not for the sizes the archive declares: one that
    // unpacks to far more than it packs to is damaged (no compression method this reader meets
    // comes close to the ratio), and no member packs to more than the file holds, whatever its
    // entry claims.
    zip_stat_t info;
    const uint64_t file_size = std::max<uint64_t>(m_handle->file_size, 1);
    const bool stated = zip_stat_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0, &info) == 0 &&
                        (info.valid & ZIP_STAT_COMP_SIZE);
    // The lower bound of 1 keeps a stated size of 0 from giving a limit of 0, and the upper bound
    // caps false claims: 10 GB stated in a file of 2,000 bytes counts as 2,000, a limit of
    // 2,200,000 unpacked bytes.
    const uint64_t packed = stated ? std::clamp<uint64_t>(info.comp_size, 1, file_size) : file_size;
    // The product saturates, since a packed size near UINT64_MAX would wrap round to a small
    // limit.
    state->ratio_limit = packed > UINT64_MAX / kMaxUnpackRatio ? UINT64_MAX : packed * kMaxUnpackRatio;
    state->whole = whole;
    return Member(std::move(state));
}

Result<std::optional<ZipArchive::Member>> ZipArchive::open_member(const std::string& name) const {
    const int64_t index = locate(name);
    if (index < 0) return std::optional<Member>();
    return std::optional<Member>(TRY(open_index(name, index, false)));
}

Result<std::optional<std::string>> ZipArchive::read(const std::string& name) const {
    const int64_t index = locate(name);
    if (index < 0) return std::optional<std::string>();
    Member member = TRY(open_index(name, index, true));
    // The buffer grows as data arrives.
    std::string bytes;
    // Nothing is reserved from the declared size, so a false one costs no memory.
    char buffer[1 << 16];
    while (const size_t got = TRY(member.read(buffer, sizeof buffer))) bytes.append(buffer, got);
    return std::optional<std::string>(std::move(bytes));
}

// An archive without members starts with a different record and gives false.
bool looks_like_zip(const std::string& head) { return head.size() >= 4 && head.compare(0, 4, "PK\x03\x04") == 0; }

}  // namespace yolt
