// State-file records: value texts by kind, and the fallback for held values too large for "%f";
// the held copy of a file (no rewrite of unchanged state, the file read again once replaced
// behind the copy) and the lines of a failing and a recovering write.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blockhost.h"
#include "statefile.h"
#include "testkit.h"

namespace {

using namespace velmora::blocks;

constexpr StateKey kKeys[] = {{"I", KeyKind::Int}, {"T", KeyKind::Time}, {"R", KeyKind::Real}};

FBValue *context(std::array<FBValue, kFBCallRecords> &in, const std::string &dir, const char *id) {
    std::memset(in.data(), 0, sizeof(FBValue) * in.size());
    std::snprintf(in[0].text, sizeof in[0].text, "%s", dir.c_str());
    std::snprintf(in[1].text, sizeof in[1].text, "%s", id);
    std::snprintf(in[2].text, sizeof in[2].text, "logic");
    return in.data();
}

TEST(StateFile, ValuesRoundTripByKind) {
    testkit::TempRoot root;
    std::array<FBValue, kFBCallRecords> in;
    struct Case {
        int32_t i;
        uint32_t t;
        double r;
        const char *iText, *tText;
        double rBack;
    };
    for (const Case &c : {Case{-2147483647 - 1, 4294967295u, 0.1234567, "-2147483648", "4294967295", 0.123457},
                          Case{7, 0, -1e55, "7", "0", -1e55}, Case{0, 1, 1e300, "0", "1", 1e300}}) {
        ::unlink((root / "Blk_logic_x.dat").c_str());
        StateFile sf;
        loadState(sf, context(in, root.path(), "x"), "Blk", kKeys);
        EXPECT_FALSE(sf.found);
        sf.i(0) = c.i;
        sf.t(1) = c.t;
        sf.r(2) = c.r;
        ASSERT_EQ(saveState(sf), 0);
        const auto records = blockhost::readRecords(testkit::readFile(root / "Blk_logic_x.dat"));
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].second, c.iText);
        EXPECT_EQ(records[1].second, c.tText);
        StateFile back;
        loadState(back, context(in, root.path(), "x"), "Blk", kKeys);
        EXPECT_TRUE(back.found);
        EXPECT_EQ(back.i(0), c.i);
        EXPECT_EQ(back.t(1), c.t);
        EXPECT_DOUBLE_EQ(back.r(2), c.rBack);
    }
}

TEST(StateFile, OutOfRangeTextsAreIgnored) {
    testkit::TempRoot root;
    root.write("Blk_logic_y.dat", blockhost::stateRecords({{"I", "2147483648"}, {"T", "-1"}, {"R", "1.5x"}}));
    std::array<FBValue, kFBCallRecords> in;
    StateFile sf;
    loadState(sf, context(in, root.path(), "y"), "Blk", kKeys);
    EXPECT_TRUE(sf.found);
    EXPECT_FALSE(sf.present(0));
    EXPECT_FALSE(sf.present(1));
    EXPECT_FALSE(sf.present(2));
}

TEST(StateFile, FailedWriteLeavesTheOldFile) {
    testkit::TempRoot root;
    std::array<FBValue, kFBCallRecords> in;
    StateFile sf;
    loadState(sf, context(in, root / "missing-dir", "z"), "Blk", kKeys);
    EXPECT_EQ(saveState(sf), -1);
    EXPECT_FALSE(testkit::exists(root / "missing-dir"));
}

struct Stamp {
    ino_t ino;
    struct timespec mtime;
};

Stamp stampOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

bool sameStamp(const Stamp &a, const Stamp &b) {
    return a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// One call of a block with keys I, T and R: loads the state, sets I, saves.
StateFile callWith(const std::string &dir, const char *id, int32_t i, int *saved = nullptr) {
    std::array<FBValue, kFBCallRecords> in;
    StateFile sf;
    loadState(sf, context(in, dir, id), "Blk", kKeys);
    StateFile seen = sf;
    sf.i(0) = i;
    const int r = saveState(sf);
    if (saved)
        *saved = r;
    return seen;
}

TEST(StateFile, UnchangedStateIsNotRewrittenChangedStateIs) {
    testkit::TempRoot root;
    const std::string file = root / "Blk_logic_u.dat";
    callWith(root.path(), "u", 5);
    const Stamp first = stampOf(file);
    int saved = -1;
    EXPECT_EQ(callWith(root.path(), "u", 5, &saved).i(0), 5);
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(sameStamp(stampOf(file), first)) << "unchanged state was written again";

    EXPECT_EQ(callWith(root.path(), "u", 6).i(0), 5);
    EXPECT_FALSE(sameStamp(stampOf(file), first)) << "changed state was not written";
    const auto records = blockhost::readRecords(testkit::readFile(file));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].first, "I");
    EXPECT_EQ(records[0].second, "6");
    EXPECT_EQ(callWith(root.path(), "u", 6).i(0), 6);
    EXPECT_FALSE(testkit::exists(file + ".tmp"));
}

// The held copy stands in for the file only while the file is the one last written.
TEST(StateFile, FileReplacedBehindTheCopyIsReadAgain) {
    struct Case {
        const char *what;
        void (*replace)(const std::string &file, const std::string &content);
        bool found;
        int32_t expect;
    };
    const std::string other = blockhost::stateRecords({{"I", "77"}, {"T", "0"}, {"R", "0.000000"}});
    const Case cases[] = {
        {"renamed over: new inode, same size",
         [](const std::string &f, const std::string &c) {
             testkit::writeFile(f + ".new", c);
             ASSERT_EQ(std::rename((f + ".new").c_str(), f.c_str()), 0);
         },
         true, 77},
        {"rewritten in place: other size",
         [](const std::string &f, const std::string &) {
             testkit::writeFile(f, blockhost::stateRecords({{"I", "78"}}));
         },
         true, 78},
        {"rewritten in place: same size, other time",
         [](const std::string &f, const std::string &c) {
             testkit::writeFile(f, c);
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         },
         true, 77},
        {"removed (a cold update)", [](const std::string &f, const std::string &) { ::unlink(f.c_str()); }, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempRoot root;
        const std::string file = root / "Blk_logic_r.dat";
        callWith(root.path(), "r", 1);
        EXPECT_EQ(callWith(root.path(), "r", 2).i(0), 1);  // served from the copy
        c.replace(file, other);
        StateFile seen = callWith(root.path(), "r", 3);
        EXPECT_EQ(seen.found, c.found);
        EXPECT_EQ(seen.i(0), c.expect);
        EXPECT_EQ(callWith(root.path(), "r", 3).i(0), 3);
    }
}

// A copy taken within the clock tick of the file's modification time cannot tell a rewrite in
// place in that tick (same inode, size and time): such a file is read again. A time stamp in
// the future makes that tick last.
TEST(StateFile, RewriteInTheTickOfTheCopyIsReadAgain) {
    testkit::TempRoot root;
    const std::string file = root / "Blk_logic_k.dat";
    const auto writeStamped = [&](const char *i) {
        testkit::writeFile(file, blockhost::stateRecords({{"I", i}, {"T", "0"}, {"R", "0.000000"}}));
        struct timespec times[2] = {{0, UTIME_OMIT}, {4102444800, 0}};  // 2100-01-01
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    writeStamped("11");
    const Stamp stamp = stampOf(file);
    EXPECT_EQ(callWith(root.path(), "k", 11).i(0), 11);  // unchanged: not written
    ASSERT_TRUE(sameStamp(stampOf(file), stamp));
    writeStamped("12");
    ASSERT_TRUE(sameStamp(stampOf(file), stamp));
    EXPECT_EQ(callWith(root.path(), "k", 12).i(0), 12);
}

// Captures what the library prints on stdout during fn.
template <typename Fn>
std::string printed(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A full RAM disk: the temporary file of a write is /dev/full, so every write of it fails.
TEST(StateFile, FailedWritesPrintOneLineAndRecoveryAnother) {
    testkit::TempRoot root;
    const std::string file = root / "Blk_logic_f.dat";
    const auto fill = [&] { ASSERT_EQ(::symlink("/dev/full", (file + ".tmp").c_str()), 0); };
    callWith(root.path(), "f", 1);
    const std::string failing = printed([&] {
        for (int32_t v : {2, 3, 4}) {
            fill();
            int saved = 0;
            EXPECT_EQ(callWith(root.path(), "f", v, &saved).i(0), 1);  // the old file stays
            EXPECT_EQ(saved, -1);
        }
    });
    EXPECT_EQ(occurrences(failing, "\n State file " + file + " cannot be written"), 1) << failing;
    EXPECT_EQ(occurrences(failing, "\n"), 1) << failing;
    EXPECT_EQ(blockhost::readRecords(testkit::readFile(file))[0].second, "1");

    const std::string again = printed([&] {
        EXPECT_EQ(callWith(root.path(), "f", 5).i(0), 1);
        EXPECT_EQ(callWith(root.path(), "f", 6).i(0), 5);
    });
    EXPECT_EQ(again, "\n State file " + file + " is written again");
    EXPECT_EQ(blockhost::readRecords(testkit::readFile(file))[0].second, "6");
}

}  // namespace
