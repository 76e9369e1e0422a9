/*
 * Device driver library (stand-in): the further entry points that the
 * collective-communication service reaches through its run-time loader.
 * Handles and records are the driver's own; callers pass them through.
 */
#ifndef CARDDRV_HDC_H
#define CARDDRV_HDC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the prototypes that hdc.c includes when it defines these functions, so a signature changed
   on one side alone stops the build. Client, server and session handles are all plain void
   pointers: the compiler accepts one in place of another, and the caller has to keep them apart. C
   linkage lets C++ callers link to the same names. */
typedef void *HDC_CLIENT;
typedef void *HDC_SERVER;
typedef void *HDC_SESSION;
/* These records are only named here. Code can hold and pass pointers to them, but cannot create
   one or take its size from this header. */
struct drvHdcMsg;
struct drvHdcCapacity;
struct process_sign;
struct event_summary;

int devdrv_get_board_id(uint32_t devId, int64_t *boardId);
int devdrv_get_vnic_ip(uint32_t devId, uint32_t *ipAddr);
int drvGetLocalDevIDByHostDevID(uint32_t hostDevId, uint32_t *localDevId);
int drvGetDevIDByLocalDevID(uint32_t localDevId, uint32_t *devId);
int drvDeviceGetIndexByPhyId(uint32_t phyId, uint32_t *devIndex);
int halHdcGetSessionAttr(HDC_SESSION session, int attr, int *value);
int drvHdcGetCapacity(struct drvHdcCapacity *capacity);
int drvHdcClientCreate(HDC_CLIENT *client, int maxSessionNum, int serviceType, int flag);
int drvHdcClientDestroy(HDC_CLIENT client);
int drvHdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session);
int drvHdcServerCreate(int devId, int serviceType, HDC_SERVER *server);
int drvHdcServerDestroy(HDC_SERVER server);
int drvHdcSessionAccept(HDC_SERVER server, HDC_SESSION *session);
int drvHdcSessionClose(HDC_SESSION session);
int drvHdcFreeMsg(struct drvHdcMsg *msg);
int drvHdcReuseMsg(struct drvHdcMsg *msg);
int drvHdcAddMsgBuffer(struct drvHdcMsg *msg, char *buffer, int len);
/* hdc.c sets neither *buffer nor *len, nor what the other output pointers refer to, so a caller
   that reads them afterwards must have initialised them. */
int drvHdcGetMsgBuffer(struct drvHdcMsg *msg, int index, char **buffer, int *len);
int halHdcRecv(HDC_SESSION session, struct drvHdcMsg *msg, int bufLen, uint64_t flag, int *recvBufCount,
               uint32_t timeout);
int halHdcSend(HDC_SESSION session, struct drvHdcMsg *msg, uint64_t flag, uint32_t timeout);
int drvHdcAllocMsg(HDC_SESSION session, struct drvHdcMsg **msg, int count);
int drvHdcSetSessionReference(HDC_SESSION session);
int drvGetProcessSign(struct process_sign *sign);
/* Has no output pointer, so the return value is the answer: 1026 from hdc.c unless a result is
   forced. */
int drvDeviceGetBareTgid(void);
int halNotifyGetInfo(uint32_t devId, uint32_t tsId, uint32_t type, uint32_t *value);
int halMemAlloc(void **ptr, unsigned long long size, unsigned long long flag);
int halMemFree(void *ptr);
int halEschedSubmitEvent(uint32_t devId, struct event_summary *event);
int devdrv_set_user_config(uint32_t devId, const char *name, uint8_t *buf, uint32_t bufSize);
int devdrv_clear_user_config(uint32_t devId, const char *name);
int halGetDeviceInfo(uint32_t devId, int32_t moduleType, int32_t infoType, int64_t *value);
int halBindCgroup(int bindType);
int drvGetPlatformInfo(uint32_t *info);
int halMemCtl(int type, void *paramValue, size_t paramValueSize, void *outValue, size_t *outSizeRet);

#ifdef __cplusplus
}
#endif

#endif
