/* Chooses the configuration file and loads it. Messages go to the system
 * log: the self-log paths are not set up yet. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kmsgd/log_config.h"
#include "kmsgd/log_file_util.h"
#include "kmsgd/log_print.h"
#include "safestr.h"

/* Picks the configuration path in up to two tries and loads the entries from it. InitConfig first
   takes the path named by the environment variable, where unset and empty both mean the built-in
   default; if nothing exists there, it has the same buffer rewritten to point beside the program.
   Whatever the buffer then holds goes to LoadConfigList, even when the fallback failed, so the
   result of that load alone decides what InitConfig returns. */
static const char *DefaultConfigPath(void) {
    const char *path = getenv(CONFIG_PATH_ENV);
    return (path != NULL && path[0] != '\0') ? path : DEFAULT_CONFIG_PATH;
}

/* Replaces configPath with "trove.conf" in the running program's directory;
 * on failure configPath stays as the failed step left it. */
static void UseConfigBesideProgram(char *configPath, size_t size) {
    char *self = LogMalloc(LOG_PATH_MAX + 1);
    if (self == NULL) {
        SYS_LOG(LOG_ERR, "tmp malloc failed, strerr=%s.\n\n", strerror(errno));
        return;
    }
    /* readlink adds no terminator and none is added below, so strrchr depends on LogMalloc handing
       out zeroed memory. A length of LOG_PATH_MAX may mean a cut path and is refused. */
    ssize_t len = readlink("/proc/self/exe", self, LOG_PATH_MAX);
    if (len <= 0 || (size_t)len >= LOG_PATH_MAX) {
        SYS_LOG(LOG_ERR, "[ERROR] Get self bin directory failed, selflen=%d, strerr=%s.\n", (int)len,
                strerror(errno));
        SYS_LOG(LOG_ERR, "[ERROR] Get process path failed.\n\n");
        LogFree(self);
        return;
    }
    char *slash = strrchr(self, '/');
    if (slash == NULL) {
        SYS_LOG(LOG_ERR, "[ERROR] Process path has no separator, path=%s.\n\n", self);
        LogFree(self);
        return;
    }
    /* Keeps the separator so that the file name can be appended directly: "/opt/app/kmsgd" becomes
       "/opt/app/". */
    slash[1] = '\0';
    int ret = strcpy_s(configPath, size, self);
    LogFree(self);
    if (ret != 0) {
        SYS_LOG(LOG_ERR, "[ERROR] strcpy_s failed, result=%d, strerr=%s.\n\n", ret, strerror(errno));
        return;
    }
    if (strlen(configPath) + strlen(CONFIG_FILE_NAME) + 1 > CONFIG_PATH_BUFFER) {
        SYS_LOG(LOG_ERR, "[ERROR] Path length more than upper limit, upper_limit=%u, configPath=%s.\n\n",
                CONFIG_PATH_BUFFER, configPath);
        return;
    }
    ret = strcat_s(configPath, size, CONFIG_FILE_NAME);
    if (ret != 0) {
        SYS_LOG(LOG_ERR, "[ERROR] strcat_s failed, configPath=%s, result=%d, strerr=%s.\n\n", configPath, ret,
                strerror(errno));
    }
}

int InitConfig(void) {
    char *configPath = LogMalloc(CONFIG_PATH_BUFFER);
    if (configPath == NULL) {
        SYS_LOG(LOG_ERR, "tmp malloc failed, strerr=%s.\n\n", strerror(errno));
        return -1;
    }
    (void)strcpy_s(configPath, CONFIG_PATH_BUFFER, DefaultConfigPath());
    /* Only existence is tested: a file that is there but cannot be read does not lead to the
       fallback, and loading then fails. */
    if (ToolAccess(configPath, F_OK) != 0) {
        UseConfigBesideProgram(configPath, CONFIG_PATH_BUFFER);
    }
    int ret = LoadConfigList(configPath);
    LogFree(configPath);
    return ret == CONF_OK ? 0 : -1;
}
