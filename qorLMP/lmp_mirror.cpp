// The block mirror and the pending master command. One mutex guards all of it: the kernel's
// thread and the service thread both read and write entries, and a double is not atomic.
#include "lmp_mirror.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lmp {

namespace {

std::mutex g_mutex;
std::array<lmpFBObj, kMaxBlocks> lmpFBObjList;
int lmpFBObjListSize = 0;
int _CurrentMasterCommand = 0;
int _logicScanTime = 0;
int _LastFBIndex = 0;  // first block of the next GetAllFB page

bool validIndex(int index) { return index >= 0 && index < lmpFBObjListSize; }
bool validInput(int input) { return input >= 0 && input < kMaxIo; }

// Releases every input of the entry and leaves the last mirrored inputs as forced values. All
// flags are cleared, not only the first InSize, so that no lock reappears when the entry is
// reused by a block with more inputs.
void releaseEntry(lmpFBObj &fb) {
    std::fill(std::begin(fb.lock), std::end(fb.lock), 0);
    std::copy(fb.inputs, fb.inputs + fb.InSize, fb.forced);
}

lmpFBObj *findBlock(const char *fbid) {
    if (!fbid)
        return nullptr;
    for (int i = 0; i < lmpFBObjListSize; ++i)
        if (std::strcmp(lmpFBObjList[i].id, fbid) == 0)
            return &lmpFBObjList[i];
    return nullptr;
}

}  // namespace

void mirrorReinit() {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (int i = 0; i < lmpFBObjListSize; ++i)
        releaseEntry(lmpFBObjList[i]);
    lmpFBObjListSize = 0;
}

int mirrorAdd(const char *id, int inSize, int outSize) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (lmpFBObjListSize >= kMaxBlocks)
        return -1;
    lmpFBObj &fb = lmpFBObjList[lmpFBObjListSize];
    std::memset(fb.id, 0, sizeof fb.id);
    if (id)
        std::strncpy(fb.id, id, sizeof fb.id - 1);
    fb.InSize = std::clamp(inSize, 0, kMaxIo);
    fb.OutSize = std::clamp(outSize, 0, kMaxIo);
    return lmpFBObjListSize++;
}

void mirrorUpdate(int index, const double *inputs, const double *outputs) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!validIndex(index))
        return;
    lmpFBObj &fb = lmpFBObjList[index];
    if (inputs)
        std::copy(inputs, inputs + fb.InSize, fb.inputs);
    if (outputs)
        std::copy(outputs, outputs + fb.OutSize, fb.outputs);
}

void mirrorGetLocks(int index, int *locks, double *values) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!validIndex(index) || !locks || !values)
        return;
    const lmpFBObj &fb = lmpFBObjList[index];
    std::copy(fb.lock, fb.lock + fb.InSize, locks);
    std::copy(fb.forced, fb.forced + fb.InSize, values);
}

int masterCommand() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return _CurrentMasterCommand;
}

void setMasterCommand(MasterCmd cmd) {
    std::lock_guard<std::mutex> hold(g_mutex);
    _CurrentMasterCommand = static_cast<int>(cmd);
}

void setScanTime(int ms) {
    std::lock_guard<std::mutex> hold(g_mutex);
    _logicScanTime = ms;
}

bool lockTag(const char *fbid, int input, double value) {
    std::lock_guard<std::mutex> hold(g_mutex);
    lmpFBObj *fb = findBlock(fbid);
    if (!fb || !validInput(input))
        return false;
    fb->lock[input] = 1;
    fb->forced[input] = value;
    return true;
}

bool forceTag(const char *fbid, int input, double value) {
    std::lock_guard<std::mutex> hold(g_mutex);
    lmpFBObj *fb = findBlock(fbid);
    if (!fb || !validInput(input) || fb->lock[input] != 1)
        return false;
    fb->forced[input] = value;
    return true;
}

bool releaseTag(const char *fbid, int input) {
    std::lock_guard<std::mutex> hold(g_mutex);
    lmpFBObj *fb = findBlock(fbid);
    if (!fb || !validInput(input))
        return false;
    fb->lock[input] = 0;
    return true;
}

void releaseAll() {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (int i = 0; i < lmpFBObjListSize; ++i)
        releaseEntry(lmpFBObjList[i]);
}

void takePage(Page *page) {
    std::lock_guard<std::mutex> hold(g_mutex);
    page->scanTime = _logicScanTime;
    page->count = 0;
    const int n = lmpFBObjListSize;
    int first = 0;
    if (n <= kPageBlocks) {
        page->count = n;
        _LastFBIndex = 0;
    } else {
        // A cursor left beyond a shorter list by a reload gives an empty page and starts over.
        first = _LastFBIndex;
        page->count = first < n ? std::min(kPageBlocks, n - first) : 0;
        _LastFBIndex = first + page->count < n ? first + page->count : 0;
    }
    std::copy(lmpFBObjList.begin() + first, lmpFBObjList.begin() + first + page->count, page->blocks.begin());
}

void mirrorClearForTest() {
    std::lock_guard<std::mutex> hold(g_mutex);
    std::memset(lmpFBObjList.data(), 0, sizeof(lmpFBObj) * lmpFBObjList.size());
    lmpFBObjListSize = 0;
    _CurrentMasterCommand = 0;
    _logicScanTime = 0;
    _LastFBIndex = 0;
}

}  // namespace lmp
