// The resource center: tells applications when the resources they depend on
// become ready, fail, or are invalid for them. An application subscribes to
// single resources (it hears every change of each) or to all its dependent
// resources (it hears "all ready" once every one is ready, and "fail" when one
// of them goes away again).
//
// Locks: resMutex guards the single-resource listeners, appMutex the pending
// sets of "all" subscribers; they are never held together and nothing is sent
// while either is held. Under the lock that orders a change, its statuses are
// queued on the recipients' lanes (status_lanes.h), which send them once the
// lock is released. A caller inside a FanOutScope (a route change, the peer
// synchroniser) only queues; any other caller waits for its own exchanges.
#ifndef WARDEN_CHANNELS_RESOURCE_CENTER_H
#define WARDEN_CHANNELS_RESOURCE_CENTER_H

#include <atomic>
#include <cstdint>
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
#include "warden/channels/status_lanes.h"

template <typename T>
class NoDestructor;

namespace VuIam {

// The other OS domain's name of a resource ("dp:" <-> "sea:"), "" when the
// name carries neither prefix.
std::string GetPeerDomainResName(const std::string &res);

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
    // One fan-out: one status to one or more applications.
    struct Batch {
        bool all = false;  // the all-resources request instead of one resource
        std::string res;
        uint32_t status = 0;
        std::vector<std::shared_ptr<StatusExchange>> exchanges;
        std::function<void(const Batch &)> report;  // logs once every exchange ended
        std::mutex mutex;
        size_t left = 0;
    };
    // An "all" registration whose provided set is being computed: the pending
    // changes that arrive meanwhile, replayed on its set when it is installed.
    struct Registration {
        std::string app;
        std::vector<std::pair<std::string, bool>> changes;  // (resource, ready)
        bool cancelled = false;
    };
    // The subscribers of one resource; generation changes with every spread,
    // so a registration can tell whether one reached its new listener. The
    // entry goes with its last subscriber.
    struct Listeners {
        std::set<std::string> apps;
        uint64_t generation = 0;
    };

    void SpreadAllStatus(const std::string &res, const std::string &named, uint32_t status,
                         const std::shared_ptr<FanOut> &group,
                         const std::function<bool(const std::string &, std::set<std::string> &)> &turns);
    void UpdateAllReadyStatus(const std::string &res, const std::string &named, const std::shared_ptr<FanOut> &group);
    void UpdateAllFailStatus(const std::string &res, const std::shared_ptr<FanOut> &group);
    void SpreadResourceStatus(const std::string &res, uint32_t status, const std::shared_ptr<FanOut> &group);
    bool IsProvided(const std::string &res);
    static bool ExchangeSucceeded(const StatusExchange &exchange);
    // Logs how an all-resources fan-out went.
    static void ReportAllStatus(const Batch &done);

    static std::shared_ptr<Batch> NewBatch(bool all, const std::string &res, uint32_t status);
    static void AddTarget(Batch &batch, const std::string &app, int fd);
    // Queues every exchange of batch (caller holds the lock that orders it).
    void Queue(const std::shared_ptr<Batch> &batch, const std::shared_ptr<FanOut> &group);
    // Sends one status to one application and waits for the answer.
    StatusExchange SendNow(bool all, const std::string &res, const std::string &app, uint32_t status, int fd);

    Lookups lookups_;
    std::atomic<bool> destroyed{false};

    std::mutex resMutex;
    std::unordered_map<std::string, Listeners> listeners;
    uint64_t nextGeneration_ = 0;

    std::mutex appMutex;
    std::unordered_map<std::string, std::set<std::string>> pending;
    std::map<uint64_t, Registration> registering_;
    uint64_t nextRegistration_ = 0;

    // Last: its destructor waits for the exchanges, which read the above.
    StatusLanes lanes_;
};

}  // namespace VuIam

#endif
