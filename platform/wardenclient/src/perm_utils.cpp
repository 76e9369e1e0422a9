/*
 * Reads whole files and converts between process names and security contexts, whose form depends
 * on the domain setting. NullUtils offers the same calls with fixed answers: its FileRead reports
 * success but adds nothing to the stream, and its string calls return "undefined".
 */
#include "perm_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "env_manager.h"
#include "singleton_protector.h"

namespace VuIam {

int NullUtils::FileRead(const std::string &, std::stringstream &) {
    return 0;
}

std::string NullUtils::GetCmacCon(const std::string &) {
    return "undefined";
}

std::string NullUtils::AdaptProcNameToContext(const std::string &, bool) {
    return "undefined";
}

std::shared_ptr<BaseUtils> PermUtils::GetInstance() {
    SharedInstance<PermUtils> &shared =
        ProcessShared<PermUtils>::Get([] { return std::make_shared<PermUtils>(); });
    return TakeOrTwin<BaseUtils, NullUtils>(shared.tmpRef);
}

int PermUtils::FileRead(const std::string &path, std::stringstream &out) {
    // Never waits on a FIFO (the open does without O_NONBLOCK), and reads
    // only a regular file (procfs files count as such).
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // Checked before anything is written to out, so a read that fails halfway leaves the caller's
    // stream unchanged.
    if (n < 0) {
        return -EIO;
    }
    out << text;
    return 0;
}

std::string PermUtils::GetCmacCon(const std::string &context) {
    if (!EnvManager::IsSeaDomain()) {
        return context;
    }
    std::vector<std::string> parts;
    std::stringstream fields(context);
    for (std::string part; std::getline(fields, part, ':');) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    // In the sea domain "system_u:object_r:demo_t:s0" becomes "demo_t". Empty fields are not
    // counted, and a context without exactly four parts comes back unchanged.
    return parts.size() == 4 ? parts[2] : context;
}

std::string PermUtils::AdaptProcNameToContext(const std::string &name, bool sea) {
    return sea ? name + "_t" : "system_u:object_r:" + name + "_t:s0";
}

}  // namespace VuIam
