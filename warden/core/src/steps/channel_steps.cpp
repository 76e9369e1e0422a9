// Steps provided by the channel module and the client library's channels.
#include "shm_exception.h"
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

int CreateResEzcommIamSelf() {
    return 0;
}

void ShmExceptionHandler() {
    IAMShmExceptionHandler();
}

}  // namespace VuIam::steps
