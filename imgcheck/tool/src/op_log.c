/* The operation log shared by concurrent runs of the tool. */
#include "op_log.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "cmsv_hooks.h"
#include "imgcheck_settings.h"
#include "safestr.h"

#define OPLOG_PATH_MAX 4096u
/* A writer that finds another process rotating waits this long at most, then
 * writes its line anyway rather than losing it or hanging the upgrade. */
#define OPLOG_ROTATE_WAIT_NS (10LL * 1000 * 1000 * 1000)
#define OPLOG_ROTATE_POLL_NS (2 * 1000 * 1000)

enum { ROTATE_DONE = 0, ROTATE_BUSY = 1, ROTATE_FAILED = -1 };

void GetTimeStamp(uint32_t capacity, char *buf) {
    if (buf == NULL || capacity == 0) {
        return;
    }
    buf[0] = '\0';
    time_t now = time(NULL);
    struct tm local;
    if (now == (time_t)-1 || localtime_r(&now, &local) == NULL) {
        return;
    }
    if (snprintf_s(buf, capacity, capacity - 1, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) < 0) {
        buf[0] = '\0';
    }
}

const char *OpLogTimeStamp(void) {
    static char stamp[OPLOG_TIMESTAMP_CAPACITY];
    GetTimeStamp(sizeof(stamp), stamp);
    return stamp;
}

void MkdirLogPath(void) {
    const char *dir = ImgcheckLogDir();
    if (access(dir, F_OK) == 0) {
        return;
    }
    int result = mkdir(dir, 0750);
    if (result != 0) {
        printf("mkdir %s failed, result=%d, errno=%d.\n", dir, result, errno);
        return;
    }
    (void)chmod(dir, 0750); /* whatever the caller's umask */
}

int CatStr(const char *text1, uint32_t len1, const char *text2, uint32_t len2, CatStrDest *dest) {
    if (text1 == NULL || text2 == NULL || dest == NULL || dest->buf == NULL ||
        (uint64_t)len1 + len2 >= dest->capacity) {
        return -1;
    }
    if (memcpy_s(dest->buf, dest->capacity, text1, len1) != 0 ||
        memcpy_s(dest->buf + len1, dest->capacity - len1, text2, len2) != 0) {
        return -1;
    }
    dest->buf[len1 + len2] = '\0';
    return 0;
}

/* Canonical form of a path whose last component may not exist yet. */
static int CanonicalPath(const char *path, char *out, uint32_t capacity) {
    if (realpath(path, out) != NULL) {
        return 0;
    }
    if (errno != ENOENT) {
        return -1;
    }
    char dirCopy[OPLOG_PATH_MAX + 1] = {0};
    char nameCopy[OPLOG_PATH_MAX + 1] = {0};
    if (strcpy_s(dirCopy, sizeof(dirCopy), path) != 0 || strcpy_s(nameCopy, sizeof(nameCopy), path) != 0) {
        return -1;
    }
    const char *name = basename(nameCopy);
    char dirResolved[PATH_MAX + 1] = {0};
    if (realpath(dirname(dirCopy), dirResolved) == NULL) {
        return -1;
    }
    CatStrDest dest = {out, capacity};
    char withSlash[PATH_MAX + 2] = {0};
    CatStrDest slashDest = {withSlash, sizeof(withSlash)};
    if (CatStr(dirResolved, (uint32_t)strlen(dirResolved), "/", 1, &slashDest) != 0) {
        return -1;
    }
    return CatStr(withSlash, (uint32_t)strlen(withSlash), name, (uint32_t)strlen(name), &dest);
}

int OpenByMode(const char *path, int flags, mode_t mode) {
    if (path == NULL || flags < 0 || strnlen(path, OPLOG_PATH_MAX) >= OPLOG_PATH_MAX) {
        return -1;
    }
    char resolved[OPLOG_PATH_MAX + 1];
    if (memset_s(resolved, sizeof(resolved), 0, sizeof(resolved)) != 0 ||
        CanonicalPath(path, resolved, sizeof(resolved)) != 0) {
        return -1;
    }
    return open(resolved, flags, mode);
}

/* Moves the log to path.old when it is still over the limit; only the holder
 * of the lock file rotates. */
int SetRingFile(const char *path) {
    char oldPath[OPLOG_PATH_MAX + 8] = {0};
    CatStrDest dest = {oldPath, sizeof(oldPath)};
    if (path == NULL || CatStr(path, (uint32_t)strlen(path), ".old", 4, &dest) != 0) {
        return ROTATE_FAILED;
    }
    const char *lockPath = ImgcheckLockPath();
    int lockFd = open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        return ROTATE_FAILED;
    }
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        int busy = (errno == EWOULDBLOCK);
        close(lockFd);
        return busy ? ROTATE_BUSY : ROTATE_FAILED;
    }
    int result = ROTATE_DONE;
    struct stat st;
    if (stat(path, &st) != 0) {
        result = ROTATE_FAILED;
    } else if (st.st_size > (off_t)OPLOG_ROTATE_MIN_SIZE) {
        (void)unlink(oldPath);
        if (chmod(path, 0440) != 0 || rename(path, oldPath) != 0) {
            result = ROTATE_FAILED;
        }
    }
    (void)flock(lockFd, LOCK_UN);
    close(lockFd);
    (void)unlink(lockPath);
    return result;
}

static int64_t MonotonicNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int OpenLogForAppend(const char *path) {
    int fd = OpenByMode(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        printf("open %s failed, errno=%d\n", path, errno);
    }
    return fd;
}

int GetRingFd(const char *path, const char *message) {
    if (path == NULL || message == NULL) {
        return -1;
    }
    /* Room for the longest line, so that the rotation test here and the one
     * under the lock (size above the threshold less that room) agree. */
    const uint64_t room = OPLOG_LINE_MAX + 1u;
    int64_t deadline = MonotonicNs() + OPLOG_ROTATE_WAIT_NS;
    for (;;) {
        int fd = OpenLogForAppend(path);
        if (fd < 0) {
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return -1;
        }
        if ((uint64_t)st.st_size + room < OPLOG_ROTATE_THRESHOLD) {
            return fd;
        }
        close(fd);
        int rotated = SetRingFile(path);
        if (rotated == ROTATE_BUSY && MonotonicNs() < deadline) {
            struct timespec pause = {0, OPLOG_ROTATE_POLL_NS};
            nanosleep(&pause, NULL);
            continue;
        }
        /* Rotated (or rotated by another process, or impossible): write this
         * line to whatever the log is now instead of retrying forever. */
        return OpenLogForAppend(path);
    }
}

/* Appends one formatted line unless the log path is a symbolic link. head
 * (may be empty) goes before the formatted text; together they hold at most
 * OPLOG_LINE_MAX characters or nothing is written. */
static void WriteLogLine(const char *head, const char *format, va_list ap) {
    const char *path = ImgcheckLogPath();
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        return;
    }
    char line[OPLOG_LINE_MAX + 1] = {0};
    int headLen = snprintf_s(line, sizeof(line), OPLOG_LINE_MAX, "%s", head);
    int n = (headLen < 0) ? -1
                          : vsnprintf_s(line + headLen, sizeof(line) - (size_t)headLen,
                                        OPLOG_LINE_MAX - (size_t)headLen, format, ap);
    if (n < 0) {
        printf("copy format to msg failed");
        return;
    }
    n += headLen;
    int fd = GetRingFd(path, line);
    if (fd < 0) {
        printf("get ring fd failed");
        return;
    }
    ssize_t written = write(fd, line, (size_t)n);
    if (written != (ssize_t)n) {
        printf("write to file failed, errno:%d\n", errno);
    }
    close(fd);
}

void PrintLog(const char *format, ...) {
    if (format == NULL) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    WriteLogLine("", format, ap);
    va_end(ap);
}

/* Lines of the verification library's hooks and of the crypto adapter. */
static void LibraryLineWriter(uint32_t level, const char *format, va_list args) {
    const char *word = (level == CMSV_LINE_SUGGESTION) ? "SUGGESTION"
                       : (level == CMSV_LINE_MINOR)    ? "MINOR"
                                                       : "MAJOR";
    char head[OPLOG_LINE_MAX + 1] = {0};
    if (snprintf_s(head, sizeof(head), OPLOG_LINE_MAX, OPLOG_HEAD("%s"), "CRL", word, "root", OpLogTimeStamp(),
                   "127.0.0.1") < 0) {
        printf("copy format to msg failed");
        return;
    }
    WriteLogLine(head, format, args);
}

void OpLogInstallLibraryWriter(void) {
    CmsvSetLineWriter(LibraryLineWriter);
}
