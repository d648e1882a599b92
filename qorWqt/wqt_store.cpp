// Stored WQT frames. Only regular files named BF_*.dat are ours: they are counted, sent and
// removed; anything else in the directory is left alone. Files are written through a temporary
// file, flushed and renamed, so a stored frame is whole or absent.
#include "wqt_store.h"

#include "rootpath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kNameFields = 7;  // year, month, day, hour, minute, second, sequence

// Names sort by key, not by text: std::array compares element by element from the year down, so
// second 9 comes before second 10, which a text sort would reverse. The name is kept as found on
// disk, because the path is rebuilt from it later.
struct StoredName {
    std::array<long, kNameFields> key{};
    std::string name;
};

// BF_<y>_<m>_<d>_<h>_<mi>_<s>[_<seq>].dat
bool parseName(const char *name, StoredName *out) {
    if (std::strncmp(name, "BF_", 3) != 0)
        return false;
    const size_t len = std::strlen(name);
    // "BF_" and ".dat" take 7 characters, so a length of 8 is the least that leaves something
    // between them. The length test also keeps name + len - 4 inside the text.
    if (len < 8 || std::strcmp(name + len - 4, ".dat") != 0)
        return false;
    long f[kNameFields] = {};
    int n = 0;
    const char *p = name + 3;
    while (n < kNameFields) {
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older value would
        // otherwise reject a good field.
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v < 0)
            return false;
        f[n++] = v;
        if (*end == '_') {
            p = end + 1;
            continue;
        }
        if (std::strcmp(end, ".dat") != 0)
            return false;
        break;
    }
    // The sequence may be missing. Its slot in f stays 0, so BF_2024_3_9_8_5_7.dat gets the key
    // 2024,3,9,8,5,7,0 and sorts before the same second with _1.
    if (n < 6)
        return false;
    std::copy(f, f + kNameFields, out->key.begin());
    out->name = name;
    return true;
}

// lstat does not follow links, so a symbolic link with a matching name is not taken for a stored
// frame.
bool isRegular(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Our stored frames, oldest first; -1 when the directory cannot be opened.
int listStored(const std::string &dir, std::vector<StoredName> *out) {
    // wqtLogDir returns an empty text for an unset or refused path; that ends here as -1, and so
    // nothing is stored or read.
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) {
        std::printf("\n isBFFileExist Error = %d , %s", errno, std::strerror(errno));
        return -1;
    }
    while (dirent *e = readdir(d)) {
        StoredName s;
        if (parseName(e->d_name, &s) && isRegular(dir + "/" + e->d_name))
            out->push_back(s);
    }
    closedir(d);
    // readdir returns entries in no useful order; the sort is what makes the first entry the
    // oldest.
    std::sort(out->begin(), out->end(), [](const StoredName &a, const StoredName &b) { return a.key < b.key; });
    return static_cast<int>(out->size());
}

// The temporary file sits in the same directory, so rename stays within one file system and
// replaces the name in one step. For /log/BF_x.dat it is /log/.tmp_BF_x.dat, which lacks the BF_
// prefix, so a leftover is never listed as a frame.
bool writeWhole(const std::string &path, const unsigned char *data, int len) {
    const std::string tmp = path.substr(0, path.rfind('/') + 1) + ".tmp_" + path.substr(path.rfind('/') + 1);
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (int done = 0; done < len && ok;) {
        // write may take fewer bytes than offered, so the loop goes on from done until len is
        // reached.
        const ssize_t w = write(fd, data + done, static_cast<size_t>(len - done));
        if (w <= 0)
            ok = false;
        else
            done += static_cast<int>(w);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file.
    ok = ok && fsync(fd) == 0;
    const int closeErr = close(fd);
    std::printf("\n SaveWQTMessageOnFlash TmpCloseErr = %d", closeErr);
    ok = ok && closeErr == 0 && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::string wqtLogDir(const char *logPath) {
    if (!logPath || !*logPath)
        return "";
    const std::string p(logPath);
    // Elements are compared whole: "/log/../x" splits into "", "log", ".." and "x" and is refused,
    // while "a..b" passes.
    for (size_t start = 0; start <= p.size();) {
        const size_t end = p.find('/', start);
        const std::string elem = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (elem == "..") {
            std::printf("\n WQT LogPath %s refused: it must not contain \"..\"", logPath);
            return "";
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string dir = p[0] == '/' ? velmora::systemPath(logPath) : p;
    // Callers append "/" and a file name, so trailing slashes are dropped; a lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

int wqtCountStored(const std::string &dir) {
    std::vector<StoredName> names;
    const int n = listStored(dir, &names);
    std::printf("\n isBFFileExist retVal = %d", n);
    return n;
}

int wqtStoreFrame(const std::string &dir, const unsigned char *frame, int len, int maxFiles) {
    const int count = wqtCountStored(dir);
    // The limit is checked before anything is written. With maxFiles 3, the third frame is stored
    // and returns 2; the next call counts 3 and returns -1.
    if (count < 0 || count >= maxFiles)
        return -1;
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char base[96];
    // tm_year counts from 1900 and tm_mon from 0. The fields carry no leading zeros, which is fine
    // because parseName reads them as numbers.
    std::snprintf(base, sizeof base, "BF_%d_%d_%d_%d_%d_%d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    // A second frame in the same second gets a sequence number instead of replacing the first.
    std::string path = dir + "/" + base + ".dat";
    for (int seq = 1; access(path.c_str(), F_OK) == 0; ++seq) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%d.dat", seq);
        path = dir + "/" + base + suffix;
    }
    if (!writeWhole(path, frame, len)) {
        std::printf("\n WQT frame could not be stored in %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    return count;
}

// The file that was read stays in the directory, so the same frame comes back on the next call
// until the caller removes it by path. path is set only when a frame is returned.
int wqtReadOldestStored(const std::string &dir, unsigned char *buf, int size, std::string *path) {
    std::vector<StoredName> names;
    if (listStored(dir, &names) <= 0)
        return 0;
    for (const auto &s : names) {
        const std::string p = dir + "/" + s.name;
        FILE *f = std::fopen(p.c_str(), "rb");
        // A file that cannot be opened is skipped but kept, so it does not block the newer frames
        // behind it.
        if (!f)
            continue;
        const size_t n = std::fread(buf, 1, static_cast<size_t>(size), f);
        std::fclose(f);
        if (n == 0) {
            std::remove(p.c_str());
            continue;
        }
        *path = p;
        return static_cast<int>(n);
    }
    return 0;
}
