// opdriver's option parser over a command line from the input; what it
// accepts must also pass its own check of the required options.
#include <cstdlib>

#include "args_parser.h"
#include "fuzz_argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArgv args;
    if (FuzzArgvSplit(data, size, &args) != 0) {
        return 0;
    }
    AicpuSchedule::ArgsParser parser;
    bool parsed = parser.ParseArgs(args.argc, args.argv);
    if (parsed && !parser.CheckRequiredParas()) {
        abort();
    }
    (void)parser.GetParaParsedStr();
    FuzzArgvFree(&args);
    return 0;
}
