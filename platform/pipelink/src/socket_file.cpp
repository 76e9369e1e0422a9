#include "socket_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace pipelink {
namespace {

sockaddr_un AddressOf(const std::string &path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);  // fits: checked by ResolvePipePath
    return addr;
}

int MakeDirs(const std::string &dir) {
    for (size_t pos = 1; pos < dir.size(); pos++) {
        if (dir[pos] != '/') {
            continue;
        }
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0775) != 0 && errno != EEXIST) {
            return -errno;
        }
    }
    return 0;
}

// 1 when a server accepts connections on path, 0 when not (stale or absent).
int ProbeLive(const std::string &path) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -errno;
    }
    sockaddr_un addr = AddressOf(path);
    int rc = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int err = errno;
    close(s);  // a probe sends nothing, so the server drops it unannounced
    if (rc == 0) {
        return 1;
    }
    return (err == ECONNREFUSED || err == ENOENT) ? 0 : -err;
}

// Gives the file the group, or leaves it the creator's when this process may
// not (neither root nor a member of the group: EPERM), so that an unprivileged
// run still gets its endpoints; the mode then guards them alone, which is said
// once per process. 0, or -1 with errno set.
int SetGroup(const std::string &path, int gid) {
    if (fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid),
                 AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    if (errno != EPERM) {
        return -1;
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        char line[200];
        int n =
            snprintf(line, sizeof(line),
                     "pipelink: not root (nor in group %d): socket files keep the creator's group, and only "
                     "their mode 0660 guards them\n",
                     gid);
        size_t len = n > 0 ? std::min(static_cast<size_t>(n), sizeof(line) - 1) : 0;
        if (len > 0 && write(STDERR_FILENO, line, len) < 0) {
            // Nowhere to say it: the endpoint works all the same.
        }
    }
    return 0;
}

// Serialises the probe-unlink-bind sequence of all processes on one folder,
// so that two servers never both decide a file is stale and replace it.
class FolderLock {
  public:
    explicit FolderLock(const std::string &dir) {
        std::string lockPath = dir + ".pipelink.lock";
        fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace

int CreateListeningSocket(const PipePath &where, int gid, ListeningSocket *out) {
    int rc = MakeDirs(where.dir);
    if (rc != 0) {
        return rc;
    }
    FolderLock lock(where.dir);
    if (!lock.ok()) {
        return -errno;
    }
    struct stat st;
    if (lstat(where.path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return -EEXIST;  // never remove something that is not a pipe
        }
        rc = ProbeLive(where.path);
        if (rc != 0) {
            return rc > 0 ? -EADDRINUSE : rc;
        }
        if (unlink(where.path.c_str()) != 0 && errno != ENOENT) {
            return -errno;
        }
    }
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -errno;
    }
    sockaddr_un addr = AddressOf(where.path);
    // Until listen() no client can connect, so the file's mode and group are
    // right before anyone can reach the endpoint.
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        rc = -errno;
        close(s);
        return rc;
    }
    // The folder is group-writable, so a group member could swap the new file for
    // a symlink before its mode and group are set: never follow one here.
    if (fchmodat(AT_FDCWD, where.path.c_str(), 0660, AT_SYMLINK_NOFOLLOW) != 0 ||
        (gid != -1 && SetGroup(where.path, gid) != 0) || lstat(where.path.c_str(), &st) != 0 ||
        listen(s, SOMAXCONN) != 0) {
        rc = -errno;
        unlink(where.path.c_str());
        close(s);
        return rc;
    }
    if (!S_ISSOCK(st.st_mode)) {
        unlink(where.path.c_str());
        close(s);
        return -EEXIST;
    }
    out->sock = s;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    return 0;
}

void RemoveSocketFile(const std::string &path, const ListeningSocket &bound) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == bound.dev && st.st_ino == bound.ino) {
        unlink(path.c_str());
    }
}

int ConnectSocket(const std::string &path, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    int pauseMs = 1;
    for (;;) {
        int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (s < 0) {
            return -errno;
        }
        sockaddr_un addr = AddressOf(path);
        if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
            return s;
        }
        int err = errno;
        close(s);
        if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) {
            return -err;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return -ETIMEDOUT;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs < left ? pauseMs : left));
        pauseMs = pauseMs < 32 ? pauseMs * 2 : 32;
    }
}

}  // namespace pipelink
