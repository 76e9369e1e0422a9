/*
 * Inert manager that loads nothing and gives fixed answers: enforce state 0, "selinux_disable" for
 * process and file contexts, false for the service questions. PermissionManager::GetFileContext
 * returns the same text when SELinux is off.
 */
#include "warden/access/base_manager.h"

namespace VuIam {

void NullManager::LoadResourceConfig() {}

uint32_t NullManager::GetEnforceState() {
    return 0;
}

std::string NullManager::GetProcContext(const IAMAppInfo &, const std::string &, SourceProcess) {
    return "selinux_disable";
}

std::string NullManager::GetFileContext(const std::string &) {
    return "selinux_disable";
}

bool NullManager::IsServiceOfResMgr(const std::string &, const std::string &) {
    return false;
}

bool NullManager::isService(const std::string &) {
    return false;
}

bool NullManager::IsSingleService(const std::string &) {
    return false;
}

}  // namespace VuIam
