/* Making every directory of a path, and the home directory. Both log
 * through the self-log, so they sit above it. */
#include "kmsgd/log_file_util.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kmsgd/log_print.h"
#include "kmsgd/log_sys_tool.h"
#include "safestr.h"

/* Makes a directory together with its parents, and separately finds the home directory of the
   program's own user. MakeDirRecursive splits a copy of the path, because strtok_r overwrites its
   input, and makes each longer prefix in turn until one fails; directories made before that stay.
   The result is always built from the root, so "a/b" is handled like "/a/b". */
int MakeDirRecursive(const char *path) {
    if (path == NULL) {
        return DIR_NO_PATH;
    }
    char *acc = LogMalloc(LOG_RECURSIVE_DIR_MAX + 1);
    if (acc == NULL) {
        SELF_LOG_ERROR("calloc failed, strerr=%s.\n", strerror(errno));
        return DIR_NO_MEMORY;
    }
    char *copy = strdup(path);
    if (copy == NULL) {
        SELF_LOG_ERROR("strdup failed, strerr=%s.\n", strerror(errno));
        LogFree(acc);
        return DIR_COPY_FAILED;
    }
    int ret = DIR_OK;
    char *save = NULL;
    /* Empty parts are skipped: "/a//b/" makes "/a" and then "/a/b". The first append needs acc to
       be an empty string, which depends on LogMalloc handing out zeroed memory. */
    for (char *part = strtok_r(copy, "/", &save); part != NULL; part = strtok_r(NULL, "/", &save)) {
        if (strncat_s(acc, LOG_RECURSIVE_DIR_MAX + 1, "/", 1) != 0 ||
            strncat_s(acc, LOG_RECURSIVE_DIR_MAX + 1, part, strlen(part)) != 0) {
            SELF_LOG_ERROR("strncat_s failed, strerr=%s.\n", strerror(errno));
            ret = DIR_COPY_FAILED;
            break;
        }
        ret = MakeDirOwned(acc);
        if (ret != DIR_OK) {
            break;
        }
    }
    free(copy);
    LogFree(acc);
    return ret;
}

/* A user without an entry or home directory is no error: buffer becomes empty and the result is 0,
   so callers that need a directory must test for that. */
int GetHomeDirectory(char *buffer, unsigned int limit) {
    if (buffer == NULL) {
        SELF_LOG_WARN("[input] home directory path is null.\n");
        return -1;
    }
    if (limit == 0 || limit > LOG_PATH_MAX + 1) {
        SELF_LOG_WARN("[input] path length is invalid, length=%u, max_length=%d.\n", limit,
                      (int)LOG_PATH_MAX);
        return -1;
    }
    struct passwd entry;
    struct passwd *found = NULL;
    char *buf = LogMalloc(PASSWD_BUFFER);
    if (buf == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return -1;
    }
    const char *home = "";
    if (ToolGetOwnUser(&entry, buf, PASSWD_BUFFER, &found) == 0 && found != NULL && found->pw_dir != NULL) {
        home = found->pw_dir;
    }
    int ret = strcpy_s(buffer, limit, home);
    if (ret != 0) {
        SELF_LOG_ERROR("strcpy_s home directory failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        LogFree(buf);
        return -1;
    }
    /* Freed only after the copy, because the strings of the user entry, pw_dir among them, are
       stored in buf. */
    LogFree(buf);
    SELF_LOG_INFO("home_directory=%s.\n", buffer);
    return 0;
}
