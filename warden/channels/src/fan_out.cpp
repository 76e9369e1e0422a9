/*
 * Counts the work of a group as added, sent and done, so that a thread can wait until all of it
 * went out or ended. A thread-local keeps the group of the innermost FanOutScope, and each scope
 * puts the outer one back when it ends.
 */
#include "warden/channels/fan_out.h"

#include <utility>

namespace VuIam {
namespace {

thread_local std::shared_ptr<FanOut> currentFanOut;

}  // namespace

void FanOut::Add() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++added_;
}

void FanOut::Sent() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++sent_;
    }
    changed_.notify_all();
}

void FanOut::Done() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++done_;
    }
    changed_.notify_all();
}

bool FanOut::WaitSent(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty group passes at once (0 >= 0); false means the deadline came first.
    return changed_.wait_until(lock, deadline, [this] { return sent_ >= added_; });
}

void FanOut::WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ >= added_; });
}

FanOutScope::FanOutScope(std::shared_ptr<FanOut> group) : previous_(std::move(currentFanOut)) {
    currentFanOut = std::move(group);
}

FanOutScope::~FanOutScope() {
    currentFanOut = std::move(previous_);
}

std::shared_ptr<FanOut> FanOutScope::Current() {
    return currentFanOut;
}

}  // namespace VuIam
