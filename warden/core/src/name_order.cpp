/*
 * Serialises work per name: Enter returns a Unit that holds the name's mutex until it is
 * destroyed, and an entry stays in the map only while units hold or await it.
 */
#include "warden/core/name_order.h"

#include <utility>

namespace VuIam {

struct NameOrder::Entry {
    std::mutex order;
    int users = 0;  // units holding or awaiting it; guarded by the owner's mutex
};

NameOrder::Unit::Unit(NameOrder *owner, std::string name, std::shared_ptr<Entry> entry)
    : owner_(owner), name_(std::move(name)), entry_(std::move(entry)) {}

NameOrder::Unit::Unit(Unit &&other) noexcept
    : owner_(other.owner_), name_(std::move(other.name_)), entry_(std::move(other.entry_)) {}

NameOrder::Unit::~Unit() {
    // A moved-from unit has a null entry_, so a lock that was passed on is released once, by its
    // last owner.
    if (entry_) {
        entry_->order.unlock();
        owner_->Leave(name_, entry_);
    }
}

NameOrder::Unit NameOrder::Enter(const std::string &name) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<Entry> &slot = entries_[name];
        if (!slot) {
            slot = std::make_shared<Entry>();
        }
        // Counted before mutex_ is released, so the entry survives the wait: with one holder and
        // one waiter users is 2, and the holder's Leave lowers it to 1 without erasing.
        slot->users++;
        entry = slot;
    }
    entry->order.lock();
    return Unit(this, name, std::move(entry));
}

void NameOrder::Leave(const std::string &name, const std::shared_ptr<Entry> &entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--entry->users == 0) {
        entries_.erase(name);
    }
}

}  // namespace VuIam
