// warden's log lines are not what a fuzz run looks at: no line file, and
// syslog only for emergencies.
#include <stdlib.h>
#include <syslog.h>

#include "fuzz_quiet_log.h"

extern "C" void FuzzSilenceLog(void) {
    unsetenv("WARDEN_LOG_FILE");
    setlogmask(LOG_MASK(LOG_EMERG));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzSilenceLog();
    return 0;
}
