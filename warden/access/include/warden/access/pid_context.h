// A process's security context as a string, read through AuthGetPidCon with
// the library's text always released.
#ifndef WARDEN_ACCESS_PID_CONTEXT_H
#define WARDEN_ACCESS_PID_CONTEXT_H

#include <string>

namespace VuIam {

// True with the context of pid in context; false when AuthGetPidCon fails or
// gives no text (context untouched). *result, when given, receives
// AuthGetPidCon's result either way.
bool GetPidContext(int pid, std::string &context, int *result = nullptr);

}  // namespace VuIam

#endif
