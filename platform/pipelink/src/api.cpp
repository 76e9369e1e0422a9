// The library's entry points: argument checks, failure injection, the stub
// journal, and the hand-over to endpoints and connections.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "connection.h"
#include "endpoint.h"
#include "open_faults.h"
#include "peer_admission.h"
#include "pipe_path.h"
#include "pipelink.h"
#include "registry.h"
#include "socket_file.h"
#include "stubkit/stubkit.h"
#include "wire.h"

using namespace pipelink;

namespace {

// A server that accepted but neither welcomes nor refuses within this long is broken.
constexpr int kWelcomeWaitMs = 5000;

// Says hello and waits for the server's verdict: 0 when welcomed, otherwise a negative errno. The
// socket stays the caller's to close in either case.
int ClientHandshake(int sock) {
    int rc = SendPacket(sock, Kind::kHello, 0, nullptr, 0);
    if (rc != 0 && rc != -EPIPE) {
        return rc;  // on -EPIPE a refusal may still wait to be read
    }
    rc = WaitReadable(sock, kWelcomeWaitMs);
    if (rc <= 0) {
        return rc == 0 ? -ETIMEDOUT : rc;
    }
    // A header's room is enough, because the welcome and the refusal carry no payload.
    uint8_t buf[kHeaderSize];
    Header h;
    long n = RecvPacket(sock, buf, sizeof(buf), &h);
    if (n <= 0) {
        return n == 0 ? -ECONNREFUSED : static_cast<int>(n);
    }
    if (h.kind == static_cast<uint32_t>(Kind::kWelcome)) {
        return 0;
    }
    // A refusal carries its errno as a positive number in the id field: 13 comes back as -13.
    // Without the range check an id of 0 would read as success, and 0xFFFFFFFF would turn into the
    // positive 1 and pass for a descriptor.
    if (h.kind == static_cast<uint32_t>(Kind::kRefuse) && h.id > 0 && h.id < 4096) {
        return -static_cast<int>(h.id);
    }
    return -EPROTO;
}

// Runs before the endpoint starts, so that a callback fired at once by a new thread can already
// find the descriptor, for example to answer through EzcomSendResponse.
int Publish(const std::shared_ptr<Endpoint> &endpoint) {
    InsertEndpoint(endpoint->fd(), endpoint);
    return endpoint->fd();
}

// Unlists first, the reverse of EzcomClose, so that nobody looks up an endpoint whose start failed
// while it is being closed.
void Withdraw(const std::shared_ptr<Endpoint> &endpoint) {
    RemoveEndpoint(endpoint->fd());
    endpoint->Close();
}

int OpenServer(const EzcomOpenAttr &attr, const PipePath &where) {
    ListeningSocket listening;
    int rc = CreateListeningSocket(where, attr.gid, &listening);
    if (rc != 0) {
        return rc;
    }
    int fd = ReserveDescriptor();
    if (fd < 0) {
        // No endpoint exists yet to own the socket and its file, so both are undone here.
        RemoveSocketFile(where.path, listening);
        close(listening.sock);
        return fd;
    }
    auto endpoint = std::make_shared<Endpoint>(fd, attr.callback);
    AdmissionRule rule;
    rule.pid = attr.pid;
    rule.context = attr.context != nullptr ? attr.context : "";
    rule.singleClient = IsSingleClientName(attr.name);
    // Pipes with a single-client name also tie the peer to the same user; OpenClient makes the
    // matching check from its side.
    rule.sameUser = rule.singleClient;
    Publish(endpoint);
    try {
        endpoint->StartServer(where.path, listening, rule);
    } catch (const std::system_error &) {
        Withdraw(endpoint);
        return -EAGAIN;
    }
    if (attr.optionA > 0) {
        // The outcome is ignored: the descriptor is returned even if no peer came in time, and
        // requests on it give -ENOTCONN until one connects.
        endpoint->WaitForPeer(attr.optionA);  // a later peer may still come
    }
    return fd;
}

int OpenClient(const EzcomOpenAttr &attr, const PipePath &where) {
    int sock = ConnectSocket(where.path, attr.optionA);
    if (sock < 0) {
        return sock;
    }
    int rc = ClientHandshake(sock);
    if (rc == 0 && IsSingleClientName(attr.name)) {
        rc = CheckSameUser(sock);  // the server of such a pipe is one of our own
    }
    // Carries an earlier failure over into fd, so that the single branch below closes the socket
    // for a failed handshake, a failed user check and a lack of descriptors alike.
    int fd = rc == 0 ? ReserveDescriptor() : rc;
    if (fd < 0) {
        close(sock);
        return fd;
    }
    auto endpoint = std::make_shared<Endpoint>(fd, attr.callback);
    Publish(endpoint);
    try {
        endpoint->StartClient(sock);
    } catch (const std::system_error &) {
        Withdraw(endpoint);
        return -EAGAIN;
    }
    return fd;
}

int OpenChecked(const EzcomOpenAttr &attr) {
    int forced = 0;
    // Comes before the name is resolved, so an injected failure creates no socket or file.
    if (TakeInjectedOpenFault(attr.name, &forced)) {
        return forced;
    }
    PipePath where;
    int rc = ResolvePipePath(attr.name, attr.domain, attr.isServer, &where);
    if (rc != 0) {
        return rc;
    }
    return attr.isServer ? OpenServer(attr, where) : OpenClient(attr, where);
}

// Also checks responses, which are the same type. Null data is fine with size 0; a size of 65536
// passes and 65537 gives -EMSGSIZE.
int CheckRequest(const EzcomRequest *request) {
    if (request == nullptr || (request->size > 0 && request->data == nullptr)) {
        return -EINVAL;
    }
    return request->size > EZCOM_MAX_PAYLOAD ? -EMSGSIZE : 0;
}

// Leaves *rc alone unless a value is forced; callers rely on that to go on with their 0. A forced
// 0 also counts as forced: the call then reports success without sending, and an RPC's response
// stays zeroed.
bool Forced(const char *func, int *rc) {
    long value = 0;
    if (stub_forced_result(func, &value) != STUB_FORCED_VALUE) {
        return false;
    }
    *rc = static_cast<int>(value);
    return true;
}

// The connection that requests on fd use: -EBADF for an unknown
// descriptor, -ENOTCONN while no peer is connected.
int ConnectionOf(int fd, std::shared_ptr<Connection> *conn) {
    auto endpoint = FindEndpoint(fd);
    if (endpoint == nullptr) {
        return -EBADF;
    }
    *conn = endpoint->PickConnection();
    return *conn != nullptr ? 0 : -ENOTCONN;
}

// Shared body of both RPC calls; a negative timeoutMs means no limit. A null response returns
// before the journal, while other failures from here on are journaled.
int Rpc(const char *func, int fd, EzcomRequest *request, EzcomResponse *response, int timeoutMs) {
    if (response == nullptr) {
        return -EINVAL;
    }
    // Zeroed first, so the record is safe for DestroyResponse whatever happens.
    *response = EzcomResponse{0, nullptr, 0};
    int rc = CheckRequest(request);
    std::shared_ptr<Connection> conn;
    // Each step runs only if the ones before it left rc at 0, so the first failure, or the forced
    // value, is what gets returned.
    if (rc == 0 && !Forced(func, &rc) && (rc = ConnectionOf(fd, &conn)) == 0) {
        // Call fills in request->id before it sends, so the id may be set even when the call fails
        // or times out.
        rc = conn->Call(request->data, request->size, timeoutMs, response, &request->id);
    }
    stub_journal("pipelink", func, "fd=%d size=%u timeout=%d rc=%d", fd, request ? request->size : 0U,
                 timeoutMs, rc);
    return rc;
}

}  // namespace

int EzcomOpen(const EzcomOpenAttr *attr) {
    if (attr == nullptr) {
        return -EINVAL;
    }
    // The open runs before the journal line so that the line can carry its result; a null name is
    // journaled too, as "(null)".
    int rc = attr->name != nullptr ? OpenChecked(*attr) : -EINVAL;
    char name[512];
    char context[512];
    stub_journal("pipelink", "EzcomOpen",
                 "name=%s server=%d domain=%d optionA=%d optionB=%d gid=%d pid=%d context=%s rc=%d",
                 stub_escape(name, sizeof(name), attr->name ? attr->name : "(null)"), attr->isServer ? 1 : 0,
                 attr->domain, attr->optionA, attr->optionB, attr->gid, attr->pid,
                 stub_escape(context, sizeof(context), attr->context ? attr->context : "(null)"), rc);
    return rc;
}

int EzcomSendRequest(int fd, EzcomRequest *request) {
    int rc = CheckRequest(request);
    std::shared_ptr<Connection> conn;
    if (rc == 0 && !Forced("EzcomSendRequest", &rc) && (rc = ConnectionOf(fd, &conn)) == 0) {
        uint32_t id = NextWireId();
        rc = conn->Send(Kind::kSend, id, request->data, request->size);
        // Unlike in an RPC, the caller's id changes only once the packet has been sent.
        if (rc == 0) {
            request->id = id;
        }
    }
    stub_journal("pipelink", "EzcomSendRequest", "fd=%d size=%u rc=%d", fd, request ? request->size : 0U, rc);
    return rc;
}

int EzcomRPCSync(int fd, EzcomRequest *request, EzcomResponse *response) {
    return Rpc("EzcomRPCSync", fd, request, response, -1);
}

int EzcomTimedRPCSync(int fd, EzcomRequest *request, EzcomResponse *response, int timeoutMs) {
    // Refused here because Rpc would take a negative value as no limit at all; 0 is allowed and
    // sets a deadline that is already due. The response is still zeroed, so DestroyResponse may
    // follow.
    if (timeoutMs < 0) {
        if (response != nullptr) {
            *response = EzcomResponse{0, nullptr, 0};
        }
        return -EINVAL;
    }
    return Rpc("EzcomTimedRPCSync", fd, request, response, timeoutMs);
}

int EzcomSendResponse(int fd, EzcomResponse *response) {
    int rc = CheckRequest(response);
    if (rc == 0 && !Forced("EzcomSendResponse", &rc)) {
        auto endpoint = FindEndpoint(fd);
        // Goes through the endpoint rather than ConnectionOf: the answer belongs to the peer that
        // sent the request, and only the id tells which that was.
        rc = endpoint != nullptr ? endpoint->Reply(response->id, response->data, response->size) : -EBADF;
    }
    stub_journal("pipelink", "EzcomSendResponse", "fd=%d id=%u size=%u rc=%d", fd,
                 response ? response->id : 0U, response ? response->size : 0U, rc);
    return rc;
}

void DestroyResponse(EzcomResponse *response) {
    if (response == nullptr) {
        return;
    }
    // Pairs with the malloc in Connection::DeliverReply. Clearing the pointer makes a second call
    // harmless, as free(nullptr) does nothing.
    free(response->data);
    response->data = nullptr;
    response->size = 0;
}

int EzcomClose(int fd) {
    // Listed until closed: a second close of the same descriptor meanwhile
    // returns only once the first has finished (the pipe's name is free then).
    auto endpoint = FindEndpoint(fd);
    // A Close that returns false is reported like an unknown descriptor, and the entry is then
    // left for the call that succeeded to remove.
    int rc = endpoint != nullptr && endpoint->Close() ? 0 : -EBADF;
    if (rc == 0) {
        RemoveEndpoint(fd);
    }
    stub_journal("pipelink", "EzcomClose", "fd=%d rc=%d", fd, rc);
    return rc;
}
