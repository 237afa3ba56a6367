/*
 * Keeps parsed results in one vector behind one mutex, ordered by when they were stored. Lookups
 * scan the vector for a matching key and stamp and copy the result out under the lock. New entries
 * go through store_locked, which replaces the key's old entry and evicts from the front. Entries
 * removed by storing or clearing are moved to a list declared before the lock guard, so they are
 * destroyed after the mutex is released.
 */
#include "files/loading/file_cache.hpp"

#include <mutex>

#include "engine/ground/large_blocks.hpp"

namespace yolt {
namespace {

struct FileCache {
    std::mutex lock;
    std::vector<FileCacheEntry> entries;
};

// Built on first use, so a call made during static initialisation still finds a constructed cache.
FileCache& the_cache() {
    static FileCache cache;
    return cache;
}

bool same_key(const FileCacheEntry& entry, std::string_view path, const std::optional<std::string>& sheet) {
    return entry.path == path && entry.sheet == sheet;
}

// Under memory pressure: every entry goes, unless this or another thread is using the list
// (`try_lock` answers at once, for the thread holding the lock too).
bool drop_cache_for_memory() {
    FileCache& cache = the_cache();
    std::vector<FileCacheEntry> released;
    {
        std::unique_lock<std::mutex> held(cache.lock, std::try_to_lock);
        if (!held.owns_lock()) return false;
        // The inner block ends the lock before `released` is destroyed, so freeing large tables
        // does not hold up other threads.
        released.swap(cache.entries);
    }
    return !released.empty();
}
// Registers the callback during static initialisation; the comma expression is there to give the
// constant a value.
[[maybe_unused]] const bool g_holder_added = (add_spare_memory_holder(drop_cache_for_memory), true);

// Stores `entry` as the newest, as `store_cached_file` describes; the entries it replaces go
// to `released`, to be freed once the lock is let go.
void store_locked(FileCache& cache, FileCacheEntry entry, std::vector<FileCacheEntry>& released) {
    for (auto found = cache.entries.begin(); found != cache.entries.end();) {
        if (!same_key(*found, entry.path, entry.sheet)) {
            ++found;
            continue;
        }
        // Typed tables outlive a re-parse only if the file is unchanged and the new entry brings
        // none. They must be moved out before the old entry goes to `released`.
        if (found->stamp == entry.stamp && entry.tables.empty()) entry.tables = std::move(found->tables);
        released.push_back(std::move(*found));
        found = cache.entries.erase(found);
    }
    // Tested after the key's old entry is gone, so re-storing one of eight cached files leaves
    // seven and evicts nothing, while a ninth key pushes out the front one. One eviction is
    // enough, as each store adds one entry.
    if (cache.entries.size() >= kFileCacheCapacity) {
        released.push_back(std::move(cache.entries.front()));
        cache.entries.erase(cache.entries.begin());
    }
    cache.entries.push_back(std::move(entry));
}

}  // namespace

SharedRawTable find_cached_file(std::string_view path, const std::optional<std::string>& sheet, const FileStamp& stamp) {
    FileCache& cache = the_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    for (const FileCacheEntry& entry : cache.entries) {
        // `data` is null in an entry made for a typed table alone, so a matching key and stamp is
        // not yet a hit.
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

std::optional<CachedTable> find_cached_table(std::string_view path, const std::optional<std::string>& sheet,
                                             const FileStamp& stamp, std::string_view schema) {
    FileCache& cache = the_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    for (const FileCacheEntry& entry : cache.entries) {
        if (!same_key(entry, path, sheet) || entry.stamp != stamp) continue;
        for (const CachedTable& kept : entry.tables) {
            // Schemas are compared as exact text: the same columns spelled differently miss.
            if (kept.schema == schema) return kept;
        }
    }
    return std::nullopt;
}

void keep_cached_table(const std::string& path, const std::optional<std::string>& sheet, const FileStamp& stamp,
                       CachedTable table) {
    FileCache& cache = the_cache();
    std::vector<FileCacheEntry> released;
    CachedTable released_table;
    std::lock_guard<std::mutex> held(cache.lock);
    for (FileCacheEntry& entry : cache.entries) {
        if (!same_key(entry, path, sheet) || entry.stamp != stamp) continue;
        // The same schema is removed first, so renewing one of four tables does not push out
        // another; a fifth schema drops the front one.
        std::erase_if(entry.tables, [&](const CachedTable& kept) { return kept.schema == table.schema; });
        if (entry.tables.size() >= kCachedTablesPerFile) {
            released_table = std::move(entry.tables.front());
            entry.tables.erase(entry.tables.begin());
        }
        entry.tables.push_back(std::move(table));
        return;
    }
    // Reached when no entry has both this key and this stamp. The new one has no raw rows, and
    // store_locked removes an entry of the key with an older stamp.
    FileCacheEntry entry{path, sheet, stamp, nullptr};
    entry.tables.push_back(std::move(table));
    store_locked(cache, std::move(entry), released);
}

void drop_cached_file(std::vector<FileCacheEntry>& entries, std::string_view path, const std::optional<std::string>& sheet) {
    std::erase_if(entries, [&](const FileCacheEntry& entry) { return same_key(entry, path, sheet); });
}

void store_cached_file(FileCacheEntry entry) {
    FileCache& cache = the_cache();
    std::vector<FileCacheEntry> released;  // freed after the lock is let go
    std::lock_guard<std::mutex> held(cache.lock);
    store_locked(cache, std::move(entry), released);
}

void clear_file_cache() {
    FileCache& cache = the_cache();
    std::vector<FileCacheEntry> released;
    std::lock_guard<std::mutex> held(cache.lock);
    // The swap keeps the locked part short; the old entries are destroyed with `released`, after
    // `held` has unlocked.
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
