/*
 * Asks the SELinux policy which of open, read, write and ioctl a client context has on files of a
 * service context, and returns them as op bits. A failed lookup or query yields 0, which grants
 * nothing.
 */
#include "permission_checker.h"

#include <selinux/selinux.h>

namespace VuIam {

uint32_t PermissionChecker::CheckAccess(const std::string &clientContext, const std::string &serviceContext) {
    static const struct {
        const char *name;
        uint32_t bit;
    } kPermissions[] = {{"open", opOpen}, {"read", opRead}, {"write", opWrite}, {"ioctl", opIoctl}};

    security_class_t fileClass = string_to_security_class("file");
    if (fileClass == 0) {
        return 0;
    }
    access_vector_t policyBits[sizeof(kPermissions) / sizeof(kPermissions[0])] = {};
    access_vector_t requested = 0;
    for (size_t i = 0; i < sizeof(kPermissions) / sizeof(kPermissions[0]); i++) {
        // Permission bits are looked up by name and kept per entry, to translate the decision back
        // below. One name unknown to the policy refuses the whole request.
        policyBits[i] = string_to_av_perm(fileClass, kPermissions[i].name);
        if (policyBits[i] == 0) {
            return 0;
        }
        requested |= policyBits[i];
    }
    struct av_decision decision {};
    if (security_compute_av(clientContext.c_str(), serviceContext.c_str(), fileClass, requested, &decision) !=
        0) {
        return 0;
    }
    uint32_t granted = 0;
    for (size_t i = 0; i < sizeof(kPermissions) / sizeof(kPermissions[0]); i++) {
        // Each permission is judged alone, so a client allowed only open and read gets opOpen |
        // opRead.
        if ((decision.allowed & policyBits[i]) != 0) {
            granted |= kPermissions[i].bit;
        }
    }
    return granted;
}

}  // namespace VuIam
