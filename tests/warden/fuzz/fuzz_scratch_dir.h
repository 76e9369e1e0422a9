// A private folder for the files a fuzz input becomes, made once, emptied
// and removed at exit.
#ifndef WARDEN_FUZZ_SCRATCH_DIR_H
#define WARDEN_FUZZ_SCRATCH_DIR_H

#include <cstddef>
#include <cstdint>
#include <string>

// The folder (absolute); aborts when it cannot be made.
const std::string &FuzzScratchDir();
// Writes the bytes to name in the folder (replacing it); false on failure.
bool FuzzWriteScratchFile(const std::string &name, const uint8_t *data, size_t size);

#endif
