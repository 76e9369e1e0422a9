/*
 * Test-only LD_PRELOAD shim for the host side of a launcher run:
 * - the quality-of-service node "/dev/qos": open, ioctl and close on it are
 *   journaled as "hostshim <call> ..." and never reach a device; ioctl
 *   decodes its 8-byte argument (i32 device id, i32 vfId). STUB_RC_qos_open
 *   or STUB_RC_qos_ioctl = <errno> makes the call fail with that errno.
 * - sleep(): journaled and returned at once, so a test sees the pause in
 *   its order without waiting for it.
 * Every other path and descriptor goes to the real call.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "stubkit/stubkit.h"

#define QOS_PATH "/dev/qos"
#define MAX_FD 4096

static atomic_char g_qos_fd[MAX_FD];

static int is_qos_fd(int fd) {
    return fd >= 0 && fd < MAX_FD && atomic_load(&g_qos_fd[fd]);
}

static int failure_errno(const char *func) {
    long v = 0;
    return stub_forced_result(func, &v) == STUB_FORCED_VALUE ? (int)v : 0;
}

typedef int (*open_fn)(const char *, int, ...);

static int is_qos_path(const char *path) {
    return path != NULL && strcmp(path, QOS_PATH) == 0;
}

static int open_qos(int flags) {
    stub_journal("hostshim", "open", "path=%s rdwr=%d", QOS_PATH, (flags & O_ACCMODE) == O_RDWR);
    int err = failure_errno("qos_open");
    if (err != 0) {
        errno = err;
        return -1;
    }
    open_fn real = (open_fn)dlsym(RTLD_NEXT, "open");
    int fd = real("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && fd < MAX_FD) {
        atomic_store(&g_qos_fd[fd], 1);
    }
    return fd;
}

static int forward_open(const char *sym, const char *path, int flags, mode_t mode) {
    open_fn real = (open_fn)dlsym(RTLD_NEXT, sym);
    return real(path, flags, mode);
}

/* The mode argument is there only when the flags create a file. */
#define OPEN_WRAPPER(name)                             \
    int name(const char *path, int flags, ...) {       \
        mode_t mode = 0;                               \
        if (flags & (O_CREAT | O_TMPFILE)) {           \
            va_list ap;                                \
            va_start(ap, flags);                       \
            mode = (mode_t)va_arg(ap, int);            \
            va_end(ap);                                \
        }                                              \
        if (is_qos_path(path)) {                       \
            return open_qos(flags);                    \
        }                                              \
        return forward_open(#name, path, flags, mode); \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!is_qos_fd(fd)) {
        typedef int (*ioctl_fn)(int, unsigned long, ...);
        ioctl_fn real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
        return real(fd, request, arg);
    }
    if (arg == NULL) {
        stub_journal("hostshim", "ioctl", "request=0x%lx arg=null", request);
        errno = EFAULT;
        return -1;
    }
    stub_journal("hostshim", "ioctl", "request=0x%lx device=%d vf=%d", request, (int32_t)stub_u32_at(arg, 0),
                 (int32_t)stub_u32_at(arg, 4));
    int err = failure_errno("qos_ioctl");
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int close(int fd) {
    if (is_qos_fd(fd)) {
        atomic_store(&g_qos_fd[fd], 0);
        stub_journal("hostshim", "close", "path=%s", QOS_PATH);
    }
    typedef int (*close_fn)(int);
    close_fn real = (close_fn)dlsym(RTLD_NEXT, "close");
    return real(fd);
}

unsigned int sleep(unsigned int seconds) {
    stub_journal("hostshim", "sleep", "seconds=%u", seconds);
    return 0;
}
