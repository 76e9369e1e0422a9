// Steps provided by the system-state handler.
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

void SSHandlerInit() {
    // The system-state handler is not part of this build yet.
}

}  // namespace VuIam::steps
