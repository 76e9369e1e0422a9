// The resource center: tells applications when the resources they depend on
// become ready, fail, or are invalid for them. An application subscribes to
// single resources (it hears every change of each) or to all its dependent
// resources (it hears "all ready" once every one is ready, and "fail" when one
// of them goes away again).
//
// Locks: resMutex guards the single-resource listeners, appMutex the pending
// sets of "all" subscribers; they are never held together and nothing is sent
// while either is held. Every notification is queued, in the order of the
// state changes, and delivered by the thread that caused it once it holds no
// lock; a thread inside a StatusDeliveryDeferral (the VFS channel mutex, the
// peer synchroniser's table mutex) delivers when its outermost deferral ends.
#ifndef WARDEN_CHANNELS_RESOURCE_CENTER_H
#define WARDEN_CHANNELS_RESOURCE_CENTER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "warden/access/base_dependency_manager.h"
#include "warden/channels/resource_status_sender.h"

template <typename T>
class NoDestructor;

namespace VuIam {

// The other OS domain's name of a resource ("dp:" <-> "sea:"), "" when the
// name carries neither prefix.
std::string GetPeerDomainResName(const std::string &res);

// Delays the resource center's deliveries raised on this thread until the
// outermost deferral ends. Declare it before taking a lock under which
// ResourceReady or ResourceFail may run, so it ends after the lock is released.
class StatusDeliveryDeferral {
  public:
    StatusDeliveryDeferral();
    ~StatusDeliveryDeferral();
    StatusDeliveryDeferral(const StatusDeliveryDeferral &) = delete;
    StatusDeliveryDeferral &operator=(const StatusDeliveryDeferral &) = delete;
};

class ResourceCenter {
  public:
    // What the center asks the rest of warden.
    struct Lookups {
        // Whether the resource is served here (the router table).
        std::function<bool(const std::string &)> isLocalResource;
        // Whether the peer instance reports it ready.
        std::function<bool(const std::string &)> isRemoteResource;
        std::function<bool(const std::string &)> isSingleService;
        std::function<std::shared_ptr<BaseDependencyManager>()> dependencies;
        // How a status reaches one application.
        StatusSender sender;
    };

    // The process-wide center (built on first use, closed at exit).
    static ResourceCenter &GetInstance();

    explicit ResourceCenter(Lookups lookups);
    ~ResourceCenter();
    ResourceCenter(const ResourceCenter &) = delete;
    ResourceCenter &operator=(const ResourceCenter &) = delete;

    void ResourceReady(const std::string &res);
    void ResourceFail(const std::string &res);
    // 0 when registered (and, for a provided resource, told at once); the
    // failed send's result, or -1 for a wrong or missing echo.
    int RegisterResourceStatus(const std::string &app, const std::string &res, int fd);
    int RegisterAllResourceStatus(const std::string &app, int fd);
    int UnregisterOneResourceStatus(const std::string &app, const std::string &res);
    // all false keeps the application's subscription to the log-out resource.
    int UnregisterResourceStatus(const std::string &app, bool all);

    // Later calls return -1 or nothing.
    void Close();

  private:
    friend class StatusDeliveryDeferral;

    // One queued fan-out: one status to one or more applications.
    struct Batch {
        uint64_t seq = 0;
        bool all = false;  // the all-resources request instead of one resource
        std::string res;
        uint32_t status = 0;
        std::vector<StatusTarget> targets;
        std::function<void(const Batch &)> report;  // logs once delivered
    };
    // An "all" registration whose provided set is being computed: the pending
    // changes that arrive meanwhile, replayed on its set when it is installed.
    struct Registration {
        std::string app;
        std::vector<std::pair<std::string, bool>> changes;  // (resource, ready)
        bool cancelled = false;
    };

    void SpreadAllStatus(const std::string &res, const std::string &named, uint32_t status,
                         const std::function<bool(const std::string &, std::set<std::string> &)> &turns);
    void UpdateAllReadyStatus(const std::string &res, const std::string &named);
    void UpdateAllFailStatus(const std::string &res);
    void SpreadResourceStatus(const std::string &res, uint32_t status);
    bool IsProvided(const std::string &res);
    static bool ExchangeSucceeded(const StatusTarget &target, uint32_t status);
    // Logs how an all-resources fan-out went.
    static void ReportAllStatus(const Batch &done);

    // Queue (caller holds the lock that orders this change) and delivery.
    uint64_t Enqueue(std::shared_ptr<Batch> batch);
    void Flush(uint64_t seq);
    void DeliverUpTo(uint64_t seq);
    void Deliver(Batch &batch);
    // A batch of one status for one application.
    static std::shared_ptr<Batch> OneTargetBatch(bool all, const std::string &res, const std::string &app,
                                                 uint32_t status, int fd);
    // Queues one status to one application and delivers it now.
    StatusTarget SendNow(bool all, const std::string &res, const std::string &app, uint32_t status, int fd);

    Lookups lookups_;
    std::atomic<bool> destroyed{false};

    std::mutex resMutex;
    std::unordered_map<std::string, std::set<std::string>> listeners;
    // Spreads queued per resource, to tell whether one covered a new listener.
    std::unordered_map<std::string, uint64_t> spreadGeneration_;

    std::mutex appMutex;
    std::unordered_map<std::string, std::set<std::string>> pending;
    std::map<uint64_t, Registration> registering_;
    uint64_t nextRegistration_ = 0;

    // Leaf lock: taken under resMutex or appMutex to keep queue order.
    std::mutex queueMutex_;
    std::deque<std::shared_ptr<Batch>> queue_;
    uint64_t nextSeq_ = 0;
    // Held while delivering, never together with resMutex or appMutex.
    std::mutex deliveryMutex_;
    uint64_t delivered_ = 0;
};

}  // namespace VuIam

#endif
