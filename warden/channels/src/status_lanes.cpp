/*
 * Delivers status changes to applications on short-lived threads, in order within a topic and in
 * parallel across topics. Queue files an item under its application's lane and its topic, where
 * Place may fold it into what is already held, and Launch starts workers up to the lane's limit. A
 * worker sends, ends the item and takes the lane's oldest ready topic until none is left. A
 * watcher retries lanes whose threads could not start. One mutex guards lanes, topics and
 * counters; sending and reporting happen outside it.
 */
#include "warden/channels/status_lanes.h"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

// Points at a closure on the stack of the Send running on this thread, and is null outside Send,
// so StatusRequestGoingOut does nothing on other threads.
thread_local std::function<void()> *goingOut = nullptr;

}  // namespace

void StatusRequestGoingOut() {
    if (goingOut != nullptr && *goingOut) {
        (*goingOut)();
    }
}

// Gives zero or a negative error number; pthread calls return positive ones, hence the sign
// change. The thread is detached and cannot be joined, so arg has to outlive it by other means,
// here the running_ count.
int StartStatusThread(void *(*main)(void *), void *arg) {
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0) {
        return -ret;
    }
    // Detached: an ended thread gives its stack back at once.
    ret = pthread_attr_setstacksize(&attr, kStatusThreadStack);
    if (ret == 0) {
        ret = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    pthread_t thread;
    if (ret == 0) {
        ret = pthread_create(&thread, &attr, main, arg);
    }
    pthread_attr_destroy(&attr);
    return -ret;
}

StatusLanes::StatusLanes(StatusSender sender, ThreadStarter starter)
    : sender_(std::move(sender)), starter_(std::move(starter)) {
    // Counted before the thread exists, because Watch takes itself off the count when it ends.
    running_ = 1;  // the watcher
    int ret = StartStatusThread(&StatusLanes::WatcherMain, this);
    if (ret != 0) {
        throw std::system_error(-ret, std::generic_category(), "status lanes' watcher");
    }
}

StatusLanes::~StatusLanes() {
    std::vector<Item> unsent;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        stalled_.notify_all();
        // Stands in for joining the detached threads. Workers still drain the ready topics of
        // their lanes before they leave, so only lanes without a thread keep items past this
        // point.
        idle_.wait(lock, [this] { return running_ == 0; });
        // No thread runs: what still waits never got one.
        for (auto &lane : lanes_) {
            int error = lane.second.startError != 0 ? lane.second.startError : -EAGAIN;
            for (auto &topic : lane.second.topics) {
                for (Item &item : topic.second.items) {
                    item.exchange->target.ret = error;
                    unsent.push_back(std::move(item));
                }
            }
        }
        lanes_.clear();
    }
    // Ended after the mutex is released, since End runs callbacks and wakes waiters.
    for (Item &item : unsent) {
        End(item);
    }
}

void StatusLanes::Queue(std::shared_ptr<StatusExchange> exchange, std::shared_ptr<FanOut> group) {
    // Added before the item can be sent or folded; otherwise its Done could come first and
    // WaitDone could return too early.
    if (group != nullptr) {
        group->Add();
    }
    std::string app = exchange->target.app;
    // An all-resources exchange drops its resource name, so all of those for one application share
    // a single topic and keep their order.
    Topic topic{exchange->all, exchange->all ? std::string() : exchange->res};
    Item item{std::move(exchange), std::move(group)};
    std::vector<Item> folded;
    // Place folds two items at most, so its push_back calls need no allocation while it is
    // rearranging the queue.
    folded.reserve(2);
    std::shared_ptr<FanOut> placed;
    int failed = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = lanes_.try_emplace(app);
        Lane &lane = found.first->second;
        if (found.second) {
            lane.owner = this;
            // Points at the map's own key, which lasts as long as the entry; Work uses it to find
            // the lane again when erasing it.
            lane.app = &found.first->first;
        }
        auto made = lane.topics.try_emplace(std::move(topic));
        TopicQueue &queue = made.first->second;
        if (made.second) {
            queue.lane = &lane;
            queue.topic = &made.first->first;
        }
        placed = Place(lane, queue, std::move(item), folded);
        failed = Launch(lane);
    }
    if (placed != nullptr) {
        placed->Sent();
    }
    for (Item &one : folded) {
        one.exchange->folded = true;
        End(one);
    }
    LogStartFailure(app, failed);
}

// Called with mutex_ held. With 1 and 0 waiting on a channel, a new 0 repeats the last and is
// folded; a new 1 removes the 0 and is folded too, leaving just 1. If that first 1 is already
// running, the new 1 is appended and the peer hears 1, 0, 1. A non-null result is the group whose
// Sent the caller must report.
std::shared_ptr<FanOut> StatusLanes::Place(Lane &lane, TopicQueue &queue, Item item, std::vector<Item> &folded) {
    const uint32_t status = item.exchange->status;
    const int channel = item.exchange->target.fd;
    std::list<Item> &items = queue.items;
    // What folds is per channel: the last two statuses held for this one.
    // Only the front one can be running.
    auto last = items.end();
    auto beforeLast = items.end();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->exchange->target.fd != channel) {
            continue;
        }
        if (last == items.end()) {
            // base() lies one past the element of a reverse iterator, so stepping back gives the
            // forward iterator that erase needs.
            last = std::prev(it.base());
        } else {
            beforeLast = std::prev(it.base());
            break;
        }
    }
    if (last != items.end() && last->exchange->status == status) {
        folded.push_back(std::move(item));
        return nullptr;
    }
    const bool beforeLastWaits = beforeLast != items.end() && !(queue.busy && beforeLast == items.begin());
    if (beforeLastWaits && beforeLast->exchange->status == status) {
        // The last change undid the one before: neither need be heard.
        folded.push_back(std::move(*last));
        // beforeLast lies ahead of this item, so it is not the front one and a running exchange is
        // never erased.
        items.erase(last);
        folded.push_back(std::move(item));
        return nullptr;
    }
    std::shared_ptr<FanOut> placed;
    if (queue.busy) {
        // Its place behind the running exchange of the same topic is fixed:
        // whoever waits for it to go out need not wait longer.
        item.counted = true;
        placed = item.group;
    }
    items.push_back(std::move(item));
    // A topic that already held items is either counted in lane.ready or busy, and Work marks a
    // busy one again later. Marking it here as well would count it twice.
    if (items.size() == 1) {
        MarkReady(lane, queue);
    }
    return placed;
}

void StatusLanes::MarkReady(Lane &lane, TopicQueue &queue) {
    queue.readySince = ++readyClock_;
    ++lane.ready;
}

// Needs mutex_ held. Taking the topic that became ready first keeps a busy one from starving the
// rest, as Work gives a topic a new, later place after each exchange.
StatusLanes::TopicQueue *StatusLanes::TakeOldestReady(Lane &lane) {
    TopicQueue *oldest = nullptr;
    for (auto &entry : lane.topics) {
        TopicQueue &queue = entry.second;
        if (!queue.busy && !queue.items.empty() && (oldest == nullptr || queue.readySince < oldest->readySince)) {
            oldest = &queue;
        }
    }
    if (oldest != nullptr) {
        // readySince stays: a thread that cannot start hands it back in its place.
        oldest->busy = true;
        // Stays valid while others append, because std::list does not move its elements.
        oldest->running = &oldest->items.front();
        --lane.ready;
    }
    return oldest;
}

int StatusLanes::Launch(Lane &lane) {
    while (lane.inFlight < kLaneInFlight && lane.ready > 0) {
        // Claimed before the start: the new worker reads topic->running for its first Send without
        // taking mutex_.
        TopicQueue *topic = TakeOldestReady(lane);
        ++lane.inFlight;
        ++running_;
        int ret = 0;
        try {
            ret = starter_(&StatusLanes::WorkerMain, topic);
        } catch (...) {
            ret = -ENOMEM;  // no memory for the start
        }
        if (ret == 0) {
            lane.startError = 0;
            continue;
        }
        --lane.inFlight;
        --running_;
        topic->busy = false;
        topic->running = nullptr;
        ++lane.ready;
        // Its statuses stay queued; with none of its threads left to take
        // them, the watcher retries.
        if (lane.inFlight == 0) {
            stalled_.notify_all();
        }
        // Only the first failure in a row is returned, and so logged; a successful start resets
        // startError.
        bool first = lane.startError == 0;
        lane.startError = ret;
        return first ? ret : 0;
    }
    return 0;
}

void StatusLanes::LogStartFailure(const std::string &app, int error) {
    if (error != 0) {
        IAM_LOG(LOG_ERR, "Status thread to %s cannot start, ret=%d: its statuses wait.\n", app.c_str(), error);
    }
}

void *StatusLanes::WorkerMain(void *topic) {
    TopicQueue *own = static_cast<TopicQueue *>(topic);
    own->lane->owner->Work(own);
    return nullptr;
}

// Enters with topic claimed by Launch and counted in inFlight and running_. The thread keeps its
// lane slot while it moves from topic to topic.
void StatusLanes::Work(TopicQueue *topic) {
    Lane &lane = *topic->lane;
    while (topic != nullptr) {
        Send(*topic->running);
        std::unique_lock<std::mutex> lock(mutex_);
        // Ended: it leaves its topic before its end is reported, so that a
        // status queued once its waiter wakes is never folded into it. The
        // topic's next status may go, on this thread or another.
        Item done = std::move(topic->items.front());
        topic->items.pop_front();
        topic->busy = false;
        topic->running = nullptr;
        if (topic->items.empty()) {
            // This destroys *topic, so the pointer must not be used again until it is reassigned
            // below.
            lane.topics.erase(lane.topics.find(*topic->topic));
        } else {
            MarkReady(lane, *topic);
        }
        topic = TakeOldestReady(lane);
        if (topic == nullptr) {
            --lane.inFlight;
            if (lane.topics.empty() && lane.inFlight == 0) {
                lanes_.erase(lanes_.find(*lane.app));  // nothing kept for an idle recipient
            }
            lock.unlock();
            End(done);
            // What the exchange held went before the lanes may be destroyed.
            lock.lock();
            --running_;
            // Notified with the mutex held, so the destructor cannot return from its wait and
            // destroy idle_ during this call.
            idle_.notify_all();
            return;
        }
        int failed = Launch(lane);  // for the lane's other waiting topics
        lock.unlock();
        End(done);
        // lane can be read without the mutex here: this thread still counts in inFlight, and Work
        // erases a lane only at zero.
        LogStartFailure(*lane.app, failed);
    }
}

void *StatusLanes::WatcherMain(void *lanes) {
    static_cast<StatusLanes *>(lanes)->Watch();
    return nullptr;
}

void StatusLanes::Watch() {
    auto stalled = [](const Lane &lane) { return lane.ready > 0 && lane.inFlight == 0; };
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        bool any = false;
        for (const auto &lane : lanes_) {
            any = any || stalled(lane.second);
        }
        if (!any) {
            stalled_.wait(lock);
            continue;
        }
        // Sits out the whole back-off even if more stalls are notified, and returns true only for
        // stopping_. Items of stalled lanes are then left to the destructor.
        if (stalled_.wait_for(lock, kStartRetryBackOff, [this] { return stopping_; })) {
            break;
        }
        for (auto &lane : lanes_) {
            if (stalled(lane.second)) {
                (void)Launch(lane.second);  // its first failure was logged
            }
        }
    }
    --running_;
    idle_.notify_all();
}

// Runs without mutex_ on the item at the front of a busy topic, which Place neither erases nor
// moves. counted makes the group hear Sent once, whether from here, from Queue or from End.
void StatusLanes::Send(Item &item) {
    std::function<void()> onGoingOut = [&item] {
        if (item.counted) {
            return;
        }
        item.counted = true;
        if (item.group != nullptr) {
            item.group->Sent();
        }
    };
    StatusExchange &exchange = *item.exchange;
    exchange.target.echo = -1;
    goingOut = &onGoingOut;
    try {
        exchange.target.ret =
            sender_(exchange.all, exchange.res, exchange.target.app, exchange.status, exchange.target.fd,
                    exchange.target.echo);
    } catch (const std::exception &e) {
        IAM_LOG(LOG_ERR, "Status exchange with %s failed: %s.\n", exchange.target.app.c_str(), e.what());
        exchange.target.ret = -EFAULT;
    } catch (...) {
        IAM_LOG(LOG_ERR, "Status exchange with %s failed.\n", exchange.target.app.c_str());
        exchange.target.ret = -EFAULT;
    }
    goingOut = nullptr;
}

// Call without mutex_ held. finished runs before Done, so whoever returns from WaitDone finds the
// reports already made. An item that was folded, or that failed before going out, has its Sent
// made up here, so WaitSent does not hang on it.
void StatusLanes::End(Item &item) {
    // Taken out: the report may own the exchange that owns it.
    std::function<void()> finished = std::move(item.exchange->finished);
    item.exchange->finished = nullptr;
    if (finished) {
        try {
            finished();
        } catch (const std::exception &e) {
            IAM_LOG(LOG_ERR, "Status report for %s failed: %s.\n", item.exchange->target.app.c_str(), e.what());
        } catch (...) {
            IAM_LOG(LOG_ERR, "Status report for %s failed.\n", item.exchange->target.app.c_str());
        }
    }
    if (item.group != nullptr) {
        if (!item.counted) {
            item.counted = true;
            item.group->Sent();
        }
        item.group->Done();
    }
}

}  // namespace VuIam
