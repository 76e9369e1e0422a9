// Steps provided by the application table.
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

// Until the application table is built, keep its rule that an empty
// configuration list stops start-up.
int AppGraphInit(const std::vector<ParaStruct> &configs) {
    return configs.empty() ? -1 : 0;
}

int StartAllApps(std::set<std::string> &appStartDone) {
    (void)appStartDone;
    return 0;
}

size_t CountAutoBootApps() {
    return 0;
}

}  // namespace VuIam::steps
