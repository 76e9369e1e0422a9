/* Finding and opening the configuration file. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kmsgd/log_config.h"
#include "kmsgd/log_file_util.h"
#include "kmsgd/log_print.h"
#include "safestr.h"

/* Turns a configured path into an open stream positioned at its start. OpenConfigFile expands a
   leading '~', resolves the result to a real path, checks the suffix of that real path and only
   then opens it. Each stage stops the chain with a CONF_ code, and *file is written only after the
   last one succeeds. The caller then owns the stream and must close it; the path buffers are freed
   here. */
static const char *const g_configSuffixes[] = {".cfg", ".conf", ".info"};

/* The first place at which an accepted suffix occurs must be the path's end,
 * so "x.conf.d/a.conf" and "a.conf.bak" are refused. */
static int HasConfigSuffix(const char *path) {
    size_t len = strlen(path);
    for (size_t i = 0; i < sizeof(g_configSuffixes) / sizeof(g_configSuffixes[0]); i++) {
        /* Each suffix is judged by its own first occurrence. "a.cfg.conf" passes: ".cfg" ends at 5
           of 10 characters and fails, but ".conf" ends at 10. */
        const char *found = strstr(path, g_configSuffixes[i]);
        if (found != NULL && found + strlen(g_configSuffixes[i]) == path + len) {
            return 1;
        }
    }
    return 0;
}

/* path with a leading '~' replaced by the home directory, into full. */
static int ExpandConfigPath(const char *path, char *full, size_t fullSize) {
    if (path[0] != '~') {
        int ret = strcpy_s(full, fullSize, path);
        if (ret != 0) {
            SELF_LOG_ERROR("strcpy_s path failed, result=%d, strerr=%s.\n", ret, strerror(errno));
            return CONF_PATH_ERROR;
        }
        return CONF_OK;
    }
    if (GetHomeDirectory(full, (unsigned int)fullSize) != 0) {
        SELF_LOG_ERROR("get home directory failed.\n");
        return CONF_PATH_ERROR;
    }
    /* Both parts must fit before they are joined. For "~/a.conf" and the home "/home/u" that is 7
       + 7 = 14 characters, giving "/home/u/a.conf". Only the '~' itself is dropped, so the rest
       has to bring its own separator. */
    if (strlen(full) + strlen(path + 1) > LOG_PATH_MAX) {
        SELF_LOG_WARN("path length more than upper limit, upper_limit=%u, homeDir=%s, path=%s.\n",
                      LOG_PATH_MAX, full, path);
        return CONF_PATH_ERROR;
    }
    int ret = strcat_s(full, fullSize, path + 1);
    if (ret != 0) {
        SELF_LOG_ERROR("strcat_s failed, home_directory=%s, path=%s, result=%d, strerr=%s.\n", full, path,
                       ret, strerror(errno));
        return CONF_PATH_ERROR;
    }
    return CONF_OK;
}

static int ResolveConfigPath(const char *full, char *resolved, size_t resolvedSize) {
    if (ToolRealPath(full, resolved, resolvedSize) != 0) {
        SELF_LOG_ERROR("get realpath failed, file=%s, strerr=%s.\n", full, strerror(errno));
        return CONF_PATH_ERROR;
    }
    /* The suffix is checked after links are resolved, so a link "a.conf" that leads to "data.txt"
       is refused. */
    if (!HasConfigSuffix(resolved)) {
        SELF_LOG_WARN("realpath is invalid, realpath=%s.\n", resolved);
        return CONF_PATH_ERROR;
    }
    return CONF_OK;
}

/* Opens without waiting (a FIFO would block the start for ever) and takes
 * only a regular file; null otherwise. */
static FILE *OpenRegularFile(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    /* The open descriptor is examined rather than the path, so the file that was checked is the
       file that gets read. O_NONBLOCK served only the open and is cleared again before the stream
       is used. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        (void)close(fd);
        /* Set after close, which may change errno; a successful fstat on a non-regular file would
           leave no useful error for the caller. */
        errno = EINVAL;
        return NULL;
    }
    /* On success the stream owns the descriptor and fclose releases both; on failure it still
       belongs to this function. */
    FILE *fp = fdopen(fd, "r");
    if (fp == NULL) {
        (void)close(fd);
    }
    return fp;
}

static int OpenResolvedFile(FILE **file, const char *resolved) {
    FILE *fp = OpenRegularFile(resolved);
    if (fp == NULL) {
        SELF_LOG_ERROR("open file failed, file=%s.\n", resolved);
        return CONF_OPEN_FILE_ERROR;
    }
    int ret = fseek(fp, 0L, SEEK_SET);
    if (ret != 0) {
        SELF_LOG_ERROR("fseek config file failed, file=%s, result=%d, strerr=%s.\n", resolved, ret,
                       strerror(errno));
        (void)fclose(fp);
        return CONF_OPEN_FILE_ERROR;
    }
    *file = fp;
    return CONF_OK;
}

int OpenConfigFile(FILE **file, const char *path) {
    if (file == NULL || path == NULL) {
        return CONF_PATH_ERROR;
    }
    char *full = LogMalloc(LOG_PATH_MAX + 1);
    if (full == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return CONF_MALLOC_ERROR;
    }
    int ret = ExpandConfigPath(path, full, LOG_PATH_MAX + 1);
    if (ret != CONF_OK) {
        LogFree(full);
        return ret;
    }
    char *resolved = LogMalloc(PATH_MAX + 1);
    /* The test for null comes first so that resolving never gets a missing buffer. Both failures
       end in the same code, CONF_PATH_ERROR. */
    if (resolved == NULL || ResolveConfigPath(full, resolved, PATH_MAX + 1) != CONF_OK) {
        SELF_LOG_ERROR("get realpath failed or filepath is invalid, file=%s.\n", full);
        LogFree(resolved);
        LogFree(full);
        return CONF_PATH_ERROR;
    }
    ret = OpenResolvedFile(file, resolved);
    LogFree(resolved);
    LogFree(full);
    return ret;
}
