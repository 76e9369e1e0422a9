// The socket files behind endpoints: creating a server's listening socket
// (refusing a name held by a live endpoint, replacing a stale file) and
// connecting a client to one.
#ifndef PIPELINK_SOCKET_FILE_H
#define PIPELINK_SOCKET_FILE_H

#include <sys/types.h>

#include <string>

#include "pipe_path.h"

namespace pipelink {

struct ListeningSocket {
    int sock = -1;
    dev_t dev = 0;  // identity of the file we bound, so close removes only ours
    ino_t ino = 0;
};

// Binds and listens on where.path with mode 0660 and group gid (-1: keep; also
// kept, and said once on stderr, when this process may not give that group).
// -EADDRINUSE when a live endpoint holds the name.
int CreateListeningSocket(const PipePath &where, int gid, ListeningSocket *out);

// Removes the socket file when it is still the one we bound.
void RemoveSocketFile(const std::string &path, const ListeningSocket &bound);

// Connects to path, retrying while no server listens until waitMs passes
// (one attempt when waitMs <= 0). A connected socket (>= 0), -ETIMEDOUT when
// no server answered, or another negative errno.
int ConnectSocket(const std::string &path, int waitMs);

}  // namespace pipelink

#endif
