/*
 * Stand-in of the daemon's event client. Calls are journaled as
 * "fmdnotify <function> ..."; results can be forced with STUB_RC_<function>
 * (registration also with STUB_RC_RegEventMsgCallBackFunc_<event>).
 *
 * The daemon is played through the STUB_CONTROL channel, read while a
 * launcher waits for the shutdown order:
 *   "event <id> [device pid vf]"  deliver the event on a thread of its own
 *   "shutdown [rc]"               end the wait with rc (default 0) once every
 *                                 delivered event has been handled
 */
#define _GNU_SOURCE
#include "fmdnotify.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "stubkit/stubkit.h"

/* Keeps callbacks by event id and runs them on threads of their own while a launcher blocks in one
   of the two wait calls. serve_until_shutdown reads the commands, start_delivery builds the event
   record and starts a thread, and finish_delivery lowers the counters and wakes whoever waits for
   them. g_lock guards the handler table, the pending count and the last seen identity; g_idle is
   signalled after each delivery. Callbacks run without the lock, so they can call the report
   functions themselves. */
#define MAX_HANDLERS 32
#define EVENT_RECORD_SIZE 128
#define MAX_CODE_LEN 64

/* A slot with used at 0 may still have deliveries running while UnRegEventMsgCallBackFunc waits
   for them. */
struct handler {
    int used;
    uint32_t eventId;
    FmdEventCallBack callback;
    int inFlight; /* deliveries running now */
};

/* Owned by the delivery thread, which frees it. It has its own copy of the callback, so the thread
   need not look at the table to make the call. */
struct delivery {
    uint32_t eventId;
    FmdEventCallBack callback;
    unsigned char record[EVENT_RECORD_SIZE];
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_idle = PTHREAD_COND_INITIALIZER;
static struct handler g_handlers[MAX_HANDLERS];
/* Deliveries not yet finished over all events; the shutdown waits for this one, an unregistration
   for the slot's inFlight. */
static int g_pending;
/* The launcher identity as last seen in a call; events default to it. */
static uint32_t g_device;
static int32_t g_pid;
static uint32_t g_vf;

static int forced_or(const char *func, int fallback) {
    long v = 0;
    return stub_forced_result(func, &v) == STUB_FORCED_VALUE ? (int)v : fallback;
}

/* With has_rest 0 the pid and vf of an earlier call are kept, because WaitForShutDown knows only
   the device. */
static void remember_identity(uint32_t deviceId, int has_rest, int32_t hostPid, uint32_t vfId) {
    pthread_mutex_lock(&g_lock);
    g_device = deviceId;
    if (has_rest) {
        g_pid = hostPid;
        g_vf = vfId;
    }
    pthread_mutex_unlock(&g_lock);
}

static int32_t identity_call(const char *func, uint32_t deviceId, uint32_t type, int32_t hostPid,
                             uint32_t vfId) {
    remember_identity(deviceId, 1, hostPid, vfId);
    stub_journal("fmdnotify", func, "device=%u type=%u pid=%d vf=%u", deviceId, type, hostPid, vfId);
    return forced_or(func, 0);
}

int32_t StartUpRspAndWaitProcess(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId) {
    return identity_call("StartUpRspAndWaitProcess", deviceId, processType, hostPid, vfId);
}

int32_t StartupResponse(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId) {
    return identity_call("StartupResponse", deviceId, processType, hostPid, vfId);
}

int32_t ReportMsgToFmd(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId,
                       const struct ReportMsgParam *param) {
    remember_identity(deviceId, 1, hostPid, vfId);
    if (param == NULL) {
        stub_journal("fmdnotify", "ReportMsgToFmd", "device=%u type=%u pid=%d vf=%u param=null", deviceId,
                     processType, hostPid, vfId);
        return -1;
    }
    stub_journal("fmdnotify", "ReportMsgToFmd", "device=%u type=%u pid=%d vf=%u param=%u,%u", deviceId,
                 processType, hostPid, vfId, stub_u32_at(param, 0), stub_u32_at(param, 4));
    return forced_or("ReportMsgToFmd", 0);
}

int32_t FmdReportStartOrStopErrCode(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId,
                                    const char *errCode, uint32_t len) {
    char raw[MAX_CODE_LEN + 1];
    char escaped[4 * MAX_CODE_LEN + 1];
    /* A code of 64 bytes just fits raw with its terminator; 65 is refused before the copy. */
    if (errCode == NULL || len > MAX_CODE_LEN) {
        stub_journal("fmdnotify", "FmdReportStartOrStopErrCode", "device=%u type=%u pid=%d vf=%u len=%u bad",
                     deviceId, processType, hostPid, vfId, len);
        return -1;
    }
    /* Exactly len bytes: the code is not a C string. */
    memcpy(raw, errCode, len);
    raw[len] = '\0';
    stub_journal("fmdnotify", "FmdReportStartOrStopErrCode", "device=%u type=%u pid=%d vf=%u len=%u code=%s",
                 deviceId, processType, hostPid, vfId, len, stub_escape(escaped, sizeof(escaped), raw));
    return forced_or("FmdReportStartOrStopErrCode", 0);
}

int32_t RegEventMsgCallBackFunc(const struct EventCallbackReg *reg) {
    if (reg == NULL) {
        stub_journal("fmdnotify", "RegEventMsgCallBackFunc", "reg=null");
        return -1;
    }
    /* Read by offset: u32 event id, callback at the next pointer-aligned slot. */
    uint32_t eventId = stub_u32_at(reg, 0);
    FmdEventCallBack callback;
    /* The id takes 4 bytes, so with 8-byte pointers the callback is read from byte 8. */
    memcpy(&callback, (const unsigned char *)reg + sizeof(void *), sizeof(callback));
    stub_journal("fmdnotify", "RegEventMsgCallBackFunc", "event=%u callback=%s", eventId,
                 callback != NULL ? "set" : "null");

    char perEvent[64];
    snprintf(perEvent, sizeof(perEvent), "RegEventMsgCallBackFunc_%u", eventId);
    int rc = forced_or("RegEventMsgCallBackFunc", 0);
    if (rc == 0) {
        /* The result for this one event counts only when none is forced for all registrations. */
        rc = forced_or(perEvent, 0);
    }
    if (rc != 0 || callback == NULL) {
        return rc != 0 ? rc : -1;
    }
    pthread_mutex_lock(&g_lock);
    int slot = -1;
    for (int i = 0; i < MAX_HANDLERS; i++) {
        if (g_handlers[i].used && g_handlers[i].eventId == eventId) {
            slot = i;
            break;
        }
        /* The first free slot is only noted and the search goes on, since the event may be
           registered further along. With slot 0 free and event 5 in slot 1, registering 5 again
           replaces the callback in slot 1 and makes no duplicate. */
        if (!g_handlers[i].used && slot < 0) {
            slot = i;
        }
    }
    if (slot >= 0) {
        g_handlers[slot].used = 1;
        g_handlers[slot].eventId = eventId;
        g_handlers[slot].callback = callback;
    }
    pthread_mutex_unlock(&g_lock);
    /* With all 32 slots taken by other events the registration fails with -1. */
    return slot >= 0 ? 0 : -1;
}

/* Returns only when no callback for the event is running, so the caller may then release what the
   callback uses. It must not be called from that event's own callback, which would wait for
   itself. */
void UnRegEventMsgCallBackFunc(uint32_t eventId) {
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < MAX_HANDLERS; i++) {
        if (g_handlers[i].used && g_handlers[i].eventId == eventId) {
            g_handlers[i].used = 0; /* no new delivery from here on */
            /* The wait gives up g_lock, which lets finish_delivery lower the count; the loop tests
               again because g_idle is signalled for other events too. */
            while (g_handlers[i].inFlight > 0) {
                pthread_cond_wait(&g_idle, &g_lock);
            }
            g_handlers[i].callback = NULL;
        }
    }
    pthread_mutex_unlock(&g_lock);
    stub_journal("fmdnotify", "UnRegEventMsgCallBackFunc", "event=%u", eventId);
}

static void finish_delivery(uint32_t eventId) {
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < MAX_HANDLERS; i++) {
        /* used is not tested: an unregistration has already cleared it while it waits for this
           very count to drop. */
        if (g_handlers[i].eventId == eventId && g_handlers[i].inFlight > 0) {
            g_handlers[i].inFlight--;
            break;
        }
    }
    g_pending--;
    pthread_cond_broadcast(&g_idle);
    pthread_mutex_unlock(&g_lock);
}

static void *deliver(void *arg) {
    struct delivery *d = arg;
    int32_t rc = d->callback(d->record);
    stub_journal("fmdnotify", "EventDone", "event=%u rc=%d", d->eventId, rc);
    /* Comes after the journal line, so EventDone is written before a waiting unregistration can go
       on. */
    finish_delivery(d->eventId);
    free(d);
    return NULL;
}

static void put_u32(unsigned char *rec, size_t off, uint32_t v) {
    memcpy(rec + off, &v, sizeof(v));
}

static void start_delivery(const char *args) {
    unsigned eventId = 0;
    unsigned device = 0;
    int pid = 0;
    unsigned vf = 0;
    int n = sscanf(args, "%u %u %d %u", &eventId, &device, &pid, &vf);
    /* The event id is required; the identity may be left out. */
    if (n < 1) {
        stub_journal("fmdnotify", "BadCommand", "text=event");
        return;
    }
    struct delivery *d = calloc(1, sizeof(*d));
    if (d == NULL) {
        return;
    }
    pthread_mutex_lock(&g_lock);
    /* The identity is taken whole or not at all: "event 5 1" gives two numbers, and the device 1
       is replaced by the remembered one along with pid and vf. */
    if (n < 4) {
        device = g_device;
        pid = g_pid;
        vf = g_vf;
    }
    int slot = -1;
    for (int i = 0; i < MAX_HANDLERS; i++) {
        if (g_handlers[i].used && g_handlers[i].eventId == eventId) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        pthread_mutex_unlock(&g_lock);
        free(d);
        stub_journal("fmdnotify", "EventDropped", "event=%u", eventId);
        return;
    }
    d->eventId = eventId;
    d->callback = g_handlers[slot].callback;
    /* Device at byte 0, pid at 12 and vf at 16; the rest of the record stays zero from calloc. */
    put_u32(d->record, 0, device);
    put_u32(d->record, 12, (uint32_t)pid);
    put_u32(d->record, 16, vf);
    /* Counted under the same lock as the lookup, so an unregistration either prevents this
       delivery or waits for it. */
    g_handlers[slot].inFlight++;
    g_pending++;
    pthread_mutex_unlock(&g_lock);

    stub_journal("fmdnotify", "Deliver", "event=%u device=%u pid=%d vf=%u", eventId, device, pid, vf);
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    /* Nobody joins the thread; its end is tracked by the counters instead. */
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&tid, &attr, deliver, d) != 0) {
        free(d);
        /* Takes back the two counts, without which an unregistration of this event would wait
           forever. The local eventId is used because d is already freed. */
        finish_delivery(eventId);
    }
    pthread_attr_destroy(&attr);
}

/* Waits, bounded, until every delivered event has been handled. */
static void wait_deliveries_done(void) {
    struct timespec deadline;
    /* pthread_cond_timedwait takes an absolute time, by default on this clock. */
    clock_gettime(CLOCK_REALTIME, &deadline);
    /* The division rounds down and the added second makes up for it: 1500 ms gives 2 seconds, and
       0 still gives 1. */
    deadline.tv_sec += stub_wait_ms() / 1000 + 1;
    pthread_mutex_lock(&g_lock);
    while (g_pending > 0) {
        if (pthread_cond_timedwait(&g_idle, &g_lock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&g_lock);
}

/* Plays the daemon until it orders the shutdown; returns the wait's result. */
static int32_t serve_until_shutdown(const char *func) {
    long forced = 0;
    /* Looked at before the control channel, so a forced wait returns at once and reads no command. */
    if (stub_forced_result(func, &forced) == STUB_FORCED_VALUE) {
        stub_journal("fmdnotify", func, "return=%ld", forced);
        return (int32_t)forced;
    }
    for (;;) {
        char line[256];
        int rc = stub_control_read(line, sizeof(line), -1);
        /* A failed read ends the wait with its own code, and the launcher sees it as the result of
           waiting. */
        if (rc != 0) {
            stub_journal("fmdnotify", func, "return=%d control=%s", rc,
                         rc == -ETIMEDOUT ? "timeout" : "none");
            return rc;
        }
        if (strncmp(line, "event ", 6) == 0) {
            start_delivery(line + 6);
            continue;
        }
        /* The ninth character must end the word: "shutdown" and "shutdown 3" match with results 0
           and 3, while "shutdowns" is journaled as a bad command. */
        if (strncmp(line, "shutdown", 8) == 0 && (line[8] == '\0' || line[8] == ' ')) {
            int result = line[8] == ' ' ? atoi(line + 9) : 0;
            /* Done before the return, so that the launcher does not normally start its teardown
               while callbacks are running; the wait is bounded, so a stuck callback cannot block
               it for good. */
            wait_deliveries_done();
            stub_journal("fmdnotify", func, "return=%d", result);
            return result;
        }
        char escaped[512];
        stub_journal("fmdnotify", "BadCommand", "text=%s", stub_escape(escaped, sizeof(escaped), line));
    }
}

int32_t WaitForShutDown(uint32_t deviceId) {
    remember_identity(deviceId, 0, 0, 0);
    stub_journal("fmdnotify", "WaitForShutDown", "device=%u", deviceId);
    return serve_until_shutdown("WaitForShutDown");
}

int32_t FmdWaitForShutdown(uint32_t deviceId, uint32_t processType, int32_t hostPid, uint32_t vfId) {
    remember_identity(deviceId, 1, hostPid, vfId);
    stub_journal("fmdnotify", "FmdWaitForShutdown", "device=%u type=%u pid=%d vf=%u", deviceId, processType,
                 hostPid, vfId);
    return serve_until_shutdown("FmdWaitForShutdown");
}
