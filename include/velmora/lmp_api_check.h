// Included by a logic-monitor library after it defines the ten monitor functions: each must have
// the prototype the kernel calls through, or the library does not compile.
#pragma once

#include "velmora/lmp_api.h"

#include <type_traits>

static_assert(std::is_same_v<decltype(&lmpInit), lmpInit_fn>);
static_assert(std::is_same_v<decltype(&lmpIsItConnected), lmpIsItConnected_fn>);
static_assert(std::is_same_v<decltype(&lmpAddFB), lmpAddFB_fn>);
static_assert(std::is_same_v<decltype(&lmpUpdateFB), lmpUpdateFB_fn>);
static_assert(std::is_same_v<decltype(&lmpGetLocks), lmpGetLocks_fn>);
static_assert(std::is_same_v<decltype(&lmpGetMasterCmd), lmpGetMasterCmd_fn>);
static_assert(std::is_same_v<decltype(&lmpSetStartupPath), lmpSetStartupPath_fn>);
static_assert(std::is_same_v<decltype(&lmpUpdateLogicScanTime), lmpUpdateLogicScanTime_fn>);
static_assert(std::is_same_v<decltype(&lmpResetMasterCmd), lmpResetMasterCmd_fn>);
static_assert(std::is_same_v<decltype(&lmpReinit), lmpReinit_fn>);
