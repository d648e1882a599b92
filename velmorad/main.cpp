// velmorad: the entry point and the thread "MainLogic", which starts the runtime and runs the
// scan cycle (read inputs, run every block in file order, write outputs, serve the monitor).
#include "lmp_module.h"
#include "qorIOMng.h"
#include "qorMngXML.h"
#include "qorVM.h"
#include "rootpath.h"
#include "utility.h"
#include "velmora/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr float kDefaultScanTimeMs = 100.0f;
constexpr const char *kRamDisk = "/mnt/ramdisk";

char Exe_Path[kExePathSize];

// Monitor time of one scan, summed over its blocks in 32-bit wrap-around arithmetic.
struct ScanOverhead {
    uint32_t lockMs = 0;
    uint32_t updateMs = 0;
};

bool targetIs(const char *target, const char *name) { return strcasecmp(target, name) == 0; }

void startDrivePaths(const char *target) {
    VMSetRAMDrivePath(velmora::systemPath(kRamDisk).c_str());
    VMSetSRAMDrivePath("");
    VMSetStartPath(Exe_Path);
    VMSetSDDrive(velmora::systemPath("/mnt/sd").c_str());
    if (targetIs(target, "k512") || targetIs(target, "QOR-R810") || targetIs(target, "ZEV-T7000-RTU"))
        VMSetSDDrive(velmora::systemPath("/mnt/sda").c_str());
}

void printStandbyAddress(const char *target) {
    if (!targetIs(target, "APAX-5522LXR"))
        return;
    char lan2[kLan2IPSize] = "";
    char lan2r[kLan2IPSize] = "";
    qorGetLan2CIP(lan2);
    qorGetLan2CIPR(lan2r);
    std::printf("\n Lan2StandByIP=%s", lan2[0] ? lan2 : lan2r);
}

void sleepScanTime(float scanTimeMs) {
    // The product is taken in single precision; a negative time sleeps 0 µs.
    const float us = scanTimeMs * 1000.0f;
    usleep(velmora::saturate<useconds_t>(static_cast<double>(us)));
}

// The monitor's update of block i (its input values and the first slot of each output).
void updateMonitor(const LogicFB &fb, ScanOverhead &overhead) {
    const int t = qorgetTime();
    double mirror[kLmpMirrorSize] = {};
    const int mirroredOut = std::min(fb.OutNum, kLmpMirrorSize);
    for (int k = 0; k < mirroredOut; ++k)
        mirror[k] = fb.OutValue[k][0];
    kernelLmp()->lmpUpdateFB(fb.MonitorIndex, fb.InValue, mirror);
    overhead.updateMs += static_cast<uint32_t>(velmora::elapsedMs(qorgetTime(), t));
}

// Block i while the tool is connected: its locked inputs take their forced values between the
// input moves and the run; its update follows if the tool is still connected.
void runMonitoredBlock(LogicFB &fb, int i, ScanOverhead &overhead) {
    qorMaptoInputListValue(&fb);
    int locks[kLmpMirrorSize] = {};
    double forced[kLmpMirrorSize] = {};
    const int t = qorgetTime();
    kernelLmp()->lmpGetLocks(fb.MonitorIndex, locks, forced);
    const int mirroredIn = std::min(fb.InNum, kLmpMirrorSize);
    for (int j = 0; j < mirroredIn; ++j)
        if (locks[j] == 1)
            fb.InValue[j] = forced[j];
    overhead.lockMs += static_cast<uint32_t>(velmora::elapsedMs(qorgetTime(), t));
    VMRunFB(i, FBList);
    qorMapfromOutputListValue(&fb);
    if (kernelLmpConnected())
        updateMonitor(fb, overhead);
}

// After the step of block i, run while the tool was not connected: its update if the tool is
// connected now, else whether it is for the next block's locks. Either ends the run of steps.
int afterStep(void *overhead, int i) {
    if (kernelLmpConnected()) {
        updateMonitor(FBList[i], *static_cast<ScanOverhead *>(overhead));
        return 1;
    }
    return kernelLmpConnected();
}

// Every block in file order. While no tool is connected nothing comes between a block's input
// moves, its run and its output moves, so those blocks go as one run of steps.
void runBlocks(ScanOverhead &overhead) {
    for (int i = 0; i < NumberOfFB;) {
        if (kernelLmpConnected()) {
            runMonitoredBlock(FBList[i], i, overhead);
            ++i;
        } else {
            i = VMStepBlocks(FBList, i, NumberOfFB, afterStep, &overhead);
        }
    }
}

void reloadLogic() {
    if (FBList)
        FreeLogic(FBList);
    FBList = nullptr;
    NumberOfFB = LoadLogic();
}

// Removes the entries directly in the RAM disk (files and empty directories); retained block
// state goes with them.
void clearRamDisk() {
    const std::string dir = velmora::systemPath(kRamDisk);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::remove((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

// Acts on the monitor's pending command; false when the loop must end.
bool serveMasterCommand(LmpModule *lmp) {
    switch (static_cast<MasterCmd>(lmp->lmpGetMasterCmd())) {
    case MasterCmd::WarmLogicUpdate:
        reloadLogic();
        lmp->lmpResetMasterCmd();
        break;
    case MasterCmd::ColdLogicUpdate:
        clearRamDisk();
        reloadLogic();
        lmp->lmpResetMasterCmd();
        break;
    case MasterCmd::ResetRTU:
        return false;
    case MasterCmd::DelLogicCfg:
        std::remove(velmora::systemPath("/home/qorLX/logic.c11").c_str());
        std::remove(qorLogicCfgPath().c_str());
        lmp->lmpResetMasterCmd();
        break;
    default:
        break;
    }
    return true;
}

void *PLC_Proc(void *) {
    get_self_executable_directory(Exe_Path);
    const std::string exe(Exe_Path);
    VMSetLogicPath((exe + "/logic.c11").c_str());

    LmpModule *lmp = lmp_module_open((exe + "/lmp/libqorLMP.so").c_str());
    if (!lmp)
        std::printf("\n Logic monitor not available; running without the engineering tool");
    kernelLmpSet(lmp);
    if (lmp) {
        lmp->lmpInit(kLmpPort);
        lmp->lmpSetStartupPath(Exe_Path);
    }

    const std::string cfgPath = exe + "/logic.cfg";
    qor_set_start_path(Exe_Path);
    char target[kTargetHSize] = "";
    qorGetTargetH(target);
    std::printf("\n Target is %s", target);
    qorIOInit(cfgPath.c_str(), target);

    float scanTime = qorGetLogicScanTime();
    if (scanTime == 0.0f)
        scanTime = kDefaultScanTimeMs;
    std::printf("\n Logic Scan Time is %f", static_cast<double>(scanTime));

    startDrivePaths(target);
    printStandbyAddress(target);

    std::puts("\n loading Logic...");
    NumberOfFB = LoadLogic();
    std::puts("\n Running main loop...");

    while (true) {
        sleepScanTime(scanTime);
        const int t0 = qorgetTime();
        qorReadInputs();
        ScanOverhead overhead;
        runBlocks(overhead);
        qorWriteOutputs();
        if (kernelLmpConnected()) {
            lmp->lmpUpdateLogicScanTime(scanTimeReportMs(qorgetTime(), t0, overhead.lockMs, overhead.updateMs));
            if (!serveMasterCommand(lmp))
                return nullptr;
        }
    }
}

}  // namespace

int main() {
    // Unbuffered, so no line is lost when the process is stopped.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::puts("\n Velmora Runtime Kernel for Linux . https://velmora.example   Ver 3.RC3 5 Oct 2019 ");
    pthread_t thread;
    if (pthread_create(&thread, nullptr, PLC_Proc, nullptr) != 0) {
        std::perror("MainLogic");
        return 1;
    }
    pthread_setname_np(thread, "MainLogic");
    pthread_join(thread, nullptr);
    return 0;
}
