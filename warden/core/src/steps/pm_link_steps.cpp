// Steps provided by the process-manager link.
#include "warden/core/PMHandler.h"
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

int ReportGetEnvResult() {
    return PMHandler::GetInstance().ReportGetEnvResult();
}

// States 0 and 1 go out through calls of their own; another value, such as 2, is passed on
// unchanged, and the link's result is returned.
int ReportBaseServiceState(uint32_t state) {
    PMHandler &link = PMHandler::GetInstance();
    switch (state) {
        case 0:
            return link.ReportInitState();
        case 1:
            return link.ReportRestartState();
        default:
            return link.ReportServiceState(state);
    }
}

}  // namespace VuIam::steps
