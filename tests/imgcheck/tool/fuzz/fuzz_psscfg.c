/* Fuzz target of the pss.cfg reader. The first input byte is the output
 * capacity (0: the full 1024 bytes); the rest is the file's content. A value
 * found is a non-empty text of the content, without '=' or a line break. */
#define _GNU_SOURCE /* memmem */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.h"
#include "psscfg.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint32_t capacity = (data[0] == 0) ? PSSCFG_BUF_LEN : data[0];
    const uint8_t *content = data + 1;
    size_t len = size - 1;
    /* fmemopen refuses an empty buffer; an empty file reads the same as a
     * single byte that no read reaches. */
    char empty = '\0';
    FILE *file = fmemopen(len > 0 ? (void *)content : &empty, len > 0 ? len : 1, "r");
    if (file == NULL) {
        return 0;
    }
    if (len == 0) {
        (void)fseek(file, 0, SEEK_END);
    }
    char out[PSSCFG_BUF_LEN + 1];
    memset(out, 0x5a, sizeof(out));
    uint32_t ret = search_pss_config(file, "=", "pkcs", out, capacity);
    fclose(file);
    if (ret == 0) {
        size_t found = strnlen(out, sizeof(out));
        if (found == 0 || found >= capacity || memchr(out, '=', found) != NULL ||
            memchr(out, '\n', found) != NULL || memmem(content, len, out, found) == NULL) {
            abort();
        }
    }
    return 0;
}
