// The tests every block library runs over its whole catalogue: each block writes only its own
// outputs, and takes extreme inputs (and, for libraries with state files, foreign files)
// without fault.
#pragma once

#include <gtest/gtest.h>

#include "blockhost.h"
#include "testkit.h"

#define BLOCKHOST_CATALOGUE_TESTS(Suite, catalogue)          \
    TEST(Suite, BlocksTouchOnlyTheirOutputs) {                \
        for (const blockhost::Block &b : catalogue())         \
            blockhost::expectTouchesOnlyItsOutputs(b);        \
    }                                                         \
    TEST(Suite, BlocksTakeExtremeInputs) {                    \
        testkit::TempRoot root;                               \
        blockhost::Host host(root.path());                    \
        blockhost::callWithExtremeInputs(host, catalogue());  \
    }

#define BLOCKHOST_STATE_FILE_TESTS(Suite, catalogue)         \
    TEST(Suite, BlocksTakeForeignStateFiles) {                \
        testkit::TempRoot root;                               \
        blockhost::Host host(root.path());                    \
        blockhost::callWithForeignState(host, catalogue());   \
    }
