// The router table: which resource manager serves each registered service
// name. Guarded by the VFS channel mutex. Every change of a route is reported
// to the route hooks (the peer synchroniser and the resource center): the
// reports are queued while the mutex is held and delivered in order once it
// is released, with no lock of warden's held during a hook.
#ifndef WARDEN_CHANNELS_ROUTER_TABLE_H
#define WARDEN_CHANNELS_ROUTER_TABLE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
// table; on release it delivers the route reports those changes queued.
class RouterTableLock {
  public:
    RouterTableLock();
    ~RouterTableLock();
    RouterTableLock(const RouterTableLock &) = delete;
    RouterTableLock &operator=(const RouterTableLock &) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
};

// The route of serviceName; takes the VFS channel mutex itself.
std::shared_ptr<RouterItem> GetRouterItem(const std::string &serviceName);

}  // namespace VuIam

#endif
