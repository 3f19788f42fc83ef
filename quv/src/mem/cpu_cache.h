// Sizes of the processor's data caches, from which default block and read
// sizes are derived. Detected once per process from the Linux sysfs
// description of CPU 0; anything unreadable keeps a fixed default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// GNU dialects predefine `linux` as a macro; the namespace below needs the name.
#ifdef linux
#undef linux
#endif

namespace quv {

struct CacheSizes {
    uint32_t l1d;
    uint32_t l2;
    uint32_t l3;

    friend bool operator==(const CacheSizes&, const CacheSizes&) = default;
};

inline constexpr CacheSizes DEFAULT_CACHE_SIZES{32768, 262144, 1048576};

namespace linux {

inline constexpr const char* CACHE_DIR = "/sys/devices/system/cpu/cpu0/cache";

// Overwrites the field of each cache described under `cache_dir` (entries
// index0, index1, ...) that can be read; leaves the others. Never fails.
void fill(CacheSizes& sizes, const std::filesystem::path& cache_dir = CACHE_DIR);

// The whole file with white space trimmed at both ends, or nothing when it
// cannot be read or is not valid UTF-8.
std::optional<std::string> read_trimmed(const std::filesystem::path& path);

}  // namespace linux

// Defaults, updated from `cache_dir`, then made non-decreasing
// (l1d <= l2 <= l3).
CacheSizes detect(const std::filesystem::path& cache_dir = linux::CACHE_DIR);

// The process-wide sizes, detected on the first call. Never fails.
const CacheSizes& cache_sizes();

}  // namespace quv
