// flowgate's option parser over a command line from the input; what it
// accepts must carry the device id and the pid.
#include <cstdlib>

#include "flowgate_args.h"
#include "fuzz_argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArgv args;
    if (FuzzArgvSplit(data, size, &args) != 0) {
        return 0;
    }
    bqs::QsStartArgs parsed;
    if (bqs::ParseArgs(args.argc, args.argv, parsed) && (!parsed.deviceIdGiven || !parsed.pidGiven)) {
        abort();
    }
    FuzzArgvFree(&args);
    return 0;
}
