/*
 * Event client of the task-scheduling daemon (stand-in). Every call carries
 * the launcher identity: device id, process type, host pid and vfId.
 * Results: 0 on success, nonzero otherwise.
 */
#ifndef FMDNOTIFY_H
#define FMDNOTIFY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A daemon event handler. The event client passes the address of a 128-byte
 * record holding the device id (offset 0), host pid (12) and vfId (16). */
typedef int32_t (*FmdEventCallBack)(void *param);

/* Owned by the caller: a u32 event id, then (pointer-aligned) the callback.
 * The event client copies it during registration. */
struct EventCallbackReg;

/* Owned by the caller: two u32 values. */
struct ReportMsgParam;

int32_t StartUpRspAndWaitProcess(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId);
int32_t StartupResponse(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId);
int32_t ReportMsgToFmd(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId,
                       const struct ReportMsgParam *param);

/* Block until the daemon orders the shutdown; 0 for a normal return. */
int32_t WaitForShutDown(uint32_t deviceId);
int32_t FmdWaitForShutdown(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId);

/* Reports exactly len bytes of errCode (no terminator needed). */
int32_t FmdReportStartOrStopErrCode(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId,
                                    const char *errCode, uint32_t len);

int32_t RegEventMsgCallBackFunc(const struct EventCallbackReg *reg);
/* Returns once no call of the event's handler is in progress. */
void UnRegEventMsgCallBackFunc(uint32_t eventId);

#ifdef __cplusplus
}
#endif

#endif
