// Who may connect to a server endpoint: the pid it is bound to (a process's
// own channel) and the SELinux context it names, from the kernel's view of
// the connecting socket, never from anything the peer sends.
#ifndef PIPELINK_PEER_ADMISSION_H
#define PIPELINK_PEER_ADMISSION_H

#include <string>

namespace pipelink {

struct AdmissionRule {
    int pid = -1;         // -1: any process
    std::string context;  // empty: any context
};

// 0 when the peer on sock may use the endpoint, else a negative errno
// (-EACCES for a foreign peer).
int AdmitPeer(int sock, const AdmissionRule &rule);

}  // namespace pipelink

#endif
