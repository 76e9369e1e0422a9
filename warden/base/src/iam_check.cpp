/*
 * Checks a process name against its stated length and reads a configuration file into a stream.
 * LoadFile resolves the path through TransferToRealPath first, then opens the resolved one.
 * Success is 0 and failure is negative: name and path errors carry an errno code, while a failed
 * open or read gives plain -1.
 */
#include "warden/base/iam_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "warden/base/iam_log.h"

namespace {

constexpr size_t kRealPathBufSize = 4096;
// One less than the buffer LoadFile reads into, which leaves room for the terminating zero.
constexpr size_t kReadChunk = 1023;

int CloseConfigFile(int fd) {
    int ret = close(fd);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Close Config file fail: ret=%d.\n", ret);
    }
    return ret;
}

}  // namespace

// The length excludes the terminating zero and must match exactly: for "abc" 3 passes, 2 fails
// because the scan of three bytes finds 3, and 4 fails because the scan stops at 3.
int CheckInputName(const char *name, unsigned long length, unsigned long maxLength) {
    using VuIam::IAM_LOG_TYPE_NAME_CHECK;
    if (name == nullptr) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_NAME_CHECK, LOG_ERR, "The input parameter target process-name is NULL.\n");
        return -EINVAL;
    }
    if (length == 0) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_NAME_CHECK, LOG_ERR,
                      "Length of process name is invalid, value=0, range(0, %zu]\n",
                      static_cast<size_t>(maxLength));
        return -EINVAL;
    }
    if (length > maxLength) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_NAME_CHECK, LOG_ERR,
                      "Length of process name is invalid, value=%zu, range(0, %zu]\n",
                      static_cast<size_t>(length), static_cast<size_t>(maxLength));
        return -EINVAL;
    }
    // Bounded by length + 1 so a name that is not terminated where the caller
    // says is never read past that point.
    size_t realLength = strnlen(name, length + 1);
    if (realLength != length) {
        IAM_LOG_TYPED(
            IAM_LOG_TYPE_NAME_CHECK, LOG_ERR,
            "Length of process name(value=%zu) is not equal to the length of target process(value=%zu)\n",
            static_cast<size_t>(length), realLength);
        return -EINVAL;
    }
    return 0;
}

// Replaces path with its absolute form, links resolved; on failure path stays as it was. The file
// must exist, as realpath fails otherwise.
int TransferToRealPath(std::string &path) {
    char resolved[kRealPathBufSize] = {0};
    static_assert(kRealPathBufSize >= PATH_MAX, "realpath needs PATH_MAX bytes");
    if (realpath(path.c_str(), resolved) == nullptr) {
        return -errno;
    }
    size_t length = strnlen(resolved, sizeof(resolved));
    if (length == 0) {
        return -EINVAL;
    }
    if (length >= sizeof(resolved)) {
        return -ENAMETOOLONG;
    }
    path.assign(resolved, length);
    return 0;
}

// Text is appended to out chunk by chunk, so a read that fails midway returns -1 with the earlier
// chunks already in it. An empty file is an error too.
int LoadFile(const std::string &path, std::stringstream &out) {
    std::string realPath = path;
    int ret = TransferToRealPath(realPath);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Transfer RealPath fail err=%d.\n", ret);
        return ret;
    }
    int fd = open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        IAM_LOG(LOG_ERR, "Open Config file %s failed.\n", realPath.c_str());
        return -1;
    }
    char buf[kReadChunk + 1] = {0};
    errno = 0;  // an empty file sets none; report 0 rather than a stale value
    ssize_t n = read(fd, buf, kReadChunk);
    if (n <= 0) {
        IAM_LOG(LOG_ERR, "Read Config file fail: ret=%d, errno=%d.\n", static_cast<int>(n), errno);
        (void)CloseConfigFile(fd);
        return -1;
    }
    while (n > 0) {
        buf[n] = '\0';
        out << buf;  // up to the chunk's first zero byte
        n = read(fd, buf, kReadChunk);
        if (n < 0) {
            IAM_LOG(LOG_ERR, "Read Config file fail: ret=%d.\n", static_cast<int>(n));
            (void)CloseConfigFile(fd);
            return -1;
        }
    }
    (void)CloseConfigFile(fd);
    return 0;
}
