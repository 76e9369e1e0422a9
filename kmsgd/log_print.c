/*
 * The self-log. Every line is appended through a fresh descriptor, because
 * other writers of the logging system share the file and rotate it; a
 * rotation happens only under an exclusive flock on the lock file and after
 * the size was read again under that lock.
 */
#include "kmsgd/log_print.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include "kmsgd/log_sys_tool.h"
#include "safestr.h"

#define TIME_STAMP_MAX 64
#define OLD_SUFFIX ".old"
/* Bounds the rotation loop; with a 1 ms wait per busy lock this lets another
 * writer finish a rotation that takes up to about two seconds. */
#define ROTATE_ATTEMPTS_MAX 2000

static const char *const g_selfLogNames[SELF_LOG_PATH_COUNT] = {SELF_LOG_NAME, SELF_LOG_OLD_NAME,
                                                                SELF_LOG_LOCK_NAME};
static char g_defaultPaths[SELF_LOG_PATH_COUNT][PATH_MAX];

/* What SelfLogInit was given; empty texts mean the defaults and no
 * directories to make. */
static char g_file[SELF_LOG_PATH_MAX_LEN + 1];
static char g_lockFile[SELF_LOG_PATH_MAX_LEN + 1];
static char g_logRoot[LOG_ROOT_MAX_LEN + 1];
static char g_dir[SELF_LOG_DIR_MAX_LEN + 1];

const char *SelfLogDefaultRoot(void) {
    const char *root = getenv(LOG_ROOT_ENV);
    return (root != NULL && root[0] != '\0') ? root : DEFAULT_LOG_ROOT;
}

const char *SelfLogFileName(int which) {
    return (which >= 0 && which < SELF_LOG_PATH_COUNT) ? g_selfLogNames[which] : NULL;
}

const char *SelfLogDefaultPath(int which) {
    if (which < 0 || which >= SELF_LOG_PATH_COUNT) {
        return NULL;
    }
    (void)snprintf(g_defaultPaths[which], sizeof(g_defaultPaths[which]), "%s%s%s", SelfLogDefaultRoot(),
                   SELF_LOG_DIR_NAME, g_selfLogNames[which]);
    return g_defaultPaths[which];
}

static void CopyOrClear(char *out, size_t outSize, const char *text) {
    if (text == NULL || strcpy_s(out, outSize, text) != 0) {
        out[0] = '\0';
    }
}

void SelfLogInit(const SelfLogPaths *paths) {
    const SelfLogPaths none = {NULL, NULL, NULL, NULL};
    if (paths == NULL) {
        paths = &none;
    }
    CopyOrClear(g_file, sizeof(g_file), paths->file);
    CopyOrClear(g_lockFile, sizeof(g_lockFile), paths->lockFile);
    CopyOrClear(g_logRoot, sizeof(g_logRoot), paths->logRoot);
    CopyOrClear(g_dir, sizeof(g_dir), paths->dir);
}

static const char *SelfLogFile(void) {
    return g_file[0] != '\0' ? g_file : SelfLogDefaultPath(SELF_LOG_FILE);
}

static const char *SelfLogLockFile(void) {
    return g_lockFile[0] != '\0' ? g_lockFile : SelfLogDefaultPath(SELF_LOG_LOCK_FILE);
}

static void WaitOneMs(void) {
    (void)ToolSleepMs(1);
}

static void (*g_lockWait)(void) = WaitOneMs;

void SelfLogSetLockWait(void (*wait)(void)) {
    g_lockWait = wait != NULL ? wait : WaitOneMs;
}

static int FormatTimeStamp(char *out, size_t outSize) {
    struct timeval tv;
    struct tm local;
    if (ToolGetTimeOfDay(&tv) != 0 || localtime_r(&tv.tv_sec, &local) == NULL) {
        return -1;
    }
    int n =
        snprintf(out, outSize, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, (long)tv.tv_usec / 1000L);
    return (n < 0 || (size_t)n >= outSize) ? -1 : 0;
}

static int IsSymlink(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

/* Without waiting: a FIFO in the self-log's place would block the daemon
 * before its signal handlers exist. */
static int OpenSelfLog(const char *path) {
    return ToolOpenWithMode(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, SELF_LOG_FILE_MODE);
}

/* 0 when rotated or no longer needed, -EBUSY while another writer holds the
 * lock, another negative errno when the rotation could not be done. */
static int RotateSelfLog(const char *path) {
    char oldPath[SELF_LOG_PATH_MAX_LEN + sizeof(OLD_SUFFIX) + 1];
    int n = snprintf(oldPath, sizeof(oldPath), "%s%s", path, OLD_SUFFIX);
    if (n < 0 || (size_t)n >= sizeof(oldPath)) {
        return -ENAMETOOLONG;
    }
    const char *lockPath = SelfLogLockFile();
    int lockFd = ToolOpenWithMode(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, SELF_LOG_FILE_MODE);
    if (lockFd < 0) {
        return -EACCES;
    }
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        (void)ToolClose(lockFd);
        return err == EWOULDBLOCK ? -EBUSY : -err;
    }
    int ret = 0;
    struct stat st;
    if (stat(path, &st) == 0 && st.st_size > SELF_LOG_ROTATE_SIZE) {
        (void)unlink(oldPath);
        (void)ToolChmod(path, SELF_LOG_OLD_MODE);
        if (rename(path, oldPath) != 0) {
            ret = -errno;
        }
    }
    (void)flock(lockFd, LOCK_UN);
    (void)ToolClose(lockFd);
    (void)unlink(lockPath);
    return ret;
}

static void WriteSelfLogLine(const char *line, size_t len) {
    const char *path = SelfLogFile();
    if (IsSymlink(path)) {
        return;
    }
    int dirsRemade = 0;
    for (int attempt = 0; attempt <= ROTATE_ATTEMPTS_MAX; attempt++) {
        int fd = OpenSelfLog(path);
        if (fd < 0) {
            if (dirsRemade || MakeLogDirs(g_logRoot, g_dir) != 0) {
                return;
            }
            dirsRemade = 1;
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            SYS_LOG(LOG_WARNING, "get file size failed , strerr=%s.\n\n", strerror(errno));
            (void)ToolClose(fd);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            /* Like a symbolic link, anything but a plain file is never written. */
            (void)ToolClose(fd);
            return;
        }
        if (st.st_size + (off_t)len < SELF_LOG_SIZE_LIMIT) {
            (void)ToolWrite(fd, line, len);
            (void)ToolClose(fd);
            return;
        }
        (void)ToolClose(fd);
        if (RotateSelfLog(path) == -EBUSY) {
            g_lockWait();
        }
    }
    /* The file stayed at the limit: the line is given up. */
}

void SelfLogPrint(const char *format, ...) {
    if (format == NULL) {
        return;
    }
    char stamp[TIME_STAMP_MAX] = {0};
    if (FormatTimeStamp(stamp, sizeof(stamp)) != 0) {
        stamp[0] = '\0';
    }
    char line[SELF_LOG_LINE_MAX + 2] = {0};
    int ret = strncpy_s(line, sizeof(line), stamp, strlen(stamp));
    if (ret != 0) {
        SYS_LOG(LOG_ERR, "strncpy_s time failed, result=%d, strerr=%s.\n\n", ret, strerror(errno));
        return;
    }
    size_t used = strlen(line);
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line + used, SELF_LOG_LINE_MAX + 1 - used, format, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    WriteSelfLogLine(line, strlen(line));
}

void SystemLogPrint(int priority, const char *format, ...) {
    if (format == NULL) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}
