/*
 * Null implementation: the resource query fails with -1, leaving the set untouched, and no
 * dependency is reported.
 */
#include "warden/access/base_dependency_manager.h"

namespace VuIam {

int NullDependencyManager::GetRelyResource(const std::string &, std::set<std::string> &) {
    return -1;
}

bool NullDependencyManager::IsRely(const std::string &, const std::string &) {
    return false;
}

}  // namespace VuIam
