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
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return error_new(text);
    }
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) handle->file_size = static_cast<uint64_t>(info.st_size);
    return ZipArchive(std::move(handle));
}

bool ZipArchive::has(const std::string& name) const { return zip_name_locate(m_handle->archive, name.c_str(), 0) >= 0; }

Result<std::optional<std::string>> ZipArchive::read(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(m_handle->archive, name.c_str(), 0);
    if (index < 0) return std::optional<std::string>();
    zip_file_t* file = zip_fopen_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return error_new(fmt::format("{}: {}", name, zip_strerror(m_handle->archive)));
    // The sizes an archive declares are not trusted: the buffer grows as data arrives, and a
    // member that unpacks to far more than it packs to is damaged (no compression method this
    // reader meets comes close to the ratio).
    uint64_t unpacked_limit = kMaxMemberBytes;
    zip_stat_t info;
    if (zip_stat_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0, &info) == 0 && (info.valid & ZIP_STAT_COMP_SIZE)) {
        const uint64_t packed = std::clamp<uint64_t>(info.comp_size, 1, std::max<uint64_t>(m_handle->file_size, 1));
        unpacked_limit = packed > kMaxMemberBytes / kMaxUnpackRatio ? kMaxMemberBytes : packed * kMaxUnpackRatio;
    }
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        if (interrupt_requested()) {
            zip_fclose(file);
            return interrupted_error();
        }
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            std::string text = fmt::format("{}: {}", name, zip_file_strerror(file));
            zip_fclose(file);
            return error_new(text);
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<size_t>(got) > unpacked_limit) {
            zip_fclose(file);
            if (unpacked_limit == kMaxMemberBytes) return error_new(fmt::format("{}: the member unpacks to more than 4 GiB", name));
            return error_new(fmt::format("{}: the archive is damaged: the member unpacks to more than {} times its packed size",
                                         name, kMaxUnpackRatio));
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    zip_fclose(file);
    return std::optional<std::string>(std::move(bytes));
}

bool looks_like_zip(const std::string& head) { return head.size() >= 4 && head.compare(0, 4, "PK\x03\x04") == 0; }

}  // namespace yolt
