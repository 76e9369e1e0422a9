/*
 * Unlinks the entries of one folder whose names contain a given part, except those the caller's
 * keep function holds back. An entry that fails is passed to onFailure and the walk goes on.
 */
#include "warden/base/dir_clean.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VuIam {

int RemoveEntriesContaining(const std::string &dirPath, const std::string &part, const KeepEntry &keep,
                            const EntryRemoveFailed &onFailure) {
    DIR *dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        return -errno;
    }
    for (struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        // An empty part matches every name, and an empty keep spares none.
        if (std::strstr(entry->d_name, part.c_str()) == nullptr || (keep && keep(dirfd(dir), entry->d_name))) {
            continue;
        }
        // Relative to the open folder: a swapped path cannot redirect the unlink.
        int ret = unlinkat(dirfd(dir), entry->d_name, 0);
        int err = errno;
        if (ret != 0 && err != ENOENT) {
            onFailure(dirPath + entry->d_name, ret, err);
        }
    }
    closedir(dir);
    return 0;
}

}  // namespace VuIam
