/*
 * Logging service of warden's client library.
 *
 * Every line goes to the system log while a log daemon listens on its socket
 * (looked for at most once a second, so a missing daemon costs nothing per
 * line). When WARDEN_LOG_FILE names a file, the
 * line is also appended there, one whole line per call:
 *   "<level> <log type> <source> <line> <text>"
 * where <source> is the file name without folder and extension and <text>
 * has '\\', newlines and other control bytes escaped (\\, \n, \xHH), so tests
 * can check exact messages and log types.
 */
#ifndef WARDENCLIENT_IAM_SYSLOG_H
#define WARDENCLIENT_IAM_SYSLOG_H

#include <cstdint>

namespace VuIam {

enum IamLogType : uint32_t {
    IAM_LOG_TYPE_GENERAL = 0,
    IAM_LOG_TYPE_NAME_CHECK = 1,
    IAM_LOG_TYPE_SECURITY = 4,
};

void IamSyslog(uint32_t logType, int level, int line, const char *file, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace VuIam

#endif
