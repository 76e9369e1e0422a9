#include "warden/channels/status_lanes.h"

#include <cerrno>
#include <deque>
#include <exception>
#include <system_error>
#include <utility>

#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

// The IPC library writes a request a moment after it is handed over; the
// next status to the same recipient waits this long for the previous one
// to end before it goes out beside it.
constexpr auto kOrderSettle = std::chrono::milliseconds(1);

thread_local std::function<void()> *goingOut = nullptr;

}  // namespace

void StatusRequestGoingOut() {
    if (goingOut != nullptr && *goingOut) {
        (*goingOut)();
    }
}

struct StatusLanes::Lane {
    std::deque<Item> waiting;
    size_t inFlight = 0;
    // The newest exchange has not gone out yet: the next one waits for it.
    bool gateClosed = false;
    uint64_t nextTicket = 0;
    uint64_t lastEnded = 0;  // tickets end out of order; this is only a hint for the settle
    std::condition_variable ended;
};

struct StatusLanes::Thread {
    std::thread thread;
};

StatusLanes::StatusLanes(StatusSender sender) : sender_(std::move(sender)) {}

StatusLanes::~StatusLanes() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return ended_.size() == threads_.size(); });
    for (Thread &thread : threads_) {
        thread.thread.join();
    }
}

void StatusLanes::Queue(std::shared_ptr<StatusExchange> exchange, std::shared_ptr<FanOut> group) {
    if (group != nullptr) {
        group->Add();
    }
    std::string app = exchange->target.app;
    Item item{std::move(exchange), std::move(group)};
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Lane> &lane = lanes_[app];
    if (lane == nullptr) {
        lane = std::make_shared<Lane>();
    }
    if (lane->waiting.size() >= kLaneBacklog) {
        lock.unlock();
        // As a send that failed: the report logs it; the lane goes on.
        item.exchange->target.ret = -ENOBUFS;
        End(item, false);
        return;
    }
    lane->waiting.push_back(std::move(item));
    Launch(app, lock);
}

// Starts the recipient's next status when the one before it went out and
// the lane has room. Caller holds mutex_.
void StatusLanes::Launch(const std::string &app, std::unique_lock<std::mutex> &lock) {
    auto found = lanes_.find(app);
    if (found == lanes_.end()) {
        return;
    }
    std::shared_ptr<Lane> lane = found->second;
    if (lane->waiting.empty() || lane->gateClosed || lane->inFlight >= kLaneInFlight) {
        if (lane->waiting.empty() && lane->inFlight == 0) {
            lanes_.erase(found);  // nothing kept for an idle recipient
        }
        return;
    }
    Item item = std::move(lane->waiting.front());
    lane->waiting.pop_front();
    lane->gateClosed = true;
    ++lane->inFlight;
    uint64_t ticket = ++lane->nextTicket;
    auto body = [this, app, lane, ticket, item]() mutable { Run(app, lane, std::move(item), ticket); };
    if (!Start(std::move(body), lock)) {
        // No thread: as a send that failed, and the lane goes on.
        --lane->inFlight;
        lane->gateClosed = false;
        lane->lastEnded = ticket;
        lock.unlock();
        item.exchange->target.ret = -EAGAIN;
        End(item, false);
        lock.lock();
        Launch(app, lock);
    }
}

bool StatusLanes::Start(std::function<void()> body, std::unique_lock<std::mutex> &) {
    for (auto ended : ended_) {
        ended->thread.join();
        threads_.erase(ended);
    }
    ended_.clear();
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    try {
        self->thread = std::thread([this, self, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> guard(mutex_);
            ended_.push_back(self);
            idle_.notify_all();
        });
    } catch (const std::system_error &) {
        threads_.erase(self);
        return false;
    }
    return true;
}

void StatusLanes::Run(const std::string &app, std::shared_ptr<Lane> lane, Item item, uint64_t ticket) {
    {
        // The one before may still be on its way to the wire.
        std::unique_lock<std::mutex> lock(mutex_);
        lane->ended.wait_for(lock, kOrderSettle, [&] { return lane->lastEnded + 1 >= ticket; });
    }
    bool wentOut = false;
    std::function<void()> onGoingOut = [&] {
        if (wentOut) {
            return;
        }
        wentOut = true;
        if (item.group != nullptr) {
            item.group->Sent();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        lane->gateClosed = false;
        Launch(app, lock);
    };
    // Whatever the sender does, the lane goes on and the exchange ends.
    struct Ending {
        StatusLanes *lanes;
        const std::string &app;
        std::shared_ptr<Lane> &lane;
        uint64_t ticket;
        std::function<void()> &onGoingOut;
        ~Ending() {
            goingOut = nullptr;
            onGoingOut();
            std::unique_lock<std::mutex> lock(lanes->mutex_);
            --lane->inFlight;
            if (lane->lastEnded < ticket) {
                lane->lastEnded = ticket;
            }
            lane->ended.notify_all();
            lanes->Launch(app, lock);
        }
    } ending{this, app, lane, ticket, onGoingOut};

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
    onGoingOut();
    End(item, true);
}

void StatusLanes::End(Item &item, bool sent) {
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
        if (!sent) {
            item.group->Sent();
        }
        item.group->Done();
    }
}

}  // namespace VuIam
