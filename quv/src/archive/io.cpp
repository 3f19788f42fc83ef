/*
 * Wraps a POSIX descriptor as both a byte source and a byte sink, and puts fixed-size buffers in
 * front of any source or sink. File retries calls interrupted by a signal and turns any other
 * errno into an Io error. BufReader holds bytes the source has already passed, and BufWriter holds
 * bytes the sink has not yet seen, so every seek and position query must allow for those buffered
 * bytes. Neither buffered class owns its stream. BufWriter hands bytes on when a write does not
 * fit, for a slice of at least its capacity, on a seek, on flush and on destruction.
 */
#include "archive/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace quv::archive {

// The message is the fixed prefix followed by the text, e.g. "eof" gives "IO error: eof".
Error io_error(std::string_view text) {
    std::string message = "IO error: ";
    message += text;
    return Error(std::move(message), ErrorKind::Io);
}

namespace {

[[noreturn, gnu::cold]] void throw_errno(int err) { throw Error::io_errno(err); }

// One system call's byte count: read and write never move more than this in
// one call on Linux, and ssize_t must hold the result.
constexpr std::size_t MAX_IO_CHUNK = 0x7ffff000;

}  // namespace

// ---- File ---------------------------------------------------------------

File File::open_with(const std::string& path, int flags) {
    int fd;
    do {
        // O_CLOEXEC is added to every open so the descriptor is not inherited across exec. Mode
        // 0666 only matters with O_CREAT, and the process umask still reduces it. An open
        // interrupted by a signal is simply run again.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno(errno);
    return File(fd);
}

File File::open_read(const std::string& path) { return open_with(path, O_RDONLY); }

// With O_CREAT, O_EXCL makes the open fail with EEXIST when the path already exists.
File File::create_new(const std::string& path) { return open_with(path, O_WRONLY | O_CREAT | O_EXCL); }

File File::open_append(const std::string& path) {
    // There is no O_TRUNC, and the end is reached by a seek rather than O_APPEND. Writes therefore
    // extend the file, yet a later seek back still takes effect.
    File f = open_with(path, O_WRONLY | O_CREAT);
    if (::lseek(f.fd_, 0, SEEK_END) < 0) throw_errno(errno);
    return f;
}

// The moved-from object is left holding -1, so its destructor and close do nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor this object held before taking over the other's. The self-move
        // check stops it from closing the one it is about to keep.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void File::close() {
    // The member is cleared before the call, so neither a second close nor the destructor ever
    // closes a number the process may since have reused.
    const int fd = std::exchange(fd_, -1);
    // close is not retried on EINTR: the descriptor is gone either way.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_errno(errno);
}

uint64_t File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw_errno(errno);
    // A negative size cannot become an unsigned count, so it is reported as EINVAL.
    if (st.st_size < 0) throw_errno(EINVAL);
    return static_cast<uint64_t>(st.st_size);
}

std::size_t File::read(uint8_t* dst, std::size_t n) {
    if (n == 0) return 0;
    for (;;) {
        // Each call asks for at most MAX_IO_CHUNK bytes, so a larger n returns a short count and
        // the caller loops. A result of 0 means end of file.
        const ssize_t r = ::read(fd_, dst, n < MAX_IO_CHUNK ? n : MAX_IO_CHUNK);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) throw_errno(errno);
    }
}

std::size_t File::write(const uint8_t* src, std::size_t n) {
    if (n == 0) return 0;
    for (;;) {
        // Chunked the same way as read. A short count is returned as it is, and BufWriter loops on
        // it.
        const ssize_t r = ::write(fd_, src, n < MAX_IO_CHUNK ? n : MAX_IO_CHUNK);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) throw_errno(errno);
    }
}

std::optional<uint64_t> File::known_size() {
    struct stat st {};
    // A failed fstat, a file that is not regular or a negative size all give no size rather than
    // an error, because the size only guides buffer sizing.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t File::seek(int64_t offset, Whence whence) {
    // Whence has two values, so anything other than Start counts from the current position.
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence == Whence::Start ? SEEK_SET : SEEK_CUR);
    if (r < 0) throw_errno(errno);
    return static_cast<uint64_t>(r);
}

// ---- BufReader ----------------------------------------------------------

BufReader::BufReader(ByteSource& source, std::size_t capacity) : source_(source), buf_(capacity) {
    QUV_ASSERT(capacity > 0);
}

// Both counters are reset before the source is read. If the read throws, the buffer is left empty
// instead of stale bytes being counted as unread.
void BufReader::fill() {
    pos_ = 0;
    filled_ = 0;
    filled_ = source_.read(buf_.data(), buf_.size());
    if (filled_ > buf_.size()) [[unlikely]] panic("a byte source returned more bytes than asked for");
}

std::size_t BufReader::read(uint8_t* dst, std::size_t n) {
    if (n == 0) return 0;
    if (pos_ == filled_) {
        // With the buffer empty and n at least its capacity, copying through it gains nothing, so
        // the source fills dst directly. With capacity 8192, a 10000-byte request goes straight
        // through.
        if (n >= buf_.size()) {
            const std::size_t r = source_.read(dst, n);
            if (r > n) [[unlikely]] panic("a byte source returned more bytes than asked for");
            return r;
        }
        fill();
        if (filled_ == 0) return 0;
    }
    // Serves what is buffered even when that is fewer than n bytes, e.g. 100 buffered with n = 300
    // returns 100. A later call refills.
    const std::size_t k = std::min(n, filled_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, k);
    pos_ += k;
    return k;
}

void BufReader::read_exact(std::span<uint8_t> dst) {
    std::size_t done = 0;
    while (done < dst.size()) {
        const std::size_t r = read(dst.data() + done, dst.size() - done);
        // Here 0 can only mean end of data, because the loop never asks for 0 bytes.
        if (r == 0) throw io_error(FAILED_TO_FILL);
        done += r;
    }
}

bool BufReader::read_byte(uint8_t& out) {
    if (pos_ == filled_) {
        fill();
        if (filled_ == 0) return false;
    }
    out = buf_[pos_++];
    return true;
}

void BufReader::seek_relative(int64_t delta) {
    // Both bounds fit: the buffer is far smaller than 2^63 bytes.
    const int64_t back = static_cast<int64_t>(pos_);
    const int64_t ahead = static_cast<int64_t>(filled_ - pos_);
    // With pos_ 100 and filled_ 500, any delta from -100 to 400 just moves pos_.
    if (delta >= -back && delta <= ahead) {
        pos_ = static_cast<std::size_t>(back + delta);
        return;
    }
    // The source stands `ahead` bytes past the logical position.
    int64_t target;
    // Continuing that example, delta 450 becomes a source seek of 450 - 400 = 50.
    if (__builtin_sub_overflow(delta, ahead, &target)) throw io_error("seek offset overflows a signed 64-bit position");
    pos_ = 0;
    filled_ = 0;
    // The buffer is dropped before the seek, so if the seek throws, the next read still comes
    // fresh from the source.
    source_.seek(target, Whence::Current);
}

uint64_t BufReader::seek(int64_t offset, Whence whence) {
    if (whence == Whence::Current) {
        // The logical position lies `ahead` bytes behind the source, so those bytes are
        // subtracted: offset 10 with 30 bytes buffered becomes a source seek of -20.
        const int64_t ahead = static_cast<int64_t>(filled_ - pos_);
        if (__builtin_sub_overflow(offset, ahead, &offset))
            throw io_error("seek offset overflows a signed 64-bit position");
    }
    pos_ = 0;
    filled_ = 0;
    return source_.seek(offset, whence);
}

uint64_t BufReader::position() {
    const uint64_t at = source_.seek(0, Whence::Current);
    // The source's position minus the unread buffered bytes: a source at 8192 with 192 bytes
    // unread gives 8000.
    const uint64_t ahead = filled_ - pos_;
    if (at < ahead) [[unlikely]] throw io_error("the source reported a position before the bytes it returned");
    return at - ahead;
}

// ---- BufWriter ----------------------------------------------------------

BufWriter::BufWriter(ByteSink& sink, std::size_t capacity) : sink_(sink), buf_(capacity) {
    QUV_ASSERT(capacity > 0);
}

BufWriter::~BufWriter() {
    try {
        flush_buffer();
    } catch (...) {
        // Nothing can report it here; flush() does.
    }
}

void BufWriter::write_to_sink(const uint8_t* src, std::size_t n) {
    while (n > 0) {
        // Loops over short writes, moving the pointer and count on by what the sink took.
        const std::size_t w = sink_.write(src, n);
        if (w == 0) throw io_error("failed to write whole buffer");
        if (w > n) [[unlikely]] panic("a byte sink reported more bytes written than it was given");
        src += w;
        n -= w;
    }
}

void BufWriter::flush_buffer() {
    std::size_t done = 0;
    try {
        while (done < len_) {
            // done counts the bytes the sink has accepted. If the sink takes 5000 of 8192 and then
            // throws, the catch leaves 3192 bytes buffered from offset 0.
            const std::size_t w = sink_.write(buf_.data() + done, len_ - done);
            if (w == 0) throw io_error("failed to write whole buffer");
            if (w > len_ - done) [[unlikely]] panic("a byte sink reported more bytes written than it was given");
            done += w;
        }
    } catch (...) {
        // Keep only what the sink has not taken, so that a retry does not
        // write anything twice.
        std::memmove(buf_.data(), buf_.data() + done, len_ - done);
        len_ -= done;
        throw;
    }
    // Reached only once every buffered byte has gone out.
    len_ = 0;
}

void BufWriter::write_all(std::span<const uint8_t> bytes) {
    // Flushes only when the new bytes do not fit the free space. With capacity 8192, 8000 bytes
    // buffered and 300 new ones, the buffer goes out first and then the 300 are copied in.
    if (bytes.size() > buf_.size() - len_) flush_buffer();
    // The buffer is always empty at this point: either it was flushed, or len_ was already 0. A
    // large slice therefore reaches the sink after everything written before it.
    if (bytes.size() >= buf_.size()) {
        write_to_sink(bytes.data(), bytes.size());
        return;
    }
    // memcpy is skipped for an empty span, whose data() may be null.
    if (!bytes.empty()) std::memcpy(buf_.data() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
}

void BufWriter::write_zeros(std::size_t n) {
    // Writes zeros in pieces from one static block, so padding of any length needs no allocation:
    // n = 600 goes out as 256, 256 and 88.
    static constexpr uint8_t zeros[256] = {};
    while (n > 0) {
        const std::size_t k = n < sizeof zeros ? n : sizeof zeros;
        write_all(std::span<const uint8_t>(zeros, k));
        n -= k;
    }
}

uint64_t BufWriter::seek(int64_t offset, Whence whence) {
    // Buffered bytes belong at the sink's current position, so they must go out before the
    // position moves.
    flush_buffer();
    return sink_.seek(offset, whence);
}

uint64_t BufWriter::seek_to(uint64_t pos) {
    // A position above INT64_MAX cannot be passed as the signed offset that seek takes.
    if (pos > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw io_error("seek position overflows a signed 64-bit position");
    return seek(static_cast<int64_t>(pos), Whence::Start);
}

void BufWriter::flush() {
    flush_buffer();
    // The buffer reaches the sink before the sink is asked to pass on its own buffered bytes.
    sink_.flush();
}

}  // namespace quv::archive
