// The entry points of warden's fuzz targets and the set-up they share.
#ifndef WARDEN_FUZZ_QUIET_LOG_H
#define WARDEN_FUZZ_QUIET_LOG_H

#include <cstddef>
#include <cstdint>

extern "C" {
void FuzzSilenceLog(void);
int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
}

#endif
