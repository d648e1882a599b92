// Test host for the DNP3 outstation library: loads it as the kernel does (dlopen, RTLD_NOW |
// RTLD_LOCAL, bound by name), sets parameters, registers tags, starts it, then takes commands on
// standard input: "w <handle> <value>", "r <handle>" (prints "\n host value <handle> <value>"),
// "q" (stops the driver and exits).
//   dnps_host <library> [Name=Value ...] -- [type:address:class:init ...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "velmora/drv_plugin.h"

template <typename Fn>
static Fn bind(void *lib, const char *name) {
    void *sym = dlsym(lib, name);
    if (!sym) {
        printf("\n host missing %s\n", name);
        exit(2);
    }
    return reinterpret_cast<Fn>(sym);
}

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return 2;
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        printf("\n host dlopen %s\n", dlerror());
        return 2;
    }
    auto setParam = bind<qorSetParamValueByName_fn>(lib, "qorSetParamValueByName");
    auto addTag = bind<dnps_qorAddTag_fn>(lib, "qorAddTag");
    auto init = bind<qorInit_fn>(lib, "qorInit");
    auto down = bind<qorDown_fn>(lib, "qorDown");
    auto readTag = bind<qorReadTag_fn>(lib, "qorReadTag");
    auto writeTag = bind<qorWriteTag3_fn>(lib, "qorWriteTag");
    int i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        std::string kv = argv[i];
        const size_t eq = kv.find('=');
        if (eq != std::string::npos)
            setParam(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
    }
    for (++i; i < argc; ++i) {
        int type = 0, address = 0, cls = 0;
        double initValue = 0;
        if (sscanf(argv[i], "%d:%d:%d:%lf", &type, &address, &cls, &initValue) == 4)
            printf("\n host tag %d\n", addTag(type, address, cls, initValue));
    }
    printf("\n host init %d\n", init());
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        int h = 0;
        double v = 0;
        if (line[0] == 'q')
            break;
        if (sscanf(line, "w %d %lf", &h, &v) == 2)
            writeTag(h, v, 1);
        else if (sscanf(line, "r %d", &h) == 1 && readTag(h, &v) >= 0)
            printf("\n host value %d %g\n", h, v);
        fflush(stdout);
    }
    down();
    printf("\n host down\n");
    return 0;
}
