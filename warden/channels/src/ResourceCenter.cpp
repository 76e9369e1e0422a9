/*
 * Tells applications whether the resources they depend on are ready or failed, either one by one
 * (listeners, under resMutex) or as a single all-ready state per application (pending, under
 * appMutex). ResourceReady and ResourceFail turn a change into batches of exchanges that pass
 * through lanes_ to the sender, and the last exchange to end logs its batch. A registration asks
 * for the current state with no lock held and catches changes made in between by a generation
 * number or a replayed change log. Ready and failed statuses are queued while the matching mutex
 * is held, so the queue order follows the order of the changes.
 */
#include "warden/channels/ResourceCenter.h"

#include <cstdlib>

#include "nodestructor/no_destructor.h"
#include "warden/access/DependencyManager.h"
#include "warden/access/permission_manager.h"
#include "warden/base/iam_log.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/SyncProcMgr.h"

namespace VuIam {
namespace {

const char *StatusWord(uint32_t status) {
    return status == RES_STATUS_READY ? "ready" : "fail";
}

// A registration's result for a send that did not succeed: the send's own
// failure, or -1 for a wrong or missing echo.
int FailedSendResult(const StatusTarget &sent) {
    return sent.ret < 0 ? sent.ret : -1;
}

}  // namespace

// Swaps the domain prefix and keeps the rest, so "dp:/a/b" gives "sea:/a/b". A name with neither
// prefix gives an empty string, which callers must test before they use it as a twin.
std::string GetPeerDomainResName(const std::string &res) {
    // By prefix: "dp:/a/sea:b" is a name of this domain, not of the other.
    if (IsSeaResourceName(res)) {
        return "dp:" + res.substr(4);
    }
    if (res.compare(0, 3, "dp:") == 0) {
        return "sea:" + res.substr(3);
    }
    IAM_LOG(LOG_ERR, "Invalid resName=%s", res.c_str());
    return "";
}

ResourceCenter &ResourceCenter::GetInstance() {
    // Never destroyed: channel threads may still report during exit, and
    // find a closed center rather than freed storage.
    static NoDestructor<ResourceCenter> center(Lookups{
        [](const std::string &res) { return GetRouterItem(res) != nullptr; },
        [](const std::string &res) { return SyncProcMgr::GetInstance().IsRemoteResource(res); },
        [](const std::string &res) { return PermissionManager::GetInstance()->IsSingleService(res); },
        [] { return DependencyManager::GetInstance(); },
        SendStatusOverChannel,
    });
    // The exit handler is registered once, however many threads call in. It calls GetInstance
    // itself, but only at exit, when this call_once has long returned.
    static std::once_flag closeAtExit;
    std::call_once(closeAtExit, [] { std::atexit([] { GetInstance().Close(); }); });
    return *center;
}

// lanes_ reads the member lookups_ because the parameter has been moved from by then. This needs
// lookups_ to be declared before lanes_, since members are initialised in declaration order.
ResourceCenter::ResourceCenter(Lookups lookups) : lookups_(std::move(lookups)), lanes_(lookups_.sender) {}

ResourceCenter::~ResourceCenter() {
    Close();
}

// Only raises the flag: calls that start later return early, while exchanges already queued are
// neither cancelled nor awaited here.
void ResourceCenter::Close() {
    destroyed.store(true);
}

bool ResourceCenter::ExchangeSucceeded(const StatusExchange &exchange) {
    // A folded status failed nothing: an equal one to the same channel goes
    // in its stead, or a later change made it needless.
    const StatusTarget &target = exchange.target;
    // Success needs both a send that did not fail and an echo equal to the status sent; a send
    // with ret 0 but another echo counts as failed.
    return exchange.folded || (target.ret >= 0 && target.echo == static_cast<int64_t>(exchange.status));
}

bool ResourceCenter::IsProvided(const std::string &res) {
    return lookups_.isLocalResource(res) || lookups_.isRemoteResource(res);
}

std::shared_ptr<ResourceCenter::Batch> ResourceCenter::NewBatch(bool all, const std::string &res, uint32_t status) {
    auto batch = std::make_shared<Batch>();
    batch->all = all;
    batch->res = res;
    batch->status = status;
    return batch;
}

// The exchange copies the batch's all, res and status at this point, so the batch must have them
// set before targets are added.
void ResourceCenter::AddTarget(Batch &batch, const std::string &app, int fd) {
    auto exchange = std::make_shared<StatusExchange>();
    exchange->all = batch.all;
    exchange->res = batch.res;
    exchange->status = batch.status;
    exchange->target = StatusTarget{app, fd};
    batch.exchanges.push_back(std::move(exchange));
}

// Sends every exchange of the batch to its lane. The counter and all finished callbacks are set
// before the first exchange is queued, because an exchange may end while others are still being
// queued. With three targets left goes 3, 2, 1, 0, and only the thread that reaches 0 calls
// report. Callers may hold resMutex or appMutex here, so a report must take neither; the ones in
// use only log.
void ResourceCenter::Queue(const std::shared_ptr<Batch> &batch, const std::shared_ptr<FanOut> &group) {
    batch->left = batch->exchanges.size();
    for (const auto &exchange : batch->exchanges) {
        // The last exchange to end reports the whole fan-out.
        exchange->finished = [batch] {
            bool last = false;
            {
                std::lock_guard<std::mutex> guard(batch->mutex);
                last = --batch->left == 0;
            }
            // Runs after the batch mutex is released. No other exchange is left to touch the
            // batch, so report can read all targets without the lock.
            if (last && batch->report) {
                batch->report(*batch);
            }
        };
    }
    for (const auto &exchange : batch->exchanges) {
        lanes_.Queue(exchange, group);
    }
}

// Sends one status and blocks until its exchange has ended, then returns a copy with the result
// filled in. It has no report, so the caller does the logging, and it must be called with neither
// resMutex nor appMutex held, or every other user of that lock would wait for the peer too.
StatusExchange ResourceCenter::SendNow(bool all, const std::string &res, const std::string &app, uint32_t status,
                                     int fd) {
    std::shared_ptr<Batch> batch = NewBatch(all, res, status);
    AddTarget(*batch, app, fd);
    auto group = std::make_shared<FanOut>();
    Queue(batch, group);
    group->WaitDone();
    return *batch->exchanges.front();
}

void ResourceCenter::SpreadResourceStatus(const std::string &res, uint32_t status,
                                          const std::shared_ptr<FanOut> &group) {
    std::shared_ptr<Batch> batch = NewBatch(false, res, status);
    // The report is attached before Queue, since the last exchange may end before Queue returns.
    batch->report = [](const Batch &done) {
        bool failed = false;
        for (const auto &exchange : done.exchanges) {
            const StatusTarget &target = exchange->target;
            if (exchange->folded) {
                continue;  // not sent, nothing to tell
            }
            if (ExchangeSucceeded(*exchange)) {
                IAM_LOG(LOG_INFO, "Send virtual file %s status %u to %s success!", done.res.c_str(),
                        static_cast<uint32_t>(target.echo), target.app.c_str());
            } else {
                failed = true;
                IAM_LOG(LOG_ERR, "Send virtual file %s status to %s failed, ret=%d, resp=%d!", done.res.c_str(),
                        target.app.c_str(), target.ret, static_cast<int>(target.echo));
            }
        }
        if (failed) {
            IAM_LOG(LOG_ERR, "Iam spread resource %s %s status failed, ret=%d!", done.res.c_str(),
                    StatusWord(done.status), -1);
        }
    };
    std::lock_guard<std::mutex> guard(resMutex);
    auto found = listeners.find(res);
    if (found == listeners.end()) {
        return;  // nobody listens, and nothing is kept for the name
    }
    // The new generation and the queueing below happen under one hold of resMutex.
    // RegisterResourceStatus compares the generation under the same lock, so it either queues its
    // "ready" before this change or sees the new number and sends nothing.
    found->second.generation = ++nextGeneration_;
    // Targets carry -1 for the descriptor, as a spread knows its applications by name only; a
    // registration passes the descriptor it was given.
    for (const std::string &app : found->second.apps) {
        AddTarget(*batch, app, -1);
    }
    if (!batch->exchanges.empty()) {
        Queue(batch, group);
    }
}

void ResourceCenter::ReportAllStatus(const Batch &done) {
    bool ready = done.status == RES_STATUS_READY;
    bool failed = false;
    for (const auto &exchange : done.exchanges) {
        const StatusTarget &target = exchange->target;
        if (exchange->folded) {
            continue;  // not sent, nothing to tell
        }
        if (ExchangeSucceeded(*exchange)) {
            IAM_LOG(LOG_INFO, "Send res all ready status %u to %s success!", done.status, target.app.c_str());
        } else {
            failed = true;
            IAM_LOG(LOG_ERR,
                    ready ? "Iam send all resource ready to %s failed, ret=%d, resp=%d."
                          : "Iam send resource failed to %s failed, ret=%d, resp=%d.",
                    target.app.c_str(), target.ret, static_cast<int>(target.echo));
        }
    }
    if (failed) {
        IAM_LOG(LOG_ERR, "Iam update resource %s %s status failed, ret=%d!", done.res.c_str(), StatusWord(done.status),
                -1);
    }
}

// Spreads a change of res to the all-resources subscribers: registrations
// still being computed note it, and every pending set for which turns(app,
// set) makes this change its turning point hears the status. turns runs under
// appMutex. named: the resource the failure log line names.
void ResourceCenter::SpreadAllStatus(const std::string &res, const std::string &named, uint32_t status,
                                     const std::shared_ptr<FanOut> &group,
                                     const std::function<bool(const std::string &, std::set<std::string> &)> &turns) {
    std::shared_ptr<Batch> batch = NewBatch(true, named, status);
    batch->report = ReportAllStatus;
    // Held over both loops. A registration moves from registering_ to pending in one hold of this
    // lock, so a change finds it in one of the two and cannot fall between them.
    std::lock_guard<std::mutex> guard(appMutex);
    for (auto &registration : registering_) {
        registration.second.changes.emplace_back(res, status == RES_STATUS_READY);
    }
    for (auto &entry : pending) {
        if (turns(entry.first, entry.second)) {
            AddTarget(*batch, entry.first, -1);
        }
    }
    if (!batch->exchanges.empty()) {
        Queue(batch, group);
    }
}

// named: the peer-domain twin is updated under the name of the resource that
// became ready.
void ResourceCenter::UpdateAllReadyStatus(const std::string &res, const std::string &named,
                                          const std::shared_ptr<FanOut> &group) {
    // For a set {a, b}, "a" ready leaves {b} and sends nothing, then "b" ready empties it and the
    // application hears "ready". A second "b" erases nothing, so it stays silent.
    SpreadAllStatus(res, named, RES_STATUS_READY, group, [&res](const std::string &, std::set<std::string> &set) {
        // Only a set that loses its last resource here hears "all ready".
        return set.erase(res) != 0 && set.empty();
    });
}

void ResourceCenter::UpdateAllFailStatus(const std::string &res, const std::shared_ptr<FanOut> &group) {
    std::shared_ptr<BaseDependencyManager> dependencies = lookups_.dependencies();
    // IsRely reads tables that never change after loading; it takes no lock.
    auto becomesFailed = [&res, &dependencies](const std::string &app, std::set<std::string> &set) {
        // "fail" once, when the set stops being empty; a resource that was
        // still pending changes nothing.
        return dependencies->IsRely(app, res) && set.insert(res).second && set.size() == 1;
    };
    SpreadAllStatus(res, res, RES_STATUS_FAILED, group, becomesFailed);
}

void ResourceCenter::ResourceReady(const std::string &res) {
    if (destroyed.load()) {
        return;
    }
    // When the calling thread already works within a fan-out, the statuses join that group and
    // waiting is left to its owner. Otherwise a group is made here and the call blocks until its
    // statuses are done. ResourceFail follows the same rule.
    std::shared_ptr<FanOut> group = FanOutScope::Current();
    bool waits = group == nullptr;
    if (waits) {
        group = std::make_shared<FanOut>();
    }
    SpreadResourceStatus(res, RES_STATUS_READY, group);
    UpdateAllReadyStatus(res, res, group);
    // A single service that is ready in one domain also satisfies applications that wait for the
    // name of the other domain, so the twin is struck from the pending sets as well.
    if (lookups_.isSingleService(res)) {
        std::string twin = GetPeerDomainResName(res);
        if (!twin.empty()) {
            UpdateAllReadyStatus(twin, res, group);
        }
    }
    if (waits) {
        group->WaitDone();
    }
}

void ResourceCenter::ResourceFail(const std::string &res) {
    if (destroyed.load()) {
        return;
    }
    std::shared_ptr<FanOut> group = FanOutScope::Current();
    bool waits = group == nullptr;
    if (waits) {
        group = std::make_shared<FanOut>();
    }
    SpreadResourceStatus(res, RES_STATUS_FAILED, group);
    UpdateAllFailStatus(res, group);
    if (waits) {
        group->WaitDone();
    }
}

// Lists the application first, then asks whether the resource is provided, then sends "ready" if
// nothing changed in between. Listing first matters: a resource that becomes ready after the
// question was asked finds the application among the listeners. Returns 0 when nothing had to be
// sent or the send succeeded, otherwise the send's negative result or -1. A failed send leaves the
// application listed.
int ResourceCenter::RegisterResourceStatus(const std::string &app, const std::string &res, int fd) {
    if (destroyed.load()) {
        return -1;
    }
    if (!lookups_.dependencies()->IsRely(app, res)) {
        IAM_LOG(LOG_WARNING, "App %s cannot rely on virtual filename %s, cannot register resource status.",
                app.c_str(), res.c_str());
        StatusExchange exchange = SendNow(false, res, app, RES_STATUS_INVALID, fd);
        const StatusTarget &sent = exchange.target;
        if (ExchangeSucceeded(exchange)) {
            return 0;
        }
        IAM_LOG(LOG_ERR, "Warden send %s invalid to %s failed, ret=%d, resp=%d.", res.c_str(), app.c_str(), sent.ret,
                static_cast<int>(sent.echo));
        return FailedSendResult(sent);
    }
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(resMutex);
        // Creates the entry on first use with generation 0, which the next test takes as the mark
        // of a new entry.
        Listeners &entry = listeners[res];
        if (entry.generation == 0) {
            entry.generation = ++nextGeneration_;  // never the value of an entry dropped before
        }
        entry.apps.insert(app);
        generation = entry.generation;
    }
    IAM_LOG(LOG_NOTICE, "App %s register %s status change success.", app.c_str(), res.c_str());

    // Asked with no lock held: the router table and the peer synchroniser
    // report to this center while holding their own locks.
    if (!IsProvided(res)) {
        return 0;  // heard when it becomes ready
    }
    std::shared_ptr<Batch> batch = NewBatch(false, res, RES_STATUS_READY);
    AddTarget(*batch, app, fd);
    auto group = std::make_shared<FanOut>();
    {
        std::lock_guard<std::mutex> guard(resMutex);
        // A change spread since the application was listed has reached it
        // (or will) in order; a "ready" now could overtake it.
        auto found = listeners.find(res);
        // Say generation 5 was noted and a failure spread meanwhile set it to 6: the "ready" is
        // dropped, since the spread has already queued the newer status. A missing entry means the
        // application was unregistered in the meantime.
        if (found == listeners.end() || found->second.generation != generation) {
            return 0;
        }
        // Queued under resMutex so that no spread can come between the comparison and the
        // queueing; the wait follows after the lock is released.
        Queue(batch, group);
    }
    group->WaitDone();
    const StatusExchange &exchange = *batch->exchanges.front();
    const StatusTarget &sent = exchange.target;
    // A broken pipe is handed back without the error line that other failures get.
    if (sent.ret == -EPIPE) {
        return sent.ret;
    }
    if (ExchangeSucceeded(exchange)) {
        IAM_LOG(LOG_INFO, "Warden send %s ready to %s success.", res.c_str(), app.c_str());
        return 0;
    }
    IAM_LOG(LOG_ERR, "Warden send %s ready to %s failed, ret=%d, resp=%d.", res.c_str(), app.c_str(), sent.ret,
            static_cast<int>(sent.echo));
    return FailedSendResult(sent);
}

// Builds the set of resources the application still waits for and sends "ready" at once if that
// set is empty. The slow part, asking what is provided, runs without a lock between two short
// holds of appMutex. An application with no known dependencies gets the invalid status instead and
// is not entered in pending.
int ResourceCenter::RegisterAllResourceStatus(const std::string &app, int fd) {
    if (destroyed.load()) {
        return -1;
    }
    std::shared_ptr<BaseDependencyManager> dependencies = lookups_.dependencies();
    std::set<std::string> relied;
    int ret = dependencies->GetRelyResource(app, relied);
    if (ret != 0 || relied.empty()) {
        IAM_LOG(LOG_WARNING, "Cannot get app %s dependent resource, ret=%d.", app.c_str(), ret);
        StatusExchange exchange = SendNow(true, "", app, RES_STATUS_INVALID, fd);
        const StatusTarget &sent = exchange.target;
        if (ExchangeSucceeded(exchange)) {
            IAM_LOG(LOG_INFO, "Send res all ready status %u to %s success!", RES_STATUS_INVALID, app.c_str());
            return 0;
        }
        IAM_LOG(LOG_ERR, "Iam send invalid to %s failed, ret=%d, resp=%d.", app.c_str(), sent.ret,
                static_cast<int>(sent.echo));
        return FailedSendResult(sent);
    }

    // Changes that arrive while the provided set is computed (with no lock
    // held) are logged against this registration and replayed on its set.
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> guard(appMutex);
        // Each call gets its own token, so two registrations of one application running at the
        // same time keep separate change logs.
        token = ++nextRegistration_;
        registering_[token].app = app;
    }
    std::set<std::string> provided;
    for (const std::string &res : relied) {
        // A provided single-service file stands for its twin of the other
        // domain too, as its readiness does.
        std::string twin = GetPeerDomainResName(res);
        if (IsProvided(res)) {
            provided.insert(res);
            if (!twin.empty() && lookups_.isSingleService(res)) {
                provided.insert(twin);
            }
        } else if (!twin.empty() && IsProvided(twin) && lookups_.isSingleService(twin)) {
            provided.insert(res);
        }
    }
    std::shared_ptr<Batch> batch = NewBatch(true, "", RES_STATUS_READY);
    AddTarget(*batch, app, fd);
    auto group = std::make_shared<FanOut>();
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(appMutex);
        // Taking the record out and filling pending happen in one hold of appMutex. From here on
        // changes reach this application through pending instead of the log.
        Registration registration = std::move(registering_[token]);
        registering_.erase(token);
        if (registration.cancelled) {
            return 0;  // unsubscribed meanwhile
        }
        // A repeated registration starts afresh: what an earlier one left in the set is discarded.
        std::set<std::string> &waiting = pending[app];
        waiting.clear();
        for (const std::string &res : relied) {
            if (provided.count(res) == 0) {
                waiting.insert(res);
            }
        }
        // Replayed in order of arrival, so the last change of a resource decides. A log of "a"
        // ready and then "a" failed ends with "a" in the set, whatever the computed set said about
        // it.
        for (const auto &change : registration.changes) {
            if (change.second) {
                waiting.erase(change.first);
            } else if (dependencies->IsRely(app, change.first)) {
                waiting.insert(change.first);
            }
        }
        // The batch is queued before appMutex is released, so a failure spread right afterwards is
        // queued behind this "ready" and the application ends with the newer status.
        if (waiting.empty()) {
            Queue(batch, group);
            queued = true;
        }
    }
    IAM_LOG(LOG_NOTICE, "App %s register res all ready success.", app.c_str());
    if (!queued) {
        return 0;
    }
    group->WaitDone();
    const StatusExchange &exchange = *batch->exchanges.front();
    const StatusTarget &sent = exchange.target;
    if (ExchangeSucceeded(exchange)) {
        IAM_LOG(LOG_INFO, "Send res all ready status %u to %s success!", RES_STATUS_READY, app.c_str());
        return 0;
    }
    IAM_LOG(LOG_ERR, "Iam send all resource ready to %s failed, ret=%d, resp=%d.", app.c_str(), sent.ret,
            static_cast<int>(sent.echo));
    return FailedSendResult(sent);
}

// The result tells whether the resource has an entry in listeners: 0 if it has, -1 if not. Since
// the entry is kept, its generation survives for the next registration.
int ResourceCenter::UnregisterOneResourceStatus(const std::string &app, const std::string &res) {
    if (destroyed.load()) {
        return -1;
    }
    bool listed = false;
    {
        std::lock_guard<std::mutex> guard(resMutex);
        auto found = listeners.find(res);
        if (found != listeners.end()) {
            found->second.apps.erase(app);  // the entry stays, even when empty
            listed = true;
        }
    }
    if (!listed) {
        IAM_LOG(LOG_ERR, "App %s has not register res %s status.", app.c_str(), res.c_str());
        return -1;
    }
    IAM_LOG(LOG_NOTICE, "App %s unregister res %s status success!", app.c_str(), res.c_str());
    return 0;
}

// Removes the application from the per-resource listeners and the all-ready sets. Unless all is
// set, its listing for LOGOUT_RESOURCE is left in place. The two mutexes are taken one after the
// other and not nested, so no lock order between them arises here.
int ResourceCenter::UnregisterResourceStatus(const std::string &app, bool all) {
    if (destroyed.load()) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(resMutex);
        for (auto entry = listeners.begin(); entry != listeners.end();) {
            if (!all && entry->first == LOGOUT_RESOURCE) {
                ++entry;
                continue;
            }
            entry->second.apps.erase(app);
            // Empty entries are dropped here. A later registration makes a new one, whose
            // generation comes from the shared counter and so cannot equal a number noted for the
            // old entry.
            entry = entry->second.apps.empty() ? listeners.erase(entry) : std::next(entry);
        }
    }
    {
        std::lock_guard<std::mutex> guard(appMutex);
        pending.erase(app);
        // A registration still computing its set is not in pending yet; without this mark it would
        // enter the application again after this call.
        for (auto &registration : registering_) {
            if (registration.second.app == app) {
                registration.second.cancelled = true;
            }
        }
    }
    IAM_LOG(LOG_NOTICE, "App %s UnregisterResourceStatus success!", app.c_str());
    return 0;
}

}  // namespace VuIam
