// Log lines of the C++ launchers: "[file:line][step][tid:N] " (plus "[tag] "
// where the launcher has one) and the message, written through the device
// logging library under the launcher's module id. Error and event lines are
// always written; warning, information and debug lines only when the
// library's level allows them.
#ifndef LAUNCHER_LOG_H
#define LAUNCHER_LOG_H

#include <cstdint>

namespace launcher {

enum class LogLevel : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kEvent = 4 };

// Defined once by each launcher program.
struct LogIdentity {
    int moduleId;
    const char *sourceFile;  // the name shown in every prefix
    const char *tag;         // nullptr for none
};
extern const LogIdentity kLogIdentity;

// The calling thread's kernel thread id, asked once per thread.
uint64_t GetTid();

void Log(LogLevel level, const char *step, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace launcher

#define LAUNCHER_LOG_AT(level, step, ...) \
    ::launcher::Log(::launcher::LogLevel::level, step, __LINE__, __VA_ARGS__)
// The step is the enclosing function's name.
#define LOG_ERROR(...) LAUNCHER_LOG_AT(kError, __func__, __VA_ARGS__)
#define LOG_WARN(...) LAUNCHER_LOG_AT(kWarn, __func__, __VA_ARGS__)
#define LOG_INFO(...) LAUNCHER_LOG_AT(kInfo, __func__, __VA_ARGS__)
#define LOG_DEBUG(...) LAUNCHER_LOG_AT(kDebug, __func__, __VA_ARGS__)
#define LOG_EVENT(...) LAUNCHER_LOG_AT(kEvent, __func__, __VA_ARGS__)

#endif
