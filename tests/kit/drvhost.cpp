// drvhost: runs one driver library without the kernel, loaded and driven as the kernel's binding
// does it. The library file is copied to <dir>/drvlib/<prefix>i<Instance>/lib<name>.so, opened
// with RTLD_NOW | RTLD_LOCAL, bound by the kind's names in bind order, given the parameters it
// reports, its devices, blocks and tags, started with qorInit, then read and written every
// period. Host lines start on a line of their own with "@ "; a tag's value is printed when first
// read and on every change.
//
// The library sees the host's environment (set VELMORA_ROOT to a temporary root in tests).
//
// Usage: drvhost SCRIPT [--scans N] [--period MS]
// Script lines (words split on blanks; '#' starts a comment):
//   kind <ModbusMaster|ModbusSlave|DNP3Master|DNP3Slave|IEC8705Slave|IEC8705Master|WQTClient>
//   library <built library file>      instance <text> (default 1)
//   dir <program directory> (default: a temporary one, removed at the end)
//   period <ms> (default 100)          scans <n> (default 0: until quit or a signal)
//   param <name> [value...]            device <RTUAddress>      devparam <name> [value...]
//   block <name> <code> <slaveId> <ip> <start> <count> <wait> [out]      (ModbusMaster)
//   tag <name> <kind's arguments> [out]:
//     ModbusMaster  <block> <address>                (written when its block has "out")
//     ModbusSlave   <typeCode> <init> <address>
//     DNP3Master    <typeCode> <address>
//     DNP3Slave     <typeCode> <address> <class> <init>
//     IEC8705Slave  <typeCode> <address> <init> <class>
//     IEC8705Master <typeCode> <address>             (of the last device; always written)
//     WQTClient     <typeText> <address> <init>
//   at <scan> <command>                run a command before the write step of that scan
// Commands (also one per line on standard input):
//   set <tag> <value>   from now on the write step passes this value, as a block output would
//                       (a tag without "out" is written once, in the next write step)
//   down                calls qorDown
//   quit                ends the host
#include "velmora/drv_plugin.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Selects the tag syntax in parseTag, the registration calls in registerTags and the call shapes
// in readStep and writeStep, so a new kind needs a look at all four as well as a row in kKinds.
enum class Kind { ModbusMaster, ModbusSlave, DNP3Master, DNP3Slave, IEC8705Slave, IEC8705Master, WQTClient };

// Three kinds share this list although their qorAddTag takes different arguments; registerTags
// casts the one name to the function type of the kind at hand.
constexpr const char *kCommonNine[] = {"qorGetNumofParams", "qorGetParamName", "qorSetParamValueByName",
                                       "qorInit",           "qorDown",         "qorAddTag",
                                       "qorWriteTag",       "qorReadTag",      "qorGetNumOfTag"};
constexpr const char *kModbusMasterNames[] = {"qorGetNumofParams", "qorGetParamName", "qorSetParamValueByName",
                                              "qorInit",           "qorDown",         "qorAddTag",
                                              "qorAddBlock",       "qorWriteTag",     "qorReadTag",
                                              "qorGetNumOfTag",    "qorGetNumOfBlocks"};
// Every name in a kind's list must resolve or load gives up. A name outside the list makes
// Host::fn return null, so code for a kind may call only what its list holds.
constexpr const char *kModbusSlaveNames[] = {"qorInit",           "qorDown",
                                             "qorAddTag",         "qorWriteTag",
                                             "qorReadTag",        "qorGetNumofParams",
                                             "qorSetParamValueByName", "qorGetParamName"};
constexpr const char *kDnp3MasterNames[] = {
    "qorGetNumofParams",  "qorGetParamName",       "qorSetParamValueByName", "qorInit",
    "qorDown",            "qorAddTag",             "qorWriteTag",            "qorReadTag",
    "qorReadTag2",        "qorReadTagwithTime",    "qorGetNumOfTag",         "qorGetRTUStatus",
    "qorSendTS",          "qorSendIP",             "qorSendRBE",             "qorSendFreezeCNT",
    "qorEnableUnsolicitedComm", "qorDisableUnsolicitedComm", "qorReadClass",  "qorCROBSelect",
    "qorCROBOperate",     "qorCROBDirOperate",     "qorGetActiveChannel",    "qorChangeRTUMode",
    "qorgetRTUIIN1",      "qorgetRTUIIN2",         "qorG41_Write",           "qorCROB_Add2List",
    "qorCROB_ClearList",  "qorCROB_DirOperateList"};
// Both qorAddTag and qorAddTag2 are bound whatever the physical layer; registerTags picks one of
// them.
constexpr const char *kIecMasterNames[] = {"qorGetNumofParams",      "qorGetParamName",
                                           "qorSetParamValueByName", "qorInit",
                                           "qorDown",                "qorAddTag",
                                           "qorAddTag2",             "qorWriteTag",
                                           "qorReadTag",             "qorAddDevice",
                                           "qorGetDeviceParamName",  "qorGetNumofDeviceParams",
                                           "qorSetDeviceParamValueByName", "qorChangeRedMode"};
// Device parameters the kernel passes, in its order, with the configured text or "".
constexpr const char *kIec101DeviceParams[] = {"LAZ",          "COTZ",         "CAOAZ",       "IOZ",
                                               "GITParam",     "CITParam",     "Class1Period", "Class2Period",
                                               "LinkAddress",  "DisconnectTime", "SendLinkStatusPeriod"};
// Names are compared and sent exactly as spelled here, so a devparam line must use the same
// spelling to have an effect.
constexpr const char *kIec104DeviceParams[] = {"RTUAddress", "CITParam", "DisconnectTime", "RTUIP",
                                               "GITParam",   "KParam",   "WParam",         "NParam",
                                               "T0Param",    "T1Param",  "T2Param",        "T3Param",
                                               "TSTParam",   "FCNTPeriod", "SBOTimeout",   "CmdDefualtMode"};

// What sets one kind apart from another at load time. Config::kind points into the static table
// below, so the pointer stays valid for the whole run.
struct KindInfo {
    const char *type;
    Kind kind;
    // Joined with "i" and the instance: "mm" and instance 1 give the directory mmi1.
    const char *dirPrefix;
    const char *libName;  // without "lib" and ".so"; the IEC master's follows PhysicalLayer
    const char *const *names;
    size_t nameCount;
    size_t paramNameSize;  // the buffer the kernel hands to qorGetParamName
};

// Expands to two initialisers, the pointer and the element count. It needs a real array, since
// sizeof on a pointer would give a wrong count.
#define NAMES(a) a, sizeof(a) / sizeof(a[0])
const KindInfo kKinds[] = {
    {"ModbusMaster", Kind::ModbusMaster, "mm", "qorModbusMLx", NAMES(kModbusMasterNames), 256},
    {"ModbusSlave", Kind::ModbusSlave, "ms", "qorModbusSLX", NAMES(kModbusSlaveNames), 256},
    {"DNP3Master", Kind::DNP3Master, "dnpm", "qorDnpM", NAMES(kDnp3MasterNames), 256},
    {"DNP3Slave", Kind::DNP3Slave, "dnps", "qorDnpSLx", NAMES(kCommonNine), 256},
    {"IEC8705Slave", Kind::IEC8705Slave, "iecs", "qorIEC8705Slave", NAMES(kCommonNine), 64},
    {"IEC8705Master", Kind::IEC8705Master, "iecm", "qorIEC104M", NAMES(kIecMasterNames), 256},
    {"WQTClient", Kind::WQTClient, "wqt", "qorWqt", NAMES(kCommonNine), 256},
};
#undef NAMES

// A name and its configured text, for the library or for one device. Only passParams sets used, so
// the flag means nothing in a device's list.
struct Param {
    std::string name, value;
    bool used = false;
};

// One device line with the devparam lines that follow it. The handle comes from qorAddDevice and
// is needed for each later call about the device.
struct Device {
    std::string rtuAddress;
    std::vector<Param> params;
    int handle = -1;
};

struct Block {
    std::string name, ip;
    int code = 0, slaveId = 0, start = 0, count = 0, wait = 0;
    bool out = false;
};

// One tag with the host's own copy of its value, which starts at init, is refreshed by readStep
// and is replaced by heldValue in writeStep while the tag is held.
struct Tag {
    std::string name;      // as printed (ModbusMaster: block.name)
    std::string typeText;  // WQTClient
    std::string block;     // ModbusMaster
    // Here device is an index into Config::devices, not a library handle; it stays -1 for kinds
    // without devices.
    int typeCode = 0, address = 0, eventClass = 0, device = -1;
    double init = 0.0;
    bool out = false;
    // Negative means the library gave no handle; such a tag is neither read nor written, except
    // for ModbusSlave, which goes by type code and address.
    int handle = -1;
    double value = 0.0;
    double printed = 0.0;
    // Makes the first value print even when it is 0 and so equals the initial printed.
    bool shown = false;
    bool held = false;       // set by a command: the write step passes heldValue
    bool writeOnce = false;  // a held tag without "out": written in the next write step only
    double heldValue = 0.0;
};

// A command bound to a scan number. Scans count from 1, so an entry for scan 0 or below never
// runs.
struct Timed {
    long scan;
    std::string command;
};

// Filled line by line by parseLine; the command line options then overwrite scans and period.
struct Config {
    const KindInfo *kind = nullptr;
    std::string library, instance = "1", dir;
    long period = 100, scans = 0;
    std::vector<Param> params;
    std::vector<Device> devices;
    std::vector<Block> blocks;
    std::vector<Tag> tags;
    std::vector<Timed> timed;
};

// The handler does nothing but set this flag, which is all a signal handler can do portably; the
// main loop tests it once per scan.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// One line of the host's own, written under the stream's lock so that a library thread printing
// at the same moment cannot land inside it.
void say(const char *fmt, ...) {
    // The lock is recursive for its owner, so the stdio calls below can take it again without
    // blocking.
    flockfile(stdout);
    // The leading newline ends a partial line the library may have left: after "abc" without a
    // newline the output reads "abc", then "@ end" on its own line.
    std::fputs("\n@ ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputs("\n", stdout);
    funlockfile(stdout);
}

// Splits on all white space, a carriage return included, so the words of a script with CRLF line
// ends come out without it.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

// The text after the first n words of line, trimmed.
std::string restAfter(const std::string &line, size_t n) {
    // Each round skips blanks and then one word. For "param Name a  b" and n = 2 the position ends
    // up after Name, and the result is "a  b" with its inner blanks kept.
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        pos = line.find_first_of(" \t", pos);
        // The line ended within or before the nth word, so nothing follows it.
        if (pos == std::string::npos)
            return "";
    }
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos)
        return "";
    const size_t end = line.find_last_not_of(" \t\r");
    return line.substr(pos, end - pos + 1);
}

// Base 0 takes the number's prefix into account: "0x1F" is 31 and "010" is 8. Empty text, trailing
// characters and overflow are refused. errno is cleared first because strtol sets it only on
// failure. out is written even when the result is false.
bool toLong(const std::string &s, long &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtol(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0' && !s.empty();
}

// The range check comes before the cast because long may be wider than int. Unlike toLong, this
// leaves out untouched on failure.
bool toInt(const std::string &s, int &out) {
    long v;
    if (!toLong(s, v) || v < -2147483647L - 1 || v > 2147483647L)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Takes whatever strtod takes, so "inf" and "nan" are valid values too; empty text and trailing
// characters are refused.
bool toDouble(const std::string &s, double &out) {
    char *end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && !s.empty();
}

// Parses the kind-specific words of a tag line (after "tag <name>").
bool parseTag(Config &c, std::vector<std::string> w, Tag &t) {
    // The trailing "out" is taken off first so that the word counts below hold with and without
    // it: "1 40 out" leaves n = 2.
    if (!w.empty() && w.back() == "out") {
        t.out = true;
        w.pop_back();
    }
    const auto n = w.size();
    switch (c.kind->kind) {
    case Kind::ModbusMaster:
        if (n != 2 || !toInt(w[1], t.address))
            return false;
        t.block = w[0];
        // Tags of different blocks may share a short name; the prefix tells them apart, so
        // commands must say "set Block.Tag 5".
        t.name = w[0] + "." + t.name;
        // The block alone decides, whatever the tag line said. The block line must come before its
        // tags, because a block not yet parsed leaves out false.
        t.out = false;
        for (const auto &b : c.blocks)
            if (b.name == t.block)
                t.out = b.out;
        return true;
    case Kind::ModbusSlave:
        return n == 3 && toInt(w[0], t.typeCode) && toDouble(w[1], t.init) && toInt(w[2], t.address);
    case Kind::DNP3Master:
        return n == 2 && toInt(w[0], t.typeCode) && toInt(w[1], t.address);
    case Kind::DNP3Slave:
        return n == 4 && toInt(w[0], t.typeCode) && toInt(w[1], t.address) && toInt(w[2], t.eventClass) &&
               toDouble(w[3], t.init);
    case Kind::IEC8705Slave:
        return n == 4 && toInt(w[0], t.typeCode) && toInt(w[1], t.address) && toDouble(w[2], t.init) &&
               toInt(w[3], t.eventClass);
    case Kind::IEC8705Master:
        if (c.devices.empty())
            return false;
        // Binds the tag to the device line last seen, so the order of lines in the script matters.
        t.device = static_cast<int>(c.devices.size()) - 1;
        t.out = true;
        return n == 2 && toInt(w[0], t.typeCode) && toInt(w[1], t.address);
    case Kind::WQTClient:
        // The count is checked only in the return below, so an empty list must be guarded against
        // here.
        t.typeText = n > 0 ? w[0] : "";
        return n == 3 && toInt(w[1], t.address) && toDouble(w[2], t.init);
    }
    return false;
}

// Applies one script line to the configuration. Blank and comment lines succeed without effect; on
// false, err holds the reason and main ends the program with the line number.
bool parseLine(Config &c, const std::string &raw, std::string &err) {
    // A '#' cuts the line wherever it stands, even inside a value. Without one, find gives npos
    // and substr keeps the whole line.
    const std::string line = raw.substr(0, raw.find('#'));
    const auto w = words(line);
    if (w.empty())
        return true;
    const std::string &key = w[0];
    if (key == "kind") {
        for (const auto &k : kKinds)
            if (w.size() == 2 && w[1] == k.type)
                c.kind = &k;
        if (!c.kind)
            err = "unknown kind";
        return c.kind != nullptr;
    }
    // The lines below are checked against the kind, so it must be known before any of them.
    if (!c.kind) {
        err = "the first line must be kind";
        return false;
    }
    // Takes the rest of the line rather than one word, so a path may contain blanks.
    if (key == "library" && w.size() >= 2) {
        c.library = restAfter(line, 1);
    } else if (key == "instance" && w.size() == 2) {
        c.instance = w[1];
    } else if (key == "dir" && w.size() >= 2) {
        c.dir = restAfter(line, 1);
    } else if (key == "period" && w.size() == 2) {
        if (!toLong(w[1], c.period) || c.period < 1) {
            err = "bad period";
            return false;
        }
    } else if (key == "scans" && w.size() == 2) {
        if (!toLong(w[1], c.scans) || c.scans < 0) {
            err = "bad scans";
            return false;
        }
    } else if (key == "param" && w.size() >= 2) {
        // The value may be empty or hold several words; it is passed on as one text.
        c.params.push_back({w[1], restAfter(line, 2)});
    } else if (key == "device" && w.size() == 2 && c.kind->kind == Kind::IEC8705Master) {
        c.devices.push_back({w[1], {}});
    } else if (key == "devparam" && w.size() >= 2 && !c.devices.empty()) {
        c.devices.back().params.push_back({w[1], restAfter(line, 2)});
    } else if (key == "block" && (w.size() == 8 || (w.size() == 9 && w[8] == "out")) &&
               c.kind->kind == Kind::ModbusMaster) {
        Block b;
        b.name = w[1];
        b.ip = w[4];
        b.out = w.size() == 9;
        if (!toInt(w[2], b.code) || !toInt(w[3], b.slaveId) || !toInt(w[5], b.start) || !toInt(w[6], b.count) ||
            !toInt(w[7], b.wait)) {
            err = "bad block";
            return false;
        }
        c.blocks.push_back(b);
    } else if (key == "tag" && w.size() >= 2) {
        Tag t;
        t.name = w[1];
        if (!parseTag(c, std::vector<std::string>(w.begin() + 2, w.end()), t)) {
            err = "bad tag for this kind";
            return false;
        }
        // The host's copy starts from init, as no read has happened yet.
        t.value = t.init;
        c.tags.push_back(t);
    } else if (key == "at" && w.size() >= 3) {
        long scan;
        if (!toLong(w[1], scan)) {
            err = "bad scan number";
            return false;
        }
        c.timed.push_back({scan, restAfter(line, 2)});
    } else {
        err = "unknown or incomplete line";
        return false;
    }
    return true;
}

// The library, its bound names and the instance's tags.
struct Host {
    Config cfg;
    // Never closed: the process leaves through _exit while the library's threads may still run.
    void *lib = nullptr;
    // Runs parallel to cfg.kind->names: entry i is the address of name i. fn relies on that.
    std::vector<void *> syms;
    // Set only when the host made the directory itself, so finish never deletes one named in the
    // script.
    std::string tempDir;
    long scan = 0;
    bool quit = false;
    bool firstReadSkipped = false;

    // Finds a bound name and casts it to the caller's function type. Nothing checks that type
    // against the library, and a name outside the kind's list gives null.
    template <typename Fn>
    Fn fn(const char *name) const {
        for (size_t i = 0; i < cfg.kind->nameCount; ++i)
            if (std::strcmp(cfg.kind->names[i], name) == 0)
                return reinterpret_cast<Fn>(syms[i]);
        return nullptr;
    }
};

// Only an IEC8705Master with PhysicalLayer exactly "RS232" gets the 101 library; any other value,
// or none, leaves the table's 104 name. registerTags uses the same answer to choose its calls, so
// file and calls agree.
std::string libraryName(const Config &c) {
    if (c.kind->kind == Kind::IEC8705Master) {
        for (const auto &p : c.params)
            if (p.name == "PhysicalLayer" && p.value == "RS232")
                return "qorIEC101M";
    }
    return c.kind->libName;
}

// The instance becomes part of a single directory name, so a text such as "a/b" must not add a
// level to the path.
bool safeName(const std::string &s) { return !s.empty() && s.find('/') == std::string::npos && s != "." && s != ".."; }

// Prepares the instance directory, copies the library into it, opens the copy and resolves every
// name. A false result has already been reported, and main then goes to finish, which removes a
// temporary directory.
bool load(Host &h) {
    const Config &c = h.cfg;
    std::string dir = c.dir;
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/drvhost-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
        // buffer.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            say("cannot make a temporary directory");
            return false;
        }
        // Stored before the later checks so that finish also cleans up when one of them fails.
        h.tempDir = dir = buf.data();
    }
    if (!safeName(c.instance)) {
        say("instance %s is not a single name", c.instance.c_str());
        return false;
    }
    // For a DNP3Master with instance 2 this gives <dir>/drvlib/dnpmi2, and the file in it is
    // libqorDnpM.so.
    const std::string instDir = dir + "/drvlib/" + c.kind->dirPrefix + "i" + c.instance;
    const std::string path = instDir + "/lib" + libraryName(c) + ".so";
    std::error_code ec;
    fs::create_directories(instDir, ec);
    // This call sets ec anew, so the test below reports the copy; a directory that could not be
    // made shows up here as a failed copy.
    fs::copy_file(c.library, path, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        say("cannot copy %s to %s: %s", c.library.c_str(), path.c_str(), ec.message().c_str());
        return false;
    }
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of in the middle of a
    // scan.
    h.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h.lib) {
        say("dlopen_error_%s", dlerror());
        return false;
    }
    for (size_t i = 0; i < c.kind->nameCount; ++i) {
        void *s = dlsym(h.lib, c.kind->names[i]);
        if (!s) {
            say("%s lacks %s", path.c_str(), c.kind->names[i]);
            return false;
        }
        h.syms.push_back(s);
    }
    say("loaded %s", path.c_str());
    return true;
}

// The IEC slave's binding sends the physical layer as a number.
std::string iecSlavePhysicalLayer(const std::string &v) {
    // The comparison ignores case, so "rs485" gives "2"; an unknown text falls back to "1", the
    // number of RS232.
    static const std::array<std::pair<const char *, const char *>, 4> kLayers{
        {{"RS232", "1"}, {"RS485", "2"}, {"RS422", "3"}, {"TCP", "4"}}};
    for (const auto &l : kLayers)
        if (strcasecmp(v.c_str(), l.first) == 0)
            return l.second;
    return "1";
}

// Walks the names the library reports and sends those the script sets, so values go out in the
// library's order, not the script's. Names must match exactly, case included.
void passParams(Host &h) {
    auto num = h.fn<qorGetNumofParams_fn>("qorGetNumofParams");
    auto getName = h.fn<qorGetParamName_fn>("qorGetParamName");
    auto set = h.fn<qorSetParamValueByName_fn>("qorSetParamValueByName");
    const int n = num();
    for (int j = 0; j < n; ++j) {
        // A fresh zeroed buffer per name, with the last byte forced to zero afterwards, so the
        // comparison always finds an end to the text.
        std::vector<char> name(h.cfg.kind->paramNameSize, '\0');
        getName(j, name.data());
        name.back() = '\0';
        for (auto &p : h.cfg.params) {
            if (p.name != name.data())
                continue;
            std::string value = p.value;
            std::string sent = p.name;
            if (h.cfg.kind->kind == Kind::IEC8705Slave && strcasecmp(p.name.c_str(), "PhysicalLayer") == 0) {
                value = iecSlavePhysicalLayer(value);
                sent = "PhysicalLayer";
            }
            set(sent.c_str(), value.c_str());
            say("param %s = %s", sent.c_str(), value.c_str());
            p.used = true;
            // When the script gives a parameter twice, the first line wins.
            break;
        }
    }
    for (const auto &p : h.cfg.params)
        if (!p.used)
            say("param %s is not a parameter of the library (not passed)", p.name.c_str());
}

// Registers everything the script declared and keeps the returned handles for the read and write
// steps. The argument order differs between kinds: the DNP3 slave takes class before initial
// value, the IEC slave the other way round.
void registerTags(Host &h) {
    Config &c = h.cfg;
    switch (c.kind->kind) {
    case Kind::ModbusMaster: {
        auto addBlock = h.fn<mm_qorAddBlock_fn>("qorAddBlock");
        auto addTag = h.fn<mm_qorAddTag_fn>("qorAddTag");
        // Blocks go first because each tag below refers to its block by name.
        for (const auto &b : c.blocks) {
            const int r = addBlock(b.name.c_str(), b.code, b.slaveId, b.ip.c_str(), b.start, b.count, b.wait);
            say("block %s = %d", b.name.c_str(), r);
        }
        for (auto &t : c.tags)
            t.handle = addTag(t.block.c_str(), t.name.c_str(), 0.0, t.address);
        break;
    }
    case Kind::ModbusSlave: {
        auto addTag = h.fn<ms_qorAddTag_fn>("qorAddTag");
        for (auto &t : c.tags)
            t.handle = addTag(t.name.c_str(), t.typeCode, t.init, t.address);
        break;
    }
    case Kind::DNP3Master: {
        auto addTag = h.fn<dnpm_qorAddTag_fn>("qorAddTag");
        for (auto &t : c.tags)
            t.handle = addTag(t.name.c_str(), t.typeCode, t.address, 0.0);
        break;
    }
    case Kind::DNP3Slave: {
        auto addTag = h.fn<dnps_qorAddTag_fn>("qorAddTag");
        for (auto &t : c.tags)
            t.handle = addTag(t.typeCode, t.address, t.eventClass, t.init);
        break;
    }
    case Kind::IEC8705Slave: {
        auto addTag = h.fn<iecs_qorAddTag_fn>("qorAddTag");
        for (auto &t : c.tags)
            t.handle = addTag(t.typeCode, t.address, t.init, t.eventClass);
        break;
    }
    case Kind::IEC8705Master: {
        const bool is101 = libraryName(c) == "qorIEC101M";
        auto addDevice = h.fn<iecm_qorAddDevice_fn>("qorAddDevice");
        auto setDev = h.fn<iecm_qorSetDeviceParamValueByName_fn>("qorSetDeviceParamValueByName");
        // The two functions are called through one type, so they must share a signature.
        auto addTag = h.fn<iecm_qorAddTag_fn>(is101 ? "qorAddTag" : "qorAddTag2");
        for (size_t d = 0; d < c.devices.size(); ++d) {
            Device &dev = c.devices[d];
            dev.handle = addDevice(dev.rtuAddress.c_str());
            say("device %s = %d", dev.rtuAddress.c_str(), dev.handle);
            const auto *names = is101 ? kIec101DeviceParams : kIec104DeviceParams;
            const size_t count = is101 ? std::size(kIec101DeviceParams) : std::size(kIec104DeviceParams);
            // Every name of the list is sent, with "" for those the script leaves out. A devparam
            // name outside the list is not sent, and of two lines for the same name the last one
            // wins.
            for (size_t i = 0; i < count; ++i) {
                std::string value;
                for (const auto &p : dev.params)
                    if (p.name == names[i])
                        value = p.value;
                setDev(dev.handle, names[i], value.c_str());
            }
            // Not part of the table, so it is sent separately, after the device's other parameters
            // and before its tags.
            if (!is101)
                setDev(dev.handle, "Enable", "1");
            // Tags are added device by device, since the call needs the handle just obtained;
            // those of other devices wait for their own round.
            for (auto &t : c.tags)
                if (t.device == static_cast<int>(d))
                    t.handle = addTag(dev.handle, t.typeCode, t.address, 0.0);
        }
        break;
    }
    case Kind::WQTClient: {
        auto addTag = h.fn<wqt_qorAddTag_fn>("qorAddTag");
        for (auto &t : c.tags)
            t.handle = addTag(t.typeText.c_str(), t.address, t.init);
        break;
    }
    }
    for (const auto &t : c.tags)
        say("tag %s handle %d", t.name.c_str(), t.handle);
}

// Order matters here: the IEC master gets its mode before qorInit, the DNP3 master after it. The
// result of qorInit is only printed, and the scans begin whatever it is.
void start(Host &h) {
    const Kind k = h.cfg.kind->kind;
    if (k == Kind::IEC8705Master)
        h.fn<iecm_qorChangeRedMode_fn>("qorChangeRedMode")(1);
    const int r = h.fn<qorInit_fn>("qorInit")();
    if (k == Kind::DNP3Master)
        h.fn<dnpm_qorChangeRTUMode_fn>("qorChangeRTUMode")(1);
    say("started (qorInit %d)", r);
}

// Refreshes the host's copy of each tag and prints what is new. It runs before the commands and
// the write step of the same scan.
void readStep(Host &h) {
    const Kind k = h.cfg.kind->kind;
    if (k == Kind::IEC8705Slave && !h.firstReadSkipped) {
        h.firstReadSkipped = true;  // the kernel's first scan after start reads nothing here
        return;
    }
    for (auto &t : h.cfg.tags) {
        // For kinds that do not reset v to 0 below, a read that leaves v alone keeps the previous
        // value.
        double v = t.value;
        // This kind is read by type code and address, so it needs no handle.
        if (k == Kind::ModbusSlave) {
            v = 0.0;
            h.fn<ms_qorReadTag_fn>("qorReadTag")(t.typeCode, t.address, &v);
        } else if (t.handle >= 0) {
            if (k == Kind::DNP3Master || k == Kind::DNP3Slave || k == Kind::WQTClient)
                v = 0.0;
            h.fn<qorReadTag_fn>("qorReadTag")(t.handle, &v);
        }
        t.value = v;
        if (!t.shown || t.printed != v || (v != v) != (t.printed != t.printed)) {
            say("%s = %.15g", t.name.c_str(), v);
            t.printed = v;
            t.shown = true;
        }
    }
}

// Passes values of tags with "out" in every scan, and of others only after a set command. An "out"
// tag that was never set writes back the value readStep has just stored.
void writeStep(Host &h) {
    const Kind k = h.cfg.kind->kind;
    for (auto &t : h.cfg.tags) {
        if (!t.out && !t.writeOnce)
            continue;
        // Cleared before the write, so a tag without "out" is passed over from the next scan on,
        // although held stays true.
        t.writeOnce = false;
        // Like a block output: a set value is what the kernel's copy holds when it writes.
        if (t.held)
            t.value = t.heldValue;
        if (k == Kind::ModbusSlave) {
            h.fn<ms_qorWriteTag_fn>("qorWriteTag")(t.typeCode, t.address, t.value);
            continue;
        }
        if (t.handle < 0)
            continue;
        // The same name has a three-argument form in the kinds below and a two-argument form in
        // the rest; the cast has to follow the kind.
        if (k == Kind::DNP3Slave || k == Kind::IEC8705Slave)
            h.fn<qorWriteTag3_fn>("qorWriteTag")(t.handle, t.value, 1);
        else if (k == Kind::WQTClient)
            h.fn<qorWriteTag3_fn>("qorWriteTag")(t.handle, t.value, 0);
        else
            h.fn<qorWriteTag_fn>("qorWriteTag")(t.handle, t.value);
    }
}

// Runs one command, from an "at" line or from standard input. Bad input is reported and changes
// nothing.
void command(Host &h, const std::string &line) {
    const auto w = words(line);
    if (w.empty())
        return;
    if (w[0] == "quit") {
        h.quit = true;
    } else if (w[0] == "down") {
        // Does not end the loop: the following scans go on reading and writing until quit, a
        // signal or the scan limit.
        say("qorDown %d", h.fn<qorInit_fn>("qorDown")());
    } else if (w[0] == "set" && w.size() == 3) {
        double v;
        if (!toDouble(w[2], v)) {
            say("bad value %s", w[2].c_str());
            return;
        }
        for (auto &t : h.cfg.tags) {
            if (t.name == w[1]) {
                t.held = true;
                t.heldValue = v;
                // After "set T 5", a tag without "out" passes 5 in one write step; a tag with
                // "out" passes 5 in every one until the next set.
                t.writeOnce = !t.out;
                say("set %s = %.15g", t.name.c_str(), v);
                return;
            }
        }
        say("no tag %s", w[1].c_str());
    } else {
        say("unknown command: %s", line.c_str());
    }
}

// Waits up to ms for standard input and runs every complete line that came.
void pollInput(Host &h, long ms, std::string &pending, bool &inputOpen) {
    // With the input closed the sleep alone keeps the scan period.
    if (!inputOpen) {
        // Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
        const timespec t{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, nullptr);
        return;
    }
    pollfd p{0, POLLIN, 0};
    // Input ends the wait early, so the next scan then starts before the full period has passed.
    if (poll(&p, 1, static_cast<int>(ms)) <= 0)
        return;
    char buf[1024];
    const ssize_t r = read(0, buf, sizeof buf);
    if (r <= 0) {
        // A closed input polls as ready at once, so without this flag the scans would run with no
        // pause between them.
        inputOpen = false;
        return;
    }
    // A read may end in the middle of a line; the rest stays in pending until its newline arrives.
    pending.append(buf, static_cast<size_t>(r));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        command(h, pending.substr(0, nl));
        pending.erase(0, nl + 1);
    }
}

// The only way out once loading has begun, with code 1 for a failed load and 0 for a normal end.
[[noreturn]] void finish(Host &h, int code) {
    say("end");
    // _exit does not flush the stdio buffers, so output still held there would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    if (!h.tempDir.empty()) {
        std::error_code ec;
        // The library is still mapped from this directory; on Linux the mapping outlives the
        // removed file.
        fs::remove_all(h.tempDir, ec);
    }
    // The library's threads are still running: leave without running destructors.
    _exit(code);
}

}  // namespace

// Reads the script, applies the options, loads and starts the library, then repeats read,
// commands, write and wait. Usage and script errors return 2 before the library is touched.
int main(int argc, char **argv) {
    // Line buffering lets a test reading through a pipe see each line as soon as it is written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRIPT [--scans N] [--period MS]\n", argv[0]);
        return 2;
    }
    Host h;
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "drvhost: cannot read %s\n", argv[1]);
        return 2;
    }
    std::string line, err;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!parseLine(h.cfg, line, err)) {
            std::fprintf(stderr, "drvhost: %s:%d: %s\n", argv[1], n, err.c_str());
            return 2;
        }
    }
    // Options come in pairs after the script has been parsed, which is why they override its
    // period and scans.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--scans") == 0 && toLong(argv[i + 1], h.cfg.scans))
            continue;
        if (std::strcmp(argv[i], "--period") == 0 && toLong(argv[i + 1], h.cfg.period) && h.cfg.period > 0)
            continue;
        std::fprintf(stderr, "drvhost: bad option %s\n", argv[i]);
        return 2;
    }
    if (!h.cfg.kind || h.cfg.library.empty()) {
        std::fprintf(stderr, "drvhost: the script names no kind or no library\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // A write to a closed pipe or socket then fails with an error instead of killing the host.
    std::signal(SIGPIPE, SIG_IGN);

    if (!load(h))
        finish(h, 1);
    // Parameters go in before the tags, and both before qorInit starts the library.
    passParams(h);
    registerTags(h);
    start(h);

    std::string pending;
    bool inputOpen = true;
    while (!gStop && !h.quit) {
        ++h.scan;
        readStep(h);
        // Commands sit between reading and writing, so a value set at scan 5 is written in scan 5
        // and can be read back in scan 6 at the earliest.
        for (const auto &t : h.cfg.timed)
            if (t.scan == h.scan)
                command(h, t.command);
        writeStep(h);
        // Tested before the wait, so the last scan ends at once; with a limit of 3 exactly three
        // scans run.
        if (h.cfg.scans > 0 && h.scan >= h.cfg.scans)
            break;
        pollInput(h, h.cfg.period, pending, inputOpen);
    }
    finish(h, 0);
}
