#include "mem/cpu_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace quv {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// are refused).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < n) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Decodes the well-formed sequence of `n` bytes at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (n == 1) return b0;
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Trims white space at both ends of valid UTF-8 text.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = utf8_sequence_length(s, begin);
        if (n == 0 || !is_white_space(decode(s, begin, n))) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::size_t n = end - start;
        if (utf8_sequence_length(s, start) != n || !is_white_space(decode(s, start, n))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// An unsigned decimal: an optional "+", then one or more digits, nothing
// else, at most `max`.
std::optional<uint32_t> parse_unsigned(std::string_view s, uint32_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// A size text such as "48K", "2048K", "8M" or "32768", in bytes. A size of
// zero is refused: no cache is empty, and an L1 of 0 would shrink every
// block to a single element.
std::optional<uint32_t> parse_size(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    uint64_t multiplier = 1;
    switch (text.back()) {
        case 'K': case 'k': multiplier = uint64_t{1} << 10; break;
        case 'M': case 'm': multiplier = uint64_t{1} << 20; break;
        case 'G': case 'g': multiplier = uint64_t{1} << 30; break;
        default:
            if (text.back() < '0' || text.back() > '9') return std::nullopt;
    }
    if (multiplier != 1) text.remove_suffix(1);
    const std::optional<uint32_t> number = parse_unsigned(text, UINT32_MAX);
    if (!number) return std::nullopt;
    const uint64_t size = *number * multiplier;
    if (size > UINT32_MAX || size == 0) return std::nullopt;
    return static_cast<uint32_t>(size);
}

}  // namespace

namespace linux {

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok || !is_valid_utf8(text)) return std::nullopt;
    return std::string(trim(text));
}

void fill(CacheSizes& sizes, const std::filesystem::path& cache_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string name = entry.filename().native();
        if (name.compare(0, 5, "index") != 0 || !is_valid_utf8(name)) continue;

        const std::optional<std::string> size_text = read_trimmed(entry / "size");
        if (!size_text) continue;
        const std::optional<uint32_t> size = parse_size(*size_text);
        if (!size) continue;

        const std::optional<std::string> level_text = read_trimmed(entry / "level");
        if (!level_text) continue;
        const std::optional<uint32_t> level = parse_unsigned(*level_text, UINT8_MAX);
        if (!level) continue;

        const std::string type = read_trimmed(entry / "type").value_or(std::string());

        switch (*level) {
            case 1:
                // An instruction cache says nothing about data blocks.
                if (type == "Data" || type == "Unified") sizes.l1d = *size;
                break;
            case 2: sizes.l2 = *size; break;
            case 3: sizes.l3 = *size; break;
            default: break;
        }
    }
}

}  // namespace linux

CacheSizes detect(const std::filesystem::path& cache_dir) {
    CacheSizes sizes = DEFAULT_CACHE_SIZES;
    linux::fill(sizes, cache_dir);
    if (sizes.l2 < sizes.l1d) sizes.l2 = sizes.l1d;
    if (sizes.l3 < sizes.l2) sizes.l3 = sizes.l2;
    return sizes;
}

const CacheSizes& cache_sizes() {
    // Detection reads only files, never calls into Python, so the
    // thread-safe static initialisation cannot deadlock.
    static const CacheSizes CACHE = detect();
    return CACHE;
}

}  // namespace quv
