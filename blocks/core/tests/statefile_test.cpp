// State-file records: value texts by kind, and the fallback for held values too large for "%f";
// the held copy of a file (no rewrite of unchanged state, the file read again once replaced
// behind the copy) and the lines of a failing and a recovering write.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// One call on prepared records: returns I as loaded and saves i in its place.
int32_t callOn(const FBValue *in, int32_t i) {
    StateFile sf;
    loadState(sf, in, "Blk", kKeys);
    const int32_t seen = sf.i(0);
    sf.i(0) = i;
    EXPECT_EQ(saveState(sf), 0);
    return seen;
}

// What another writer put at the path of instance "r".
std::string otherRecords() { return blockhost::stateRecords({{"I", "77"}, {"T", "0"}, {"R", "0.000000"}}); }
std::string fileOfR(const std::string &dir) { return dir + "/Blk_logic_r.dat"; }

// The held copy stands in for the file only while the file is the one last written, in the
// directory its path leads to.
TEST(StateFile, FileReplacedBehindTheCopyIsReadAgain) {
    struct Case {
        const char *what;
        void (*replace)(const testkit::TempRoot &root, const std::string &dir);
        bool found;
        int32_t expect;
    };
    const Case cases[] = {
        {"renamed over: new inode, same size",
         [](const testkit::TempRoot &, const std::string &dir) {
             const std::string f = fileOfR(dir);
             testkit::writeFile(f + ".new", otherRecords());
             ASSERT_EQ(std::rename((f + ".new").c_str(), f.c_str()), 0);
         },
         true, 77},
        {"rewritten in place: other size",
         [](const testkit::TempRoot &, const std::string &dir) {
             testkit::writeFile(fileOfR(dir), blockhost::stateRecords({{"I", "78"}}));
         },
         true, 78},
        {"rewritten in place: same size, other time",
         [](const testkit::TempRoot &, const std::string &dir) {
             testkit::writeFile(fileOfR(dir), otherRecords());
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, fileOfR(dir).c_str(), times, 0), 0);
         },
         true, 77},
        {"removed (a cold update)",
         [](const testkit::TempRoot &, const std::string &dir) { ::unlink(fileOfR(dir).c_str()); }, false, 0},
        {"directory renamed away, an empty one made in its place",
         [](const testkit::TempRoot &root, const std::string &dir) {
             ASSERT_EQ(std::rename(dir.c_str(), (root / "old").c_str()), 0);
             ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
         },
         false, 0},
        {"directory renamed away, the path made a link to a directory holding the file",
         [](const testkit::TempRoot &root, const std::string &dir) {
             root.write("other/Blk_logic_r.dat", otherRecords());
             ASSERT_EQ(std::rename(dir.c_str(), (root / "old").c_str()), 0);
             ASSERT_EQ(::symlink((root / "other").c_str(), dir.c_str()), 0);
         },
         true, 77},
        {"directory removed with its files and made again",
         [](const testkit::TempRoot &, const std::string &dir) {
             ASSERT_EQ(::unlink(fileOfR(dir).c_str()), 0);
             ASSERT_EQ(::rmdir(dir.c_str()), 0);
             ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
         },
         false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempRoot root;
        const std::string dir = root / "ram";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        callWith(dir, "r", 1);
        EXPECT_EQ(callWith(dir, "r", 2).i(0), 1);  // served from the copy
        c.replace(root, dir);
        StateFile seen = callWith(dir, "r", 3);
        EXPECT_EQ(seen.found, c.found);
        EXPECT_EQ(seen.i(0), c.expect);
        EXPECT_EQ(callWith(dir, "r", 3).i(0), 3);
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

// A copy taken some ticks ago, so that the file's time stamp cannot be the reason to read again.
void settle() { ::usleep(30 * 1000); }

// Changes that keep inode, size and modification time: only the directory's notices show them.
TEST(StateFile, ChangesThatKeepTheFilesIdentityAreReadAgain) {
    testkit::TempRoot root;
    const std::string file = root / "Blk_logic_s.dat";
    callWith(root.path(), "s", 1);
    settle();
    EXPECT_EQ(callWith(root.path(), "s", 1).i(0), 1);  // served from the copy, nothing written
    const Stamp before = stampOf(file);
    testkit::writeFile(file, blockhost::stateRecords({{"I", "9"}, {"T", "0"}, {"R", "0.000000"}}));
    struct timespec times[2] = {{0, UTIME_OMIT}, before.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(sameStamp(stampOf(file), before));
    EXPECT_EQ(callWith(root.path(), "s", 9).i(0), 9);
}

// A file with a second link elsewhere can be written through it without a notice in its own
// directory; its copy is checked against the file on every call.
TEST(StateFile, AFileWithAnotherLinkIsCheckedOnEveryCall) {
    testkit::TempRoot root;
    root.write("ram/Blk_logic_h.dat", blockhost::stateRecords({{"I", "4"}, {"T", "0"}, {"R", "0.000000"}}));
    root.write("elsewhere/.keep", "");
    const std::string link = root / "elsewhere/h.dat";
    ASSERT_EQ(::link((root / "ram/Blk_logic_h.dat").c_str(), link.c_str()), 0);
    settle();
    EXPECT_EQ(callWith(root / "ram", "h", 4).i(0), 4);
    EXPECT_EQ(callWith(root / "ram", "h", 4).i(0), 4);
    const int fd = ::open(link.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string other = blockhost::stateRecords({{"I", "88"}, {"T", "0"}});
    ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    ::close(fd);
    EXPECT_EQ(callWith(root / "ram", "h", 88).i(0), 88);
}

// More notices than the kernel queues: the one of a change is lost, so no copy is trusted.
TEST(StateFile, LostNoticesVoidEveryCopy) {
    const std::string limit = testkit::readFile("/proc/sys/fs/inotify/max_queued_events");
    if (limit.empty())
        GTEST_SKIP() << "the notice queue's length is not known here";
    const long queued = std::strtol(limit.c_str(), nullptr, 10);
    testkit::TempRoot root;
    const std::string file = root / "Blk_logic_q.dat";
    callWith(root.path(), "q", 1);
    EXPECT_EQ(callWith(root.path(), "q", 1).i(0), 1);
    const Stamp before = stampOf(file);
    // Notices of two other files in turn, so the kernel cannot merge them into one.
    const int a = ::open((root / "a.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int b = ::open((root / "b.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (long n = 0; n < queued + 16; ++n)
        ASSERT_EQ(::write(n % 2 ? a : b, "x", 1), 1);
    ::close(a);
    ::close(b);
    testkit::writeFile(file, blockhost::stateRecords({{"I", "6"}, {"T", "0"}, {"R", "0.000000"}}));
    struct timespec times[2] = {{0, UTIME_OMIT}, before.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(callWith(root.path(), "q", 6).i(0), 6);
}

// A directory higher up the path exchanged: the watched directory itself gets no notice, and the
// path is found to lead elsewhere within 1024 rounds of calls.
TEST(StateFile, AnExchangedParentIsSeenWithinABoundedNumberOfCalls) {
    testkit::TempRoot root;
    const std::string dir = root / "up/ram";
    root.write("up/ram/.keep", "");
    callWith(dir, "p", 1);
    ASSERT_EQ(std::rename((root / "up").c_str(), (root / "was").c_str()), 0);
    root.write("up/ram/Blk_logic_p.dat", blockhost::stateRecords({{"I", "42"}, {"T", "0"}, {"R", "0.000000"}}));
    int calls = 0;
    int32_t seen = 1;
    while (seen == 1 && calls < 2000) {
        seen = callWith(dir, "p", 1).i(0);
        ++calls;
    }
    EXPECT_EQ(seen, 42);
    EXPECT_LE(calls, 1025);
}

// A record's text ends at its terminator or after 63 characters; what its bytes hold after that
// names no other instance.
TEST(StateFile, RecordBytesAfterTheTextNameNoOtherInstance) {
    testkit::TempRoot root;
    const auto call = [&](const std::string &id, const char *after, int32_t i) {
        std::array<FBValue, kFBCallRecords> in;
        context(in, root.path(), "");
        std::memset(in[1].text, 0, sizeof in[1].text);
        std::memcpy(in[1].text, id.data(), id.size());
        const size_t from = id.size() < 63 ? id.size() + 1 : 63;
        std::memcpy(in[1].text + from, after, std::min(std::strlen(after), sizeof in[1].text - from));
        return callOn(in.data(), i);
    };
    const std::string id63(63, 'k');
    struct Case {
        std::string id;
        const char *first, *second;
    };
    for (const Case &c : {Case{"x", "", "JUNK-AFTER"}, Case{"abcdefgh", "12345", "zz"}, Case{id63, "", "q"}}) {
        SCOPED_TRACE(c.id + " / " + c.second);
        EXPECT_EQ(call(c.id, c.first, 3), 0);
        EXPECT_EQ(call(c.id, c.second, 4), 3);
        EXPECT_EQ(call(c.id, c.first, 5), 4);
        EXPECT_TRUE(testkit::exists(root / ("Blk_logic_" + c.id + ".dat")));
    }
    // One character shorter is another instance, also where it takes the other's place in the
    // order of calls (after "z").
    const std::string id62(62, 'k');
    EXPECT_EQ(call("z", "", 1), 0);
    EXPECT_EQ(call(id62, "", 9), 0);
    EXPECT_EQ(call("z", "", 2), 1);
    EXPECT_EQ(call(id63, "", 6), 5);
    EXPECT_EQ(call("z", "", 3), 2);
    EXPECT_EQ(call(id62, "", 10), 9);
}

// Logic and id texts that join to the same file name ("Blk_l_x_t.dat") are one file, one state.
TEST(StateFile, TextsThatJoinToOneNameShareTheFile) {
    testkit::TempRoot root;
    const auto call = [&](const char *logic, const char *id, int32_t i) {
        std::array<FBValue, kFBCallRecords> in;
        context(in, root.path(), id);
        std::snprintf(in[2].text, sizeof in[2].text, "%s", logic);
        return callOn(in.data(), i);
    };
    EXPECT_EQ(call("l_x", "t", 5), 0);
    EXPECT_EQ(call("l", "x_t", 6), 5);
    EXPECT_EQ(call("l_x", "t", 7), 6);
    EXPECT_EQ(call("l", "x_t", 8), 7);
    EXPECT_EQ(blockhost::readRecords(testkit::readFile(root / "Blk_l_x_t.dat"))[0].second, "8");
}

}  // namespace
