// The StdBlocks catalogue as the tests see it: every block with its input and output counts.
#pragma once

#include <vector>

#include "blockhost.h"

const std::vector<blockhost::Block> &stdBlocks();
