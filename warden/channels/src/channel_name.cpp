/*
 * Runs a channel name through CheckInputName with 255 as the length limit and returns its code
 * unchanged, logging a nonzero one under the caller's file and line.
 */
#include "warden/channels/channel_name.h"

#include "warden/base/iam_check.h"
#include "warden/base/iam_log.h"

namespace VuIam {

namespace {
constexpr size_t kChannelNameLimit = 255;
}  // namespace

int CheckChannelName(const std::string &name, const char *sourceFile, int sourceLine) {
    int ret = CheckInputName(name.c_str(), name.size(), kChannelNameLimit);
    if (ret != 0) {
        IamSyslog(IAM_LOG_TYPE_GENERAL, LOG_ERR, sourceLine, sourceFile, "CheckInputName fail, ret=%d.\n",
                  ret);
    }
    return ret;
}

}  // namespace VuIam
