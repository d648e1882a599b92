// Step tables shared by the StdBlocks and ProcBlocks tests.
#include "twinsteps.h"

namespace blockhost {

std::vector<Step> ctudSteps() {
    std::vector<Step> ctud;
    for (int cv = 1; cv <= 5; ++cv) {
        ctud.push_back({0, {1, 0, 0, 0, 5}, {cv >= 5 ? 1.0 : 0.0, 0, double(cv)}});
        ctud.push_back({0, {0, 0, 0, 0, 5}, {cv >= 5 ? 1.0 : 0.0, 0, double(cv)}});
    }
    ctud.push_back({0, {1, 0, 0, 0, 5}, {1, 0, 5}});  // stays at PV
    ctud.push_back({0, {0, 1, 0, 0, 5}, {0, 0, 4}});
    ctud.push_back({0, {1, 0, 1, 0, 5}, {0, 0, 1}});  // reset and count both apply
    ctud.push_back({0, {0, 1, 0, 0, 5}, {0, 1, 0}});
    ctud.push_back({0, {0, 0, 0, 0, 5}, {0, 1, 0}});
    ctud.push_back({0, {0, 1, 0, 0, 5}, {0, 1, 0}});  // CD at 0 keeps 0
    ctud.push_back({0, {1, 0, 0, 1, 3}, {1, 0, 3}});  // load wins over the count
    return ctud;
}

}  // namespace blockhost
