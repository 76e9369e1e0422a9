/* Locations of imgcheck's files, fixed at build time. */
#include <stdio.h>
#include <string.h>

#include "imgcheck_settings.h"

#ifndef IMGCHECK_PSS_CFG_PATH
/* Holds the configuration, log and lock paths in static buffers that start with the build-time
   values. The getters return pointers into these buffers, so an override also shows through
   pointers fetched earlier. */
#define IMGCHECK_PSS_CFG_PATH "/etc/pss.cfg"
#endif
#ifndef IMGCHECK_LOG_DIR_PATH
#define IMGCHECK_LOG_DIR_PATH "/var/log/upgradetool"
#endif

#define SETTINGS_PATH_CAPACITY 4096

static char g_pssCfgPath[SETTINGS_PATH_CAPACITY] = IMGCHECK_PSS_CFG_PATH;
static char g_logDir[SETTINGS_PATH_CAPACITY] = IMGCHECK_LOG_DIR_PATH;
static char g_logPath[SETTINGS_PATH_CAPACITY] = IMGCHECK_LOG_DIR_PATH "/upgrade_crl.log";
static char g_lockPath[SETTINGS_PATH_CAPACITY] = IMGCHECK_LOG_DIR_PATH "/upgrade_crl.lock";

const char *ImgcheckPssCfgPath(void) {
    return g_pssCfgPath;
}

const char *ImgcheckLogDir(void) {
    return g_logDir;
}

const char *ImgcheckLogPath(void) {
    return g_logPath;
}

const char *ImgcheckLockPath(void) {
    return g_lockPath;
}

int ImgcheckSettingsOverride(const char *pssCfgPath, const char *logDir) {
    if (pssCfgPath != NULL) {
        int n = snprintf(g_pssCfgPath, sizeof(g_pssCfgPath), "%s", pssCfgPath);
        /* snprintf returns the length it needed, so a path of 4095 characters fits and one of 4096
           is reported as cut off. */
        if (n < 0 || (size_t)n >= sizeof(g_pssCfgPath)) {
            return -1;
        }
    }
    if (logDir != NULL) {
        int n1 = snprintf(g_logDir, sizeof(g_logDir), "%s", logDir);
        int n2 = snprintf(g_logPath, sizeof(g_logPath), "%s/upgrade_crl.log", logDir);
        int n3 = snprintf(g_lockPath, sizeof(g_lockPath), "%s/upgrade_crl.lock", logDir);
        /* Checking n3 for length covers all three: "/upgrade_crl.lock" is the longest suffix, so
           if the lock path fits, the others do too. */
        if (n1 < 0 || n2 < 0 || n3 < 0 || (size_t)n3 >= sizeof(g_lockPath)) {
            return -1;
        }
    }
    return 0;
}
