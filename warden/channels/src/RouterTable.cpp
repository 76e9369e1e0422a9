#include "warden/channels/RouterTable.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "nodestructor/no_destructor.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/outbox.h"
#include "warden/channels/resource_status_sender.h"

namespace VuIam {

namespace {

// Route changes are recorded under the VFS channel mutex and delivered to
// the hooks once it is released. Each delivery belongs to the fan-out of the
// thread that made the change, so that thread can wait for its own statuses.
class RouteEvents {
  public:
    void SetHooks(RouteHooks hooks) {
        std::lock_guard<std::mutex> guard(mutex_);
        hooks_ = std::make_shared<const RouteHooks>(std::move(hooks));
    }
    // The caller holds the VFS channel mutex.
    void Record(const std::string &service, IAMResourceStatus status) {
        std::shared_ptr<FanOut> group = FanOutScope::Current();
        outbox_.Record([this, service, status, group] {
            std::shared_ptr<const RouteHooks> hooks;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                hooks = hooks_;
            }
            FanOutScope scope(group != nullptr ? group : FanOutScope::Detached());
            if (hooks->reportLocalResStatus) {
                hooks->reportLocalResStatus(service, status);
            }
            const auto &hook = status == RES_STATUS_READY ? hooks->resourceReady : hooks->resourceFail;
            if (hook) {
                hook(service);
            }
        });
    }
    void Deliver() { outbox_.Deliver(); }

  private:
    std::mutex mutex_;  // guards hooks_
    std::shared_ptr<const RouteHooks> hooks_ = std::make_shared<const RouteHooks>();
    Outbox outbox_{"RouterTable"};
};

// Never destroyed: channel threads may still change routes while the process exits.
RouteEvents &Events() {
    static NoDestructor<RouteEvents> events;
    return *events;
}

}  // namespace

RouterTable &Routes() {
    static NoDestructor<RouterTable> table;
    return *table;
}

void SetRouteHooks(RouteHooks hooks) {
    Events().SetHooks(std::move(hooks));
}

int RouterTable::AddRouterItem(const RouterItem &item) {
    if (routes_.count(item.serviceName) != 0) {
        return -EEXIST;
    }
    routes_.emplace(item.serviceName, std::make_shared<RouterItem>(item));
    Events().Record(item.serviceName, RES_STATUS_READY);
    return 0;
}

int RouterTable::RemoveRouterItemsOfResMgr(const std::string &resMgrName) {
    int count = 0;
    for (auto it = routes_.begin(); it != routes_.end();) {
        if (it->second->resMgrName == resMgrName) {
            Events().Record(it->first, RES_STATUS_FAILED);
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

RouterTableLock::RouterTableLock() : RouterTableLock(FanOutScope::Detached(), false) {}

RouterTableLock::RouterTableLock(AwaitOwnStatuses)
    : RouterTableLock(std::make_shared<FanOut>(), true) {}

RouterTableLock::RouterTableLock(std::shared_ptr<FanOut> group, bool awaits)
    : started_(std::chrono::steady_clock::now()),
      group_(std::move(group)),
      awaits_(awaits),
      scope_(group_),
      lock_(vfsChannelMutex) {}

RouterTableLock::~RouterTableLock() {
    lock_.unlock();
    Events().Deliver();
    if (awaits_) {
        // At most one status time-out: a recipient whose earlier statuses
        // fill its lane delays only itself.
        (void)group_->WaitSent(started_ + std::chrono::milliseconds(STATUS_SEND_TIMEOUT_MS));
    }
}

std::shared_ptr<RouterItem> GetRouterItem(const std::string &serviceName) {
    std::lock_guard<std::mutex> guard(vfsChannelMutex);
    return Routes().FindRouterItem(serviceName);
}

int RemoveRouterItemsOfResMgr(const std::string &resMgrName) {
    return Routes().RemoveRouterItemsOfResMgr(resMgrName);
}

}  // namespace VuIam
