// The exported functions of the DNP3 master library with their C signatures, for the library
// itself and its tests (the kernel binds them through the typedefs of velmora/drv_plugin.h).
#pragma once

extern "C" {
int qorGetNumofParams(void);
int qorGetParamName(int index, char *name);
int qorSetParamValueByName(const char *name, const char *value);
int qorInit(void);
int qorDown(void);
// For a tag of type 10 (kSystem), dnpIndex is a system command number from 1 to 44, not a point
// index of the outstation.
int qorAddTag(const char *name, int type, int dnpIndex, double init);
int qorWriteTag(int handle, double value);
int qorReadTag(int handle, double *value);
int qorReadTag2(int handle, double *value, int *seconds, short *ms);
// Change events wait in the tag's ring of kEventSlots entries until this call.
int qorReadTagwithTime(int handle, double *value, int *seconds, short *ms, int *flags, int *hasTime);
int qorGetNumOfTag(void);
int qorGetRTUStatus(void);
int qorSendTS(void);
int qorSendIP(void);
int qorSendRBE(void);
int qorSendFreezeCNT(void);
int qorEnableUnsolicitedComm(void);
int qorDisableUnsolicitedComm(void);
int qorReadClass(int n);
// DNP3 accepts an operate only as a repeat of the select before it, so qorCROBOperate needs the
// same index, code, count and times.
int qorCROBSelect(int dnpIndex, int code, int count, int onMs, int offMs);
int qorCROBOperate(int dnpIndex, int code, int count, int onMs, int offMs);
int qorCROBDirOperate(int dnpIndex, int code, int count, int onMs, int offMs);
int qorGetActiveChannel(void);
int qorChangeRTUMode(int mode);
int qorgetRTUIIN1(void);
int qorgetRTUIIN2(void);
int qorG41_Write(int dnpIndex, int kind, double value);
int qorCROB_Add2List(void);
int qorCROB_ClearList(void);
int qorCROB_DirOperateList(void);
int qorChangeTagDnpAddress(int handle, int dnpIndex);
int qorGetTagsUpdatingTimeout(void);
// The ipPeriod parameter is in minutes, where -1 also drops the poll at start-up; the class
// periods are in seconds.
int qorGetIPPeriod(void);
int qorGetClass0Period(void);
int qorGetG12Status(void);
int qorGetG41Status(void);
int qorSetSYSOnlineAddress(int a, int b);
}
int qorReadTagState(int handle, int *out);
