// The order of the reports about processes outside the application table,
// per name: a report and every step that carries it out (channels, the name's
// status registrations and shared-memory files, the word to the peer) run as
// one unit, so a start of one process of a name, from whichever pipe or the
// peer, cannot come between another one's end finding it the name's last
// process and that end's removals. Names do not wait for each other.
//
// Unlike the table's order (app_order.h), the names are whatever the
// managers report: a name's order lives only while a unit holds or awaits it.
// A unit is entered holding no lock, on a thread that delivers reports (never
// a channel's: a unit may close a channel and wait for its commands); the
// channels' and the peer tables' locks are taken inside it, in their order.
#ifndef WARDEN_CORE_NAME_ORDER_H
#define WARDEN_CORE_NAME_ORDER_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace VuIam {

class NameOrder {
    struct Entry;

  public:
    // Holds the order of one name; released when it goes.
    class Unit {
      public:
        Unit(Unit &&other) noexcept;
        Unit &operator=(Unit &&) = delete;
        Unit(const Unit &) = delete;
        ~Unit();

      private:
        friend class NameOrder;
        Unit(NameOrder *owner, std::string name, std::shared_ptr<Entry> entry);

        NameOrder *owner_;
        std::string name_;
        std::shared_ptr<Entry> entry_;
    };

    // Waits until no other unit holds name, then holds it.
    Unit Enter(const std::string &name);

  private:
    void Leave(const std::string &name, const std::shared_ptr<Entry> &entry);

    std::mutex mutex_;  // guards entries_, never held while waiting for a unit
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace VuIam

#endif
