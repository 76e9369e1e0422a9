// Status exchanges with applications, one lane per recipient.
//
// A lane sends its recipient's statuses in the order they were queued, and
// lanes do not wait for one another. A recipient that has not answered an
// earlier status does not hold back the next one: once a request has gone
// out, the next one to the same recipient starts, so the exchanges overlap,
// each with its own time-out. A recipient that never answers therefore costs
// one time-out per status, and nothing to anyone else.
//
// Bounds: a lane has at most kLaneInFlight exchanges (threads) at a time and
// kLaneBacklog statuses waiting behind them; a status beyond that is not
// sent and ends as a failed send (-ENOBUFS), which its report logs. An idle
// lane is dropped, so nothing is kept per recipient between statuses.
#ifndef WARDEN_CHANNELS_STATUS_LANES_H
#define WARDEN_CHANNELS_STATUS_LANES_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "warden/channels/fan_out.h"
#include "warden/channels/resource_status_sender.h"

namespace VuIam {

inline constexpr size_t kLaneInFlight = 64;
inline constexpr size_t kLaneBacklog = 1024;

// Called by a sender right before its request goes out: the lane may start
// the recipient's next status. A sender that never calls it lets the next
// one start when it returns.
void StatusRequestGoingOut();

// One status to one recipient and what came of it.
struct StatusExchange {
    bool all = false;
    std::string res;
    uint32_t status = 0;
    StatusTarget target;
    // Runs on the lane's thread once the exchange ended (logging).
    std::function<void()> finished;
};

class StatusLanes {
  public:
    explicit StatusLanes(StatusSender sender);
    // Waits for every exchange still running.
    ~StatusLanes();
    StatusLanes(const StatusLanes &) = delete;
    StatusLanes &operator=(const StatusLanes &) = delete;

    // Queues one status behind the recipient's earlier ones. Takes only the
    // lanes' own lock, so the caller may hold the lock that orders its change.
    void Queue(std::shared_ptr<StatusExchange> exchange, std::shared_ptr<FanOut> group);

  private:
    struct Item {
        std::shared_ptr<StatusExchange> exchange;
        std::shared_ptr<FanOut> group;
    };
    struct Lane;
    struct Thread;

    void Launch(const std::string &app, std::unique_lock<std::mutex> &lock);
    void Run(const std::string &app, std::shared_ptr<Lane> lane, Item item, uint64_t ticket);
    // False when no thread could be started.
    bool Start(std::function<void()> body, std::unique_lock<std::mutex> &lock);
    // Reports the exchange and counts it ended (sent: already counted as gone out).
    static void End(Item &item, bool sent);

    StatusSender sender_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::unordered_map<std::string, std::shared_ptr<Lane>> lanes_;
    std::list<Thread> threads_;
    std::vector<std::list<Thread>::iterator> ended_;
};

}  // namespace VuIam

#endif
