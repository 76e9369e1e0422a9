/*
 * The log root (logAgentFileDir), the self-log directory below it, the
 * self-log's three paths and the workspace (logWorkspace).
 */
#include "kmsgd/log_path_mgr.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kmsgd/log_config.h"
#include "kmsgd/log_file_util.h"
#include "kmsgd/log_print.h"
#include "safestr.h"

/* Works out where logs go and keeps the results in static storage for the getters.
   InitSelfLogPaths runs the stages in order: log root, self-log directory below it, the file paths
   in that directory, then the workspace. Settings come from GetConfigValue, so the configuration
   must be loaded first, otherwise the defaults are used. After a stage changes the paths they are
   handed to the self-log, so its messages follow the set-up as it progresses. Nothing here takes a
   lock. */
static char g_logRootPath[LOG_ROOT_MAX_LEN + 1];
static char g_selfLogDir[SELF_LOG_DIR_MAX_LEN + 1];
static char *g_selfLogPaths[SELF_LOG_PATH_COUNT];
static char g_workSpacePath[WORKSPACE_MAX_LEN + 1] = DEFAULT_WORKSPACE;

/* Lets the getters be called before set-up, after a failed one and after FreeSelfLogPaths: an
   unset path gives the default instead of null. */
static const char *SelfLogPathOf(int which) {
    return g_selfLogPaths[which] != NULL ? g_selfLogPaths[which] : SelfLogDefaultPath(which);
}

/* The self-log learns what is set up so far: the built paths (or its
 * defaults) and the directories to make again when it does not open. */
static void HandPathsToSelfLog(void) {
    SelfLogPaths paths = {g_selfLogPaths[SELF_LOG_FILE], g_selfLogPaths[SELF_LOG_LOCK_FILE], g_logRootPath,
                          g_selfLogDir};
    SelfLogInit(&paths);
}

const char *GetSelfLogPath(void) {
    return SelfLogPathOf(SELF_LOG_FILE);
}

const char *GetSelfLogOldPath(void) {
    return SelfLogPathOf(SELF_LOG_OLD_FILE);
}

const char *GetSelfLogLockPath(void) {
    return SelfLogPathOf(SELF_LOG_LOCK_FILE);
}

const char *GetLogRootPath(void) {
    return g_logRootPath;
}

const char *GetWorkspacePath(void) {
    return g_workSpacePath;
}

static void ReleaseSelfLogPaths(void) {
    for (int i = 0; i < SELF_LOG_PATH_COUNT; i++) {
        LogFree(g_selfLogPaths[i]);
        g_selfLogPaths[i] = NULL;
    }
}

/* The hand-over after the release replaces the paths given to the self-log earlier with nulls, so
   it returns to its defaults instead of keeping pointers to freed memory. */
void FreeSelfLogPaths(void) {
    ReleaseSelfLogPaths();
    HandPathsToSelfLog();
}

static int BuildSelfLogPaths(void) {
    /* One path stands for the whole set, because a failure below releases those already built. A
       repeated call therefore keeps the existing paths, even if g_selfLogDir has changed; they
       must be freed first to be rebuilt. */
    if (g_selfLogPaths[SELF_LOG_FILE] != NULL) {
        return 0;
    }
    for (int i = 0; i < SELF_LOG_PATH_COUNT; i++) {
        char *path = LogMalloc(SELF_LOG_PATH_MAX_LEN + 1);
        if (path == NULL || snprintf_s(path, SELF_LOG_PATH_MAX_LEN + 1, SELF_LOG_PATH_MAX_LEN, "%s%s",
                                       g_selfLogDir, SelfLogFileName(i)) < 0) {
            /* The new buffer is not in the array yet, so ReleaseSelfLogPaths would miss it. */
            LogFree(path);
            ReleaseSelfLogPaths();
            return -1;
        }
        g_selfLogPaths[i] = path;
    }
    return 0;
}

static int SetUpSelfLogPaths(void) {
    if (InitLogRootPath() != 0) {
        return -1;
    }
    /* Directory and file names are joined without a separator, here and in BuildSelfLogPaths, so
       the appended names have to bring their own. */
    if (snprintf_s(g_selfLogDir, sizeof(g_selfLogDir), SELF_LOG_DIR_MAX_LEN, "%s%s", g_logRootPath,
                   SELF_LOG_DIR_NAME) < 0) {
        SYS_LOG(LOG_WARNING, "snprintf_s failed, troved_log_path=%s, strerr=%s.\n\n", g_selfLogDir,
                strerror(errno));
        /* An incomplete path must not be handed to the self-log as a directory to make; empty
           stands for not set. */
        g_selfLogDir[0] = '\0';
        return -1;
    }
    if (MakeDirOwned(g_selfLogDir) != DIR_OK) {
        return -1;
    }
    if (BuildSelfLogPaths() != 0) {
        return -1;
    }
    /* Done before the workspace stage, which reports through the self-log. A workspace failure
       still makes the whole set-up return -1, but the paths built so far stay in use. */
    HandPathsToSelfLog();
    return InitWorkspacePath() == 0 ? 0 : -1;
}

int InitSelfLogPaths(void) {
    int ret = SetUpSelfLogPaths();
    /* Needed for the early returns above: a failure may have cleared the directory or released the
       paths since the last hand-over. */
    HandPathsToSelfLog();
    return ret;
}

/* A configured root is usable when it is a writable directory, or when it
 * is missing and can be made with its parents. */
static int IsLogAgentDirUsable(const char *dir) {
    if (ToolAccess(dir, F_OK) == 0) {
        return ToolAccess(dir, W_OK) == 0;
    }
    return MakeDirRecursive(dir) == DIR_OK;
}

static void TrimTrailingSeparators(char *path) {
    size_t len = strlen(path);
    /* Stops at one character so that the root directory "/" survives. "/data/logs/ /" loses three
       characters and becomes "/data/logs". */
    while (len > 1 && strchr("\t\n /", path[len - 1]) != NULL) {
        path[--len] = '\0';
    }
}

/* Resolves the configured root into g_logRootPath; 0 or -1. */
static int TakeConfiguredRoot(char *value) {
    /* Comes before the resolving below because it also makes a missing directory, and a real path
       can only be found for one that exists. */
    if (!IsLogAgentDirUsable(value)) {
        SELF_LOG_ERROR("path set is not available.\n");
        SYS_LOG(LOG_ERR, "get root realpath from conf failed, val=%s, strerr=%s.\n", value, strerror(errno));
        return -1;
    }
    TrimTrailingSeparators(value);
    char *resolved = LogMalloc(PATH_MAX + 1);
    if (resolved == NULL) {
        SYS_LOG(LOG_ERR, "malloc failed, strerr=%s.\n", strerror(errno));
        return -1;
    }
    if (ToolRealPath(value, resolved, PATH_MAX + 1) != 0) {
        /* Saved because the log calls below may change errno before it is used again. */
        int err = errno;
        if (err != ENOENT) {
            SELF_LOG_WARN("can not get realpath, file=%s, strerr=%s.\n", value, strerror(err));
            SYS_LOG(LOG_ERR, "get root realpath from conf failed, val=%s, strerr=%s.\n", value,
                    strerror(err));
            LogFree(resolved);
            return -1;
        }
        /* Removed again since it was made: taken as written, made again below. */
        (void)strncpy_s(resolved, PATH_MAX + 1, value, strlen(value));
    }
    int ret = strncpy_s(g_logRootPath, sizeof(g_logRootPath), resolved, LOG_ROOT_MAX_LEN);
    LogFree(resolved);
    if (ret != 0) {
        SYS_LOG(LOG_ERR, "get log dir realpath failed, ret=%d, strerr=%s.\n\n", ret, strerror(errno));
        return -1;
    }
    return 0;
}

/* Fills g_logRootPath from the configuration or the default, then makes sure the directory exists.
   The result is -1 or a DIR_ code, and SetUpSelfLogPaths compares it with 0, so DIR_OK has to stay
   0. */
static int SetUpLogRootPath(void) {
    char *value = LogMalloc(CONF_VALUE_MAX_LEN + 1);
    if (value == NULL) {
        SYS_LOG(LOG_ERR, "malloc failed, strerr=%s.\n", strerror(errno));
        return -1;
    }
    int ret;
    /* Any lookup failure selects the default, not just a missing entry. A configured root that
       turns out unusable is an error instead and does not fall back. */
    if (GetConfigValue("logAgentFileDir", strlen("logAgentFileDir"), value, CONF_VALUE_MAX_LEN) != CONF_OK) {
        ret = snprintf_s(g_logRootPath, sizeof(g_logRootPath), LOG_ROOT_MAX_LEN, "%s", SelfLogDefaultRoot()) < 0
                  ? -1
                  : 0;
        if (ret != 0) {
            SYS_LOG(LOG_ERR, "snprintf_s failed, log_path=%s, strerr=%s.\n\n", SelfLogDefaultRoot(),
                    strerror(errno));
        }
    } else {
        ret = TakeConfiguredRoot(value);
    }
    LogFree(value);
    if (ret != 0) {
        /* Leaves no partial or stale root behind: GetLogRootPath then returns an empty string. */
        g_logRootPath[0] = '\0';
        return -1;
    }
    /* These checks only log the reason; the MakeDirOwned call at the end decides the result. */
    if (ToolAccess(g_logRootPath, F_OK) != 0) {
        int made = MakeDirOwned(g_logRootPath);
        if (made != DIR_OK) {
            SYS_LOG(LOG_ERR, "create log path failed, ret=%d, strerr=%s.\n\n", made, strerror(errno));
        }
    } else if (ToolAccess(g_logRootPath, R_OK | W_OK | X_OK) != 0) {
        SYS_LOG(LOG_ERR, "log path permission denied, strerr=%s.\n\n", strerror(errno));
    }
    return MakeDirOwned(g_logRootPath);
}

int InitLogRootPath(void) {
    int ret = SetUpLogRootPath();
    HandPathsToSelfLog();
    return ret;
}

/* Unlike the log root, a configured workspace is not made when missing: the real path cannot be
   found and the result is -1, with g_workSpacePath keeping its previous value. */
int InitWorkspacePath(void) {
    char *value = LogMalloc(CONF_VALUE_MAX_LEN + 1);
    if (value == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return -1;
    }
    if (GetConfigValue("logWorkspace", strlen("logWorkspace"), value, CONF_VALUE_MAX_LEN) != CONF_OK) {
        SELF_LOG_INFO("use default log Workspace, val=%s.\n", DEFAULT_WORKSPACE);
        (void)strcpy_s(g_workSpacePath, sizeof(g_workSpacePath), DEFAULT_WORKSPACE);
    } else {
        char *resolved = LogMalloc(PATH_MAX + 1);
        if (resolved == NULL) {
            SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
            LogFree(value);
            return -1;
        }
        if (ToolRealPath(value, resolved, PATH_MAX + 1) != 0) {
            SELF_LOG_ERROR("get realpath failed, val=%s, strerr=%s.\n", value, strerror(errno));
            LogFree(resolved);
            LogFree(value);
            return -1;
        }
        int ret = strncpy_s(g_workSpacePath, sizeof(g_workSpacePath), resolved, WORKSPACE_MAX_LEN);
        LogFree(resolved);
        if (ret != 0) {
            SELF_LOG_ERROR("copy workspace path failed, err=%d.\n", ret);
            LogFree(value);
            return -1;
        }
    }
    LogFree(value);
    /* Applies to the default as well. Reading and searching are enough, writing is not asked for.
       On failure the path stays set, so GetWorkspacePath returns it although the result was -1. */
    if (ToolAccess(g_workSpacePath, R_OK | X_OK) != 0) {
        SELF_LOG_WARN("Not access workspace path, g_workSpacePath=%s.\n", g_workSpacePath);
        return -1;
    }
    SELF_LOG_INFO("logWorkspace = %s.\n", g_workSpacePath);
    return 0;
}
