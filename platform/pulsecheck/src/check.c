/*
 * Checking side: one thread receives the heartbeats sent to this process's
 * socket, notices silent names and runs the callbacks, one at a time and
 * outside the lock, so a callback may call back into the library.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common.h"
#include "pulsecheck.h"
#include "stubkit/stubkit.h"

/* How often silence is looked for, in ms. */
#define TICK_MS 20

/* One watched name. loss_ms of silence sets lost and reports state 1; the next beat clears lost
   and sets recovered, which is reported as state 0. Counting starts at registration, so a name
   that has not sent a single beat is reported too. */
struct watch {
    char name[PULSECHECK_NAME_MAX + 1];
    uint32_t len;
    HeartBeatEventCallback callback;
    int64_t last_ns;   /* registration or last beat */
    int loss_ms;
    bool lost;
    bool recovered;    /* a beat after a loss, not yet reported */
};

/* Guards the watch array and the three variables after it. It is released while a callback runs. */
static pthread_mutex_t check_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t check_cond = PTHREAD_COND_INITIALIZER; /* a callback ended */
static struct watch *watches;
static size_t watch_count;
static size_t watch_capacity;
/* Stays -1 until the thread has started, so it also tells whether start_locked still has work to
   do. */
static int check_sock = -1;
/* True from the moment an event is taken until its callback has returned; DisableAllCheckHeartBeat
   waits on it. */
static bool callback_running;
static pthread_t check_thread;

/* The result points into the array, so it is valid only while the lock is held: a registration may
   move the array and a removal may overwrite the entry. */
static struct watch *find_locked(const char *name) {
    for (size_t i = 0; i < watch_count; i++) {
        if (strcmp(watches[i].name, name) == 0) {
            return &watches[i];
        }
    }
    return NULL;
}

static void receive_beats(int sock) {
    char buf[PULSECHECK_NAME_MAX + 2];
    for (;;) {
        /* Asks for up to 101 bytes, one more than the longest name, so that an overlong datagram
           shows up as n = 101 and is dropped below instead of being cut to a name that looks
           valid. */
        ssize_t n = recv(sock, buf, sizeof(buf) - 1, MSG_DONTWAIT);
        if (n < 0) {
            return;
        }
        if (n == 0 || n > PULSECHECK_NAME_MAX) {
            continue;
        }
        buf[n] = '\0';
        pthread_mutex_lock(&check_mutex);
        struct watch *w = find_locked(buf);
        if (w != NULL) {
            w->last_ns = pulsecheck_now_ns();
            /* A beat for a name that is not lost just moves last_ns; only one that follows a
               reported loss raises a recovery. */
            if (w->lost) {
                w->lost = false;
                w->recovered = true;
            }
        }
        pthread_mutex_unlock(&check_mutex);
    }
}

/* Takes the next due event, marking a callback as running; false when none. */
static bool next_event_locked(struct watch *out, uint32_t *state) {
    int64_t now = pulsecheck_now_ns();
    for (size_t i = 0; i < watch_count; i++) {
        struct watch *w = &watches[i];
        /* Tested before silence, so a pending recovery is reported ahead of a new loss of the same
           name. */
        if (w->recovered) {
            w->recovered = false;
            *state = 0;
        } else if (!w->lost && now - w->last_ns >= (int64_t)w->loss_ms * 1000000) {
            /* With loss_ms 1500 this is reached after 1500000000 ns without a beat. Setting lost
               keeps the same silence from being reported again on every tick. */
            w->lost = true;
            *state = 1;
        } else {
            continue;
        }
        *out = *w;
        /* Set under the same lock hold that takes the event, so no other thread can see the event
           gone but the callback not yet marked. */
        callback_running = true;
        return true;
    }
    return false;
}

/* Works on a copy of the watch, so the callback may unregister its own name or cause the array to
   grow. The name pointer it gets is into that copy and holds only for the length of the call. */
static void run_callbacks(void) {
    struct watch event;
    uint32_t state = 0;
    pthread_mutex_lock(&check_mutex);
    /* The scan starts from the first entry each time, because the array may have changed while the
       lock was released. */
    while (next_event_locked(&event, &state)) {
        pthread_mutex_unlock(&check_mutex);
        char n[512];
        stub_journal("pulsecheck", "HeartBeatEvent", "name=%s state=%u",
                     pulsecheck_token(n, sizeof(n), event.name, event.len), state);
        event.callback(event.name, event.len, 0, state);
        pthread_mutex_lock(&check_mutex);
        callback_running = false;
        pthread_cond_broadcast(&check_cond);
    }
    pthread_mutex_unlock(&check_mutex);
}

static void *check_loop(void *arg) {
    /* The socket comes in as the argument because check_sock is set only after pthread_create has
       returned. */
    int sock = (int)(intptr_t)arg;
    for (;;) {
        struct pollfd p = {sock, POLLIN, 0};
        /* The timeout lets silence be noticed when nothing arrives. Queued beats are read before
           the callbacks are run, so a beat already waiting counts before its name is judged
           silent. */
        if (poll(&p, 1, TICK_MS) > 0) {
            receive_beats(sock);
        }
        run_callbacks();
    }
    return NULL;
}

/* Binds the own socket and starts the thread, once; the caller holds the lock. */
static int start_locked(void) {
    if (check_sock >= 0) {
        return 0;
    }
    const char *self = getenv("PULSECHECK_SELF_NAME");
    if (self == NULL || self[0] == '\0') {
        self = program_invocation_short_name;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    int rc = pulsecheck_socket_path(addr.sun_path, sizeof(addr.sun_path), self);
    if (rc != 0) {
        return rc;
    }
    char dir[sizeof(addr.sun_path)];
    memcpy(dir, addr.sun_path, sizeof(dir));
    /* Creates the parent directories from the top down: for /a/b/hb.x it tries /a, then /a/b, and
       leaves the last part to bind. Errors are ignored since the directories may exist already; a
       directory that is really missing makes bind fail. */
    for (char *slash = strchr(dir + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        (void)mkdir(dir, 0770);
        *slash = '/';
    }
    struct stat st;
    /* Only a socket is removed. Any other kind of file at this path stays, and bind then fails. */
    if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        (void)unlink(addr.sun_path);  /* left by an earlier run */
    }
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -errno;
    }
    if (bind(sock, (struct sockaddr *)&addr, sizeof(addr)) != 0 ||
        chmod(addr.sun_path, 0660) != 0) {
        /* Taken before close, which may change errno. */
        rc = -errno;
        close(sock);
        return rc;
    }
    /* pthread_create returns a positive error number and does not set errno, hence the minus sign. */
    rc = -pthread_create(&check_thread, NULL, check_loop, (void *)(intptr_t)sock);
    if (rc != 0) {
        close(sock);
        return rc;
    }
    pthread_detach(check_thread);
    /* Set last, so that after a failed start the next registration tries again. */
    check_sock = sock;
    return 0;
}

int RegisterCheckHeartBeat(const char *name, uint32_t nameLen, uint32_t gid, HeartBeatEventCallback callback) {
    char n[512];
    stub_journal("pulsecheck", "RegisterCheckHeartBeat", "name=%s name_len=%u gid=%u",
                 pulsecheck_token(n, sizeof(n), name, nameLen), nameLen, gid);
    int forced = 0;
    if (pulsecheck_forced("RegisterCheckHeartBeat", &forced)) {
        return forced;
    }
    struct watch w;
    memset(&w, 0, sizeof(w));
    if (callback == NULL || pulsecheck_copy_name(w.name, name, nameLen) != 0) {
        return -EINVAL;
    }
    w.len = nameLen;
    w.callback = callback;
    w.loss_ms = pulsecheck_env_ms("PULSECHECK_LOSS_MS", 1500);
    w.last_ns = pulsecheck_now_ns();
    pthread_mutex_lock(&check_mutex);
    int rc = start_locked();
    /* A name can be watched once; a second registration leaves the first callback in place. */
    if (rc == 0 && find_locked(w.name) != NULL) {
        rc = -EEXIST;
    }
    if (rc == 0 && watch_count == watch_capacity) {
        size_t capacity = watch_capacity == 0 ? 16 : watch_capacity * 2;
        /* Kept in a separate pointer so that the old array is still there if realloc fails.
           Capacity goes 16, 32, 64 and so on. */
        struct watch *grown = realloc(watches, capacity * sizeof(*grown));
        if (grown == NULL) {
            rc = -ENOMEM;
        } else {
            watches = grown;
            watch_capacity = capacity;
        }
    }
    if (rc == 0) {
        watches[watch_count++] = w;
    }
    pthread_mutex_unlock(&check_mutex);
    return rc;
}

/* Journals a call about one name and takes a forced result; otherwise copies
 * the name into key. 1 with *rc set when the call is done (forced or a bad
 * name), 0 when it goes on. */
static int name_call(const char *func, const char *name, uint32_t nameLen, char *key, int *rc) {
    char n[512];
    stub_journal("pulsecheck", func, "name=%s name_len=%u", pulsecheck_token(n, sizeof(n), name, nameLen),
                 nameLen);
    if (pulsecheck_forced(func, rc)) {
        return 1;
    }
    *rc = pulsecheck_copy_name(key, name, nameLen);
    return *rc != 0;
}

int UnregisterCheckHeartBeat(const char *name, uint32_t nameLen) {
    char key[PULSECHECK_NAME_MAX + 1];
    int rc = 0;
    if (name_call("UnregisterCheckHeartBeat", name, nameLen, key, &rc)) {
        return rc;
    }
    rc = -ENOENT;
    pthread_mutex_lock(&check_mutex);
    struct watch *w = find_locked(key);
    /* The last entry fills the gap, so the order of the array is not kept. If the removed entry is
       the last one, it is copied onto itself. */
    if (w != NULL) {
        *w = watches[--watch_count];
        rc = 0;
    }
    pthread_mutex_unlock(&check_mutex);
    return rc;
}

/* Journals the call and checks the name, without touching a watch: the result is the forced value,
   -EINVAL for a bad name, or 0. */
int ReportHeartBeatLost(const char *name, uint32_t nameLen) {
    char key[PULSECHECK_NAME_MAX + 1];
    int rc = 0;
    (void)name_call("ReportHeartBeatLost", name, nameLen, key, &rc);
    return rc;
}

int DisableAllCheckHeartBeat(void) {
    stub_journal("pulsecheck", "DisableAllCheckHeartBeat", "-");
    int forced = 0;
    if (pulsecheck_forced("DisableAllCheckHeartBeat", &forced)) {
        return forced;
    }
    pthread_mutex_lock(&check_mutex);
    /* Drops the watches but keeps the array, socket and thread, so a later registration can go on
       using them. */
    watch_count = 0;
    /* A callback may make this call on the checking thread, which would then wait forever for
       itself. check_sock is tested first because check_thread has no value before the start. */
    bool own_thread = check_sock >= 0 && pthread_equal(pthread_self(), check_thread);
    while (callback_running && !own_thread) {
        pthread_cond_wait(&check_cond, &check_mutex);
    }
    pthread_mutex_unlock(&check_mutex);
    return 0;
}
