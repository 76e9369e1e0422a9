#include "warden/channels/outbox.h"

#include <exception>

#include "warden/base/iam_log.h"

namespace VuIam {

void Outbox::Record(Delivery delivery) {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.emplace_back(++recorded_, std::move(delivery));
}

void Outbox::RunOne(Delivery &delivery) {
    try {
        delivery();
    } catch (const std::exception &e) {
        IAM_LOG(LOG_ERR, "%s: a change could not be delivered: %s.\n", owner_, e.what());
    } catch (...) {
        IAM_LOG(LOG_ERR, "%s: a change could not be delivered.\n", owner_);
    }
}

void Outbox::Deliver() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t upTo = recorded_;
    if (delivering_ && deliverer_ == std::this_thread::get_id()) {
        // Recorded by a delivery: the loop below this frame runs it too.
        if (runUntil_ < upTo) {
            runUntil_ = upTo;
        }
        return;
    }
    for (;;) {
        if (done_ >= upTo) {
            return;
        }
        if (!delivering_) {
            break;
        }
        delivered_.wait(lock);
    }
    // Whatever happens below, the outbox is handed on and waiters wake.
    struct Handover {
        Outbox &outbox;
        std::unique_lock<std::mutex> &lock;
        ~Handover() {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            outbox.delivering_ = false;
            outbox.delivered_.notify_all();
        }
    } handover{*this, lock};
    delivering_ = true;
    deliverer_ = std::this_thread::get_id();
    // Only up to this thread's own records: later ones are delivered by the
    // threads that recorded them (each calls Deliver once its lock is
    // released), so no thread is held up by a stream of others' changes.
    runUntil_ = upTo;
    while (!queue_.empty() && done_ < runUntil_) {
        std::pair<uint64_t, Delivery> next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        RunOne(next.second);
        lock.lock();
        done_ = next.first;
        delivered_.notify_all();
    }
}

}  // namespace VuIam
