// Status exchanges with applications, one lane per recipient.
//
// On a lane, the statuses about one resource (and the all-resources status,
// as one more topic) go one at a time, whatever channel of the recipient
// each goes to: the next starts only when the one before it ended, answered
// or timed out. What waits on a topic (behind its running exchange, or for a
// thread) is folded per channel, so that a recipient slower than the changes
// still learns what it must. A channel is the descriptor a status names, or
// the recipient's registered channel for one that names none: a status to one
// channel never stands in for a status to another (a registration's status
// goes out on the registering process's own channel, even while an equal one
// runs to an earlier process of the name). Among the statuses held for one
// channel: a status equal to the last one waiting adds nothing; a status
// equal to the one waiting before the last removes the last (a flap that
// undid itself); with nothing waiting, a status equal to the running one adds
// nothing. Each channel hears its changes in their order with undone flaps
// left out, never the same status twice in a row, and the real state last; a
// "fail" after a "ready" it heard is never folded away. A topic thus holds a
// few statuses per channel at most (two for ready and fail), however fast the
// changes come. Topics of one recipient overlap, each exchange with its own
// time-out, and lanes do not wait for one another: a recipient that never
// answers costs one time-out per status it hears, and nothing to anyone else.
//
// Threads: a lane runs at most kLaneInFlight exchanges at a time, each on a
// detached thread with a small stack. A thread whose exchange ended goes on
// with the lane's status that has waited longest, so a busy topic needs no
// new thread; it ends, giving its stack back, when nothing of its lane waits.
// A status whose thread cannot start stays queued in its place: the lane
// starts it again when one of its threads ends an exchange, at its next
// status, or, when none of its threads runs, after kStartRetryBackOff (one
// watcher thread, started with the lanes, retries). Only statuses still
// queued when the lanes are destroyed end as failed sends. An idle lane is
// dropped, so nothing is kept per recipient between statuses.
#ifndef WARDEN_CHANNELS_STATUS_LANES_H
#define WARDEN_CHANNELS_STATUS_LANES_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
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
inline constexpr std::chrono::milliseconds kStartRetryBackOff{50};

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

// Starts main(arg) on a new thread; 0, or a negative errno when none could
// start. The lanes' status threads start through one (a seam for tests).
using ThreadStarter = std::function<int(void *(*main)(void *), void *arg)>;

// A detached thread with a kStatusThreadStack stack.
int StartStatusThread(void *(*main)(void *), void *arg);

// One status to one recipient and what came of it.
struct StatusExchange {
    bool all = false;
    std::string res;
    uint32_t status = 0;
    StatusTarget target;
    // Runs once the exchange ended (logging).
    std::function<void()> finished;
    // Not sent: an equal status of the same topic to the same channel goes
    // in its stead, or a later one undid it. target is then left as it was.
    bool folded = false;
};

class StatusLanes {
  public:
    explicit StatusLanes(StatusSender sender, ThreadStarter starter = StartStatusThread);
    // Waits for every running exchange; what could not start ends as a
    // failed send.
    ~StatusLanes();
    StatusLanes(const StatusLanes &) = delete;
    StatusLanes &operator=(const StatusLanes &) = delete;

    // Queues one status behind the recipient's earlier ones about the same
    // topic, folded with what waits there for the same channel. Takes only
    // the lanes' own lock, so the caller may hold the lock that orders its
    // change.
    void Queue(std::shared_ptr<StatusExchange> exchange, std::shared_ptr<FanOut> group);

  private:
    struct Item {
        std::shared_ptr<StatusExchange> exchange;
        std::shared_ptr<FanOut> group;
        bool counted = false;  // already counted as gone out for its group
    };
    // A resource, or the all-resources status (first: true).
    using Topic = std::pair<bool, std::string>;
    struct Lane;
    struct TopicQueue {
        Lane *lane = nullptr;          // its lane and key, set when it is made:
        const Topic *topic = nullptr;  // its thread reads them without the lock
        // In order; while busy the front one's exchange runs. A list: folding
        // takes out a waiting one from between others while the running one
        // is used without the lock.
        std::list<Item> items;
        bool busy = false;
        // The front one while busy, taken under the lock: its thread uses it
        // without, and later ones added meanwhile leave it where it is.
        Item *running = nullptr;
        uint64_t readySince = 0;  // when its front began to wait for a thread
    };
    using Topics = std::map<Topic, TopicQueue>;
    struct Lane {
        StatusLanes *owner = nullptr;      // set when it is made: its threads
        const std::string *app = nullptr;  // read them without the lock
        Topics topics;
        size_t ready = 0;     // topics with a status and no thread
        size_t inFlight = 0;  // its threads
        int startError = 0;   // why its last thread start failed; 0 after one succeeds
    };

    // Puts item behind the topic's earlier statuses, or into folded when it
    // need not be sent on its channel; a status folding undid goes there
    // too. Returns the group to count as gone out at once (placed behind a
    // running exchange). Caller holds mutex_.
    std::shared_ptr<FanOut> Place(Lane &lane, TopicQueue &queue, Item item, std::vector<Item> &folded);
    void MarkReady(Lane &lane, TopicQueue &queue);
    // The topic whose status has waited longest for a thread, marked busy
    // with its front running; null when none waits. Caller holds mutex_.
    static TopicQueue *TakeOldestReady(Lane &lane);
    // Starts the threads the lane's waiting topics need and it has room for,
    // each with its topic. Returns the error of the first start that failed
    // since one succeeded (to be logged once the lock is released), else 0.
    // Caller holds mutex_.
    int Launch(Lane &lane);
    static void LogStartFailure(const std::string &app, int error);
    static void *WorkerMain(void *topic);
    // Runs the topic's exchange, then whatever of its lane waits longest.
    void Work(TopicQueue *topic);
    static void *WatcherMain(void *lanes);
    void Watch();
    void Send(Item &item);
    // Reports the exchange and counts it ended.
    static void End(Item &item);

    StatusSender sender_;
    ThreadStarter starter_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::condition_variable stalled_;  // a lane without threads could not start one
    std::unordered_map<std::string, Lane> lanes_;
    uint64_t readyClock_ = 0;
    size_t running_ = 0;  // threads started and not yet through, the watcher among them
    bool stopping_ = false;
};

}  // namespace VuIam

#endif
