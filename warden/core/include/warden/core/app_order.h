// The order of the application table's work on each application: the
// decision on a report or a request and every step that carries it out
// (channels, sensor node, heartbeat check, status registrations, the
// process manager's request) run as one unit, so the next report of the same
// application, whichever pipe or thread brings it, is judged only once the
// earlier one's steps are done. Applications do not wait for each other.
//
// A ready message is not part of the order: closing a channel waits for its
// callbacks, so a unit that closes a channel must never wait for a callback
// of it. Readies are judged under the table's lock alone.
#ifndef WARDEN_CORE_APP_ORDER_H
#define WARDEN_CORE_APP_ORDER_H

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace VuIam {

class AppOrder {
  public:
    // Holds the order of a set of applications; released when it goes.
    class Unit {
      public:
        Unit() = default;
        Unit(Unit &&) = default;
        Unit &operator=(Unit &&) = default;
        // Holds no application's order.
        bool Empty() const { return held_.empty(); }

      private:
        friend class AppOrder;
        std::vector<std::unique_lock<std::mutex>> held_;
    };

    // Gives name an order of its own; names are never forgotten, so a unit
    // never outlives its mutex.
    void Add(const std::string &name);
    // Waits until no other unit holds any of names, then holds them all.
    // Taken in the set's (sorted) order, so two units never wait for each
    // other. Names without an order (not in the table) are skipped.
    Unit Enter(const std::set<std::string> &names);

  private:
    std::mutex mutex_;  // guards orders_, never held while waiting for a unit
    std::map<std::string, std::unique_ptr<std::mutex>> orders_;
};

}  // namespace VuIam

#endif
