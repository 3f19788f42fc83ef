/*
 * Tests the cache-size detection in mem/cpu_cache.h against hand-built sysfs-like folders. Each
 * CacheDir test writes index entries holding size, level and type files under a unique temporary
 * root. It then checks either detect, which the tests expect to give 32768, 262144 and 1048576
 * when nothing is read and to keep sizes non-decreasing, or linux::fill, which only overwrites
 * fields of a given starting value. Table tests call fresh before each case so that entries from
 * one case cannot leak into the next. A last test checks that cache_sizes hands every thread the
 * same object, equal to a fresh detect.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mem/cpu_cache.h"

namespace quv {
namespace {

namespace fs = std::filesystem;

// No real cache has these sizes, so a field still equal to 11, 22 or 33 after fill shows that no
// entry set it. The tables expect 22 for a skipped level-2 entry.
constexpr CacheSizes SENTINEL{11, 22, 33};

// A small sysfs-like cache folder in a fresh temporary directory.
class CacheDir : public ::testing::Test {
protected:
    void SetUp() override {
        // This counter is shared by every test in the process. Together with the process id it
        // makes each root name unique, including the repeated SetUp calls that fresh makes within
        // one test.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("quv_cache_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    static void write(const fs::path& path, const std::string& text) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before fill reads it. Binary mode writes the bytes unchanged.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Any of size, level and type may be left out.
    void entry(const std::string& name, std::optional<std::string> size, std::optional<std::string> level,
               std::optional<std::string> type) {
        const fs::path dir = root_ / name;
        // An empty optional creates no file at all, so the tests can check a missing file rather
        // than an empty one.
        fs::create_directories(dir);
        if (size) write(dir / "size", *size + "\n");
        if (level) write(dir / "level", *level + "\n");
        if (type) write(dir / "type", *type + "\n");
    }

    // Starts again from an empty folder (for tables of cases).
    void fresh() {
        TearDown();
        SetUp();
    }

    CacheSizes filled(CacheSizes start = SENTINEL) const {
        // fill works on the by-value copy of start, so each call rereads the folder from the same
        // starting value. The size table relies on this when it calls filled twice per case.
        linux::fill(start, root_);
        return start;
    }

    fs::path root_;
};

TEST_F(CacheDir, MissingDirectoryGivesTheDefaults) {
    EXPECT_EQ(detect(root_ / "absent"), (CacheSizes{32768, 262144, 1048576}));
    // fill leaves SENTINEL untouched when the folder does not exist.
    EXPECT_EQ(filled(), SENTINEL);
    // An empty folder changes nothing either.
    EXPECT_EQ(detect(root_), (CacheSizes{32768, 262144, 1048576}));
}

TEST_F(CacheDir, TypicalProcessor) {
    entry("index0", "48K", "1", "Data");
    entry("index1", "32K", "1", "Instruction");
    entry("index2", "2048K", "2", "Unified");
    entry("index3", "30720K", "3", "Unified");
    // Level 1 takes the Data entry, 48K = 49152, and ignores the Instruction one. 30720K =
    // 31457280 still fits in 32 bits.
    EXPECT_EQ(detect(root_), (CacheSizes{49152, 2097152, 30720u * 1024}));
}

TEST_F(CacheDir, SizesAreMadeNonDecreasing) {
    entry("index0", "512K", "1", "Data");
    entry("index2", "256K", "2", "Unified");
    // Level 2 of 256K is raised to the 512K of level 1. The default level 3 of 1048576 already
    // exceeds both.
    EXPECT_EQ(detect(root_), (CacheSizes{524288, 524288, 1048576}));
}

TEST_F(CacheDir, MissingLevelThreeFollowsALargerLevelTwo) {
    entry("index2", "4M", "2", "Unified");
    // With no level-3 entry, the default 1048576 is raised to the 4M of level 2, which is 4194304.
    EXPECT_EQ(detect(root_), (CacheSizes{32768, 4194304, 4194304}));
}

TEST_F(CacheDir, MissingLevelThreeKeepsTheDefaultAboveASmallLevelTwo) {
    entry("index2", "512K", "2", "Unified");
    EXPECT_EQ(detect(root_), (CacheSizes{32768, 524288, 1048576}));
}

TEST_F(CacheDir, SizeTexts) {
    struct Case {
        const char* text;
        uint32_t l2;  // SENTINEL.l2 when the entry is skipped
    };
    // Accepted texts may have a leading plus, either case of K, M or G, and surrounding
    // whitespace. For example, 3g is 3221225472, which still fits in 32 bits. Rejected texts
    // include fractions, minus signs, inner spaces, hex, zero and any result of 2^32 or more, such
    // as 4G = 4294967296.
    const Case cases[] = {
        {"+64K", 65536},
        {"64k", 65536},
        {"8M", 8388608},
        {"8m", 8388608},
        {"1G", 1073741824},
        {"3g", 3221225472u},
        {"32768", 32768},
        {"4294967295", 4294967295u},
        {"  2048K \t", 2097152},
        {"1.5M", 22},
        {"-32K", 22},
        {"K", 22},
        {"+K", 22},
        {"", 22},
        {"   ", 22},
        {"5G", 22},          // beyond 32 bits after the multiplier
        {"4G", 22},
        {"4294967296", 22},  // beyond 32 bits as a number
        {"32 K", 22},
        {"1 2", 22},
        {"++1", 22},
        {"12X", 22},
        {"0x40", 22},
        {"0", 22},  // a cache of 0 bytes is unreadable, not a real size
        {"0K", 22},
        {"+0M", 22},
    };
    for (const Case& c : cases) {
        fresh();
        entry("index2", c.text, "2", "Unified");
        EXPECT_EQ(filled().l2, c.l2) << '"' << c.text << '"';
        // Only the level-2 field may change, so l1d must keep its 11.
        EXPECT_EQ(filled().l1d, SENTINEL.l1d);
    }
}

TEST_F(CacheDir, ZeroLevelOneSizeKeepsTheDefault) {
    entry("index0", "0K", "1", "Data");
    // The 0K level-1 entry is skipped, so detect keeps the 32768 default rather than taking zero.
    EXPECT_EQ(detect(root_).l1d, 32768u);
}

TEST_F(CacheDir, LevelTexts) {
    struct Case {
        const char* level;
        CacheSizes expected;
    };
    // Levels parse as decimal with an optional plus and leading zeros. Only 1, 2 and 3 select a
    // field. Any other number or text leaves SENTINEL unchanged.
    const Case cases[] = {
        {"1", {4096, 22, 33}},   {"01", {4096, 22, 33}}, {"+1", {4096, 22, 33}}, {"2", {11, 4096, 33}},
        {"3", {11, 22, 4096}},   {"4", SENTINEL},        {"0", SENTINEL},        {"256", SENTINEL},
        {"-1", SENTINEL},        {"", SENTINEL},         {"1a", SENTINEL},
    };
    for (const Case& c : cases) {
        fresh();
        entry("index0", "4K", c.level, "Data");
        EXPECT_EQ(filled(), c.expected) << '"' << c.level << '"';
    }
}

TEST_F(CacheDir, TypeDecidesOnlyTheFirstLevel) {
    entry("index0", "64K", "1", std::nullopt);     // no type: not a data cache
    entry("index1", "16K", "1", "Instruction");
    entry("index2", "1M", "2", std::nullopt);      // no type is fine above level 1
    entry("index3", "8M", "3", "Instruction");     // any type above level 1
    // Level 1 stays 11 because neither the typeless entry nor the Instruction entry counts there.
    // Above level 1 the type is not consulted.
    EXPECT_EQ(filled(), (CacheSizes{11, 1048576, 8388608}));

    fresh();
    entry("index0", "64K", "1", "data");  // exact spelling only
    EXPECT_EQ(filled().l1d, 11u);
    fresh();
    entry("index0", "64K", "1", "Unified");
    EXPECT_EQ(filled().l1d, 65536u);
}

TEST_F(CacheDir, MissingSizeOrLevelSkipsTheEntry) {
    entry("index0", std::nullopt, "1", "Data");
    entry("index2", "1M", std::nullopt, "Unified");
    EXPECT_EQ(filled(), SENTINEL);
}

TEST_F(CacheDir, OnlyIndexEntriesCount) {
    entry("uevent", "1M", "2", "Unified");
    entry("power", "1M", "2", "Unified");
    entry("inde", "1M", "2", "Unified");
    entry(std::string("index\xff", 6), "1M", "2", "Unified");  // not UTF-8
    write(root_ / "index9", "not a folder");
    // Other names, a name that is not UTF-8 and a plain file named index9 are all skipped. The
    // following index12 entry shows that more than one digit is accepted.
    EXPECT_EQ(filled(), SENTINEL);
    entry("index12", "1M", "2", "Unified");
    EXPECT_EQ(filled().l2, 1048576u);
}

TEST_F(CacheDir, ReadTrimmed) {
    write(root_ / "plain", " \t48K\n\n");
    EXPECT_EQ(linux::read_trimmed(root_ / "plain"), "48K");
    // Trimming also removes no-break, em and ideographic spaces as well as the carriage return.
    write(root_ / "unicode", "\u00a0\u2003Data\u3000\r\n");
    EXPECT_EQ(linux::read_trimmed(root_ / "unicode"), "Data");
    write(root_ / "inner", "a b\n");
    EXPECT_EQ(linux::read_trimmed(root_ / "inner"), "a b");
    write(root_ / "blank", " \n");
    EXPECT_EQ(linux::read_trimmed(root_ / "blank"), "");
    write(root_ / "latin1", "Donn\xe9" "es\n");
    // Text that is not valid UTF-8 gives nullopt rather than a partial string. The lone surrogate
    // and overlong cases below are rejected the same way.
    EXPECT_EQ(linux::read_trimmed(root_ / "latin1"), std::nullopt);
    write(root_ / "surrogate", "\xed\xa0\x80");
    EXPECT_EQ(linux::read_trimmed(root_ / "surrogate"), std::nullopt);
    write(root_ / "overlong", "\xc0\xaf");
    EXPECT_EQ(linux::read_trimmed(root_ / "overlong"), std::nullopt);
    EXPECT_EQ(linux::read_trimmed(root_ / "absent"), std::nullopt);
    EXPECT_EQ(linux::read_trimmed(root_), std::nullopt);  // a directory
    // A long file is read whole, not only its first chunk.
    write(root_ / "long", std::string(10000, ' ') + "x");
    EXPECT_EQ(linux::read_trimmed(root_ / "long"), "x");
}

TEST_F(CacheDir, SizeWithInvalidUtf8SkipsTheEntry) {
    // The invalid byte makes reading the size fail, so the whole entry is skipped.
    entry("index2", "64K\xff", "2", "Unified");
    EXPECT_EQ(filled(), SENTINEL);
}

TEST(CacheSizesOnce, SameValueForEveryThread) {
    std::vector<const CacheSizes*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads race on the first call, and each records the address it received.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &cache_sizes(); });
    for (auto& t : threads) t.join();
    for (const CacheSizes* p : seen) EXPECT_EQ(p, seen[0]);
    const CacheSizes& c = *seen[0];
    EXPECT_GT(c.l1d, 0u);
    EXPECT_LE(c.l1d, c.l2);
    EXPECT_LE(c.l2, c.l3);
    // detect with no argument must match the cached result.
    EXPECT_EQ(c, detect());
}

}  // namespace
}  // namespace quv
