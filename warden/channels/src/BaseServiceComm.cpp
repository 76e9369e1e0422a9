#include "warden/channels/BaseServiceComm.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "iam_comm_service.h"
#include "nodestructor/no_destructor.h"
#include "pipeopen/pipe_open.h"
#include "warden/base/iam_log.h"
#include "warden/base/test_seam.h"
#include "warden/channels/BaseServiceCommTestHooks.h"
#include "warden/channels/channel_name.h"

namespace VuIam {
namespace {

constexpr size_t kRequestTypes = 6;

// The resource manager process a channel was opened for.
struct ChannelOwner {
    std::string name;
    uint32_t pid;
};

struct ListedChannel {
    int fd;
    uint32_t pid;
};

using ResMgrRequestHandler = std::function<void(const ChannelOwner &owner, int fd, uint32_t requestId,
                                                const uint8_t *payload, uint32_t size)>;

// Never destroyed: a channel's thread may still handle a hang-up while the
// process exits.
struct ChannelState {
    std::mutex listMutex;
    // name -> the channel's descriptor and the process it was opened for
    std::unordered_map<std::string, ListedChannel> channelList;
    std::mutex subscriberMutex;
    // name -> the descriptor of the channel the subscription came on, so that
    // the end of a replaced channel leaves its successor's subscription alone
    std::unordered_map<std::string, int> regAllSystemState;

    std::once_flag readyCallbackOnce;
    ResMgrReadyCallback readyCallback;
    std::once_flag handlersOnce;
    std::array<ResMgrRequestHandler, kRequestTypes> requestHandlers;

    TestSeam<BaseServiceHangUpHooks> hangUpHooks;
};

ChannelState &State() {
    static NoDestructor<ChannelState> state;
    return *state;
}

// Every answer is one byte: 0 for success, 1 for failure (the code itself stays here).
void SendResponseToResMgr(int fd, uint32_t requestId, int result) {
    uint8_t reply = result != 0 ? 1 : 0;
    EzcomResponse response{requestId, &reply, sizeof(reply)};
    int ret = EzcomSendResponse(fd, &response);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "IAM failed to send resp to ResMgr %s, fd=%d, ret=%d.\n",
                GetResMgrNameByFd(fd).c_str(), fd, ret);
    }
}

void RejectResMgrRequest(const ChannelOwner &, int fd, uint32_t requestId, const uint8_t *, uint32_t) {
    SendResponseToResMgr(fd, requestId, -1);
}

// The name a resource manager sends must be the one its channel was opened for.
bool IsOwnName(const std::string &listed, const std::string &sent) {
    if (listed == sent) {
        return true;
    }
    IAM_LOG(LOG_ERR,
            "ResMgrReady PM send ResMgrName is %s, ResMgr send Name is %s, maybe PROC_NAME set err.\n",
            listed.c_str(), sent.c_str());
    return false;
}

// Drops the listing of name and its subscription only while they are the
// channel fd's: a removal outside the table's order (a hang-up, a replaced
// channel) may come after the table listed the name's next channel.
void UnlistChannel(const std::string &name, int fd) {
    {
        std::lock_guard<std::mutex> guard(State().listMutex);
        auto found = State().channelList.find(name);
        if (found != State().channelList.end() && found->second.fd == fd) {
            State().channelList.erase(found);
        }
    }
    std::lock_guard<std::mutex> guard(State().subscriberMutex);
    auto found = State().regAllSystemState.find(name);
    if (found != State().regAllSystemState.end() && found->second == fd) {
        State().regAllSystemState.erase(found);
    }
}

void ResMgrReadyUnpack(const ChannelOwner &owner, int fd, uint32_t requestId, const uint8_t *payload,
                       uint32_t size) {
    if (payload == nullptr || size == 0) {
        IAM_LOG(LOG_ERR, "ResMgrReadyUnpack input null buf, size=%lu bytes.\n",
                static_cast<unsigned long>(size));
        SendResponseToResMgr(fd, requestId, -EINVAL);
        return;
    }
    std::string name(reinterpret_cast<const char *>(payload), size);
    IAM_LOG(LOG_INFO, "IAM get ResMgr Ready %s, size=%lu bytes, fd=%d.\n", name.c_str(),
            static_cast<unsigned long>(size), fd);
    // A resource manager may only report itself ready, not another one.
    if (!IsOwnName(owner.name, name)) {
        SendResponseToResMgr(fd, requestId, -ENOENT);
        return;
    }
    if (!State().readyCallback) {
        IAM_LOG(LOG_ERR, "You should open channel to ResMgr first.\n");
        SendResponseToResMgr(fd, requestId, -ENOSYS);
        return;
    }
    // Whether the channel's process is still the live one is the table's call.
    SendResponseToResMgr(fd, requestId, State().readyCallback(name, owner.pid));
}

void RegAllSystemStateUnpack(const ChannelOwner &owner, int fd, uint32_t requestId, const uint8_t *payload,
                             uint32_t size) {
    if (payload == nullptr || size == 0) {
        IAM_LOG(LOG_ERR, "Input null buf, size=%lu bytes.\n", static_cast<unsigned long>(size));
        SendResponseToResMgr(fd, requestId, -EINVAL);
        return;
    }
    std::string name(reinterpret_cast<const char *>(payload), size);
    IAM_LOG(LOG_INFO, "IAM get RegAllSystemState req %s, size=%lu bytes, fd=%d.\n", name.c_str(),
            static_cast<unsigned long>(size), fd);
    if (!IsOwnName(owner.name, name)) {
        SendResponseToResMgr(fd, requestId, -ENOENT);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(State().subscriberMutex);
        State().regAllSystemState[name] = fd;
    }
    SendResponseToResMgr(fd, requestId, 0);
}

void RegisterResMgrRequestHandlers() {
    State().requestHandlers[RES_MGR_REJECTED] = RejectResMgrRequest;
    State().requestHandlers[RES_MGR_READY] = ResMgrReadyUnpack;
    State().requestHandlers[RES_MGR_REG_ALL_SYSTEM_STATE] = RegAllSystemStateUnpack;
}

void HandleChannelRequest(const ChannelOwner &owner, int fd, EzcomRequest *request) {
    if (request == nullptr) {
        IAM_LOG(LOG_INFO, "IAM recv a Disconnect Signal from ResMgr %s close fd=%d.\n", owner.name.c_str(),
                fd);
        IamCommClosePipe(fd, "Manage channel handler");
        BaseServiceHangUpHooks hooks = State().hangUpHooks.Get();
        if (hooks.afterClose) hooks.afterClose(fd);
        // The hang-up runs outside the table's order: the table may have
        // listed the name's next channel meanwhile, which stays.
        UnlistChannel(owner.name, fd);
        if (hooks.afterRemoval) hooks.afterRemoval(fd);
        return;
    }
    if (request->size == 0 || request->data == nullptr) {
        IAM_LOG(LOG_INFO, "IAM recv a msg with invalid size=%u bytes.\n", request->size);
        return;
    }
    uint8_t type = request->data[0];
    if (type >= kRequestTypes) {
        IAM_LOG(LOG_INFO, "IAM recv a msg with invalid type=%d.\n", type);
        return;
    }
    const ResMgrRequestHandler &handler = State().requestHandlers[type];
    if (!handler) {
        IAM_LOG(LOG_ERR, "ResMgrRequestType %d's handler has not been Registered.\n", type);
        return;
    }
    handler(owner, fd, request->id, request->data + 1, request->size - 1);
}

// Holds a new channel's callbacks until its creation has listed it (or given
// it up): a ready or a hang-up that arrives while the pipe is still opening
// then finds the descriptor under its name, and a hang-up cannot come before
// the listing and leave the closed descriptor listed for good.
class ListingGate {
  public:
    void Open() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens the gate on every way out of the creation, before a duplicate pipe is
// closed (closing waits for its callbacks).
class OpenGateOnExit {
  public:
    explicit OpenGateOnExit(std::shared_ptr<ListingGate> gate) : gate_(std::move(gate)) {}
    ~OpenGateOnExit() { Release(); }
    OpenGateOnExit(const OpenGateOnExit &) = delete;
    OpenGateOnExit &operator=(const OpenGateOnExit &) = delete;
    void Release() { gate_->Open(); }

  private:
    std::shared_ptr<ListingGate> gate_;
};

// The name and process listed for fd; an empty name when none.
ChannelOwner ListedOwnerOf(int fd) {
    std::lock_guard<std::mutex> guard(State().listMutex);
    for (const auto &entry : State().channelList) {
        if (entry.second.fd == fd) {
            return ChannelOwner{entry.first, entry.second.pid};
        }
    }
    return ChannelOwner{"", 0};
}

}  // namespace

std::string GetResMgrNameByFd(int fd) {
    return ListedOwnerOf(fd).name;
}

int CreateBaseServiceChannel(const std::string &name, uint32_t pid, uint32_t gid,
                             const ResMgrReadyCallback &callback) {
    int ret = CheckChannelName(name);
    if (ret != 0) {
        return ret;
    }
    if (!callback) {
        IAM_LOG(LOG_ERR, "Check Input handler nullptr.\n");
        return -EINVAL;
    }
    std::call_once(State().readyCallbackOnce, [&callback] {
        IAM_LOG(LOG_DEBUG, "Set ResMgr Callback for ready signal, and will not change.\n");
        State().readyCallback = callback;
    });
    ListedChannel replaced{-1, 0};
    {
        std::lock_guard<std::mutex> guard(State().listMutex);
        auto found = State().channelList.find(name);
        if (found != State().channelList.end()) {
            if (found->second.pid == pid) {
                IAM_LOG(LOG_INFO, "ResMgr %s's BaseServiceChannel has been created.\n", name.c_str());
                return 0;
            }
            replaced = found->second;
        }
    }
    if (replaced.fd > 0) {
        // A channel left for another process would keep this one out (only
        // the process it was opened for may connect). Closing waits for its
        // callbacks, so it happens outside the list mutex.
        IAM_LOG(LOG_INFO, "ResMgr %s's BaseServiceChannel fd=%d of pid=%u is replaced for pid=%u.\n",
                name.c_str(), replaced.fd, replaced.pid, pid);
        IamCommClosePipe(replaced.fd, "Manage channel replace");
        UnlistChannel(name, replaced.fd);
    }
    std::call_once(State().handlersOnce, RegisterResMgrRequestHandlers);

    // The channel's own name and process travel with its callback, which
    // waits until the channel is listed.
    auto gate = std::make_shared<ListingGate>();
    OpenGateOnExit openGate(gate);
    ChannelOwner owner{name, pid};
    EzcomOpenAttr attr = PipeOpenAttr(name.c_str(), [owner, gate](int fd, EzcomRequest *request) {
        gate->Wait();
        HandleChannelRequest(owner, fd, request);
    });
    attr.gid = GetChannelGidForLink(gid, getgid());
    // Only the process it was opened for may connect: the next process of
    // the name cannot declare itself ready on its predecessor's channel.
    attr.pid = pid == 0 ? -1 : static_cast<int32_t>(pid);
    int fd = OpenPipeRetryOnce(attr, [](int) { IAM_LOG(LOG_INFO, "EzcomOpen again.\n"); });
    if (fd < 0) {
        IAM_LOG(LOG_ERR, "Create channel with ResMgr %s for base service fail ret=%d.\n", name.c_str(), fd);
        return fd;
    }
    IAM_LOG(LOG_DEBUG, "App %s EzcomOpen success.\n", name.c_str());
    if (fd == 0) {
        // No descriptor is no channel.
        IAM_LOG(LOG_ERR, "ResMgr %s OpenPipe fail %d\n", name.c_str(), 0);
        return -EBADF;
    }
    bool listedMeanwhile = false;
    {
        std::lock_guard<std::mutex> guard(State().listMutex);
        listedMeanwhile = !State().channelList.emplace(name, ListedChannel{fd, pid}).second;
    }
    openGate.Release();
    if (listedMeanwhile) {
        // Another thread opened the channel first; this pipe is not needed.
        IAM_LOG(LOG_INFO, "ResMgr %s with fd %d has been added in list.\n", name.c_str(), fd);
        IamCommClosePipe(fd, "Manage channel duplicate");
        return 0;
    }
    IAM_LOG(LOG_INFO, "Register base service:%zu %s, %d.\n", name.size(), name.c_str(), fd);
    return 0;
}

void BaseServiceChannelHandler(int fd, EzcomRequest *request) {
    HandleChannelRequest(ListedOwnerOf(fd), fd, request);
}

int RemoveBaseServiceChannel(const std::string &name) {
    int ret = CheckChannelName(name);
    if (ret != 0) {
        return ret;
    }
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(State().listMutex);
        auto found = State().channelList.find(name);
        if (found != State().channelList.end()) {
            fd = found->second.fd;
        }
    }
    IamCommClosePipe(fd, "Manage channel remove");
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> guard(State().listMutex);
        removed = State().channelList.erase(name);
    }
    if (removed == 0) {
        IAM_LOG(LOG_INFO, "ResMgr %s has been removed from list.\n", name.c_str());
    }
    std::lock_guard<std::mutex> guard(State().subscriberMutex);
    State().regAllSystemState.erase(name);
    return 0;
}

void SetBaseServiceHangUpHooksForTest(BaseServiceHangUpHooks hooks) {
    State().hangUpHooks.Set(std::move(hooks));
}

std::unordered_set<std::string> GetRegAllSystemStateResMgrs() {
    std::unordered_set<std::string> names;
    std::lock_guard<std::mutex> guard(State().subscriberMutex);
    for (const auto &entry : State().regAllSystemState) {
        names.insert(entry.first);
    }
    return names;
}

}  // namespace VuIam
