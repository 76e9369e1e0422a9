// Steps provided by the channel module and the client library's channels.
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

int CreateResEzcommIamSelf() {
    return 0;
}

void ShmExceptionHandler() {
    // The client library's shared-memory clean-up is not part of this build yet.
}

}  // namespace VuIam::steps
