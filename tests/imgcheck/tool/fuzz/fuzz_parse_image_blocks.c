/* Fuzz target of the image parser. The first input byte selects pss.cfg
 * (even: "pkcs=on", odd: "pkcs=off"); the rest is the image. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "image_layout.h"
#include "imgcheck_settings.h"

/* mkdtemp replaces the X characters in place, so this must be a writable array. The 16 spare bytes
   below hold the file names added to it, such as "/off.cfg". */
static char g_dir[] = "/tmp/imgcheck-fuzz-pss-XXXXXX";
static char g_pssOn[sizeof(g_dir) + 16];
static char g_pssOff[sizeof(g_dir) + 16];

/* The files go first, since rmdir removes only an empty directory. */
static void RemovePssFiles(void) {
    (void)unlink(g_pssOn);
    (void)unlink(g_pssOff);
    (void)rmdir(g_dir);
}

static void WriteText(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (f != NULL) {
        fputs(text, f);
        fclose(f);
    }
}

/* The static flag limits the setup to the first non-empty input; later inputs in the process reuse
   both files. */
static void PreparePssFiles(void) {
    static int done = 0;
    if (done) {
        return;
    }
    done = 1;
    FuzzSilenceLog();
    if (mkdtemp(g_dir) == NULL) {
        abort();
    }
    snprintf(g_pssOn, sizeof(g_pssOn), "%s/on.cfg", g_dir);
    snprintf(g_pssOff, sizeof(g_pssOff), "%s/off.cfg", g_dir);
    WriteText(g_pssOn, "pkcs=on\n");
    WriteText(g_pssOff, "pkcs=off\n");
    atexit(RemovePssFiles);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    PreparePssFiles();
    (void)ImgcheckSettingsOverride((data[0] & 1) ? g_pssOff : g_pssOn, NULL);
    /* An exact-size heap copy, so that any read past the image is caught. */
    size_t imageLen = size - 1;
    /* malloc(0) may return NULL, which would pass for a lack of memory. One byte is requested
       instead, so an empty image still reaches the parser. */
    uint8_t *image = malloc(imageLen > 0 ? imageLen : 1);
    if (image == NULL) {
        return 0;
    }
    memcpy(image, data + 1, imageLen);
    crl_data record = {0};
    record.image = image;
    record.image_len = imageLen;
    image_block_info info;
    if (parse_image_blocks(&record, &info) == 0) {
        const image_block *blocks[] = {&info.cms, &info.ini, &info.crl};
        /* Reading the first and last byte of accepted blocks exposes a wrong pointer or size. The
           volatile sink keeps these reads from being optimised away, and the size test stops size
           - 1 from wrapping at 0. */
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < 3; i++) {
            sink ^= blocks[i]->header[0];
            if (blocks[i]->size > 0) {
                sink ^= blocks[i]->data[0] ^ blocks[i]->data[blocks[i]->size - 1];
            }
        }
        (void)sink;
    }
    free(image);
    return 0;
}
