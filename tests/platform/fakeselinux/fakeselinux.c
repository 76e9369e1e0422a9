/*
 * Test shim put in front of libselinux with LD_PRELOAD, so that the code
 * paths for an enabled SELinux run on machines where it is off. Every answer
 * comes from the environment, read again at each call:
 *
 *   FAKE_SELINUX_ENABLED   is_selinux_enabled() (default 0)
 *   FAKE_SELINUX_ENFORCE   security_getenforce() (default 0)
 *   FAKE_SELINUX_VALID     ','-separated contexts that security_check_context accepts
 *   FAKE_SELINUX_PIDCON    ','-separated "pid=context" answers of getpidcon, and of
 *                          getpeercon for the pid at the other end of a socket
 *   FAKE_SELINUX_SELFCON   getcon()'s answer (absent: -1)
 *   FAKE_SELINUX_ACCESS    ';'-separated "source|target|class|allowed-hex" decisions
 *
 * Classes are numbered from 1 in the order file, dir, chr_file, ezcomm;
 * permissions "open", "read", "write", "ioctl" are bits 0 to 3 of any class.
 * Calls that change something are journaled (stubkit) and return 0 unless
 * forced with STUB_RC_<function>.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "stubkit/stubkit.h"

struct av_decision {
    uint32_t allowed;
    uint32_t decided;
    uint32_t auditallow;
    uint32_t auditdeny;
    unsigned int seqno;
    unsigned int flags;
};

static const char *const kClasses[] = {"file", "dir", "chr_file", "ezcomm"};
static const char *const kPerms[] = {"open", "read", "write", "ioctl"};

static int env_int(const char *name, int fallback) {
    const char *value = getenv(name);
    return value != NULL ? atoi(value) : fallback;
}

/* Finds the entry of list (split at sep) that starts with key followed by
 * delim, or equals key when delim is 0; copies its rest into out. */
static int find_entry(const char *list, char sep, const char *key, char delim, char *out, size_t out_size) {
    size_t key_len = strlen(key);
    const char *pos = list;
    while (pos != NULL && *pos != '\0') {
        const char *end = strchr(pos, sep);
        size_t len = end != NULL ? (size_t)(end - pos) : strlen(pos);
        int match = delim == 0 ? (len == key_len && strncmp(pos, key, key_len) == 0)
                               : (len > key_len && strncmp(pos, key, key_len) == 0 && pos[key_len] == delim);
        if (match) {
            size_t rest = delim == 0 ? 0 : len - key_len - 1;
            if (out != NULL && out_size > 0) {
                if (rest >= out_size) {
                    rest = out_size - 1;
                }
                memcpy(out, pos + len - rest, rest);
                out[rest] = '\0';
            }
            return 1;
        }
        pos = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

static int forced_or_zero(const char *func) {
    long value = 0;
    if (stub_forced_result(func, &value) == STUB_FORCED_VALUE) {
        return (int)value;
    }
    return 0;
}

int is_selinux_enabled(void) {
    return env_int("FAKE_SELINUX_ENABLED", 0);
}

int security_getenforce(void) {
    return env_int("FAKE_SELINUX_ENFORCE", 0);
}

int security_check_context(const char *context) {
    const char *valid = getenv("FAKE_SELINUX_VALID");
    stub_journal("fakeselinux", "security_check_context", "context=%s", context != NULL ? context : "(null)");
    if (context != NULL && valid != NULL && find_entry(valid, ',', context, 0, NULL, 0)) {
        return 0;
    }
    errno = EINVAL;
    return -1;
}

/* The context FAKE_SELINUX_PIDCON names for pid, as getpidcon answers. */
static int context_of_pid(pid_t pid, char **con) {
    char key[32];
    char context[512];
    const char *list = getenv("FAKE_SELINUX_PIDCON");
    snprintf(key, sizeof(key), "%d", (int)pid);
    if (list == NULL || !find_entry(list, ',', key, '=', context, sizeof(context))) {
        errno = ENOENT;
        return -1;
    }
    *con = strdup(context);
    return *con != NULL ? 0 : -1;
}

int getpidcon(pid_t pid, char **con) {
    stub_journal("fakeselinux", "getpidcon", "pid=%d", (int)pid);
    return context_of_pid(pid, con);
}

int getpeercon(int fd, char **con) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        stub_journal("fakeselinux", "getpeercon", "fd=%d pid=-1", fd);
        return -1;
    }
    stub_journal("fakeselinux", "getpeercon", "fd=%d pid=%d", fd, (int)cred.pid);
    return context_of_pid(cred.pid, con);
}

int getcon(char **con) {
    const char *self = getenv("FAKE_SELINUX_SELFCON");
    stub_journal("fakeselinux", "getcon", "-");
    if (self == NULL) {
        errno = ENOENT;
        return -1;
    }
    *con = strdup(self);
    return *con != NULL ? 0 : -1;
}

void freecon(char *con) {
    free(con);
}

int security_compute_av(const char *scon, const char *tcon, uint16_t tclass, uint32_t requested,
                        struct av_decision *avd) {
    char key[1024];
    char allowed[32];
    const char *list = getenv("FAKE_SELINUX_ACCESS");
    stub_journal("fakeselinux", "security_compute_av", "source=%s target=%s class=%u requested=0x%x",
                 scon != NULL ? scon : "(null)", tcon != NULL ? tcon : "(null)", (unsigned)tclass,
                 (unsigned)requested);
    snprintf(key, sizeof(key), "%s|%s|%u", scon != NULL ? scon : "", tcon != NULL ? tcon : "",
             (unsigned)tclass);
    /* An unknown pair fails and, like the real library, leaves the record alone. */
    if (list == NULL || !find_entry(list, ';', key, '|', allowed, sizeof(allowed))) {
        errno = EINVAL;
        return -1;
    }
    avd->allowed = (uint32_t)strtoul(allowed, NULL, 16);
    avd->decided = requested;
    return 0;
}

uint16_t string_to_security_class(const char *name) {
    for (size_t i = 0; name != NULL && i < sizeof(kClasses) / sizeof(kClasses[0]); i++) {
        if (strcmp(name, kClasses[i]) == 0) {
            return (uint16_t)(i + 1);
        }
    }
    return 0;
}

uint32_t string_to_av_perm(uint16_t tclass, const char *name) {
    for (size_t i = 0; tclass != 0 && name != NULL && i < sizeof(kPerms) / sizeof(kPerms[0]); i++) {
        if (strcmp(name, kPerms[i]) == 0) {
            return 1u << i;
        }
    }
    return 0;
}

int selinux_restorecon(const char *path, unsigned int flags) {
    stub_journal("fakeselinux", "selinux_restorecon", "path=%s flags=0x%x", path != NULL ? path : "(null)",
                 flags);
    return forced_or_zero("selinux_restorecon");
}

int setfilecon(const char *path, const char *con) {
    stub_journal("fakeselinux", "setfilecon", "path=%s context=%s", path != NULL ? path : "(null)",
                 con != NULL ? con : "(null)");
    return forced_or_zero("setfilecon");
}

int setcon(const char *con) {
    stub_journal("fakeselinux", "setcon", "context=%s", con != NULL ? con : "(null)");
    return forced_or_zero("setcon");
}
