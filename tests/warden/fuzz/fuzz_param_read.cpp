// warden's start-up reader over files from the input: the bytes up to the
// first NUL are the entry file "e.yaml", the next part the application file
// "a.yaml", the rest "b.yaml", all in one folder that is the current one, so
// the files name each other by relative paths (an entry file may list itself
// or loop through the others).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_quiet_log.h"
#include "fuzz_scratch_dir.h"
#include "warden/core/ParamRead.h"

using namespace VuIam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        if (chdir(FuzzScratchDir().c_str()) != 0) {
            abort();
        }
        return true;
    }();
    (void)once;
    const char *names[] = {"e.yaml", "a.yaml", "b.yaml"};
    size_t start = 0;
    for (size_t i = 0; i < 3; i++) {
        size_t end = size;
        if (i < 2) {
            const void *nul = start < size ? memchr(data + start, 0, size - start) : nullptr;
            end = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
        }
        if (!FuzzWriteScratchFile(names[i], data + start, end - start)) {
            return 0;
        }
        start = end < size ? end + 1 : size;
    }
    ParamRead reader;
    (void)reader.ReadAllConfigFiles("e.yaml");
    std::vector<ParaStruct> configs;
    if (reader.GetParaStructs(configs) == 0) {
        for (const auto &config : configs) {
            if (config.bin_path.empty() || config.name.empty() || config.name.size() > kAppNameMaxLength) {
                abort();  // the reader refuses these
            }
        }
    }
    return 0;
}
