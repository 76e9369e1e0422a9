/*
 * Connects the channel library to the command handlers of this process. A channel callback passes
 * each request to IamCommServiceHandle, which checks its size against the packet header, looks up
 * the handler registered for the command and runs it with the first payload item. Handlers must be
 * registered before their commands arrive, as a request without one is logged and dropped. The
 * descriptor of the process's own channel is kept in one atomic that the two GetEzcomFd functions
 * share.
 */
#include "iam_comm_service.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "env_manager.h"
#include "gen_proc_info.h"
#include "iam_syslog.h"
#include "nodestructor/no_destructor.h"
#include "pipeopen/pipe_open.h"
#include "stubkit/stubkit.h"

#define CLIENT_LOG(level, ...) IamSyslog(IAM_LOG_TYPE_GENERAL, (level), __LINE__, __FILE__, __VA_ARGS__)

namespace VuIam {
namespace {

constexpr uint32_t kInvalidGid = 0xFFFFFFFFu;

class HandlerTable {
  public:
    void Set(uint32_t command, VfsCommandHandler handler) {
        std::lock_guard<std::mutex> guard(mutex_);
        handlers_[command] = std::move(handler);
    }
    // Returns a copy, so the handler runs without the table's lock and may itself register
    // handlers. An unknown command gives an empty function.
    VfsCommandHandler Get(uint32_t command) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = handlers_.find(command);
        return found != handlers_.end() ? found->second : VfsCommandHandler();
    }

  private:
    std::mutex mutex_;
    std::map<uint32_t, VfsCommandHandler> handlers_;
};

// Never destroyed: channel threads may still dispatch while the process exits.
HandlerTable &Handlers() {
    static NoDestructor<HandlerTable> table;
    return *table;
}

std::atomic<int> localIamFd{-ENOTCONN};

}  // namespace

void RegisterServiceHandleMethod(uint32_t command, VfsCommandHandler handler) {
    Handlers().Set(command, std::move(handler));
}

bool CheckRequestMsgParaInvaild(const EzcomRequest *request) {
    return request == nullptr || request->data == nullptr || request->size == 0;
}

void IamCommServiceHandle(int fd, EzcomRequest *request, const std::weak_ptr<GenProcInfo> &proc) {
    if (request == nullptr) {
        CLIENT_LOG(LOG_INFO, "VFS channel fd=%d: peer gone.\n", fd);
        return;
    }
    if (CheckRequestMsgParaInvaild(request) || request->size < IAM_COMM_HEADER_SIZE) {
        CLIENT_LOG(LOG_ERR, "VFS channel fd=%d: drop a request of %u bytes.\n", fd, request->size);
        return;
    }
    IamCommProto header{};
    memcpy(&header, request->data, sizeof(header));
    // The subtraction cannot wrap, since shorter requests were dropped above. With a 32-byte
    // header, a request of 56 bytes must state a payload of 24.
    if (header.payloadLen != request->size - IAM_COMM_HEADER_SIZE) {
        CLIENT_LOG(LOG_ERR, "VFS channel fd=%d: payload length %u does not match %u received bytes.\n", fd,
                   header.payloadLen, request->size);
        return;
    }
    VfsCommandHandler handler = Handlers().Get(header.command);
    if (!handler) {
        CLIENT_LOG(LOG_ERR, "VFS channel fd=%d: no handler for command %u.\n", fd, header.command);
        return;
    }
    // The item functions accept only pointers into known packets. This entry ends when the
    // function returns, so a handler that defers work must copy the values it needs first.
    ScopedReceivedPacket known(request->data, request->size);
    const IamCommType *item =
        header.payloadLen != 0 ? reinterpret_cast<const IamCommType *>(request->data + IAM_COMM_HEADER_SIZE)
                               : nullptr;
    // Exceptions end here, so a failing handler does not unwind into the channel library that made
    // the callback.
    try {
        handler(fd, request->id, item, proc);
    } catch (const std::exception &error) {
        CLIENT_LOG(LOG_ERR, "VFS channel fd=%d: handler of command %u failed: %s.\n", fd, header.command,
                   error.what());
    } catch (...) {
        CLIENT_LOG(LOG_ERR, "VFS channel fd=%d: handler of command %u failed.\n", fd, header.command);
    }
}

// Sends the bare header with no payload; the copy exists because the response takes a pointer to
// non-const bytes.
int IamCommSendResponse(int fd, uint32_t requestId, const IamCommProto &header) {
    IamCommProto copy = header;
    EzcomResponse response{requestId, reinterpret_cast<uint8_t *>(&copy), sizeof(copy)};
    return EzcomSendResponse(fd, &response);
}

int IamCommClosePipe(int fd, const char *reason) {
    CLIENT_LOG(LOG_INFO, "%s: close fd=%d.\n", reason != nullptr ? reason : "", fd);
    if (fd < 1) {
        return -EBADF;
    }
    return EzcomClose(fd);
}

// An appGid of 0xFFFFFFFF means none was given, and ownGid takes its place.
int32_t GetChannelGidForLink(uint32_t appGid, uint32_t ownGid) {
    return static_cast<int32_t>(appGid != kInvalidGid ? appGid : ownGid);
}

int GetEzcomFdToLocalIamSelf(const std::shared_ptr<GenProcInfo> &self) {
    if (self == nullptr) {
        return -EINVAL;
    }
    std::string pipeName = self->name + "__" + std::to_string(self->pid) + "__10000";
    // The callback holds the process record weakly, so an open channel does not keep it alive.
    // Handlers must lock the pointer and expect null.
    std::weak_ptr<GenProcInfo> weak = self;
    EzcomOpenAttr attr = PipeOpenAttr(
        pipeName.c_str(), [weak](int fd, EzcomRequest *request) { IamCommServiceHandle(fd, request, weak); });
    attr.pid = static_cast<int32_t>(self->pid);
    attr.domain = EnvManager::IsSeaDomain() ? 2 : 1;
    int fd = OpenPipeRetryOnce(attr);
    // A failed open leaves the descriptor stored earlier in place.
    if (fd > 0) {
        localIamFd.store(fd);
    }
    return fd;
}

// A positive fd replaces the stored one; 0 or a negative value only reads it. Until one is stored,
// the result is -ENOTCONN.
int GetEzcomFdToLocalIam(int fd) {
    if (fd > 0) {
        localIamFd.store(fd);
    }
    return localIamFd.load();
}

}  // namespace VuIam
