// The exported state tables and counts; they live as long as the process.
#include "statetables.h"

#define VELMORA_DEFINE_STATE_TABLE(Block, capacity)              \
    VELMORA_TABLE_API Block##State Block##StateTable[capacity] = {}; \
    VELMORA_TABLE_API int Block##StateCount = 0;

extern "C" {
VELMORA_STATE_TABLES(VELMORA_DEFINE_STATE_TABLE)
}
