/* Fuzz target: one kernel record as a read of /dev/kmsg hands it over (up to
 * 8 KiB), through the parser, the formatter and the whole parse, format and
 * forward step. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "kmsgd/kmsg_forward.h"
#include "kmsgd/kmsg_record.h"

/* The text budget lets at most this many plain characters through. */
#define TEXT_OUT_MAX (KMSG_TEXT_BUDGET / 2U + 1U)

int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    /* No self-log line reaches a real folder and no journal is written; the
     * device log goes to /dev/null, so the stand-in still formats each line. */
    setenv("KMSGD_LOG_ROOT", "/nonexistent/kmsgd-fuzz", 1);
    unsetenv("STUB_JOURNAL");
    setenv("TROVE_LOG_FILE", "/dev/null", 1);
    setenv("TROVE_LOG_LEVEL", "0", 1);
    return 0;
}

static void ParseAndFormat(const uint8_t *data, size_t size) {
    /* Exactly the record and its terminator, so a read past it shows. */
    char *buf = malloc(size + 1);
    CHECK(buf != NULL);
    memcpy(buf, data, size);
    buf[size] = '\0';
    KmsgRecord record;
    if (ParseKmsgRecord(buf, size, &record) == 0) {
        size_t textLen = strlen(buf);
        CHECK(textLen <= size && textLen <= TEXT_OUT_MAX);
        char line[KMSG_BUFFER_SIZE];
        int n = FormatKmsgLine(line, sizeof(line), &record, buf);
        if (n >= 0) {
            CHECK((size_t)n <= KMSG_LINE_MAX && (size_t)n == strlen(line));
            CHECK(line[0] == '<' && line[1] == (char)('0' + (record.priority & 7U)));
        }
    }
    free(buf);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > KMSG_RECORD_MAX) {
        return 0;
    }
    ParseAndFormat(data, size);
    char *readBuf = malloc(KMSG_BUFFER_SIZE);
    CHECK(readBuf != NULL);
    memcpy(readBuf, data, size);
    memset(readBuf + size, 0, KMSG_BUFFER_SIZE - size);
    int ret = KmsgHandleRecord(readBuf, size);
    CHECK(ret == KMSG_PASS_FORWARDED || ret == KMSG_PASS_DROPPED);
    if (ret == KMSG_PASS_FORWARDED) {
        /* The buffer is left clear for the next read. */
        CHECK(readBuf[0] == '\0');
    }
    free(readBuf);
    return 0;
}
