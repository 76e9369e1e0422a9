/* Collective-communication library (stand-in), as its launcher calls it. */
#ifndef NETAGENT_H
#define NETAGENT_H

#include <stdint.h>

#include "netsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the collective-communication service runs for the device. */
int ryco_init(uint32_t phyId, int32_t pid);
int ryco_deinit(uint32_t phyId);
/* Stores the milliseconds from start to end in *msec. */
void ryco_time_interval(const struct rs_time *end, const struct rs_time *start, float *msec);

#ifdef __cplusplus
}
#endif

#endif
