/*
 * Sending side: one thread sends every registered name to its target's
 * socket each PULSECHECK_SEND_MS milliseconds. A target that is not there
 * (yet) is skipped silently; heartbeats are fire and forget.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdbool.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common.h"
#include "pulsecheck.h"
#include "stubkit/stubkit.h"

// Also bounds the copy of the table that send_loop keeps on its stack.
#define MAX_SENDERS 16

// One name to send and the process that receives it. The pair is the key: the same name may go to
// several targets.
struct sender {
    char name[PULSECHECK_NAME_MAX + 1];
    char target[PULSECHECK_NAME_MAX + 1];
};

// Guards the sender table, the running flag, the generation and the thread handle.
static pthread_mutex_t send_mutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initializer because its waits use the monotonic clock, which has to be set at run
// time by init_cond.
static pthread_cond_t send_cond;
static pthread_once_t send_once = PTHREAD_ONCE_INIT;
static struct sender senders[MAX_SENDERS];
static size_t sender_count;
static bool send_thread_running;
/* Bumped by every stop: a sending thread ends once it differs from its own. */
static uintptr_t send_generation;
// Holds a thread to join only while send_thread_running is true.
static pthread_t send_thread;

// Run through send_once before the condition is first used. The clock must match the one
// pulsecheck_deadline reads, or the timed waits would end at the wrong moment.
static void init_cond(void) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&send_cond, &attr);
    pthread_condattr_destroy(&attr);
}

// Sends the name without its terminator; the receiver adds its own. The result of sendto is
// ignored, and MSG_DONTWAIT keeps a full receiver from holding up the other targets.
static void send_one(int sock, const struct sender *s) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (pulsecheck_socket_path(addr.sun_path, sizeof(addr.sun_path), s->target) != 0) {
        return;
    }
    (void)sendto(sock, s->name, strlen(s->name), MSG_DONTWAIT | MSG_NOSIGNAL, (struct sockaddr *)&addr,
                 sizeof(addr));
}

// Each round copies the table under the lock, sends from the copy with the lock released, then
// waits for the period to pass. The period is read once, when the thread starts.
static void *send_loop(void *arg) {
    uintptr_t generation = (uintptr_t)arg;
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int period = pulsecheck_env_ms("PULSECHECK_SEND_MS", 200);
    pthread_mutex_lock(&send_mutex);
    while (generation == send_generation) {
        struct sender copy[MAX_SENDERS];
        size_t count = sender_count;
        memcpy(copy, senders, count * sizeof(copy[0]));
        pthread_mutex_unlock(&send_mutex);
        for (size_t i = 0; sock >= 0 && i < count; i++) {
            send_one(sock, &copy[i]);
        }
        pthread_mutex_lock(&send_mutex);
        // An absolute time, so waking early and waiting again does not lengthen the period.
        struct timespec at = pulsecheck_deadline(period);
        // A stop changes the generation before it signals, which ends this wait and then the outer
        // loop without waiting for the period to run out.
        while (generation == send_generation && pthread_cond_timedwait(&send_cond, &send_mutex, &at) != ETIMEDOUT) {
        }
    }
    pthread_mutex_unlock(&send_mutex);
    if (sock >= 0) {
        close(sock);
    }
    return NULL;
}

int RegisterSendHeartBeat(const char *name, uint32_t nameLen, const char *target, uint32_t targetLen,
                          const SendHeartBeatParam *param) {
    char n[512];
    char t[512];
    stub_journal("pulsecheck", "RegisterSendHeartBeat",
                 "name=%s name_len=%u target=%s target_len=%u param=%u,%u",
                 pulsecheck_token(n, sizeof(n), name, nameLen), nameLen,
                 pulsecheck_token(t, sizeof(t), target, targetLen), targetLen,
                 param != NULL ? param->interval : 0u, param != NULL ? param->count : 0u);
    int forced = 0;
    if (pulsecheck_forced("RegisterSendHeartBeat", &forced)) {
        return forced;
    }
    struct sender s;
    // A slash in the target is refused here, where the caller can see the error; send_one would
    // just skip such a target without a word.
    if (pulsecheck_copy_name(s.name, name, nameLen) != 0 || pulsecheck_copy_name(s.target, target, targetLen) != 0 ||
        strchr(s.target, '/') != NULL) {
        return -EINVAL;
    }
    pthread_once(&send_once, init_cond);
    int rc = 0;
    pthread_mutex_lock(&send_mutex);
    // Registering the same pair again succeeds without a second entry, so the name is not sent
    // twice per round.
    for (size_t i = 0; i < sender_count; i++) {
        if (strcmp(senders[i].name, s.name) == 0 && strcmp(senders[i].target, s.target) == 0) {
            pthread_mutex_unlock(&send_mutex);
            return 0;
        }
    }
    if (sender_count == MAX_SENDERS) {
        rc = -ENOSPC;
    } else {
        senders[sender_count++] = s;
        if (!send_thread_running) {
            // The new thread gets the current generation by value and blocks on the mutex until
            // this function releases it, so it sees the finished table.
            rc = -pthread_create(&send_thread, NULL, send_loop, (void *)send_generation);
            if (rc == 0) {
                send_thread_running = true;
            } else {
                // Takes the entry back, so a failed thread start leaves the table as it was.
                sender_count--;
            }
        }
        pthread_cond_broadcast(&send_cond);  // the first beat goes out at once
    }
    pthread_mutex_unlock(&send_mutex);
    return rc;
}

int UnregisterSendHeartBeat(void) {
    stub_journal("pulsecheck", "UnregisterSendHeartBeat", "-");
    int forced = 0;
    if (pulsecheck_forced("UnregisterSendHeartBeat", &forced)) {
        return forced;
    }
    pthread_once(&send_once, init_cond);
    pthread_mutex_lock(&send_mutex);
    // Remembered here because the flag is cleared before the lock is released.
    bool join = send_thread_running;
    sender_count = 0;
    // Ends the thread that holds the old value; one started later is given the new value and is
    // not affected.
    send_generation++;
    send_thread_running = false;
    pthread_cond_broadcast(&send_cond);
    pthread_mutex_unlock(&send_mutex);
    if (join) {
        // Done without the lock, since the thread must take send_mutex to notice the change and to
        // leave its loop.
        pthread_join(send_thread, NULL);
    }
    return 0;
}
