/*
 * libpipelink.so.1 stand-in: named pipes that carry requests and responses.
 *
 * An endpoint is an AF_UNIX SOCK_SEQPACKET socket file in a pipe folder:
 * PIPELINK_DIR (default "/dev/shm/iam/pipelink/") for domains 0 and 1,
 * PIPELINK_PEER_DIR (default "/dev/shm/iam/pipelink_peer/") for domain 2,
 * the other OS domain. WARDEN_FS_ROOT, when set, goes in front of the defaults. Domain-0 names are
 * pair-local: the file is keyed by the server's own process name and the client's, so a server named after a
 * peer meets that peer's client named after the server. The own process name is PIPELINK_SELF_NAME, or the
 * program's short name.
 *
 * Every result is 0 or a descriptor on success and a negative errno value
 * on failure. Descriptors are positive and never reused.
 */
#ifndef PIPELINK_PIPELINK_H
#define PIPELINK_PIPELINK_H

#include <cstdint>
#include <functional>

struct EzcomRequest {
    uint32_t id;    // chosen by the library; a response carries its request's id
    uint8_t *data;  // null when size is 0
    uint32_t size;
};
using EzcomResponse = EzcomRequest;

// Receive callback: fd is the descriptor EzcomOpen returned; a null request
// means the last peer went away. The request is valid only during the call.
using EzcomCallback = std::function<void(int fd, EzcomRequest *request)>;

struct EzcomOpenAttr {
    const char *name;
    EzcomCallback callback;  // may be empty: requests are then dropped
    int32_t optionA;         // ms to wait for the other end; <= 0: do not wait
    int32_t optionB;         // recorded only
    int32_t gid;             // group of a server's socket file; -1: keep
    int32_t linkFlags;       // recorded only (callers pass 1)
    uint64_t reserved;       // recorded only (callers pass 0)
    int32_t pid;             // server: only this pid may connect; -1: any
    bool isServer;
    int32_t domain;       // 0 pair-local, 1 this OS, 2 the other OS
    const char *context;  // server: SELinux context a peer must have; null: any
};

// Largest payload of one request or response.
constexpr uint32_t EZCOM_MAX_PAYLOAD = 65536;

int EzcomOpen(const EzcomOpenAttr *attr);
// One-way request; request->id receives the library's id.
int EzcomSendRequest(int fd, EzcomRequest *request);
// Request and wait for its answer without a time limit; 0 when answered.
int EzcomRPCSync(int fd, EzcomRequest *request, EzcomResponse *response);
// As EzcomRPCSync, -110 (-ETIMEDOUT) after timeoutMs; a late answer is dropped.
int EzcomTimedRPCSync(int fd, EzcomRequest *request, EzcomResponse *response, int timeoutMs);
// Answers the request whose id response->id names, on the descriptor it came in on.
int EzcomSendResponse(int fd, EzcomResponse *response);
// Frees the data of an RPC's response; safe on a zeroed or destroyed record.
void DestroyResponse(EzcomResponse *response);
// Closes an endpoint: its connections, threads and (for a server) socket file.
int EzcomClose(int fd);

#endif
