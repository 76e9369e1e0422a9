/* ryco_service's option parser over a command line from the input, with the
 * driver stand-in loaded as the program loads it. The program is one source
 * file, so it is compiled in here with its main renamed. */
#define main ryco_service_main
#include "main.c"
#undef main

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_argv.h"

int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    /* Loaded by its path first: the loader's dlopen by name then finds it
     * even where a sanitizer's interceptor hides the program's search path. */
    if (dlopen(CARDDRV_PATH, RTLD_NOW | RTLD_GLOBAL) == NULL || dl_hal_init() != 0) {
        fprintf(stderr, "the driver stand-in did not load\n");
        abort();
    }
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArgv args;
    if (FuzzArgvSplit(data, size, &args) != 0) {
        return 0;
    }
    ServiceStartParam param;
    memset(&param, 0, sizeof(param));
    int ret = ryco_param_parse(args.argc, args.argv, &param);
    /* An accepted command line names a physical device 0 to 3 and a pid. */
    if (ret == 0 && (param.phyId > RYCO_MAX_PHY_ID || param.pid < 1)) {
        abort();
    }
    FuzzArgvFree(&args);
    return 0;
}
