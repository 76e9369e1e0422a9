// Steps provided by the process-manager link.
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

int ReportGetEnvResult() {
    return 0;
}

int ReportBaseServiceState(uint32_t state) {
    (void)state;
    return 0;
}

}  // namespace VuIam::steps
