// SQLite binding: drvlib/sqlitei<n>/libqorSQLite.so; tags registered by name alone, every tag
// written every scan.
#include "drv_kinds.h"
#include "qorDrvXML.h"

#include <cstdio>

namespace {
// Registers each configured tag with the library and passes the returned handle to drv_store_tag.
// sqlite_init_tags fills g_tags anew on each call and needs it only until it returns. Start, reads
// and writes go straight to the shared drv_ functions with kSqliteKind.
DrvModuleList g_list;
DrvTagConfig g_tags[kSqliteTagsCapacity];
}  // namespace

const DrvKind kSqliteKind = {"SQLite", "sqlite", "qorSQLite.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 2,
                             {nullptr, "\n Error at loading sqlite Lib", LoadErrorText::DlError, false, nullptr,
                              nullptr, "\n  sqlite_startup = %s ,TmpDllPath = %s "},
                             nullptr, true};

VELMORA_DRV_OPEN_STEPS(sqlite, kSqliteKind)

int sqlite_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kSqliteKind, drv);
    if (!m)
        return 0;
    const int n = qorGetsqliteDrvTags(drv, g_tags);
    // The function type named here must match the library: this qorAddTag takes just a name.
    auto addTag = m->fn<sqlite_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        std::printf("\n %s", g_tags[i].name);
        const int h = addTag(g_tags[i].name);
        // The fixed 1 sets the written flag for every tag; value, type code, address and log flag
        // are 0.
        drv_store_tag(drv, g_tags[i].name, h, 0.0, 1, 0, 0, 0);
    }
    std::printf("\n sqlite_init_tags OK+ ");
    return 0;
}

void sqlite_init_driver(int slot) { drv_init_driver(kSqliteKind, slot); }
void sqlite_read_inputs(DrvInstance *drv) { drv_read_direct(kSqliteKind, drv); }
void sqlite_write_outputs(DrvInstance *drv) { drv_write_outputs(kSqliteKind, drv, DrvWriteForm::Plain); }

const DrvSteps kSqliteSteps = {sqlite_opendll,   sqlite_get_param_num, sqlite_get_param_name, sqlite_setoption,
                               sqlite_init_tags, sqlite_init_driver,   sqlite_read_inputs,    sqlite_write_outputs};
