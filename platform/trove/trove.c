/*
 * Stand-in of the device logging library. Each line goes to the stub
 * journal as "trove <function> module=<id> level=<n> text=<escaped>".
 * The level threshold is TROVE_LOG_LEVEL (default 1, info) until
 * dlog_setlevel changes it; TROVE_LOG_FILE, when set, also receives each
 * line in plain text so a person can read the device log.
 */
#define _GNU_SOURCE
#include "trove.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static void emit(const char *func, int moduleId, int level, const char *fmt, va_list ap)
{
    const char *journal = getenv("STUB_JOURNAL");
    const char *path = getenv("TROVE_LOG_FILE");
    int toJournal = journal != NULL && journal[0] != '\0';
    int toFile = path != NULL && path[0] != '\0';
    if (!toJournal && !toFile) {
        return; /* nobody reads the line: skip formatting it */
    }
    char text[4096];
    vsnprintf(text, sizeof(text), fmt, ap);
    if (toJournal) {
        char escaped[STUB_JOURNAL_LINE_MAX - 128];
        stub_journal("trove", func, "module=%d level=%d text=%s", moduleId, level,
                     stub_escape(escaped, sizeof(escaped), text));
    }
    if (toFile) {
        char line[4200];
        int n = snprintf(line, sizeof(line), "[%d][%d] %s\n", level, moduleId, text);
        if (n > (int)sizeof(line) - 1) {
            n = (int)sizeof(line) - 1;
        }
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && n > 0) {
            ssize_t w = write(fd, line, (size_t)n);
            (void)w;
        }
        if (fd >= 0) {
            close(fd);
        }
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
