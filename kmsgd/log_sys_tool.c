/* Small system-call wrappers and owned-directory creation. */
#include "kmsgd/log_sys_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Returns getpwuid_r's own result, which is 0 even when the user has no entry, so callers must
   also test *found. The strings in entry point into buf, which has to outlive them. */
int ToolGetOwnUser(struct passwd *entry, char *buf, size_t bufSize, struct passwd **found) {
    if (entry == NULL || buf == NULL || found == NULL) {
        return -2;
    }
    *found = NULL;
    return getpwuid_r(getuid(), entry, buf, bufSize, found);
}

/* A path that already exists is accepted as it is, with its mode and owner left alone. */
int MakeDirOwned(const char *path) {
    if (path == NULL) {
        return DIR_NO_PATH;
    }
    if (ToolAccess(path, F_OK) == 0) {
        return DIR_OK;
    }
    (void)ToolMkdir(path, LOG_DIR_MODE);
    /* Existence decides, not mkdir's result, so a directory that another process made in between
       also counts. The chmod below restores mode bits that the umask took away. */
    if (ToolAccess(path, F_OK) != 0) {
        return DIR_NOT_MADE;
    }
    (void)ToolChmod(path, LOG_DIR_MODE);
    struct passwd entry;
    struct passwd *found = NULL;
    char *buf = LogMalloc(PASSWD_BUFFER);
    if (buf == NULL) {
        return DIR_OWNER_NOT_SET;
    }
    int ret = DIR_OWNER_NOT_SET;
    if (ToolGetOwnUser(&entry, buf, PASSWD_BUFFER, &found) == 0 && found != NULL &&
        ToolChown(path, found->pw_uid, found->pw_gid) == 0) {
        ret = DIR_OK;
    }
    LogFree(buf);
    return ret;
}

/* Root comes first because mkdir creates one level only. Success means that both paths exist: a
   failed owner change still gives 0. Empty texts give -1, on which WriteSelfLogLine drops its
   line. */
int MakeLogDirs(const char *root, const char *dir) {
    if (root == NULL || dir == NULL || root[0] == '\0' || dir[0] == '\0') {
        return -1;
    }
    (void)MakeDirOwned(root);
    (void)MakeDirOwned(dir);
    return (ToolAccess(root, F_OK) == 0 && ToolAccess(dir, F_OK) == 0) ? 0 : -1;
}

int ToolOpenWithMode(const char *path, int flags, mode_t mode) {
    if (path == NULL) {
        return -2;
    }
    int fd = open(path, flags | O_CLOEXEC, mode);
    return fd < 0 ? -1 : fd;
}

int ToolClose(int fd) {
    if (fd < 0) {
        return -2;
    }
    return close(fd) == 0 ? 0 : -1;
}

/* Repeats only when a signal interrupted the call before any byte was written; a short count goes
   back to the caller unchanged. */
ssize_t ToolWrite(int fd, const void *buf, size_t len) {
    if (fd < 0 || buf == NULL) {
        return -2;
    }
    ssize_t n;
    do {
        n = write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
}

int ToolMkdir(const char *path, mode_t mode) {
    if (path == NULL) {
        return -2;
    }
    return mkdir(path, mode) == 0 ? 0 : -1;
}

int ToolAccess(const char *path, int mode) {
    if (path == NULL) {
        return -2;
    }
    return access(path, mode) == 0 ? 0 : -1;
}

/* realpath is not told the buffer's size and may fill PATH_MAX bytes, hence the minimum. */
int ToolRealPath(const char *path, char *resolved, size_t size) {
    if (path == NULL || resolved == NULL || size < PATH_MAX) {
        return -2;
    }
    return realpath(path, resolved) != NULL ? 0 : -1;
}

int ToolChmod(const char *path, mode_t mode) {
    if (path == NULL) {
        return -2;
    }
    return chmod(path, mode) == 0 ? 0 : -1;
}

/* lchown changes a symbolic link itself, not its target. */
int ToolChown(const char *path, uid_t uid, gid_t gid) {
    if (path == NULL) {
        return -2;
    }
    return lchown(path, uid, gid) == 0 ? 0 : -1;
}

/* The pthread error number is reduced to -1 and is not put in errno. */
int ToolMutexLock(pthread_mutex_t *mutex) {
    if (mutex == NULL) {
        return -2;
    }
    return pthread_mutex_lock(mutex) == 0 ? 0 : -1;
}

int ToolMutexUnlock(pthread_mutex_t *mutex) {
    if (mutex == NULL) {
        return -2;
    }
    return pthread_mutex_unlock(mutex) == 0 ? 0 : -1;
}

/* 1500 ms becomes 1 s and 500000000 ns, which keeps tv_nsec below one second. */
int ToolSleepMs(unsigned int ms) {
    /* Not resumed after a signal: a quit signal must end the pause. */
    struct timespec pause = {.tv_sec = ms / 1000U, .tv_nsec = (long)(ms % 1000U) * 1000000L};
    return nanosleep(&pause, NULL) == 0 ? 0 : -1;
}

int ToolGetTimeOfDay(struct timeval *tv) {
    if (tv == NULL) {
        return -2;
    }
    return gettimeofday(tv, NULL) == 0 ? 0 : -1;
}

void *LogMalloc(size_t size) {
    return size == 0 ? NULL : calloc(1, size);
}

void LogFree(void *ptr) {
    free(ptr);
}
