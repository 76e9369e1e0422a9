/*
 * The record forwarder: reads /dev/kmsg records, rewrites each as
 * "<severity>[seconds.micros] text" and hands it to the logging library at
 * the record's severity.
 */
/* Its device-log lines and messages name the daemon's source file, as
 * operators' searches of the device log expect. */
#define LOG_SOURCE_NAME "klogd.c"

#include "kmsgd/kmsg_forward.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kmsgd/kmsg_record.h"
#include "kmsgd/log_print.h"
#include "kmsgd/log_sys_tool.h"
#include "safestr.h"
#include "trove.h"


static void PauseMs(unsigned int ms) {
    (void)ToolSleepMs(ms);
}

void KmsgReaderInit(KmsgReader *reader, int fd, char *readBuf) {
    reader->fd = fd;
    reader->readBuf = readBuf;
    reader->read = read;
    reader->pause = PauseMs;
    reader->waitMask = NULL;
    reader->readsSinceWait = 0;
}

void ForwardKmsgLine(unsigned int severity, const char *text) {
    /* The kernel text is only ever an argument, never a format. */
    switch (severity) {
        case 0:
        case 1:
        case 2:
        case 3:
            DlogErrorInner(KMSGD_MODULE_ID, "[%s:%d]%s", LOG_SOURCE_NAME, __LINE__, text);
            break;
        case 4:
            if (CheckLogLevel(KMSGD_MODULE_ID, DLOG_WARN) == 1) {
                DlogWarnInner(KMSGD_MODULE_ID, "[%s:%d]%s", LOG_SOURCE_NAME, __LINE__, text);
            }
            break;
        case 5:
            DlogEventInner(KMSGD_MODULE_ID, "[%s:%d]%s", LOG_SOURCE_NAME, __LINE__, text);
            break;
        case 6:
            if (CheckLogLevel(KMSGD_MODULE_ID, DLOG_INFO) == 1) {
                DlogInfoInner(KMSGD_MODULE_ID, "[%s:%d]%s", LOG_SOURCE_NAME, __LINE__, text);
            }
            break;
        default:
            if (CheckLogLevel(KMSGD_MODULE_ID, DLOG_DEBUG) == 1) {
                DlogDebugInner(KMSGD_MODULE_ID, "[%s:%d]%s", LOG_SOURCE_NAME, __LINE__, text);
            }
            break;
    }
}

int KmsgHandleRecord(char *readBuf, size_t len) {
    if (len == 0 || len > KMSG_RECORD_MAX) {
        return KMSG_PASS_DROPPED;
    }
    readBuf[len] = '\0';
    /* Only the bytes read are copied and cleared: the rest stays zero. */
    char *work = LogMalloc(len + 1);
    if (work == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return KMSG_PASS_DROPPED;
    }
    int ret = memcpy_s(work, len + 1, readBuf, len + 1);
    if (ret != 0) {
        SELF_LOG_ERROR("memcpy_s failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        LogFree(work);
        return KMSG_PASS_DROPPED;
    }
    KmsgRecord record;
    if (ParseKmsgRecord(work, len, &record) != 0) {
        LogFree(work);
        return KMSG_PASS_DROPPED;
    }
    (void)memset(readBuf, 0, len + 1);
    ret = FormatKmsgLine(readBuf, KMSG_BUFFER_SIZE, &record, work);
    LogFree(work);
    if (ret < 0) {
        SELF_LOG_ERROR("sprintf_s failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        return KMSG_PASS_DROPPED;
    }
    size_t lineLen = (size_t)ret;
    const char *text = strchr(readBuf, '>');
    text = text != NULL ? text + 1 : readBuf + lineLen;
    if (*text != '\0') {
        ForwardKmsgLine(record.priority & 7U, text);
    }
    (void)memset(readBuf, 0, lineLen + 1);
    return KMSG_PASS_FORWARDED;
}

/* Waits until a record can be read, with the quit signals unblocked only
 * while waiting; 0, or -errno (-EINTR once a quit signal was taken). */
static int WaitForRecord(const KmsgReader *reader) {
    struct pollfd pfd = {.fd = reader->fd, .events = POLLIN, .revents = 0};
    return ppoll(&pfd, 1, NULL, reader->waitMask) < 0 ? -errno : 0;
}

/* Takes the quit signals that are pending, without waiting; -EINTR when one
 * was taken. No descriptor is polled: a ready one would end the call before
 * the pending signals are delivered. */
static int TakePendingQuitSignals(const KmsgReader *reader) {
    static const struct timespec noWait = {0, 0};
    return ppoll(NULL, 0, &noWait, reader->waitMask) < 0 ? -errno : 0;
}

static void PauseAfterError(const KmsgReader *reader) {
    if (reader->waitMask == NULL) {
        reader->pause(KMSG_ERROR_PAUSE_MS);
        return;
    }
    /* A quit signal, pending or arriving, ends the pause at once. */
    struct timespec pause = {.tv_sec = KMSG_ERROR_PAUSE_MS / 1000U,
                             .tv_nsec = (long)(KMSG_ERROR_PAUSE_MS % 1000U) * 1000000L};
    (void)ppoll(NULL, 0, &pause, reader->waitMask);
}

/* Reads the next record without waiting while the device has one (a burst
 * is drained at the cost of one read per record) and waits only once it is
 * empty. The quit signals stay blocked outside the waits; a flood that never
 * empties the device still takes them every KMSG_DRAIN_BATCH records. */
int KmsgReadPass(KmsgReader *reader) {
    ssize_t n = -1;
    int err = EBADF;
    if (reader->fd >= 0) {
        int waited = 0;
        if (reader->waitMask != NULL && reader->readsSinceWait >= KMSG_DRAIN_BATCH) {
            reader->readsSinceWait = 0;
            waited = TakePendingQuitSignals(reader);
        }
        if (waited == 0) {
            n = reader->read(reader->fd, reader->readBuf, KMSG_RECORD_MAX);
            err = errno;
        } else {
            err = -waited;
        }
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            reader->readsSinceWait = 0;
            waited = WaitForRecord(reader);
            if (waited == 0) {
                return KMSG_PASS_RETRY;
            }
            err = -waited;
        } else if (n >= 0) {
            reader->readsSinceWait++;
        }
    }
    if (n < 0 && reader->fd >= 0 && err == EINTR) {
        return KMSG_PASS_RETRY;
    }
    if (n < 0 && reader->fd >= 0 && err == EPIPE) {
        /* Older records were overwritten; the next read returns the oldest
         * one still kept, so go on at once. */
        SELF_LOG_WARN("kernel log overrun, records were lost, file=%s.\n", KMSG_DEVICE);
        return KMSG_PASS_RETRY;
    }
    if (n < 0) {
        SELF_LOG_ERROR("read file(%s) failed, result=%d, strerr=%s.\n", KMSG_DEVICE, -1, strerror(err));
        PauseAfterError(reader);
        return KMSG_PASS_FAILED;
    }
    return KmsgHandleRecord(reader->readBuf, (size_t)n);
}

int OpenKmsgAtEnd(const char *path) {
    /* Without waiting in reads: the loop drains what is there, then waits. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SELF_LOG_ERROR("open file failed, file=%s, strerr=%s.\n", path, strerror(errno));
        return -1;
    }
    /* Only records logged from now on are read. */
    if (lseek(fd, 0, SEEK_END) < 0) {
        SELF_LOG_ERROR("lseek file failed, file=%s, strerr=%s.\n", path, strerror(errno));
        (void)close(fd);
        return -1;
    }
    return fd;
}
