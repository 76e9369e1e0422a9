/* A fuzz input as a command line: the bytes split at each NUL into
 * arguments, argv[0] included (a last argument without its NUL counts too).
 * The texts are copies of exactly their own length, so a read past one is
 * caught. */
#ifndef LAUNCHERS_FUZZ_ARGV_H
#define LAUNCHERS_FUZZ_ARGV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FUZZ_ARGV_MAX 300

typedef struct {
    int argc;
    char *argv[FUZZ_ARGV_MAX + 1];
} FuzzArgv;

/* 0, or -1 when the input holds more than FUZZ_ARGV_MAX arguments or memory
 * runs out (nothing to free then). */
int FuzzArgvSplit(const uint8_t *data, size_t size, FuzzArgv *out);
void FuzzArgvFree(FuzzArgv *args);

int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
