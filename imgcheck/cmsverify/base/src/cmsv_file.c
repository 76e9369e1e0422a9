/* File hooks: every path is resolved with realpath before it is opened, so
 * the file must already exist. Only regular files are opened: a FIFO would
 * block the open (or the read) for ever. The tool runs as root, so files
 * opened for writing are also never reached through a symbolic link. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "safestr.h"

static int ModeWrites(const char *mode) {
    return mode[0] == 'w' || mode[0] == 'a' || strchr(mode, '+') != NULL;
}

/* Opens resolved as a stream when it is a regular file. The open does not
 * block and does not truncate until that is known: a FIFO would block the
 * open (or the read) for ever, a device must not be written. */
static FILE *OpenRegular(const char *resolved, int flags, const char *mode) {
    int fd = open(resolved, (flags & ~O_TRUNC) | O_NONBLOCK);
    if (fd < 0) {
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & O_APPEND) != 0 ||
        ((flags & O_TRUNC) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return NULL;
    }
    FILE *file = fdopen(fd, mode);
    if (file == NULL) {
        close(fd);
    }
    return file;
}

/* Opens an existing regular file for writing without following a link in
 * its last component, neither at the given path nor at the resolved one. */
static FILE *OpenExistingForWrite(const char *path, const char *resolved, const char *mode) {
    struct stat st;
    if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) {
        return NULL;
    }
    int flags = O_NOFOLLOW | O_CLOEXEC | (strchr(mode, '+') != NULL ? O_RDWR : O_WRONLY);
    flags |= (mode[0] == 'a') ? O_APPEND : (mode[0] == 'w' ? O_TRUNC : 0);
    return OpenRegular(resolved, flags, mode);
}

FILE *CmsvFileOpen(const char *path, const char *mode) {
    if (path == NULL || mode == NULL) {
        CMSV_LINE_MAJOR_LOG("Parameter is invalid. (path_is_null=%d; modeis_is_null=%d)\n\n", path == NULL,
                    mode == NULL);
        return NULL;
    }
    if (strnlen(path, CMSV_PATH_MAX) >= CMSV_PATH_MAX) {
        CMSV_LINE_MAJOR_LOG("path length is invalid\n\n");
        return NULL;
    }
    char *resolved = NULL;
    uint32_t ret = CmsvMalloc((void **)&resolved, CMSV_PATH_MAX);
    if (ret != CMSV_OK || resolved == NULL) {
        CMSV_LINE_MAJOR_LOG("malloc fail\n\n");
        return NULL;
    }
    if (memset_s(resolved, CMSV_PATH_MAX, 0, CMSV_PATH_MAX) != 0) {
        CMSV_LINE_MAJOR_LOG("memset_s fail\n\n");
        CmsvFree(resolved);
        return NULL;
    }
    if (realpath(path, resolved) == NULL) {
        CMSV_LINE_MAJOR_LOG("realpath fail\n\n");
        CmsvFree(resolved);
        return NULL;
    }
    FILE *file = ModeWrites(mode) ? OpenExistingForWrite(path, resolved, mode)
                                  : OpenRegular(resolved, O_RDONLY | O_CLOEXEC, mode);
    CmsvFree(resolved);
    if (file == NULL) {
        CMSV_LINE_MAJOR_LOG("fopen file failed.\n\n");
    }
    return file;
}

uint32_t CmsvFileRead(void *buf, uint32_t count, FILE *file) {
    if (file == NULL) {
        CMSV_LINE_MAJOR_LOG("file handle is null.\n\n");
        return 0;
    }
    if (buf == NULL || count == 0) {
        return 0;
    }
    return (uint32_t)fread(buf, 1, count, file);
}

uint32_t CmsvFileClose(FILE *file) {
    if (file == NULL) {
        return CMSV_ERR_UNSPECIFIED;
    }
    return (uint32_t)fclose(file);
}

uint32_t CmsvFileGetSize(FILE *file) {
    if (file == NULL) {
        CMSV_LINE_MAJOR_LOG("input para is null.\n\n");
        return 0;
    }
    long position = ftell(file);
    if (position < 0) {
        CMSV_LINE_MAJOR_LOG("ftell failed.\n\n");
        return 0;
    }
    int ret = fseek(file, 0, SEEK_END);
    if (ret != 0) {
        CMSV_LINE_MAJOR_LOG("fseek failed. (ret=%d)\n\n", ret);
        return 0;
    }
    long size = ftell(file);
    ret = fseek(file, position, SEEK_SET);
    if (ret != 0) {
        CMSV_LINE_MAJOR_LOG("fseek failed. (ret=%d)\n\n", ret);
        return 0;
    }
    if (size < 0 || (unsigned long)size > 0xFFFFFFFFul) {
        CMSV_LINE_MAJOR_LOG("file size is out of range. (size=%ld)\n\n", size);
        return 0;
    }
    return (uint32_t)size;
}

void InternalCloseFile(FILE *file) {
    uint32_t ret = CmsvFileClose(file);
    if (ret != 0) {
        CMSV_LOG_WARNING(ret, "close file failed. (ret=%u)", ret);
    }
}

uint32_t InternalReadFile(const char *path, uint8_t **buf, uint32_t *len) {
    if (buf == NULL || len == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    if (path == NULL || path[0] == '\0') {
        CMSV_LOG_ERROR(CMSV_ERR_FILE_OPEN, "Empty file path.");
        return CMSV_ERR_PARAM;
    }
    FILE *file = CmsvFileOpen(path, "rb");
    if (file == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_FILE_OPEN, "Can not open file.");
        return CMSV_ERR_FILE_OPEN;
    }
    uint32_t size = CmsvFileGetSize(file);
    uint32_t ret = CMSV_OK;
    uint8_t *data = NULL;
    if (size == 0) {
        ret = CMSV_ERR_FILE_SIZE;
    } else if (size >= CMSV_MAX_INPUT_LEN) {
        ret = CMSV_ERR_FILE_TOO_LARGE;
    } else {
        ret = CmsvMalloc((void **)&data, size);
    }
    if (ret == CMSV_OK && CmsvFileRead(data, size, file) != size) {
        CmsvFree(data);
        data = NULL;
        ret = CMSV_ERR_FILE_READ;
    }
    InternalCloseFile(file);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "read file failed. (size=%u)", size);
        return ret;
    }
    *buf = data;
    *len = size;
    return CMSV_OK;
}
