#include "files/loading/file_cache.hpp"

#include <mutex>

namespace yolt {
namespace {

struct FileCache {
    std::mutex lock;
    std::vector<FileCacheEntry> entries;
};

FileCache& the_cache() {
    static FileCache cache;
    return cache;
}

bool same_key(const FileCacheEntry& entry, std::string_view path, const std::optional<std::string>& sheet) {
    return entry.path == path && entry.sheet == sheet;
}

}  // namespace

SharedRawTable find_cached_file(std::string_view path, const std::optional<std::string>& sheet, const FileStamp& stamp) {
    FileCache& cache = the_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    for (const FileCacheEntry& entry : cache.entries) {
        if (same_key(entry, path, sheet) && entry.stamp == stamp && entry.data) return entry.data;
    }
    return nullptr;
}

SharedScannedLoad find_cached_scan(std::string_view path, const FileStamp& stamp, const std::optional<std::string>& sheet) {
    FileCache& cache = the_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    for (const FileCacheEntry& entry : cache.entries) {
        if (same_key(entry, path, sheet) && entry.stamp == stamp && entry.scan) return entry.scan;
    }
    return nullptr;
}

void drop_cached_file(std::vector<FileCacheEntry>& entries, std::string_view path, const std::optional<std::string>& sheet) {
    std::erase_if(entries, [&](const FileCacheEntry& entry) { return same_key(entry, path, sheet); });
}

void store_cached_file(FileCacheEntry entry) {
    FileCache& cache = the_cache();
    std::vector<FileCacheEntry> released;  // freed after the lock is let go
    std::lock_guard<std::mutex> held(cache.lock);
    released = cache.entries;
    drop_cached_file(cache.entries, entry.path, entry.sheet);
    if (cache.entries.size() >= kFileCacheCapacity) cache.entries.erase(cache.entries.begin());
    cache.entries.push_back(std::move(entry));
}

void clear_file_cache() {
    FileCache& cache = the_cache();
    std::vector<FileCacheEntry> released;
    std::lock_guard<std::mutex> held(cache.lock);
    released.swap(cache.entries);
}

std::vector<std::pair<std::string, std::optional<std::string>>> cached_file_keys() {
    FileCache& cache = the_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    std::vector<std::pair<std::string, std::optional<std::string>>> keys;
    for (const FileCacheEntry& entry : cache.entries) keys.emplace_back(entry.path, entry.sheet);
    return keys;
}

}  // namespace yolt
