// Steps provided by the channel module and the client library's channels.
#include "VfsComm.h"
#include "shm_exception.h"
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

int CreateResEzcommIamSelf() {
    return VuIam::CreateResEzcommIamSelf();
}

void ShmExceptionHandler() {
    IAMShmExceptionHandler();
}

}  // namespace VuIam::steps
