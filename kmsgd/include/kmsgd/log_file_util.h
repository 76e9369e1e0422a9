/* Making every directory of a path, and the home directory. */
#ifndef KMSGD_LOG_FILE_UTIL_H
#define KMSGD_LOG_FILE_UTIL_H

#include "kmsgd/log_sys_tool.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_PATH_MAX 4096U
#define LOG_RECURSIVE_DIR_MAX 255U

/* Makes every directory of path in turn; a relative path is made under '/'. */
int MakeDirRecursive(const char *path);

/* The current user's home directory (empty without a password entry); 0 or -1. */
int GetHomeDirectory(char *buffer, unsigned int limit);

#ifdef __cplusplus
}
#endif

#endif
