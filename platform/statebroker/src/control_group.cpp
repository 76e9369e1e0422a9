/*
 * Works out the numeric group for the control endpoint from the environment or the system's group
 * database. An explicit setting that cannot be resolved is an error, while a failed lookup of the
 * default group only yields -1.
 */
#include "control_group.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace statebroker {
namespace {

constexpr const char *kDefaultGroup = "statebroker";

// 0 and the group's id, -ENOENT when no such group, another negative errno.
int LookUpGroup(const std::string &name, int *gid) {
    std::vector<char> buf(16384);
    struct group entry;
    struct group *found = nullptr;
    // An unknown name is reported as rc 0 with a null result, hence the separate test below. The
    // entry's strings live in buf, so only the id may leave this function.
    int rc = getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found);
    if (rc != 0) {
        return -rc;
    }
    if (found == nullptr) {
        return -ENOENT;
    }
    *gid = static_cast<int>(found->gr_gid);
    return 0;
}

bool IsNumber(const std::string &text, int *value) {
    // Nine digits at most, 999999999, always fit an int; longer digit strings are looked up as
    // names.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) {
        return false;
    }
    *value = static_cast<int>(strtol(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

int ControlGroupId(int *gid) {
    const char *setting = getenv("STATEBROKER_GROUP");
    int value = -1;
    if (setting != nullptr && setting[0] != '\0') {
        if (IsNumber(setting, &value)) {
            *gid = value;
            return 0;
        }
        int rc = LookUpGroup(setting, &value);
        if (rc == 0) {
            *gid = value;
        }
        return rc;
    }
    if (LookUpGroup(kDefaultGroup, &value) != 0) {
        value = -1;
    }
    *gid = value;
    return 0;
}

}  // namespace statebroker
