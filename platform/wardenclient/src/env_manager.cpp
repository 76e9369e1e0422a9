/*
 * Reads a process name, a host number and a domain flag from environment variables, anew on each
 * call, with a default when one is unset.
 */
#include "env_manager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace VuIam {

const char *EnvManager::ProcName() {
    const char *name = std::getenv("WARDEN_PROC_NAME");
    if (name != nullptr) {
        return name;
    }
    return program_invocation_short_name;
}

int EnvManager::HostName() {
    const char *text = std::getenv("WARDEN_HOST_NAME");
    if (text == nullptr || text[0] == '\0') {
        return 1;
    }
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    // "12" gives 12, while "12a" and "256" both give the default 1.
    if (*end != '\0' || value < 0 || value > 255) {
        return 1;
    }
    return static_cast<int>(value);
}

bool EnvManager::IsSeaDomain() {
    const char *text = std::getenv("WARDEN_SEA_DOMAIN");
    return text != nullptr && std::strcmp(text, "1") == 0;
}

}  // namespace VuIam
