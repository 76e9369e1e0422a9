/* Shared set-up of the decoder fuzz targets: the operation log goes to a
 * private folder whose log file is a symbolic link, which silences it. */
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "imgcheck_settings.h"

static char g_dir[] = "/tmp/imgcheck-fuzz-XXXXXX";
static char g_link[sizeof(g_dir) + 32];

static void FuzzCleanUp(void) {
    (void)unlink(g_link);
    (void)rmdir(g_dir);
}

void FuzzSilenceLog(void) {
    static int done = 0;
    if (done) {
        return;
    }
    done = 1;
    if (mkdtemp(g_dir) == NULL) {
        return;
    }
    snprintf(g_link, sizeof(g_link), "%s/upgrade_crl.log", g_dir);
    if (symlink("/dev/null", g_link) == 0) {
        (void)ImgcheckSettingsOverride(NULL, g_dir);
    }
    atexit(FuzzCleanUp);
}

int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    FuzzSilenceLog();
    return 0;
}
