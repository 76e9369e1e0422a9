/*
 * Builds the prefix and the message in two stack buffers and hands both to the logging library's
 * function for the level. Lines whose level is off are dropped before any formatting. The module
 * id, file name and tag come from the launcher's kLogIdentity.
 */
#include "launcher/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "trove.h"

namespace launcher {
namespace {

constexpr int kEventIdFlag = 0x1000000;

// Errors and events pass without asking the library; the other levels need its answer to be
// exactly 1.
bool LevelEnabled(LogLevel level) {
    if (level == LogLevel::kError || level == LogLevel::kEvent) {
        return true;
    }
    return CheckLogLevel(kLogIdentity.moduleId, static_cast<int>(level)) == 1;
}

}  // namespace

uint64_t GetTid() {
    // The system call runs on a thread's first use only; later lines reuse the stored id.
    thread_local uint64_t tid = static_cast<uint64_t>(syscall(SYS_gettid));
    return tid;
}

void Log(LogLevel level, const char *step, int line, const char *format, ...) {
    if (!LevelEnabled(level)) {
        return;
    }
    char message[3072];  // room for a 1023-character library path line
    va_list ap;
    va_start(ap, format);
    // A longer message is cut to 3071 characters and stays terminated.
    vsnprintf(message, sizeof(message), format, ap);
    va_end(ap);

    char prefix[256];
    const LogIdentity &id = kLogIdentity;
    unsigned long long tid = GetTid();
    if (id.tag != nullptr) {
        snprintf(prefix, sizeof(prefix), "[%s:%d][%s][tid:%llu][%s] ", id.sourceFile, line, step, tid,
                 id.tag);
    } else {
        snprintf(prefix, sizeof(prefix), "[%s:%d][%s][tid:%llu] ", id.sourceFile, line, step, tid);
    }
    switch (level) {
        case LogLevel::kError:
            DlogErrorInner(id.moduleId, "%s%s", prefix, message);
            break;
        case LogLevel::kWarn:
            DlogWarnInner(id.moduleId, "%s%s", prefix, message);
            break;
        case LogLevel::kInfo:
            DlogInfoInner(id.moduleId, "%s%s", prefix, message);
            break;
        case LogLevel::kDebug:
            DlogDebugInner(id.moduleId, "%s%s", prefix, message);
            break;
        case LogLevel::kEvent:
            // Events go out under the module id with the flag added, unlike the other levels.
            DlogEventInner(id.moduleId + kEventIdFlag, "%s%s", prefix, message);
            break;
    }
}

}  // namespace launcher
