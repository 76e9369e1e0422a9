#include "channel_name.h"

#include "warden/core/iam_check.h"
#include "warden/core/iam_log.h"

namespace VuIam {

namespace {
constexpr size_t kChannelNameLimit = 255;
}  // namespace

int CheckChannelName(const std::string &name) {
    int ret = CheckInputName(name.c_str(), name.size(), kChannelNameLimit);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "CheckInputName fail, ret=%d.\n", ret);
    }
    return ret;
}

}  // namespace VuIam
