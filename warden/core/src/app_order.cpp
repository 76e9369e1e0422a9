/*
 * Keeps one mutex per added name and lets a caller hold those of several names at once through a
 * Unit; names that were not added are skipped.
 */
#include "warden/core/app_order.h"

namespace VuIam {

void AppOrder::Add(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto &order = orders_[name];
    if (!order) {
        order = std::make_unique<std::mutex>();
    }
}

AppOrder::Unit AppOrder::Enter(const std::set<std::string> &names) {
    std::vector<std::mutex *> toHold;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &name : names) {
            auto it = orders_.find(name);
            if (it != orders_.end()) {
                toHold.push_back(it->second.get());
            }
        }
    }
    Unit unit;
    // A std::set iterates in sorted order, so callers with overlapping sets lock in the same order
    // and cannot deadlock each other here.
    for (std::mutex *order : toHold) {
        unit.held_.emplace_back(*order);
    }
    return unit;
}

}  // namespace VuIam
