#include "files/formats/workbook/zip_archive.hpp"

#include <zip.h>

#include <fmt/format.h>

namespace yolt {

struct ZipArchive::Handle {
    zip_t* archive = nullptr;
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
    return ZipArchive(std::move(handle));
}

bool ZipArchive::has(const std::string& name) const { return zip_name_locate(m_handle->archive, name.c_str(), 0) >= 0; }

Result<std::optional<std::string>> ZipArchive::read(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(m_handle->archive, name.c_str(), 0);
    if (index < 0) return std::optional<std::string>();
    zip_file_t* file = zip_fopen_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return error_new(fmt::format("{}: {}", name, zip_strerror(m_handle->archive)));
    std::string bytes;
    zip_stat_t info;
    if (zip_stat_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0, &info) == 0 &&
        (info.valid & ZIP_STAT_SIZE) && info.size < kMaxMemberBytes) {
        bytes.reserve(static_cast<size_t>(info.size));
    }
    char buffer[1 << 16];
    while (true) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            std::string text = fmt::format("{}: {}", name, zip_file_strerror(file));
            zip_fclose(file);
            return error_new(text);
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<size_t>(got) > kMaxMemberBytes) {
            zip_fclose(file);
            return error_new(fmt::format("{}: the member unpacks to more than 4 GiB", name));
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    zip_fclose(file);
    return std::optional<std::string>(std::move(bytes));
}

bool looks_like_zip(const std::string& head) { return head.size() >= 4 && head.compare(0, 4, "PK\x03\x04") == 0; }

}  // namespace yolt
