/*
 * Stand-in of the heartbeat library. Calls are journaled as
 * "pulsecheck <Function> key=value ..." and their results can be forced
 * with STUB_RC_<Function>.
 */
#ifndef PULSECHECK_H
#define PULSECHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Two values handed to the library unchanged; their meaning is the library's. */
typedef struct {
    uint32_t interval;
    uint32_t count;
} SendHeartBeatParam;

int RegisterSendHeartBeat(const char *name, uint32_t nameLen, const char *target, uint32_t targetLen,
                          const SendHeartBeatParam *param);
int DisableAllCheckHeartBeat(void);
int UnregisterSendHeartBeat(void);

#ifdef __cplusplus
}
#endif

#endif
