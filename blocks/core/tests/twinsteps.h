// Step tables for the blocks that StdBlocks and ProcBlocks both carry, run against each
// library's block so that both are held to the same rule.
#pragma once

#include <vector>

#include "blockhost.h"

namespace blockhost {

// CTUD with PV 5: up to 5 (QU), held at PV, a CD edge gives 4, R and CU edges in one call
// give 1, down to 0 (QD) and held there, then a load that wins over a count.
std::vector<Step> ctudSteps();

}  // namespace blockhost
