/*
 * Puts a fixed path under the root folder named by an environment variable, if set: root "/tmp/x/"
 * turns "/etc/a" into "/tmp/x/etc/a".
 */
#include "warden/base/fs_root.h"

#include <cstdlib>

namespace VuIam {

std::string WardenFsPath(const std::string &fixedPath) {
    const char *root = std::getenv(kFsRootEnv);
    if (root == nullptr || root[0] == '\0') {
        return fixedPath;
    }
    std::string prefix = root;
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix == "/") {
        return fixedPath;
    }
    return prefix + fixedPath;
}

}  // namespace VuIam
