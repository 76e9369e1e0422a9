#include "peer_admission.h"

#include <selinux/selinux.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pipelink {

int AdmitPeer(int sock, const AdmissionRule &rule) {
    if (rule.pid != -1) {
        ucred cred = {};
        socklen_t len = sizeof(cred);
        if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            return -errno;
        }
        if (cred.pid != rule.pid) {
            return -EACCES;
        }
    }
    if (!rule.context.empty() && is_selinux_enabled() > 0) {
        char *peer = nullptr;
        if (getpeercon(sock, &peer) != 0) {
            return -EACCES;
        }
        bool same = strcmp(peer, rule.context.c_str()) == 0;
        freecon(peer);
        if (!same) {
            return -EACCES;
        }
    }
    return 0;
}

}  // namespace pipelink
