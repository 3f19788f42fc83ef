// Read-only memory maps of files. A map is held by a shared owner so that
// storages borrowing sections of it keep it alive after the file object that
// opened it is gone; the last owner unmaps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quv {

class MemoryMap;
// The shared owner: counted atomically, so storages built on one map may be
// copied and dropped from any thread.
using SharedMemoryMap = std::shared_ptr<const MemoryMap>;

class MemoryMap {
public:
    // Maps the whole file at `path`. Io errors ("IO error: {}") when the file
    // cannot be opened, examined or mapped. The file is closed on return;
    // the map stays valid.
    static SharedMemoryMap open(const std::string& path);
    // Maps the whole file behind an open descriptor, which stays the
    // caller's (it may be closed afterwards). Errors as for `open`.
    static SharedMemoryMap map_file(int fd);
    // Maps the bytes [offset, offset + len) of an open file. A section that
    // does not lie inside the file is refused (Io) before anything is mapped:
    // touching a mapped page past the end of a file kills the process.
    static SharedMemoryMap map_section(int fd, uint64_t offset, uint64_t len);

    ~MemoryMap();
    MemoryMap(const MemoryMap&) = delete;
    MemoryMap& operator=(const MemoryMap&) = delete;

    // Touching a mapped page that a shrunken file no longer backs kills the
    // process (SIGBUS). Readers call this before they touch the map: an Io
    // error when the file is now shorter than the mapped section. (A file
    // shrunk between this check and the read still faults: the map cannot
    // guard against a concurrent writer, only catch one that came before.)
    void check_intact() const;

    // The mapped bytes (null and empty for an empty file or section).
    const uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return len_; }
    std::span<const uint8_t> bytes() const noexcept { return {data_, len_}; }

private:
    // Built only by the factories, behind a shared owner.
    struct Private {};

public:
    MemoryMap(Private, void* base, std::size_t map_len, const uint8_t* data, std::size_t len, int fd,
              uint64_t file_end) noexcept
        : base_(base), map_len_(map_len), data_(data), len_(len), fd_(fd), file_end_(file_end) {}

private:
    void* base_;           // what munmap releases (null when nothing is mapped)
    std::size_t map_len_;  // its length, from the page boundary below `data_`
    const uint8_t* data_;
    std::size_t len_;
    int fd_;             // a descriptor of our own on the file, for check_intact (-1: none)
    uint64_t file_end_;  // the file offset just past the mapped section
};

}  // namespace quv
