// The router table: which resource manager serves each registered service
// name. Guarded by the VFS channel mutex. Every change of a route is reported
// to the route hooks (the peer synchroniser and the resource center): the
// reports are recorded in an outbox (outbox.h) while the mutex is held and
// delivered in order once it is released, with no lock of warden's held
// during a hook.
#ifndef WARDEN_CHANNELS_ROUTER_TABLE_H
#define WARDEN_CHANNELS_ROUTER_TABLE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "warden/channels/fan_out.h"

namespace VuIam {

struct RouterItem {
    std::string serviceName;
    std::string resMgrName;
};

// Status of a resource: as the peer synchroniser receives a local one, and
// as the resource center tells applications (invalid: the application may
// not depend on it, or has no dependency list).
enum IAMResourceStatus : uint32_t {
    RES_STATUS_READY = 0,
    RES_STATUS_FAILED = 1,
    RES_STATUS_INVALID = 2,
};

// What the composition root connects to route changes; empty members do nothing.
struct RouteHooks {
    std::function<void(const std::string &service, IAMResourceStatus status)> reportLocalResStatus;
    std::function<void(const std::string &service)> resourceReady;
    std::function<void(const std::string &service)> resourceFail;
};
void SetRouteHooks(RouteHooks hooks);

class RouterTable {
  public:
    // The callers of these hold the VFS channel mutex.
    // 0, or -EEXIST when the service is already routed.
    int AddRouterItem(const RouterItem &item);
    // Removes every route of resMgrName (in key order); the count.
    int RemoveRouterItemsOfResMgr(const std::string &resMgrName);
    std::shared_ptr<RouterItem> FindRouterItem(const std::string &serviceName) const;

  private:
    std::map<std::string, std::shared_ptr<RouterItem>> routes_;
};

// The process's table; never destroyed, as channel threads may still route while it exits.
RouterTable &Routes();

// Takes the VFS channel mutex for changes of the registry or the router
// table; on release it delivers the route reports those changes recorded.
// By default it does not wait for the statuses they cause (exit reports,
// disconnects); with AwaitOwnStatuses it waits until its own statuses went
// out, for at most one status time-out (a registration's answer).
class RouterTableLock {
  public:
    struct AwaitOwnStatuses {};

    RouterTableLock();
    explicit RouterTableLock(AwaitOwnStatuses);
    ~RouterTableLock();
    RouterTableLock(const RouterTableLock &) = delete;
    RouterTableLock &operator=(const RouterTableLock &) = delete;

  private:
    RouterTableLock(std::shared_ptr<FanOut> group, bool awaits);

    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<FanOut> group_;
    bool awaits_;
    FanOutScope scope_;  // the statuses of changes made under the lock are this thread's
    std::unique_lock<std::mutex> lock_;
};

// The route of serviceName; takes the VFS channel mutex itself.
std::shared_ptr<RouterItem> GetRouterItem(const std::string &serviceName);

}  // namespace VuIam

#endif
