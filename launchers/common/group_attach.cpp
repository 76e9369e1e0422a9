/*
 * Attaches the named groups in list order and stops at the first nonzero driver result. Groups
 * attached before that stay attached, and an empty list succeeds.
 */
#include "launcher/group_attach.h"

#include <cstdio>

#include "carddrv.h"
#include "launcher/log.h"

namespace launcher {
namespace {

// The first snprintf only measures, the second fills the string. The extra byte in the size lets
// the terminating zero land on the string's own terminator.
std::string AttachFailedText(const std::string &name, int ret) {
    const char *format = "halGrpAttach group[%s] failed. ret[%d]";
    int len = snprintf(nullptr, 0, format, name.c_str(), ret);
    std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    snprintf(&text[0], text.size() + 1, format, name.c_str(), ret);
    return text;
}

}  // namespace

bool AttachGroups(const std::vector<std::string> &names, const char *step, const GroupAttachOptions &options) {
    for (const std::string &name : names) {
        if (options.logEachAttempt) {
            LAUNCHER_LOG_AT(kInfo, step, "halGrpAttach group[%s].", name.c_str());
        }
        int ret = halGrpAttach(name.c_str(), options.timeoutMs);
        if (ret != 0) {
            // Built once, so that the recorded text and the logged text are identical.
            std::string text = AttachFailedText(name, ret);
            if (options.recordError != nullptr) {
                options.recordError(step, __LINE__, text.c_str());
            }
            LAUNCHER_LOG_AT(kError, step, "%s", text.c_str());
            return false;
        }
        LAUNCHER_LOG_AT(kEvent, step, "halGrpAttach group[%s] success.", name.c_str());
    }
    return true;
}

}  // namespace launcher
