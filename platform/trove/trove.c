/*
 * Stand-in of the device logging library. Each line goes to the stub
 * journal as "trove <function> module=<id> level=<n> text=<escaped>".
 * The level threshold is TROVE_LOG_LEVEL (default 1, info) until
 * dlog_setlevel changes it; TROVE_LOG_FILE, when set, also receives each
 * line in plain text so a person can read the device log: one line per
 * call, control bytes written as \xHH so that no text can start a line of
 * its own or drive a terminal; "/dev/stderr" is written through descriptor
 * 2 itself. With neither setting, the error lines (level 3) go to stderr in
 * that plain form, so that a failure is seen somewhere.
 */
#define _GNU_SOURCE
#include "trove.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "stubkit/stubkit.h"

_Static_assert(sizeof(LogAttr) == 64, "LogAttr is a 64-byte record");

static atomic_int g_level = -1;
static atomic_int g_event = 1;

static int current_level(void)
{
    int level = atomic_load(&g_level);
    if (level >= 0) {
        return level;
    }
    const char *s = getenv("TROVE_LOG_LEVEL");
    if (s != NULL && s[0] >= '0' && s[0] <= '4' && s[1] == '\0') {
        return s[0] - '0';
    }
    return DLOG_INFO;
}

int CheckLogLevel(int moduleId, int level)
{
    long forced = 0;
    if (stub_forced_result("CheckLogLevel", &forced) == STUB_FORCED_VALUE) {
        return (int)forced;
    }
    (void)moduleId;
    return level >= current_level() ? 1 : 0;
}

#define TEXT_MAX 4096
/* Room for the level and module head, every byte escaped, and the line end. */
#define PLAIN_LINE_MAX (64 + 4 * TEXT_MAX)

/* The plain file stays open between lines (one write per whole line on
 * O_APPEND); it is opened again when TROVE_LOG_FILE names another file or
 * when the file was rotated away (renamed or removed). Looking the path up
 * costs more than the write, so it is checked at most every
 * ROTATION_CHECK_MS; lines written meanwhile go to the rotated file. The lock
 * guards the descriptor and what is known of it. */
#define ROTATION_CHECK_MS 50
static pthread_mutex_t g_fileLock = PTHREAD_MUTEX_INITIALIZER;
static int g_fileFd = -1;
static char g_filePath[PATH_MAX];
static dev_t g_fileDev;
static ino_t g_fileIno;
static long long g_checkedMs;

/* A child forked while another thread wrote finds the lock free. */
static void lock_file(void)
{
    pthread_mutex_lock(&g_fileLock);
}

static void unlock_file(void)
{
    pthread_mutex_unlock(&g_fileLock);
}

__attribute__((constructor)) static void keep_lock_across_fork(void)
{
    (void)pthread_atfork(lock_file, unlock_file, unlock_file);
}

static void forget_file(void)
{
    if (g_fileFd >= 0) {
        close(g_fileFd);
    }
    g_fileFd = -1;
    g_filePath[0] = '\0';
}

static long long now_ms(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
        return 0;
    }
    return (long long)ts.tv_sec * 1000LL + ts.tv_nsec / 1000000L;
}

/* The open descriptor of path, opened again when needed; -1 on failure. */
static int file_for(const char *path)
{
    struct stat now;
    if (g_fileFd >= 0 && strcmp(path, g_filePath) == 0) {
        long long ms = now_ms();
        if (ms - g_checkedMs < ROTATION_CHECK_MS) {
            return g_fileFd;
        }
        g_checkedMs = ms;
        if (stat(path, &now) == 0 && now.st_dev == g_fileDev && now.st_ino == g_fileIno) {
            return g_fileFd;
        }
    }
    forget_file();
    if (strlen(path) >= sizeof(g_filePath)) {
        return -1;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &now) != 0) {
        close(fd);
        return -1;
    }
    g_fileFd = fd;
    g_fileDev = now.st_dev;
    g_fileIno = now.st_ino;
    g_checkedMs = now_ms();
    memcpy(g_filePath, path, strlen(path) + 1);
    return fd;
}

/* "[level][module] text\n", without the text's own final line feed and with
 * every other control byte as \xHH; the length. */
static size_t plain_line(char *out, size_t outSize, int level, int moduleId, const char *text)
{
    int head = snprintf(out, outSize, "[%d][%d] ", level, moduleId);
    size_t n = head > 0 ? (size_t)head : 0;
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n') {
        len--;
    }
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < len && n + 5 < outSize; i++) {
        unsigned char ch = (unsigned char)text[i];
        if (ch < 0x20 || ch == 0x7f) {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[ch >> 4];
            out[n++] = hex[ch & 0xf];
        } else {
            out[n++] = (char)ch;
        }
    }
    out[n++] = '\n';
    return n;
}

static void write_stderr(int level, int moduleId, const char *text)
{
    char line[PLAIN_LINE_MAX];
    size_t n = plain_line(line, sizeof(line), level, moduleId, text);
    ssize_t w = write(STDERR_FILENO, line, n); /* one write keeps the line whole */
    (void)w;
}

static void write_plain(const char *path, int level, int moduleId, const char *text)
{
    /* Opened anew, /dev/stderr would be a second description of the file
     * behind descriptor 2, with an offset of its own: lines and the
     * process's other output would overwrite each other. */
    if (strcmp(path, "/dev/stderr") == 0) {
        write_stderr(level, moduleId, text);
        return;
    }
    char line[PLAIN_LINE_MAX];
    size_t n = plain_line(line, sizeof(line), level, moduleId, text);
    lock_file();
    int fd = file_for(path);
    if (fd >= 0) {
        ssize_t w = write(fd, line, n);
        (void)w;
    }
    unlock_file();
}

static void emit(const char *func, int moduleId, int level, const char *fmt, va_list ap)
{
    const char *journal = getenv("STUB_JOURNAL");
    const char *path = getenv("TROVE_LOG_FILE");
    int toJournal = journal != NULL && journal[0] != '\0';
    int toFile = path != NULL && path[0] != '\0';
    int toStderr = !toJournal && !toFile && level == DLOG_ERROR;
    if (!toJournal && !toFile && !toStderr) {
        return; /* nobody reads the line: skip formatting it */
    }
    char text[TEXT_MAX];
    vsnprintf(text, sizeof(text), fmt, ap);
    if (toJournal) {
        char escaped[STUB_JOURNAL_LINE_MAX - 128];
        stub_journal("trove", func, "module=%d level=%d text=%s", moduleId, level,
                     stub_escape(escaped, sizeof(escaped), text));
    }
    if (toFile) {
        write_plain(path, level, moduleId, text);
    }
    if (toStderr) {
        write_stderr(level, moduleId, text);
    }
}

#define DEFINE_LOG(name, level)                              \
    void name(int moduleId, const char *fmt, ...)            \
    {                                                        \
        va_list ap;                                          \
        va_start(ap, fmt);                                   \
        emit(#name, moduleId, level, fmt, ap);               \
        va_end(ap);                                          \
    }

DEFINE_LOG(DlogErrorInner, DLOG_ERROR)
DEFINE_LOG(DlogWarnInner, DLOG_WARN)
DEFINE_LOG(DlogInfoInner, DLOG_INFO)
DEFINE_LOG(DlogDebugInner, DLOG_DEBUG)
DEFINE_LOG(DlogEventInner, 4)

void DlogFlush(void)
{
    stub_journal("trove", "DlogFlush", "-");
}

int DlogSetAttr(LogAttr attr)
{
    /* Read by byte offset so that a layout slip in a caller's record shows. */
    const unsigned char *raw = (const unsigned char *)&attr;
    stub_journal("trove", "DlogSetAttr", "kind=%u pid=%u device=%u reserved=%u tail_zero=%d",
                 stub_u32_at(raw, 0), stub_u32_at(raw, 4), stub_u32_at(raw, 8), stub_u32_at(raw, 12),
                 stub_all_zero(raw, 16, 48));
    long forced = 0;
    if (stub_forced_result("DlogSetAttr", &forced) == STUB_FORCED_VALUE) {
        return (int)forced;
    }
    return 0;
}

int dlog_setlevel(int moduleId, int level, int enableEvent)
{
    stub_journal("trove", "dlog_setlevel", "module=%d level=%d event=%d", moduleId, level, enableEvent);
    long forced = 0;
    if (stub_forced_result("dlog_setlevel", &forced) == STUB_FORCED_VALUE) {
        return (int)forced;
    }
    if (level >= 0 && level <= 4) {
        atomic_store(&g_level, level);
    }
    atomic_store(&g_event, enableEvent != 0);
    return 0;
}
