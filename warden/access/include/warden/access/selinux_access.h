// SELinux access functions exported by warden under plain symbol names; the
// only place where warden calls libselinux. Strings handed out through an
// out-parameter belong to the caller: release those of AuthGetPidCon and
// AuthGetCon with AuthFreeCon, those of the two converters with AuthProxyFree.
#ifndef WARDEN_ACCESS_SELINUX_ACCESS_H
#define WARDEN_ACCESS_SELINUX_ACCESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WARDEN_EXPORT __attribute__((visibility("default")))

WARDEN_EXPORT int IsAuthEnabled(void);
WARDEN_EXPORT int AuthSecurityGetEnforce(void);
WARDEN_EXPORT int AuthSecurityCheckContext(const char *context);
WARDEN_EXPORT int AuthRestoreCon(const char *path, uint32_t flags);
WARDEN_EXPORT int AuthSelinuxRestoreCon(const char *path, uint32_t flags);
WARDEN_EXPORT int AuthSecurityComputeAv(const char *sourceContext, const char *targetContext,
                                        uint16_t securityClass, uint32_t requested, uint32_t *allowed);
WARDEN_EXPORT uint32_t AuthStringToAvPerm(uint16_t securityClass, const char *permission);
WARDEN_EXPORT uint16_t AuthStringToSecurityClass(const char *className);
WARDEN_EXPORT int AuthGetPidCon(int pid, char **context);
WARDEN_EXPORT int AuthGetCon(char **context);
WARDEN_EXPORT void AuthFreeCon(char *context);
WARDEN_EXPORT int AuthSetFileCon(const char *path, const char *context);
WARDEN_EXPORT int AuthSelinuxSetFileCon(const char *path, const char *context);
WARDEN_EXPORT int AuthSetCon(const char *context);
WARDEN_EXPORT void AuthProxyFree(void *p);
// Short form (bare type) to full context "system_u:object_r:<type>:s0".
WARDEN_EXPORT int GetSelinuxConByCmacCon(const char *cmacContext, char **out);
// Full context to short form: the type of a four-part context, else "".
WARDEN_EXPORT int GetCmacConBySelinuxCon(const char *selinuxContext, char **out);

#ifdef __cplusplus
}
#endif

#endif
