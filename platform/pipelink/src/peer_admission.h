// Who may connect to a server endpoint: the pid it is bound to (a process's
// own channel), the SELinux context it names and, for a single-client pipe,
// this process's own user, from the kernel's view of the connecting socket,
// never from anything the peer sends.
#ifndef PIPELINK_PEER_ADMISSION_H
#define PIPELINK_PEER_ADMISSION_H

#include <string>

namespace pipelink {

struct AdmissionRule {
    int pid = -1;               // -1: any process
    std::string context;        // empty: any context
    bool sameUser = false;      // only a process of this process's user
    bool singleClient = false;  // one live client at a time (-EBUSY for more)
};

// 0 when the peer on sock may use the endpoint, else a negative errno
// (-EACCES for a foreign peer).
int AdmitPeer(int sock, const AdmissionRule &rule);

// 0 when the process at the other end of sock runs as this process's user,
// else -EACCES (or the failure of the query).
int CheckSameUser(int sock);

// Whether name is configured as single-client: PIPELINK_SINGLE_CLIENT, a
// ','-separated list of names (empty: none), "sea_warden" when unset.
bool IsSingleClientName(const char *name);

}  // namespace pipelink

#endif
