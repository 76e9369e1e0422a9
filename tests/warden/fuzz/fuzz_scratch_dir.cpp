#include "fuzz_scratch_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string *scratch = nullptr;

void RemoveScratch() {
    if (scratch == nullptr) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(*scratch, ignored);
}

}  // namespace

const std::string &FuzzScratchDir() {
    if (scratch == nullptr) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/warden-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        scratch = new std::string(pattern);  // still used by the atexit handler
        atexit(RemoveScratch);
    }
    return *scratch;
}

bool FuzzWriteScratchFile(const std::string &name, const uint8_t *data, size_t size) {
    // A fresh file each time: truncating one that holds data makes some file
    // systems (ext4) write it out first, which slows every run down.
    std::string path = FuzzScratchDir() + "/" + name;
    unlink(path.c_str());
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = size == 0 || fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}
