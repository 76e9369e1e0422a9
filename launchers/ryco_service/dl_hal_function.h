/*
 * Run-time loader of the driver library's entry points. The library is not
 * linked: dl_hal_init loads it and fills a table by name, and each forwarder
 * answers -22 when the library or its entry point is missing.
 */
#ifndef DL_HAL_FUNCTION_H
#define DL_HAL_FUNCTION_H

#include <stddef.h>
#include <stdint.h>

#include "carddrv.h"
#include "carddrv_hdc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DL_HAL_API_COUNT 36

/* Loads the driver library and fills the table; 0 or -22. Calls nest: each
 * dl_hal_init is undone by one dl_hal_deinit. */
int dl_hal_init(void);
/* Undoes one dl_hal_init; the last one forgets the library and its table. */
void dl_hal_deinit(void);
/* Fills the table from the loaded library, in the entry points' order. */
void dl_hal_load_api(void);

int dl_devdrv_get_board_id(uint32_t devId, int64_t *boardId);
int dl_devdrv_get_vnic_ip(uint32_t devId, uint32_t *ipAddr);
int dl_drv_get_dev_num(uint32_t *numDev);
int dl_drv_get_local_dev_id_by_host_dev_id(uint32_t hostDevId, uint32_t *localDevId);
int dl_drv_get_dev_id_by_local_dev_id(uint32_t localDevId, uint32_t *devId);
int dl_drv_device_get_index_by_phy_id(uint32_t phyId, uint32_t *devIndex);
int dl_drv_device_get_phy_id_by_index(uint32_t devIndex, uint32_t *phyId);
int dl_hal_hdc_get_session_attr(HDC_SESSION session, int attr, int *value);
int dl_drv_hdc_get_capacity(struct drvHdcCapacity *capacity);
int dl_drv_hdc_client_create(HDC_CLIENT *client, int maxSessionNum, int serviceType, int flag);
int dl_drv_hdc_client_destroy(HDC_CLIENT client);
int dl_drv_hdc_session_connect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session);
int dl_drv_hdc_server_create(int devId, int serviceType, HDC_SERVER *server);
int dl_drv_hdc_server_destroy(HDC_SERVER server);
int dl_drv_hdc_session_accept(HDC_SERVER server, HDC_SESSION *session);
int dl_drv_hdc_session_close(HDC_SESSION session);
int dl_drv_hdc_free_msg(struct drvHdcMsg *msg);
int dl_drv_hdc_reuse_msg(struct drvHdcMsg *msg);
int dl_drv_hdc_add_msg_buffer(struct drvHdcMsg *msg, char *buffer, int len);
int dl_drv_hdc_get_msg_buffer(struct drvHdcMsg *msg, int index, char **buffer, int *len);
int dl_hal_hdc_recv(HDC_SESSION session, struct drvHdcMsg *msg, int bufLen, uint64_t flag, int *recvBufCount,
                    uint32_t timeout);
int dl_hal_hdc_send(HDC_SESSION session, struct drvHdcMsg *msg, uint64_t flag, uint32_t timeout);
int dl_drv_hdc_alloc_msg(HDC_SESSION session, struct drvHdcMsg **msg, int count);
int dl_drv_hdc_set_session_reference(HDC_SESSION session);
int dl_drv_get_process_sign(struct process_sign *sign);
int dl_drv_device_get_bare_tgid(void);
int dl_hal_notify_get_info(uint32_t devId, uint32_t tsId, uint32_t type, uint32_t *value);
int dl_hal_mem_alloc(void **ptr, unsigned long long size, unsigned long long flag);
int dl_hal_mem_free(void *ptr);
int dl_hal_esched_submit_event(uint32_t devId, struct event_summary *event);
int dl_devdrv_set_user_config(uint32_t devId, const char *name, uint8_t *buf, uint32_t bufSize);
int dl_devdrv_clear_user_config(uint32_t devId, const char *name);
int dl_hal_get_device_info(uint32_t devId, int32_t moduleType, int32_t infoType, int64_t *value);
int dl_hal_bind_cgroup(int bindType);
int dl_drv_get_platform_info(uint32_t *info);
int dl_hal_mem_ctl(int type, void *paramValue, size_t paramValueSize, void *outValue, size_t *outSizeRet);

#ifdef __cplusplus
}
#endif

#endif
