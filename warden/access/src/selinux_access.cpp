/*
 * C-callable layer over libselinux plus two converters between full contexts and bare types.
 * Process context getters and the context setters ask first whether SELinux is on; other calls go
 * straight to the library. Contexts come back as buffers the caller must release, and the
 * converters build theirs through DupToCaller.
 */
#include "warden/access/selinux_access.h"

#include <selinux/restorecon.h>
#include <selinux/selinux.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "safestr.h"

namespace {

constexpr uint32_t kRestoreFlagBits[][2] = {{1u << 0, 0x400}, {1u << 1, 0x1000}, {1u << 2, 0x2000}};

// Translates caller bits to library bits and drops those not in the table: 0x5 becomes 0x400 |
// 0x2000 = 0x2400.
uint32_t RestoreFlags(uint32_t callerFlags) {
    uint32_t flags = 0;
    for (const auto &bit : kRestoreFlagBits) {
        if ((callerFlags & bit[0]) != 0) {
            flags |= bit[1];
        }
    }
    return flags;
}

bool AuthIsOn() {
    return IsAuthEnabled() >= 1;
}

// Hands text to the caller in a malloc'ed buffer; -1 leaves *out null.
int DupToCaller(const std::string &text, char **out) {
    // One extra byte, so the copy takes the terminating null along.
    size_t size = text.size() + 1;
    char *buffer = static_cast<char *>(malloc(size));
    if (buffer == nullptr) {
        *out = nullptr;
        return -1;
    }
    if (memcpy_s(buffer, size, text.c_str(), size) != 0) {
        free(buffer);
        *out = nullptr;
        return -1;
    }
    *out = buffer;
    return 0;
}

std::vector<std::string> SplitColons(const std::string &text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(':', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Empty parts are skipped, so "a::b" gives two parts, not three.
        if (end > pos) {
            parts.push_back(text.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return parts;
}

}  // namespace

extern "C" {

int IsAuthEnabled(void) {
    return is_selinux_enabled();
}

int AuthSecurityGetEnforce(void) {
    return security_getenforce();
}

int AuthSecurityCheckContext(const char *context) {
    return security_check_context(context);
}

int AuthRestoreCon(const char *path, uint32_t flags) {
    return selinux_restorecon(path, RestoreFlags(flags));
}

int AuthSelinuxRestoreCon(const char *path, uint32_t flags) {
    return AuthRestoreCon(path, flags);
}

int AuthSecurityComputeAv(const char *sourceContext, const char *targetContext, uint16_t securityClass,
                          uint32_t requested, uint32_t *allowed) {
    struct av_decision decision;
    memset(&decision, 0, sizeof(decision));
    // allowed is both input and output; when it is null, the caller learns only the return code.
    decision.allowed = (allowed != nullptr) ? *allowed : 0;
    int ret = security_compute_av(sourceContext, targetContext, securityClass, requested, &decision);
    if (allowed != nullptr) {
        // A failed decision grants nothing, whatever the caller preset.
        *allowed = (ret == 0) ? decision.allowed : 0;
    }
    return ret;
}

uint32_t AuthStringToAvPerm(uint16_t securityClass, const char *permission) {
    return string_to_av_perm(securityClass, permission);
}

uint16_t AuthStringToSecurityClass(const char *className) {
    return string_to_security_class(className);
}

int AuthGetPidCon(int pid, char **context) {
    if (!AuthIsOn()) {
        // 1 means SELinux is off, distinct from the library's -1 for failure; *context is left
        // untouched, so callers should start it at null.
        return 1;
    }
    return getpidcon(pid, context);
}

int AuthGetCon(char **context) {
    if (!AuthIsOn()) {
        return 1;
    }
    return getcon(context);
}

void AuthFreeCon(char *context) {
    if (context != nullptr) {
        freecon(context);
    }
}

int AuthSetFileCon(const char *path, const char *context) {
    if (!AuthIsOn()) {
        // With SELinux off there is nothing to label, so the setters report success and callers
        // need no special case.
        return 0;
    }
    return setfilecon(path, context);
}

int AuthSelinuxSetFileCon(const char *path, const char *context) {
    return AuthSetFileCon(path, context);
}

int AuthSetCon(const char *context) {
    if (!AuthIsOn()) {
        return 0;
    }
    return setcon(context);
}

void AuthProxyFree(void *p) {
    free(p);
}

int GetSelinuxConByCmacCon(const char *cmacContext, char **out) {
    // Building a std::string from a null pointer is undefined, so null is mapped to empty and
    // rejected below. That early -1 leaves *out untouched.
    std::string shortForm = (cmacContext != nullptr) ? cmacContext : "";
    if (shortForm.empty() || out == nullptr) {
        return -1;
    }
    // "opdriver_t" becomes "system_u:object_r:opdriver_t:s0".
    return DupToCaller("system_u:object_r:" + shortForm + ":s0", out);
}

int GetCmacConBySelinuxCon(const char *selinuxContext, char **out) {
    std::string fullForm = (selinuxContext != nullptr) ? selinuxContext : "";
    if (fullForm.empty() || out == nullptr) {
        return -1;
    }
    std::vector<std::string> parts = SplitColons(fullForm);
    // The type is the third of four parts: "system_u:object_r:opdriver_t:s0" gives "opdriver_t".
    // Any other number of parts gives an empty string, still with result 0.
    return DupToCaller(parts.size() == 4 ? parts[2] : std::string(), out);
}

}  // extern "C"
