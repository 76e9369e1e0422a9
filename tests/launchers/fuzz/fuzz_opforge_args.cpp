// opforge's option parser over a command line from the input; what it
// accepts must carry every required option.
#include <cstdlib>

#include "cust_start_args.h"
#include "fuzz_argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArgv args;
    if (FuzzArgvSplit(data, size, &args) != 0) {
        return 0;
    }
    AicpuSchedule::CustAicpuStartParam param;
    if (AicpuSchedule::ParseCustStartArgs(args.argc, args.argv, param) &&
        (param.custSoPath == nullptr || param.pidSign == nullptr || param.groupNameList == nullptr)) {
        abort();
    }
    FuzzArgvFree(&args);
    return 0;
}
