/*
 * The entry points reached through the collective-communication service's
 * loader. Each journals its name and first argument and returns a value of
 * its own, 1000 + its place in the loader's table, so that a forwarder bound
 * to the wrong entry point shows (STUB_RC_<name> forces another result).
 */
/* Most parameters are only passed through: the stand-in ignores them. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

#include "carddrv.h"
#include "carddrv_hdc.h"
#include "common.h"

/* Each ENTRY line expands to a whole function that writes one journal line and returns a number.
   The stringised name serves both as the journal name and as the key for a forced result, so the
   two cannot drift apart. Nothing is stored through output pointers and no handle is created. The
   parameter list is passed in parentheses, since its commas would otherwise split the macro
   arguments. first_fmt is joined to "arg=", so it must be a string literal that fits the type of
   first. */
#define ENTRY(name, place, params, first_fmt, first)             \
    int name params {                                            \
        stub_journal("carddrv", #name, "arg=" first_fmt, first); \
        return carddrv_result(#name, 1000 + (place));            \
    }

/* Called with devId 7, this entry journals "arg=7" and returns 1000 + 1 = 1001. The places 3 and 7
   do not occur in the list, and the gaps must stay, because renumbering would change the returned
   values. Pointers are mostly journaled as 1 or 0 for set or null, which keeps addresses out of
   the journal. Where a plain number tells more, it is taken instead of the leading handle:
   halHdcRecv logs bufLen and halHdcSend logs timeout. */
ENTRY(devdrv_get_board_id, 1, (uint32_t devId, int64_t *boardId), "%u", devId)
ENTRY(devdrv_get_vnic_ip, 2, (uint32_t devId, uint32_t *ipAddr), "%u", devId)
ENTRY(drvGetLocalDevIDByHostDevID, 4, (uint32_t hostDevId, uint32_t *localDevId), "%u", hostDevId)
ENTRY(drvGetDevIDByLocalDevID, 5, (uint32_t localDevId, uint32_t *devId), "%u", localDevId)
ENTRY(drvDeviceGetIndexByPhyId, 6, (uint32_t phyId, uint32_t *devIndex), "%u", phyId)
ENTRY(halHdcGetSessionAttr, 8, (HDC_SESSION session, int attr, int *value), "%d", attr)
ENTRY(drvHdcGetCapacity, 9, (struct drvHdcCapacity * capacity), "%d", capacity != NULL)
ENTRY(drvHdcClientCreate, 10, (HDC_CLIENT * client, int maxSessionNum, int serviceType, int flag), "%d",
      maxSessionNum)
ENTRY(drvHdcClientDestroy, 11, (HDC_CLIENT client), "%d", client != NULL)
ENTRY(drvHdcSessionConnect, 12, (int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session), "%d",
      peerNode)
ENTRY(drvHdcServerCreate, 13, (int devId, int serviceType, HDC_SERVER *server), "%d", devId)
ENTRY(drvHdcServerDestroy, 14, (HDC_SERVER server), "%d", server != NULL)
ENTRY(drvHdcSessionAccept, 15, (HDC_SERVER server, HDC_SESSION *session), "%d", server != NULL)
ENTRY(drvHdcSessionClose, 16, (HDC_SESSION session), "%d", session != NULL)
ENTRY(drvHdcFreeMsg, 17, (struct drvHdcMsg * msg), "%d", msg != NULL)
ENTRY(drvHdcReuseMsg, 18, (struct drvHdcMsg * msg), "%d", msg != NULL)
ENTRY(drvHdcAddMsgBuffer, 19, (struct drvHdcMsg * msg, char *buffer, int len), "%d", len)
ENTRY(drvHdcGetMsgBuffer, 20, (struct drvHdcMsg * msg, int index, char **buffer, int *len), "%d", index)
ENTRY(halHdcRecv, 21,
      (HDC_SESSION session, struct drvHdcMsg *msg, int bufLen, uint64_t flag, int *recvBufCount,
       uint32_t timeout),
      "%d", bufLen)
ENTRY(halHdcSend, 22, (HDC_SESSION session, struct drvHdcMsg *msg, uint64_t flag, uint32_t timeout), "%u",
      timeout)
ENTRY(drvHdcAllocMsg, 23, (HDC_SESSION session, struct drvHdcMsg **msg, int count), "%d", count)
ENTRY(drvHdcSetSessionReference, 24, (HDC_SESSION session), "%d", session != NULL)
ENTRY(drvGetProcessSign, 25, (struct process_sign * sign), "%d", sign != NULL)
ENTRY(drvDeviceGetBareTgid, 26, (void), "%s", "-")
ENTRY(halNotifyGetInfo, 27, (uint32_t devId, uint32_t tsId, uint32_t type, uint32_t *value), "%u", devId)
ENTRY(halMemAlloc, 28, (void **ptr, unsigned long long size, unsigned long long flag), "%llu", size)
ENTRY(halMemFree, 29, (void *ptr), "%d", ptr != NULL)
ENTRY(halEschedSubmitEvent, 30, (uint32_t devId, struct event_summary *event), "%u", devId)
ENTRY(devdrv_set_user_config, 31, (uint32_t devId, const char *name, uint8_t *buf, uint32_t bufSize), "%u",
      devId)
ENTRY(devdrv_clear_user_config, 32, (uint32_t devId, const char *name), "%u", devId)
ENTRY(halGetDeviceInfo, 33, (uint32_t devId, int32_t moduleType, int32_t infoType, int64_t *value), "%u",
      devId)
ENTRY(halBindCgroup, 34, (int bindType), "%d", bindType)
ENTRY(drvGetPlatformInfo, 35, (uint32_t * info), "%d", info != NULL)
ENTRY(halMemCtl, 36, (int type, void *paramValue, size_t paramValueSize, void *outValue, size_t *outSizeRet),
      "%d", type)
