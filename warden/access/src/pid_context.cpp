/*
 * Fetches a process's context as a std::string, written only on success; the raw code goes to
 * result if given.
 */
#include "warden/access/pid_context.h"

#include "warden/access/selinux_access.h"

namespace VuIam {

bool GetPidContext(int pid, std::string &context, int *result) {
    char *text = nullptr;
    int ret = AuthGetPidCon(pid, &text);
    if (result != nullptr) {
        *result = ret;
    }
    bool found = ret == 0 && text != nullptr;
    if (found) {
        context = text;
    }
    AuthFreeCon(text);
    return found;
}

}  // namespace VuIam
