/*
 * Opens a file read-only, checks that a requested section lies inside it, and maps that section
 * shared and read-only from the page boundary below its offset. The resulting MemoryMap is handed
 * out behind a shared owner. It keeps a duplicated descriptor so check_intact can later compare
 * the file's current size with the mapped end. The last owner unmaps and closes that descriptor.
 */
#include "mem/mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/error.h"
#include "base/format.h"

namespace quv {

namespace {

// Closes a descriptor this file opened, on every path.
class FdGuard {
public:
    explicit FdGuard(int fd) noexcept : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int fd_;
};

// A negative reported size is refused as EINVAL rather than converted to a huge unsigned value.
uint64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Error::io_errno(errno);
    if (st.st_size < 0) throw Error::io_errno(EINVAL);
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

SharedMemoryMap MemoryMap::open(const std::string& path) {
    int fd;
    // An open interrupted by a signal is retried; any other failure is thrown with its errno.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Error::io_errno(errno);
    // The map does not need this descriptor: map_section maps from it and duplicates its own, so
    // closing it on return leaves the map valid.
    const FdGuard guard(fd);
    return map_file(fd);
}

SharedMemoryMap MemoryMap::map_file(int fd) { return map_section(fd, 0, file_size(fd)); }

SharedMemoryMap MemoryMap::map_section(int fd, uint64_t offset, uint64_t len) {
    const uint64_t size = file_size(fd);
    // Written as len > size - offset so that offset + len cannot wrap; e.g. offset 10, len 5, size
    // 12 gives 5 > 2 and is refused.
    if (offset > size || len > size - offset) [[unlikely]] {
        throw Error(format("IO error: section of {} bytes at offset {} lies outside the file of {} bytes", len,
                           offset, size),
                    ErrorKind::Io);
    }
    // Nothing is mapped, and fd -1 makes check_intact return at once.
    if (len == 0) return std::make_shared<const MemoryMap>(Private{}, nullptr, 0, nullptr, 0, -1, 0);

    // mmap wants a page-aligned file offset: map from the page boundary
    // below and point past the lead-in.
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t page_size = page > 0 ? static_cast<uint64_t>(page) : 4096;
    // E.g. page 4096, offset 5000: lead 904, start 4096, and the view begins 904 bytes into the
    // mapping.
    const uint64_t lead = offset % page_size;
    const uint64_t start = offset - lead;
    // len + lead <= size, which fit an off_t when the file exists.
    const uint64_t map_len = len + lead;
    if (map_len > std::numeric_limits<std::size_t>::max() ||
        start > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) [[unlikely]] {
        throw Error::io_errno(EOVERFLOW);
    }

    // Our own descriptor, so the map can check its file's size later
    // whatever the caller does with theirs.
    const int own_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own_fd < 0) throw Error::io_errno(errno);
    void* base = ::mmap(nullptr, static_cast<std::size_t>(map_len), PROT_READ, MAP_SHARED, fd,
                        static_cast<off_t>(start));
    // errno is saved first because close may overwrite it.
    if (base == MAP_FAILED) {
        const int err = errno;
        ::close(own_fd);
        throw Error::io_errno(err);
    }
    // If building the shared owner throws, the mapping and duplicated descriptor are released
    // before rethrowing, so nothing leaks.
    try {
        return std::make_shared<const MemoryMap>(Private{}, base, static_cast<std::size_t>(map_len),
                                                 static_cast<const uint8_t*>(base) + lead,
                                                 static_cast<std::size_t>(len), own_fd, offset + len);
    } catch (...) {
        ::munmap(base, static_cast<std::size_t>(map_len));
        ::close(own_fd);
        throw;
    }
}

void MemoryMap::check_intact() const {
    if (fd_ < 0) return;
    const uint64_t size = file_size(fd_);
    if (size < file_end_) [[unlikely]] {
        throw Error(format("IO error: the mapped file shrank to {} bytes while {} bytes are mapped from it", size,
                           file_end_),
                    ErrorKind::Io);
    }
}

MemoryMap::~MemoryMap() {
    if (base_ != nullptr) ::munmap(base_, map_len_);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quv
