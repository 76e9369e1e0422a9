/*
 * Device driver library (stand-in): device groups, the buffer pool and
 * device numbering. Results: 0 on success, nonzero otherwise.
 */
#ifndef CARDDRV_H
#define CARDDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter block of halBuffInit; all zero asks for the defaults. */
typedef struct {
    unsigned char raw[5632];
} BuffCfg;

/* Attaches the process to the named host memory group; timeout in ms, -1
 * waits without limit. */
int halGrpAttach(const char *grpName, int32_t timeout);
/* Sets up the buffer pool; 0, or 10 when it was already set up. */
int halBuffInit(BuffCfg *cfg);

int drvGetDevNum(uint32_t *numDev);
int drvDeviceGetPhyIdByIndex(uint32_t devIndex, uint32_t *phyId);

#ifdef __cplusplus
}
#endif

#endif
