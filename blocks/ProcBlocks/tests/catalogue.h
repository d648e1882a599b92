// The ProcBlocks catalogue as the tests see it, and the state tables they look into.
#pragma once

#include <vector>

#include "blockhost.h"
#include "statetables.h"

const std::vector<blockhost::Block> &procBlocks();
