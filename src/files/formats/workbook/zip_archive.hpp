#pragma once
// Read-only access to the members of a zip archive (the container of xlsx, xlsm, xlsb and ods
// files), over libzip.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/ground/error.hpp"

namespace yolt {

class ZipArchive {
public:
    // The most a member read whole into memory (`read`) unpacks to; one read a piece at a time
    // (`open_member`, a sheet past 4 GiB) has no such bound.
    static constexpr size_t kMaxMemberBytes = size_t{1} << 32;
    // Deflate unpacks to at most about 1,032 times its packed size: every member is held to it.
    static constexpr uint64_t kMaxUnpackRatio = 1'100;
    // A failure's message is the reader's own text (no path in front).
    static Result<ZipArchive> open(const std::string& path);
    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Members are found by their names as given, else ignoring ASCII letter case (a package's
    // part names are compared so).
    bool has(const std::string& name) const;
    // The size the archive says a member unpacks to (0 when it says none): a hint only.
    uint64_t unpacked_size(const std::string& name) const;
    // The member's bytes; absent when there is no such member. A member that unpacks to more
    // than `kMaxMemberBytes`, or to more than `kMaxUnpackRatio` times its packed size, is
    // refused when its bytes get there (an archive can claim any size).
    Result<std::optional<std::string>> read(const std::string& name) const;

    // A member read a piece at a time, of any size but under the ratio (the archive must
    // outlive it).
    class Member {
        struct State;

    public:
        Member(Member&&) noexcept;
        Member& operator=(Member&&) noexcept;
        ~Member();
        // Up to `size` more bytes into `into`: 0 at the member's end. Looks at the interrupt flag.
        // The read that reaches the end checks the member whole: one whose bytes do not match
        // its CRC-32 fails there ("{name}: CRC error").
        Result<size_t> read(char* into, size_t size);

        // What is left of the member after its reader stopped (at the end of the rows it wanted):
        // read to the member's end on request, so the member is checked whole.
        class Rest {
        public:
            Status read_to_end();

        private:
            friend class Member;
            explicit Rest(std::shared_ptr<State> state) : m_state(std::move(state)) {}
            std::shared_ptr<State> m_state;
        };
        Rest rest() const { return Rest(m_state); }

    private:
        friend class ZipArchive;
        static Result<size_t> read_state(State& state, char* into, size_t size);
        explicit Member(std::shared_ptr<State> state);
        std::shared_ptr<State> m_state;
    };
    // Absent when there is no such member.
    Result<std::optional<Member>> open_member(const std::string& name) const;

private:
    struct Handle;
    explicit ZipArchive(std::unique_ptr<Handle> handle);
    // The member's index, or -1.
    int64_t locate(const std::string& name) const;
    // The member at `index` with its limits: `whole` when it is to be read into memory.
    Result<Member> open_index(const std::string& name, int64_t index, bool whole) const;
    std::unique_ptr<Handle> m_handle;
};

// Whether the file starts like a zip archive.
bool looks_like_zip(const std::string& head);

}  // namespace yolt
