/* Directory creation, the home directory and small system-call wrappers. */
#include "kmsgd/log_file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kmsgd/log_print.h"
#include "safestr.h"

#define PASSWD_BUFFER 16384

static int LookUpOwnUser(struct passwd *entry, char *buf, size_t bufSize, struct passwd **found) {
    *found = NULL;
    return getpwuid_r(getuid(), entry, buf, bufSize, found);
}

int MakeDirOwned(const char *path) {
    if (path == NULL) {
        return DIR_NO_PATH;
    }
    if (ToolAccess(path, F_OK) == 0) {
        return DIR_OK;
    }
    (void)ToolMkdir(path, LOG_DIR_MODE);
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
    if (LookUpOwnUser(&entry, buf, PASSWD_BUFFER, &found) == 0 && found != NULL &&
        ToolChown(path, found->pw_uid, found->pw_gid) == 0) {
        ret = DIR_OK;
    }
    LogFree(buf);
    return ret;
}

int MakeDirRecursive(const char *path) {
    if (path == NULL) {
        return DIR_NO_PATH;
    }
    char *acc = LogMalloc(LOG_RECURSIVE_DIR_MAX + 1);
    if (acc == NULL) {
        SELF_LOG_ERROR("calloc failed, strerr=%s.\n", strerror(errno));
        return DIR_NO_MEMORY;
    }
    char *copy = strdup(path);
    if (copy == NULL) {
        SELF_LOG_ERROR("strdup failed, strerr=%s.\n", strerror(errno));
        LogFree(acc);
        return DIR_COPY_FAILED;
    }
    int ret = DIR_OK;
    char *save = NULL;
    for (char *part = strtok_r(copy, "/", &save); part != NULL; part = strtok_r(NULL, "/", &save)) {
        if (strncat_s(acc, LOG_RECURSIVE_DIR_MAX + 1, "/", 1) != 0 ||
            strncat_s(acc, LOG_RECURSIVE_DIR_MAX + 1, part, strlen(part)) != 0) {
            SELF_LOG_ERROR("strncat_s failed, strerr=%s.\n", strerror(errno));
            ret = DIR_COPY_FAILED;
            break;
        }
        ret = MakeDirOwned(acc);
        if (ret != DIR_OK) {
            break;
        }
    }
    free(copy);
    LogFree(acc);
    return ret;
}

int GetHomeDirectory(char *buffer, unsigned int limit) {
    if (buffer == NULL) {
        SELF_LOG_WARN("[input] home directory path is null.\n");
        return -1;
    }
    if (limit == 0 || limit > LOG_PATH_MAX + 1) {
        SELF_LOG_WARN("[input] path length is invalid, length=%u, max_length=%d.\n", limit,
                      (int)LOG_PATH_MAX);
        return -1;
    }
    struct passwd entry;
    struct passwd *found = NULL;
    char *buf = LogMalloc(PASSWD_BUFFER);
    if (buf == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return -1;
    }
    const char *home = "";
    if (LookUpOwnUser(&entry, buf, PASSWD_BUFFER, &found) == 0 && found != NULL && found->pw_dir != NULL) {
        home = found->pw_dir;
    }
    int ret = strcpy_s(buffer, limit, home);
    if (ret != 0) {
        SELF_LOG_ERROR("strcpy_s home directory failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        LogFree(buf);
        return -1;
    }
    LogFree(buf);
    SELF_LOG_INFO("home_directory=%s.\n", buffer);
    return 0;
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

int ToolChown(const char *path, uid_t uid, gid_t gid) {
    if (path == NULL) {
        return -2;
    }
    return lchown(path, uid, gid) == 0 ? 0 : -1;
}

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
