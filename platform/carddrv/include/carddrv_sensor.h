/*
 * Sensor nodes of the device driver library (stand-in): a registered node
 * carries a state that fault management reads. Calls are journaled as
 * "carddrv halSensorNode<Op> ..." with the record's fields; results can be
 * forced with STUB_RC_<function>.
 */
#ifndef CARDDRV_SENSOR_H
#define CARDDRV_SENSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registration record, 64 bytes; bytes 23-63 are zero. */
typedef struct {
    char name[20];      /* zero-terminated */
    uint16_t nodeType;
    uint8_t fixedValue;
    uint8_t reserved[41];
} halSensorNodeCfg;

/* Registers a node on device devId (only device 0 exists); *handle gets a
 * unique non-zero handle. 0, or a negative errno. */
int halSensorNodeRegister(uint32_t devId, const halSensorNodeCfg *cfg, uint64_t *handle);
/* Sets a registered node's state; -ENOENT for an unknown handle. */
int halSensorNodeUpdateState(uint32_t devId, uint64_t handle, int32_t state);
/* Removes a node; -ENOENT for an unknown handle. */
int halSensorNodeUnregister(uint32_t devId, uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif
