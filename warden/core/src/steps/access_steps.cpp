// Steps provided by the access module (permission manager).
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

void LoadResourceConfig() {
    // The permission manager is not part of this build yet.
}

}  // namespace VuIam::steps
