#include "warden/channels/status_lanes.h"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

thread_local std::function<void()> *goingOut = nullptr;

}  // namespace

// What a status thread runs, and the lanes that count it.
struct StatusLanes::ThreadTask {
    StatusLanes *lanes;
    std::function<void()> body;
};

void StatusRequestGoingOut() {
    if (goingOut != nullptr && *goingOut) {
        (*goingOut)();
    }
}

StatusLanes::StatusLanes(StatusSender sender) : sender_(std::move(sender)) {}

StatusLanes::~StatusLanes() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

void StatusLanes::Queue(std::shared_ptr<StatusExchange> exchange, std::shared_ptr<FanOut> group) {
    if (group != nullptr) {
        group->Add();
    }
    std::string app = exchange->target.app;
    Topic topic{exchange->all, exchange->all ? std::string() : exchange->res};
    Item item{std::move(exchange), std::move(group)};
    std::vector<Item> unstarted;
    std::shared_ptr<FanOut> placed;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        Lane &lane = lanes_[app];
        if (lane.waiting >= kLaneBacklog) {
            // As a send that failed: the report logs it; the lane goes on.
            item.exchange->target.ret = -ENOBUFS;
            unstarted.push_back(std::move(item));
        } else {
            TopicQueue &queue = lane.topics[topic];
            if (queue.busy) {
                // Its place behind the running exchange of the same topic is
                // fixed: whoever waits for it to go out need not wait longer.
                item.counted = true;
                placed = item.group;
            } else if (queue.waiting.empty()) {
                lane.ready.push_back(topic);
            }
            queue.waiting.push_back(std::move(item));
            ++lane.waiting;
            unstarted = Launch(app);
        }
    }
    if (placed != nullptr) {
        placed->Sent();
    }
    EndAll(unstarted);
}

std::vector<StatusLanes::Item> StatusLanes::Launch(const std::string &app) {
    std::vector<Item> unstarted;
    auto found = lanes_.find(app);
    if (found == lanes_.end()) {
        return unstarted;
    }
    Lane &lane = found->second;
    while (lane.inFlight < kLaneInFlight && !lane.ready.empty()) {
        Topic topic = std::move(lane.ready.front());
        lane.ready.pop_front();
        auto queue = lane.topics.find(topic);
        Item item = std::move(queue->second.waiting.front());
        queue->second.waiting.pop_front();
        --lane.waiting;
        if (Start([this, app, topic, item]() mutable { Run(app, topic, item); })) {
            queue->second.busy = true;
            ++lane.inFlight;
            continue;
        }
        // No thread: as a send that failed; the topic's next status may go.
        item.exchange->target.ret = -EAGAIN;
        unstarted.push_back(std::move(item));
        TopicDone(lane, queue);
    }
    if (lane.topics.empty()) {
        lanes_.erase(found);  // nothing kept for an idle recipient
    }
    return unstarted;
}

void StatusLanes::TopicDone(Lane &lane, std::map<Topic, TopicQueue>::iterator queue) {
    queue->second.busy = false;
    if (queue->second.waiting.empty()) {
        lane.topics.erase(queue);
    } else {
        lane.ready.push_back(queue->first);
    }
}

bool StatusLanes::Start(std::function<void()> body) {
    auto task = std::make_unique<ThreadTask>(ThreadTask{this, std::move(body)});
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    // Detached: an ended exchange gives its stack back at once.
    int ret = pthread_attr_setstacksize(&attr, kStatusThreadStack);
    if (ret == 0) {
        ret = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    pthread_t thread;
    if (ret == 0) {
        ret = pthread_create(&thread, &attr, &StatusLanes::ThreadMain, task.get());
    }
    pthread_attr_destroy(&attr);
    if (ret != 0) {
        return false;
    }
    task.release();
    ++running_;
    return true;
}

void *StatusLanes::ThreadMain(void *arg) {
    std::unique_ptr<ThreadTask> task(static_cast<ThreadTask *>(arg));
    StatusLanes *lanes = task->lanes;
    try {
        task->body();
    } catch (const std::exception &e) {
        IAM_LOG(LOG_ERR, "Status thread failed: %s.\n", e.what());
    } catch (...) {
        IAM_LOG(LOG_ERR, "Status thread failed.\n");
    }
    // What the exchange held goes before the lanes may be destroyed.
    task.reset();
    std::lock_guard<std::mutex> guard(lanes->mutex_);
    --lanes->running_;
    lanes->idle_.notify_all();
    return nullptr;
}

void StatusLanes::Run(const std::string &app, const Topic &topic, Item &item) {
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
    End(item);

    // Ended: the topic's next status may start.
    std::vector<Item> unstarted;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        Lane &lane = lanes_[app];
        --lane.inFlight;
        TopicDone(lane, lane.topics.find(topic));
        unstarted = Launch(app);
    }
    EndAll(unstarted);
}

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

void StatusLanes::EndAll(std::vector<Item> &items) {
    for (Item &item : items) {
        End(item);
    }
}

}  // namespace VuIam
