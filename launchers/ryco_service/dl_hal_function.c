/*
 * Resolves driver functions at run time, so that code using them can link and start without the
 * driver library. An enum and a name array in the same order give each function a slot; loading
 * stores the address found by dlsym there, and DL_HAL_ENTRY in each forwarder checks the slot and
 * casts it back to the driver's prototype. The handle, table and load count are shared by the
 * whole process without a lock, so callers must keep loading and unloading from overlapping with
 * other calls. Most forwarders need an earlier dl_hal_init; the two user-config calls load for
 * themselves.
 */
#define _GNU_SOURCE
#include "dl_hal_function.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include "trove.h"

#define DL_HAL_MODULE 29
/* Returned without reaching the driver. The value does not tell a missing library from a missing
   entry point; the logged line does. */
#define DL_HAL_EINVAL (-22)
#define DL_HAL_LIBRARY "libcarddrv.so"

/* Takes file, line, function and line again, which is why the macros below pass __LINE__ twice. It
   is joined to fmt by literal concatenation, so fmt must be a string literal. */
#define DL_LOG_PREFIX "[%s:%d]%s(%d) : "
/* The ## drops the comma before an empty argument list. Used through DL_HAL_ENTRY, __func__ and
   __LINE__ are those of the forwarder, so the log names the call that failed. */
#define DL_ERR(fmt, ...)                                                                                \
    DlogErrorInner(DL_HAL_MODULE, DL_LOG_PREFIX fmt, "dl_hal_function.c", __LINE__, __func__, __LINE__, \
                   ##__VA_ARGS__)
/* Asks for the level first, so a disabled info line costs no formatting; DL_ERR has no such test. */
#define DL_INFO(fmt, ...)                                                                            \
    do {                                                                                             \
        if (CheckLogLevel(DL_HAL_MODULE, DLOG_INFO) == 1) {                                          \
            DlogInfoInner(DL_HAL_MODULE, DL_LOG_PREFIX fmt, "dl_hal_function.c", __LINE__, __func__, \
                          __LINE__, ##__VA_ARGS__);                                                  \
        }                                                                                            \
    } while (0)

/* Each name is SLOT_ plus the driver function's exact spelling, because DL_HAL_ENTRY pastes the
   two together. The order must match g_hal_api_names: SLOT_drvGetDevNum is 2 and "drvGetDevNum" is
   at index 2. If the two drifted apart, a forwarder would call one function through another's
   prototype. A new entry therefore changes this enum, the name array and DL_HAL_API_COUNT
   together. */
enum dl_hal_slot {
    SLOT_devdrv_get_board_id,
    SLOT_devdrv_get_vnic_ip,
    SLOT_drvGetDevNum,
    SLOT_drvGetLocalDevIDByHostDevID,
    SLOT_drvGetDevIDByLocalDevID,
    SLOT_drvDeviceGetIndexByPhyId,
    SLOT_drvDeviceGetPhyIdByIndex,
    SLOT_halHdcGetSessionAttr,
    SLOT_drvHdcGetCapacity,
    SLOT_drvHdcClientCreate,
    SLOT_drvHdcClientDestroy,
    SLOT_drvHdcSessionConnect,
    SLOT_drvHdcServerCreate,
    SLOT_drvHdcServerDestroy,
    SLOT_drvHdcSessionAccept,
    SLOT_drvHdcSessionClose,
    SLOT_drvHdcFreeMsg,
    SLOT_drvHdcReuseMsg,
    SLOT_drvHdcAddMsgBuffer,
    SLOT_drvHdcGetMsgBuffer,
    SLOT_halHdcRecv,
    SLOT_halHdcSend,
    SLOT_drvHdcAllocMsg,
    SLOT_drvHdcSetSessionReference,
    SLOT_drvGetProcessSign,
    SLOT_drvDeviceGetBareTgid,
    SLOT_halNotifyGetInfo,
    SLOT_halMemAlloc,
    SLOT_halMemFree,
    SLOT_halEschedSubmitEvent,
    SLOT_devdrv_set_user_config,
    SLOT_devdrv_clear_user_config,
    SLOT_halGetDeviceInfo,
    SLOT_halBindCgroup,
    SLOT_drvGetPlatformInfo,
    SLOT_halMemCtl,
};

/* Looked up in this order, one slot each. */
static const char *const g_hal_api_names[DL_HAL_API_COUNT] = {
    "devdrv_get_board_id",
    "devdrv_get_vnic_ip",
    "drvGetDevNum",
    "drvGetLocalDevIDByHostDevID",
    "drvGetDevIDByLocalDevID",
    "drvDeviceGetIndexByPhyId",
    "drvDeviceGetPhyIdByIndex",
    "halHdcGetSessionAttr",
    "drvHdcGetCapacity",
    "drvHdcClientCreate",
    "drvHdcClientDestroy",
    "drvHdcSessionConnect",
    "drvHdcServerCreate",
    "drvHdcServerDestroy",
    "drvHdcSessionAccept",
    "drvHdcSessionClose",
    "drvHdcFreeMsg",
    "drvHdcReuseMsg",
    "drvHdcAddMsgBuffer",
    "drvHdcGetMsgBuffer",
    "halHdcRecv",
    "halHdcSend",
    "drvHdcAllocMsg",
    "drvHdcSetSessionReference",
    "drvGetProcessSign",
    "drvDeviceGetBareTgid",
    "halNotifyGetInfo",
    "halMemAlloc",
    "halMemFree",
    "halEschedSubmitEvent",
    "devdrv_set_user_config",
    "devdrv_clear_user_config",
    "halGetDeviceInfo",
    "halBindCgroup",
    "drvGetPlatformInfo",
    "halMemCtl",
};

/* NULL means that nothing is loaded; each forwarder tests this before it looks at the table. */
void *g_hal_api_handle = NULL;
void *g_hal_api_table[DL_HAL_API_COUNT];
/* Loads not yet undone; the table is cleared with the last one, so that a
 * forwarder called afterwards answers -22 instead of jumping into an
 * unmapped library. */
static int g_hal_load_count = 0;

void dl_hal_load_api(void) {
    for (int i = 0; i < DL_HAL_API_COUNT; i++) {
        /* A name the library lacks leaves NULL in its slot and the loop goes on, so only that
           forwarder answers -22 while the rest work. The handle must be set beforehand: with glibc
           a NULL handle is RTLD_DEFAULT, which would search the symbols already loaded in the
           process. */
        g_hal_api_table[i] = dlsym(g_hal_api_handle, g_hal_api_names[i]);
    }
}

int dl_hal_init(void) {
    /* RTLD_NOW resolves the library's undefined symbols here, so an unresolvable function fails
       the load instead of a later call. */
    void *handle = dlopen(DL_HAL_LIBRARY, RTLD_NOW);
    if (handle == NULL) {
        DL_ERR("dlopen libcarddrv.so fail! error_no=[%d]", errno);
        return DL_HAL_EINVAL;
    }
    /* Stored only after success, so a failed nested load leaves the outer handle and table usable.
       Opening a loaded library again yields the same handle and raises its reference count, which
       g_hal_load_count mirrors. */
    g_hal_api_handle = handle;
    g_hal_load_count++;
    dl_hal_load_api();
    DL_INFO("dl_hal_init success!");
    return 0;
}

void dl_hal_deinit(void) {
    /* A surplus call with nothing loaded skips the close, so the count cannot fall below 0. */
    if (g_hal_api_handle != NULL && g_hal_load_count > 0) {
        (void)dlclose(g_hal_api_handle);
        g_hal_load_count--;
        /* After two loads, the first unload takes the count from 2 to 1 and keeps the table; the
           second reaches 0 and clears it. */
        if (g_hal_load_count == 0) {
            g_hal_api_handle = NULL;
            memset(g_hal_api_table, 0, sizeof(g_hal_api_table));
        }
    }
    DL_INFO("dl_hal_deinit success!");
}

/* Binds entry to the driver's entry point name (typed by the driver's own
 * prototype); when it cannot be called, logs why and runs on_fail. */
#define DL_HAL_ENTRY(name, on_fail)             \
    __typeof__(name) *entry = NULL;             \
    if (g_hal_api_handle == NULL) {             \
        DL_ERR("g_hal_api_handle is NULL!");    \
        on_fail;                                \
    }                                           \
    if (g_hal_api_table[SLOT_##name] == NULL) { \
        DL_ERR("[%s] is NULL!", __func__);      \
        on_fail;                                \
    }                                           \
    entry = (__typeof__(name) *)g_hal_api_table[SLOT_##name];

int dl_devdrv_get_board_id(uint32_t devId, int64_t *boardId) {
    /* Declares entry and returns early if it cannot be called; otherwise the driver's own result
       passes through unchanged. The driver name appears only inside __typeof__, as a string or
       pasted into a slot name, so it creates no link-time reference. */
    DL_HAL_ENTRY(devdrv_get_board_id, return DL_HAL_EINVAL)
    return entry(devId, boardId);
}

/* When the lookup fails, *ipAddr is not written, so the result has to be checked before the output
   is read. The same holds for the other forwarders with output pointers. */
int dl_devdrv_get_vnic_ip(uint32_t devId, uint32_t *ipAddr) {
    DL_HAL_ENTRY(devdrv_get_vnic_ip, return DL_HAL_EINVAL)
    return entry(devId, ipAddr);
}

int dl_drv_get_dev_num(uint32_t *numDev) {
    DL_HAL_ENTRY(drvGetDevNum, return DL_HAL_EINVAL)
    return entry(numDev);
}

int dl_drv_get_local_dev_id_by_host_dev_id(uint32_t hostDevId, uint32_t *localDevId) {
    /* The slot follows the driver's spelling given here, not the forwarder's name: this pastes to
       SLOT_drvGetLocalDevIDByHostDevID, slot 3. */
    DL_HAL_ENTRY(drvGetLocalDevIDByHostDevID, return DL_HAL_EINVAL)
    return entry(hostDevId, localDevId);
}

int dl_drv_get_dev_id_by_local_dev_id(uint32_t localDevId, uint32_t *devId) {
    DL_HAL_ENTRY(drvGetDevIDByLocalDevID, return DL_HAL_EINVAL)
    return entry(localDevId, devId);
}

int dl_drv_device_get_index_by_phy_id(uint32_t phyId, uint32_t *devIndex) {
    DL_HAL_ENTRY(drvDeviceGetIndexByPhyId, return DL_HAL_EINVAL)
    return entry(phyId, devIndex);
}

int dl_drv_device_get_phy_id_by_index(uint32_t devIndex, uint32_t *phyId) {
    DL_HAL_ENTRY(drvDeviceGetPhyIdByIndex, return DL_HAL_EINVAL)
    return entry(devIndex, phyId);
}

int dl_hal_hdc_get_session_attr(HDC_SESSION session, int attr, int *value) {
    DL_HAL_ENTRY(halHdcGetSessionAttr, return DL_HAL_EINVAL)
    return entry(session, attr, value);
}

int dl_drv_hdc_get_capacity(struct drvHdcCapacity *capacity) {
    DL_HAL_ENTRY(drvHdcGetCapacity, return DL_HAL_EINVAL)
    return entry(capacity);
}

/* A -22 from the lookup leaves *client as it was, so it must not then be passed on as a created
   client. */
int dl_drv_hdc_client_create(HDC_CLIENT *client, int maxSessionNum, int serviceType, int flag) {
    DL_HAL_ENTRY(drvHdcClientCreate, return DL_HAL_EINVAL)
    return entry(client, maxSessionNum, serviceType, flag);
}

/* Must run before the last dl_hal_deinit; afterwards it returns -22 and the driver is not asked to
   destroy anything. Servers, sessions and messages have the same limit. */
int dl_drv_hdc_client_destroy(HDC_CLIENT client) {
    DL_HAL_ENTRY(drvHdcClientDestroy, return DL_HAL_EINVAL)
    return entry(client);
}

int dl_drv_hdc_session_connect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session) {
    DL_HAL_ENTRY(drvHdcSessionConnect, return DL_HAL_EINVAL)
    return entry(peerNode, peerDevId, client, session);
}

int dl_drv_hdc_server_create(int devId, int serviceType, HDC_SERVER *server) {
    DL_HAL_ENTRY(drvHdcServerCreate, return DL_HAL_EINVAL)
    return entry(devId, serviceType, server);
}

int dl_drv_hdc_server_destroy(HDC_SERVER server) {
    DL_HAL_ENTRY(drvHdcServerDestroy, return DL_HAL_EINVAL)
    return entry(server);
}

int dl_drv_hdc_session_accept(HDC_SERVER server, HDC_SESSION *session) {
    DL_HAL_ENTRY(drvHdcSessionAccept, return DL_HAL_EINVAL)
    return entry(server, session);
}

int dl_drv_hdc_session_close(HDC_SESSION session) {
    DL_HAL_ENTRY(drvHdcSessionClose, return DL_HAL_EINVAL)
    return entry(session);
}

int dl_drv_hdc_free_msg(struct drvHdcMsg *msg) {
    DL_HAL_ENTRY(drvHdcFreeMsg, return DL_HAL_EINVAL)
    return entry(msg);
}

int dl_drv_hdc_reuse_msg(struct drvHdcMsg *msg) {
    DL_HAL_ENTRY(drvHdcReuseMsg, return DL_HAL_EINVAL)
    return entry(msg);
}

int dl_drv_hdc_add_msg_buffer(struct drvHdcMsg *msg, char *buffer, int len) {
    DL_HAL_ENTRY(drvHdcAddMsgBuffer, return DL_HAL_EINVAL)
    return entry(msg, buffer, len);
}

int dl_drv_hdc_get_msg_buffer(struct drvHdcMsg *msg, int index, char **buffer, int *len) {
    DL_HAL_ENTRY(drvHdcGetMsgBuffer, return DL_HAL_EINVAL)
    return entry(msg, index, buffer, len);
}

/* Adds no retry or waiting of its own; flag and timeout reach the driver as given. */
int dl_hal_hdc_recv(HDC_SESSION session, struct drvHdcMsg *msg, int bufLen, uint64_t flag, int *recvBufCount,
                    uint32_t timeout) {
    DL_HAL_ENTRY(halHdcRecv, return DL_HAL_EINVAL)
    return entry(session, msg, bufLen, flag, recvBufCount, timeout);
}

int dl_hal_hdc_send(HDC_SESSION session, struct drvHdcMsg *msg, uint64_t flag, uint32_t timeout) {
    DL_HAL_ENTRY(halHdcSend, return DL_HAL_EINVAL)
    return entry(session, msg, flag, timeout);
}

int dl_drv_hdc_alloc_msg(HDC_SESSION session, struct drvHdcMsg **msg, int count) {
    DL_HAL_ENTRY(drvHdcAllocMsg, return DL_HAL_EINVAL)
    return entry(session, msg, count);
}

int dl_drv_hdc_set_session_reference(HDC_SESSION session) {
    DL_HAL_ENTRY(drvHdcSetSessionReference, return DL_HAL_EINVAL)
    return entry(session);
}

int dl_drv_get_process_sign(struct process_sign *sign) {
    DL_HAL_ENTRY(drvGetProcessSign, return DL_HAL_EINVAL)
    return entry(sign);
}

/* There is no output parameter, so the driver's answer shares the int with the -22 of a failed
   lookup. */
int dl_drv_device_get_bare_tgid(void) {
    DL_HAL_ENTRY(drvDeviceGetBareTgid, return DL_HAL_EINVAL)
    return entry();
}

int dl_hal_notify_get_info(uint32_t devId, uint32_t tsId, uint32_t type, uint32_t *value) {
    DL_HAL_ENTRY(halNotifyGetInfo, return DL_HAL_EINVAL)
    return entry(devId, tsId, type, value);
}

/* *ptr is left alone when the lookup fails, so go by the result rather than by the pointer. */
int dl_hal_mem_alloc(void **ptr, unsigned long long size, unsigned long long flag) {
    DL_HAL_ENTRY(halMemAlloc, return DL_HAL_EINVAL)
    return entry(ptr, size, flag);
}

/* Memory has to be given back while the library is still loaded; after the last unload this
   returns -22 and ptr never reaches the driver. */
int dl_hal_mem_free(void *ptr) {
    DL_HAL_ENTRY(halMemFree, return DL_HAL_EINVAL)
    return entry(ptr);
}

int dl_hal_esched_submit_event(uint32_t devId, struct event_summary *event) {
    DL_HAL_ENTRY(halEschedSubmitEvent, return DL_HAL_EINVAL)
    return entry(devId, event);
}

int dl_hal_get_device_info(uint32_t devId, int32_t moduleType, int32_t infoType, int64_t *value) {
    DL_HAL_ENTRY(halGetDeviceInfo, return DL_HAL_EINVAL)
    return entry(devId, moduleType, infoType, value);
}

int dl_hal_bind_cgroup(int bindType) {
    DL_HAL_ENTRY(halBindCgroup, return DL_HAL_EINVAL)
    return entry(bindType);
}

int dl_drv_get_platform_info(uint32_t *info) {
    DL_HAL_ENTRY(drvGetPlatformInfo, return DL_HAL_EINVAL)
    return entry(info);
}

/* None of the five arguments is checked here; null pointers and sizes go to the driver as given. */
int dl_hal_mem_ctl(int type, void *paramValue, size_t paramValueSize, void *outValue, size_t *outSizeRet) {
    DL_HAL_ENTRY(halMemCtl, return DL_HAL_EINVAL)
    return entry(type, paramValue, paramValueSize, outValue, outSizeRet);
}

/* Loads the library for this one call (nested in an outer load, if any). */
int dl_devdrv_set_user_config(uint32_t devId, const char *name, uint8_t *buf, uint32_t bufSize) {
    /* Works with or without an outer load: the count goes from 1 to 2 and back to 1, or from 0 to
       1 and back to 0, which forgets the library again. */
    int ret = dl_hal_init();
    /* A failed load did not raise the count, so this return must not call dl_hal_deinit. */
    if (ret != 0) {
        DL_ERR("dl_hal_init failed, ret:%d", ret);
        return ret;
    }
    /* The load above is undone on every road, so an outer load keeps its count. */
    DL_HAL_ENTRY(devdrv_set_user_config, dl_hal_deinit(); return DL_HAL_EINVAL)
    ret = entry(devId, name, buf, bufSize);
    /* Only after entry has returned, because the last unload may unmap the code it runs in; ret
       already holds the result. */
    dl_hal_deinit();
    return ret;
}

/* Loads the library for this one call (nested in an outer load, if any). */
int dl_devdrv_clear_user_config(uint32_t devId, const char *name) {
    int ret = dl_hal_init();
    /* As in dl_devdrv_set_user_config, there is no load to undo on this return. */
    if (ret != 0) {
        DL_ERR("dl_hal_init failed, ret:%d", ret);
        return ret;
    }
    /* The load above is undone on every road, so an outer load keeps its count. */
    DL_HAL_ENTRY(devdrv_clear_user_config, dl_hal_deinit(); return DL_HAL_EINVAL)
    ret = entry(devId, name);
    /* Reached only after a real call, since a failed lookup undoes the load inside DL_HAL_ENTRY.
       The macro pastes on_fail between braces, so both of its statements run there. */
    dl_hal_deinit();
    return ret;
}
