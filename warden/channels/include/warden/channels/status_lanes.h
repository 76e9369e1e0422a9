// Status exchanges with applications, one lane per recipient.
//
// On a lane, the statuses about one resource (and the all-resources status,
// as one more topic) go one at a time: the next starts only when the one
// before it ended, answered or timed out, so the recipient hears them in the
// order the changes happened and the last one it hears is the resource's
// real state. Later statuses of a busy topic wait behind it in order; none is
// dropped. Topics of one recipient overlap, each exchange with its own
// time-out, and lanes do not wait for one another: a recipient that never
// answers costs one time-out per status of a topic, and nothing to anyone
// else.
//
// Bounds: a lane has at most kLaneInFlight exchanges (threads) at a time and
// kLaneBacklog statuses waiting behind them; a status beyond that is not
// sent and ends as a failed send (-ENOBUFS), which its report logs. An idle
// lane is dropped, so nothing is kept per recipient between statuses.
//
// Each exchange runs on a thread of its own with a small stack, detached, so
// its stack is given back as soon as it ends.
#ifndef WARDEN_CHANNELS_STATUS_LANES_H
#define WARDEN_CHANNELS_STATUS_LANES_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "warden/channels/fan_out.h"
#include "warden/channels/resource_status_sender.h"

namespace VuIam {

inline constexpr size_t kLaneInFlight = 64;
inline constexpr size_t kLaneBacklog = 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WARDEN_STATUS_THREADS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WARDEN_STATUS_THREADS_SANITIZED 1
#endif
#endif

// The stack of a status thread: one exchange (packet, IPC call, log lines)
// with ample margin. Sanitizer builds grow every frame several times.
#ifdef WARDEN_STATUS_THREADS_SANITIZED
inline constexpr size_t kStatusThreadStack = 2 * 1024 * 1024;
#else
inline constexpr size_t kStatusThreadStack = 256 * 1024;
#endif

// Called by a sender right before its request goes out: a request that waits
// for this status (a registration's answer) may go on. A sender that never
// calls it counts as gone out when it returns.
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

    // Queues one status behind the recipient's earlier ones about the same
    // topic. Takes only the lanes' own lock, so the caller may hold the lock
    // that orders its change.
    void Queue(std::shared_ptr<StatusExchange> exchange, std::shared_ptr<FanOut> group);

  private:
    struct Item {
        std::shared_ptr<StatusExchange> exchange;
        std::shared_ptr<FanOut> group;
        bool counted = false;  // already counted as gone out for its group
    };
    // A resource, or the all-resources status (first: true).
    using Topic = std::pair<bool, std::string>;
    struct TopicQueue {
        std::deque<Item> waiting;
        bool busy = false;  // its front exchange is running
    };
    struct Lane {
        std::map<Topic, TopicQueue> topics;
        std::deque<Topic> ready;  // topics with a status waiting and none running, oldest first
        size_t waiting = 0;
        size_t inFlight = 0;
    };

    struct ThreadTask;

    // Starts what the lane has room for; returns the items that could not be
    // started, to be ended once the lock is released. Caller holds mutex_.
    std::vector<Item> Launch(const std::string &app);
    // The topic's exchange ended or could not start: the topic goes when
    // nothing of it waits, else it is ready again. Caller holds mutex_.
    static void TopicDone(Lane &lane, std::map<Topic, TopicQueue>::iterator queue);
    void Run(const std::string &app, const Topic &topic, Item &item);
    // False when no thread could be started. Caller holds mutex_.
    bool Start(std::function<void()> body);
    static void *ThreadMain(void *task);
    // Reports the exchange and counts it ended.
    static void End(Item &item);
    static void EndAll(std::vector<Item> &items);

    StatusSender sender_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::unordered_map<std::string, Lane> lanes_;
    size_t running_ = 0;  // threads started and not yet through
};

}  // namespace VuIam

#endif
