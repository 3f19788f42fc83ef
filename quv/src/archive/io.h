// Byte streams for the archive code: the abstract source and sink that a
// file or a Python file-like object implements, a POSIX file behind a small
// RAII class, and the 8192-byte buffered reader and writer that every
// archive read and write goes through.
//
// Failures are thrown as `Error` of kind Io whose message is "IO error: "
// followed by the failure's own text (`io_error`); an implementation of the
// interfaces throws those too (the Python adaptors carry the exception's
// text in them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quv::archive {

// Error(kind Io, "IO error: {text}").
[[gnu::cold]] Error io_error(std::string_view text);

// The end of the data inside an exact read.
inline constexpr std::string_view FAILED_TO_FILL = "failed to fill whole buffer";

// Where a seek counts from: the stream's start, or its current position.
enum class Whence : int { Start = 0, Current = 1 };

// Something bytes are read from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes (n > 0) into dst and returns how many; 0 only at
    // the end of the data. Never returns more than n.
    virtual std::size_t read(uint8_t* dst, std::size_t n) = 0;
    // Moves to `offset` from the start (offset >= 0) or from the current
    // position, and returns the new position counted from the start.
    virtual uint64_t seek(int64_t offset, Whence whence) = 0;
    // The source's total byte count from its start when it knows it (a
    // regular file), else none. Only sizes buffers: a read may still come
    // short, and is then refused as any short read is.
    virtual std::optional<uint64_t> known_size() { return std::nullopt; }

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

// Something bytes are written to.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes some of the n bytes (n > 0) and returns how many; 0 means the
    // sink takes no more.
    virtual std::size_t write(const uint8_t* src, std::size_t n) = 0;
    // As ByteSource::seek.
    virtual uint64_t seek(int64_t offset, Whence whence) = 0;
    // Hands what the sink itself buffers on to its destination.
    virtual void flush() = 0;

protected:
    ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
};

// An open POSIX file descriptor, closed by the destructor. Never opened with
// O_APPEND: the archive writer patches what it wrote by seeking back, which
// appending mode silently ignores.
class File final : public ByteSource, public ByteSink {
public:
    // For reading.
    static File open_read(const std::string& path);
    // For writing, created anew; fails when the path exists.
    static File create_new(const std::string& path);
    // For writing, created when missing, positioned at its end.
    static File open_append(const std::string& path);
    // Takes over a descriptor that the caller opened.
    static File adopt(int fd) noexcept { return File(fd); }

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    int fd() const noexcept { return fd_; }
    // The file's current size.
    uint64_t size() const;
    // Closes now, reporting a failure of close (the destructor ignores it).
    void close();

    std::size_t read(uint8_t* dst, std::size_t n) override;
    std::size_t write(const uint8_t* src, std::size_t n) override;
    uint64_t seek(int64_t offset, Whence whence) override;
    // The size of a regular file; none for a pipe, a device or a socket.
    std::optional<uint64_t> known_size() override;
    // Nothing is buffered in the process; the kernel's cache is left alone.
    void flush() override {}

private:
    explicit File(int fd) noexcept : fd_(fd) {}
    static File open_with(const std::string& path, int flags);

    int fd_ = -1;
};

inline constexpr std::size_t IO_BUFFER_SIZE = 8192;

// A read buffer in front of a source. Reads that the buffer cannot help
// with (an empty buffer and a request at least its size) go straight to the
// source. Borrows the source, which must outlive it.
class BufReader {
public:
    explicit BufReader(ByteSource& source, std::size_t capacity = IO_BUFFER_SIZE);
    BufReader(const BufReader&) = delete;
    BufReader& operator=(const BufReader&) = delete;

    // Up to n bytes; 0 only at the end of the data (or for n = 0).
    std::size_t read(uint8_t* dst, std::size_t n);
    // Exactly dst.size() bytes; the end of the data first is the Io error
    // "failed to fill whole buffer" (the bytes read so far are consumed).
    void read_exact(std::span<uint8_t> dst);
    // One byte, or false at the end of the data.
    bool read_byte(uint8_t& out);

    // Moves by `delta` from the current position: inside the buffer when
    // the target lies in it, else by one relative seek of the source.
    void seek_relative(int64_t delta);
    // Seeks the source (the buffer is dropped) and returns the new position.
    uint64_t seek(int64_t offset, Whence whence);
    // The position of the next byte read, counted from the source's start.
    uint64_t position();

    ByteSource& source() noexcept { return source_; }
    std::size_t buffered() const noexcept { return filled_ - pos_; }

private:
    void fill();

    ByteSource& source_;
    std::vector<uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t filled_ = 0;
};

// A write buffer in front of a sink. Every seek first writes the buffer
// out. Slices of at least the buffer's size go straight to the sink once the
// buffer is empty. The destructor writes out what is still buffered and
// ignores a failure; call flush to learn of it. Borrows the sink.
class BufWriter {
public:
    explicit BufWriter(ByteSink& sink, std::size_t capacity = IO_BUFFER_SIZE);
    ~BufWriter();
    BufWriter(const BufWriter&) = delete;
    BufWriter& operator=(const BufWriter&) = delete;

    // All of the bytes, or an Io error; a sink that takes none of them is
    // "failed to write whole buffer".
    void write_all(std::span<const uint8_t> bytes);
    void write_zeros(std::size_t n);
    // Writes the buffer out to the sink.
    void flush_buffer();
    // Writes the buffer out, then seeks the sink; returns the new position.
    uint64_t seek(int64_t offset, Whence whence);
    // Seeks to an absolute position (refused when beyond the signed range).
    uint64_t seek_to(uint64_t pos);
    // The sink's position after writing the buffer out.
    uint64_t position() { return seek(0, Whence::Current); }
    // Writes the buffer out and flushes the sink.
    void flush();

    ByteSink& sink() noexcept { return sink_; }
    std::size_t buffered() const noexcept { return len_; }

private:
    void write_to_sink(const uint8_t* src, std::size_t n);

    ByteSink& sink_;
    std::vector<uint8_t> buf_;
    std::size_t len_ = 0;
};

}  // namespace quv::archive
