#include "warden/channels/RouterTable.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "nodestructor/no_destructor.h"
#include "warden/channels/VfsComm.h"

namespace VuIam {

namespace {

struct RouteEvent {
    std::string service;
    IAMResourceStatus status;
};

// Reports queued under the VFS channel mutex, delivered in queue order by
// one thread at a time. The queue has its own small lock, held for a push
// or a pop only, so a hook may take any lock, the VFS channel mutex included.
class RouteEventQueue {
  public:
    void SetHooks(RouteHooks hooks) {
        std::lock_guard<std::mutex> guard(mutex_);
        hooks_ = std::make_shared<const RouteHooks>(std::move(hooks));
    }
    void Push(const std::string &service, IAMResourceStatus status) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(RouteEvent{service, status});
    }
    // Delivers until the queue is empty, unless another thread is already
    // delivering: that one also takes what was queued here.
    void Deliver() {
        std::shared_ptr<const RouteHooks> hooks;
        RouteEvent event;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (delivering_ || events_.empty()) {
                return;
            }
            delivering_ = true;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (events_.empty()) {
                    delivering_ = false;
                    return;
                }
                event = std::move(events_.front());
                events_.pop_front();
                hooks = hooks_;
            }
            Call(*hooks, event);
        }
    }

  private:
    static void Call(const RouteHooks &hooks, const RouteEvent &event) {
        if (hooks.reportLocalResStatus) {
            hooks.reportLocalResStatus(event.service, event.status);
        }
        const auto &hook = event.status == RES_STATUS_READY ? hooks.resourceReady : hooks.resourceFail;
        if (hook) {
            hook(event.service);
        }
    }

    std::mutex mutex_;
    std::deque<RouteEvent> events_;
    bool delivering_ = false;
    std::shared_ptr<const RouteHooks> hooks_ = std::make_shared<const RouteHooks>();
};

// Never destroyed: channel threads may still change routes while the process exits.
RouteEventQueue &RouteEvents() {
    static NoDestructor<RouteEventQueue> queue;
    return *queue;
}

}  // namespace

RouterTable &Routes() {
    static NoDestructor<RouterTable> table;
    return *table;
}

void SetRouteHooks(RouteHooks hooks) {
    RouteEvents().SetHooks(std::move(hooks));
}

int RouterTable::AddRouterItem(const RouterItem &item) {
    if (routes_.count(item.serviceName) != 0) {
        return -EEXIST;
    }
    routes_.emplace(item.serviceName, std::make_shared<RouterItem>(item));
    RouteEvents().Push(item.serviceName, RES_STATUS_READY);
    return 0;
}

int RouterTable::RemoveRouterItemsOfResMgr(const std::string &resMgrName) {
    int count = 0;
    for (auto it = routes_.begin(); it != routes_.end();) {
        if (it->second->resMgrName == resMgrName) {
            RouteEvents().Push(it->first, RES_STATUS_FAILED);
            it = routes_.erase(it);
            count++;
        } else {
            ++it;
        }
    }
    return count;
}

std::shared_ptr<RouterItem> RouterTable::FindRouterItem(const std::string &serviceName) const {
    auto found = routes_.find(serviceName);
    return found != routes_.end() ? std::make_shared<RouterItem>(*found->second) : nullptr;
}

RouterTableLock::RouterTableLock() : lock_(vfsChannelMutex) {}

RouterTableLock::~RouterTableLock() {
    lock_.unlock();
    RouteEvents().Deliver();
}

std::shared_ptr<RouterItem> GetRouterItem(const std::string &serviceName) {
    std::lock_guard<std::mutex> guard(vfsChannelMutex);
    return Routes().FindRouterItem(serviceName);
}

int RemoveRouterItemsOfResMgr(const std::string &resMgrName) {
    return Routes().RemoveRouterItemsOfResMgr(resMgrName);
}

}  // namespace VuIam
