// ModbusMaster binding: drvlib/mmi<n>/libqorModbusMLx.so. Blocks are registered before the tags,
// each tag under the name "<block>.<tag>"; tags of output blocks are written every scan.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

DrvModuleList g_list;
DrvTagConfig g_tags[kDrvTagsCapacity];
MmBlockConfig g_blocks[kMmBlocksCapacity];  // TmpBlocks
int g_blockCount = 0;                       // TmpBlocksSize

constexpr std::array<DrvBindName, 1> kBindAddBlock = {{{"qorAddBlock", DrvEntry::AddBlock, false, nullptr}}};
constexpr std::array<DrvBindName, 1> kBindGetNumOfBlocks = {{{"qorGetNumOfBlocks", DrvEntry::None, false, nullptr}}};
// The common nine with qorAddBlock after qorAddTag, then qorGetNumOfBlocks.
constexpr auto kMmBinds =
    joinBinds(kBindsUpToAddTag, kBindAddBlock, kBindsWriteRead, kBindGetNumOfTag, kBindGetNumOfBlocks);

// Output flag of a tag: from the type of the first block of that name, 0 when there is none.
int blockWritten(const char *blockName) {
    for (int b = 0; b < g_blockCount; ++b)
        if (std::strcmp(g_blocks[b].name, blockName) == 0)
            return GetBlockType(g_blocks[b].type);
    return 0;
}

}  // namespace

const DrvKind kModbusMasterKind = {
    "ModbusMaster", "mm", "qorModbusMLx.so", kMmBinds.data(), static_cast<int>(kMmBinds.size()),
    &g_list, 8,
    {"\n Modbus Master Driver is loaded =%s\n", "dlopen_error_%s\n", LoadErrorText::DlError, true,
     "\n Error in Opening qorModbusMLx library", nullptr, nullptr},
    nullptr, false};

VELMORA_DRV_OPEN_STEPS(mm, kModbusMasterKind)

int mm_init_blocks(int slot, DrvInstance *drv) {
    DrvModule *m = drv_module(kModbusMasterKind, slot);
    g_blockCount = 0;
    if (!m)
        return 0;
    g_blockCount = qorGetmmDrvBlocks(drv, g_blocks);
    auto addBlock = m->fn<mm_qorAddBlock_fn>(DrvEntry::AddBlock);
    for (int b = 0; b < g_blockCount; ++b) {
        const MmBlockConfig &k = g_blocks[b];
        addBlock(k.name, typeMapCode(kMmBlockTypes, k.type), k.slaveId, k.ip, k.startAdd, k.count, k.wait);
    }
    drv->DeviceNum = g_blockCount;
    return 0;
}

int mm_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kModbusMasterKind, drv);
    if (!m)
        return 0;
    const int n = qorGetmmDrvTags(drv, g_tags);
    auto addTag = m->fn<mm_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        // "<block>.<tag>", cut to the tag-name field
        const std::string full = std::string(t.blockName) + "." + t.name;
        char fullName[kTagNameSize];
        std::snprintf(fullName, sizeof fullName, "%s", full.c_str());
        const int h = addTag(t.blockName, fullName, 0.0, t.address);
        drv_store_tag(drv, fullName, h, 0.0, blockWritten(t.blockName), 0, t.address, 0);
    }
    return 0;
}

void mm_init_driver(int slot) { drv_init_driver(kModbusMasterKind, slot); }
void mm_read_inputs(DrvInstance *drv) { drv_read_direct(kModbusMasterKind, drv); }
void mm_write_outputs(DrvInstance *drv) { drv_write_outputs(kModbusMasterKind, drv, DrvWriteForm::Plain); }

namespace {
// The I/O manager's tag step: the blocks first, so every tag finds its block.
int mm_init_blocks_and_tags(DrvInstance *drv) {
    mm_init_blocks(drv->slot, drv);
    return mm_init_tags(drv);
}
}  // namespace

const DrvSteps kModbusMasterSteps = {mm_opendll,   mm_get_param_num, mm_get_param_name, mm_setoption,
                                     mm_init_blocks_and_tags, mm_init_driver, mm_read_inputs, mm_write_outputs};
