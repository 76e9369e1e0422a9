#include "pipe_path.h"

#include <openssl/evp.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pipelink {
namespace {

constexpr size_t kHashHexChars = 32;

// The folder named by var, else the default under WARDEN_FS_ROOT: the root
// folder that moves every fixed path of the card for tests and demos, so
// warden's clean-up of its pipe folder sees these files.
std::string FolderFromEnv(const char *var, const char *fallback) {
    const char *value = getenv(var);
    const char *root = getenv("WARDEN_FS_ROOT");
    std::string dir = (value != nullptr && value[0] != '\0') ? value
                      : (root != nullptr && root[0] != '\0') ? std::string(root) + fallback
                                                             : fallback;
    if (dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

// "~" and 32 hex digits of SHA-256 over the key material: fixed length, and
// no plain name can take that form because plain names never hold a '~'.
int HashedFileName(const std::string &material, std::string *out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(material.data(), material.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
        return -EIO;
    }
    std::string name = "~";
    char hex[3];
    for (size_t i = 0; i < kHashHexChars / 2; i++) {
        snprintf(hex, sizeof(hex), "%02x", digest[i]);
        name += hex;
    }
    *out = name;
    return 0;
}

}  // namespace

bool IsValidPipeName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.size() <= kMaxNameLength;
}

std::string SelfName() {
    const char *value = getenv("PIPELINK_SELF_NAME");
    if (value != nullptr && value[0] != '\0') {
        return value;
    }
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

int ResolvePipePath(const char *name, int domain, bool isServer, PipePath *out) {
    if (name == nullptr || domain < 0 || domain > 2) {
        return -EINVAL;
    }
    std::string pipeName = name;
    if (pipeName.size() > kMaxNameLength) {
        return -ENAMETOOLONG;
    }
    if (!IsValidPipeName(pipeName)) {
        return -EINVAL;
    }
    PipePath result;
    result.dir = domain == 2 ? FolderFromEnv("PIPELINK_PEER_DIR", kDefaultPeerDir)
                             : FolderFromEnv("PIPELINK_DIR", kDefaultDir);

    std::string file;
    std::string material;
    bool mustHash = false;
    if (domain == 0) {
        std::string self = SelfName();
        if (!IsValidPipeName(self)) {
            return -ENOENT;
        }
        // The server end's own name comes first, whichever end we are.
        const std::string &server = isServer ? self : pipeName;
        const std::string &client = isServer ? pipeName : self;
        file = server + "~" + client;
        material = std::string("p") + '\0' + server + '\0' + client;
        mustHash = server.find('~') != std::string::npos;
    } else {
        file = pipeName;
        material = std::string("n") + '\0' + pipeName;
        mustHash = pipeName.find('~') != std::string::npos;
    }
    const size_t maxPath = sizeof(sockaddr_un{}.sun_path) - 1;
    if (mustHash || result.dir.size() + file.size() > maxPath) {
        int rc = HashedFileName(material, &file);
        if (rc != 0) {
            return rc;
        }
        if (result.dir.size() + file.size() > maxPath) {
            return -ENAMETOOLONG;
        }
    }
    result.path = result.dir + file;
    *out = result;
    return 0;
}

}  // namespace pipelink
