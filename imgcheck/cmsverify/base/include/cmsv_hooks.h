/*
 * The library's only ways to the operating system: memory, string
 * comparison, files and the log sink. Failures are handed as MAJOR or
 * SUGGESTION lines to the line writer that the program installs (the tool's
 * operation log). The tool uses the allocation and file hooks as well.
 */
#ifndef CMSV_HOOKS_H
#define CMSV_HOOKS_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Paths must be shorter than this. */
#define CMSV_PATH_MAX 4096u
/* Library file reads and input buffers stay below this many bytes. */
#define CMSV_MAX_INPUT_LEN 2000001u

/* Log levels of the library; the sink also knows CMSV_LOG_LEVEL_SUGGESTION. */
#define CMSV_LOG_LEVEL_ERROR 0u
#define CMSV_LOG_LEVEL_WARNING 1u
#define CMSV_LOG_LEVEL_SUGGESTION 3u
/* Capacity of one formatted library message, terminator included. */
#define CMSV_LOG_MSG_CAPACITY 2048u
/* Label every library call passes to the log front end; not printed. */
#define CMSV_LOG_FILE_LABEL "cmsv_log.log"

/* Levels of the lines that the hooks and the crypto adapter write. */
#define CMSV_LINE_MAJOR 0u
#define CMSV_LINE_MINOR 1u
#define CMSV_LINE_SUGGESTION 2u

/* Receives every line of the hooks, the library's log sink and the crypto
 * adapter: a level and a format (ending with "\n\n") with its arguments. */
typedef void (*CmsvLineWriter)(uint32_t level, const char *format, va_list args);
/* Installs the writer (NULL: lines are dropped, as before any is installed).
 * The program installs one at start; the library is single-threaded. */
void CmsvSetLineWriter(CmsvLineWriter writer);
void CmsvWriteLine(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#define CMSV_LINE_MAJOR_LOG(fmt, ...) CmsvWriteLine(CMSV_LINE_MAJOR, fmt, ##__VA_ARGS__)
#define CMSV_LINE_SUGGESTION_LOG(fmt, ...) CmsvWriteLine(CMSV_LINE_SUGGESTION, fmt, ##__VA_ARGS__)

/* Size 0 returns 0 and leaves *ppByte alone; the memory is not zeroed. */
uint32_t CmsvMalloc(void **ppByte, uint32_t size);
uint32_t CmsvMallocWith0(void **ppByte, uint32_t size);
void CmsvFree(void *p);
void CmsvFreeWithNullCheck(void *p);

int32_t CmsvMemCmp(const void *a, const void *b, uint32_t len);
int32_t CmsvStrNCmp(const char *a, const char *b, uint32_t len);
char *CmsvStrStr(const char *text, const char *pattern);
char *CmsvStrChr(const char *text, int32_t c);
uint32_t CmsvStrlen(const char *text);
int32_t CmsvStrCmp(const char *a, const char *b);

/* The path is resolved with realpath first, so the file must exist, also
 * for writing. Only regular files are opened (a FIFO is refused without
 * waiting for its writer); files opened for writing are never reached
 * through a symbolic link. */
FILE *CmsvFileOpen(const char *path, const char *mode);
uint32_t CmsvFileRead(void *buf, uint32_t count, FILE *file);
uint32_t CmsvFileClose(FILE *file);
/* 0 when the size cannot be told; the file position is kept. */
uint32_t CmsvFileGetSize(FILE *file);
/* Reads a whole file (1 to 2,000,000 bytes) into a new buffer that the
 * caller frees with CmsvFree. */
uint32_t InternalReadFile(const char *path, uint8_t **buf, uint32_t *len);
void InternalCloseFile(FILE *file);

void CmsvLogCallback(uint32_t level, const char *fileLabel, int32_t line, const char *func, uint32_t code,
                     const char *format, ...) __attribute__((format(printf, 6, 7)));
void CmsvLogPrint(uint32_t level, const char *fileLabel, int32_t line, const char *func, uint32_t code,
                  const char *message);

#ifdef __cplusplus
}
#endif

#endif
