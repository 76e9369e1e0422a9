// Where an endpoint's socket file lives: the folder chosen by the domain and
// a file name derived from the pipe name (and, in domain 0, both ends' names).
#ifndef PIPELINK_PIPE_PATH_H
#define PIPELINK_PIPE_PATH_H

#include <string>

namespace pipelink {

constexpr const char *kDefaultDir = "/dev/shm/iam/pipelink/";
constexpr const char *kDefaultPeerDir = "/dev/shm/iam/pipelink_peer/";
constexpr size_t kMaxNameLength = 1024;

struct PipePath {
    std::string dir;   // with a trailing '/'
    std::string path;  // dir + file name
};

// 0, or -EINVAL for a bad name or domain, -ENAMETOOLONG when even the hashed
// form does not fit a socket address, -ENOENT when the own name is unknown.
int ResolvePipePath(const char *name, int domain, bool isServer, PipePath *out);

// The own process name used for domain-0 keys.
std::string SelfName();

// True for a usable pipe name: non-empty, no '/', not "." or "..".
bool IsValidPipeName(const std::string &name);

}  // namespace pipelink

#endif
