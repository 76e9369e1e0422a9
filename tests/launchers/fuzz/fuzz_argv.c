/*
 * Cuts the fuzzer's bytes into separately allocated argument strings and frees them again.
 */
#include "fuzz_argv.h"

#include <stdlib.h>
#include <string.h>

void FuzzArgvFree(FuzzArgv *args) {
    for (int i = 0; i < args->argc; i++) {
        free(args->argv[i]);
    }
    args->argc = 0;
    args->argv[0] = NULL;
}

int FuzzArgvSplit(const uint8_t *data, size_t size, FuzzArgv *out) {
    out->argc = 0;
    size_t start = 0;
    while (start < size) {
        const uint8_t *end = memchr(data + start, 0, size - start);
        size_t len = end != NULL ? (size_t)(end - (data + start)) : size - start;
        char *text = out->argc < FUZZ_ARGV_MAX ? malloc(len + 1) : NULL;
        if (text == NULL) {
            FuzzArgvFree(out);
            return -1;
        }
        memcpy(text, data + start, len);
        text[len] = '\0';
        out->argv[out->argc++] = text;
        /* Skips the NUL too: the bytes a, NUL, NUL, b give "a", "" and "b". Without a final NUL,
           start passes size and the loop ends. */
        start += len + 1;
    }
    out->argv[out->argc] = NULL;
    return 0;
}
