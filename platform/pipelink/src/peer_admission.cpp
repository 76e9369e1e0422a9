/*
 * Decides from the kernel's credentials and the SELinux context of a connected socket whether its
 * peer may go on, answering 0 or a negative errno. AdmitPeer tests user and pid before the context
 * and stops at the first mismatch. The single-client lookup stands apart: it only reads the
 * environment, and AdmitPeer does not consult rule.singleClient.
 */
#include "peer_admission.h"

#include <selinux/selinux.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pipelink {

namespace {

// The kernel's record of the process at the other end of sock.
int PeerCredentials(int sock, ucred *cred) {
    socklen_t len = sizeof(*cred);
    return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, cred, &len) != 0 ? -errno : 0;
}

}  // namespace

int CheckSameUser(int sock) {
    ucred cred = {};
    int rc = PeerCredentials(sock, &cred);
    if (rc != 0) {
        return rc;
    }
    return cred.uid == geteuid() ? 0 : -EACCES;
}

bool IsSingleClientName(const char *name) {
    const char *configured = getenv("PIPELINK_SINGLE_CLIENT");
    std::string names = configured != nullptr ? configured : "sea_warden";
    size_t from = 0;
    while (from <= names.size()) {
        size_t comma = names.find(',', from);
        size_t end = comma == std::string::npos ? names.size() : comma;
        // Empty pieces are skipped, so "a,,b" holds just "a" and "b", and an empty name never
        // matches.
        if (end > from && names.compare(from, end - from, name) == 0) {
            return true;
        }
        from = end + 1;
    }
    return false;
}

int AdmitPeer(int sock, const AdmissionRule &rule) {
    if (rule.sameUser || rule.pid != -1) {
        ucred cred = {};
        int rc = PeerCredentials(sock, &cred);
        if (rc != 0) {
            return rc;
        }
        if ((rule.sameUser && cred.uid != geteuid()) || (rule.pid != -1 && cred.pid != rule.pid)) {
            return -EACCES;
        }
    }
    // is_selinux_enabled may also return -1 on error, hence the comparison with 0.
    if (!rule.context.empty() && is_selinux_enabled() > 0) {
        char *peer = nullptr;
        if (getpeercon(sock, &peer) != 0) {
            return -EACCES;
        }
        bool same = strcmp(peer, rule.context.c_str()) == 0;
        // getpeercon allocated the string, so it is freed before either return.
        freecon(peer);
        if (!same) {
            return -EACCES;
        }
    }
    return 0;
}

}  // namespace pipelink
