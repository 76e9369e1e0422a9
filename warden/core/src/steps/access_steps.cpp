// Steps provided by the access module (permission manager).
#include "permission_manager.h"
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

void LoadResourceConfig() {
    PermissionManager::GetInstance()->LoadResourceConfig();
}

}  // namespace VuIam::steps
