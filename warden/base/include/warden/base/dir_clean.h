// Removing the entries of one folder whose names hold a given text: warden's
// clean-up of stale shared-memory and pipe files.
#ifndef WARDEN_BASE_DIR_CLEAN_H
#define WARDEN_BASE_DIR_CLEAN_H

#include <functional>
#include <string>

namespace VuIam {

// Holds on an entry that stays although its name matches (dirFd is the open folder).
using KeepEntry = std::function<bool(int dirFd, const char *name)>;
// Told of a removal that failed other than with ENOENT: dirPath + name, unlinkat's result and errno.
using EntryRemoveFailed = std::function<void(const std::string &path, int ret, int err)>;

// Removes every entry of dirPath whose name contains part, unless keep (when
// set) holds on it. The callers log, so their lines keep their own source.
// 0, or -errno when the folder does not open.
int RemoveEntriesContaining(const std::string &dirPath, const std::string &part, const KeepEntry &keep,
                            const EntryRemoveFailed &onFailure);

}  // namespace VuIam

#endif
