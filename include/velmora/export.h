// Marks the names a plug-in or block library exports; everything else is hidden.
#pragma once

#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))
