/*
 * Stand-in of the heartbeat library. Calls are journaled as
 * "pulsecheck <Function> key=value ..." and their results can be forced
 * with STUB_RC_<Function>.
 *
 * Heartbeats are real: a sender sends its name as one AF_UNIX datagram to
 * the target's socket "<dir>hb.<target>" every PULSECHECK_SEND_MS
 * milliseconds (default 200). A checker binds "<dir>hb.<own name>" on its
 * first RegisterCheckHeartBeat; the own name is PULSECHECK_SELF_NAME or the
 * program's short name. <dir> is PULSECHECK_DIR, else
 * "/dev/shm/iam/pulsecheck/" under WARDEN_FS_ROOT.
 *
 * A watched name that stays silent for PULSECHECK_LOSS_MS milliseconds
 * (default 1500, read at registration), counted from its registration or
 * its last beat, is reported lost once (state 1); its next beat reports the
 * recovery (state 0). Callbacks run on the library's own thread, one at a
 * time, never under the library's lock; each is journaled as
 * "pulsecheck HeartBeatEvent name=N state=S".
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

/* Heartbeat event of a watched name: state 1 lost, 0 recovered. The third
 * value is always 0. */
typedef int (*HeartBeatEventCallback)(const char *name, uint64_t nameLen, uint64_t reserved, uint32_t state);

/* Starts sending this process's heartbeat under name towards target; a
 * second call for the same name and target changes nothing. */
int RegisterSendHeartBeat(const char *name, uint32_t nameLen, const char *target, uint32_t targetLen,
                          const SendHeartBeatParam *param);
/* Stops every heartbeat this process sends. */
int UnregisterSendHeartBeat(void);

/* Watches name (nameLen bytes, 1-100); -EEXIST while it is watched already,
 * -EINVAL for a bad name or a null callback. */
int RegisterCheckHeartBeat(const char *name, uint32_t nameLen, uint32_t gid, HeartBeatEventCallback callback);
/* Stops watching name; -ENOENT when it was not watched. */
int UnregisterCheckHeartBeat(const char *name, uint32_t nameLen);
/* Notes that the owner of name is known to be gone; journaled only. */
int ReportHeartBeatLost(const char *name, uint32_t nameLen);
/* Stops watching every name. Returns only after a callback that is running
 * has ended (unless called from a callback); no callback for any name
 * watched before follows. */
int DisableAllCheckHeartBeat(void);

#ifdef __cplusplus
}
#endif

#endif
