// How warden tells others of a change: record it under the lock that orders
// it, deliver it once that lock is released.
//
// An Outbox keeps what its owner recorded under its own lock, in that order;
// after releasing the lock the owner calls Deliver, which runs every
// delivery recorded so far, one at a time, in order. Deliveries must be
// quick (they queue, they do not wait on a peer): the thread that finds the
// outbox idle runs what was recorded before its own records, and its own,
// then hands on; a thread whose deliveries another thread is running waits
// only until they ran. A delivery that throws is logged and the rest still
// run.
//
// Status exchanges with applications go on per-recipient lanes
// (status_lanes.h): a delivery only queues on them, the lanes' threads send.
//
// Locks of the channel module, outermost first; none is held across a call
// into another module, the IPC library or a hook:
//   1. The VFS channel mutex (RouterTableLock): the registry of
//      channel-holding processes and the router table. Route changes are
//      recorded in the router table's outbox.
//   2. The peer synchroniser's process-table and resource-table mutexes
//      (never together): its tables and queues for the peer. Changes for the
//      application table and the resource center go to its outbox. Its
//      deliveries of the peer's processes may wait: the application table
//      opens and closes those processes' channels in them, and a close waits
//      for a command still running on that channel (at most that command's
//      own time-out); a report of a process of the same name from the
//      process or execution manager, being carried out on its own thread,
//      goes first. They may, because only the peer link's threads (the
//      peer pipe's and the synchroniser's) and, once, the start-up thread
//      that registers the callback deliver this outbox, none holding a lock:
//      the wait holds up only the peer's later changes, which must follow in
//      order anyway, and each peer message is answered before it is applied.
//   3. The resource center's resMutex (listeners) or appMutex (pending "all"
//      sets), never together: statuses are queued on the lanes under them.
//   4. Leaves, taken last and for a moment, nothing taken under them: the
//      registry's own mutex (GenProcMgr; under the VFS channel mutex when a
//      channel is added or removed, alone when a status thread looks up a
//      descriptor), an outbox's own mutex, the lanes' mutex, a FanOut's
//      mutex, a status batch's count mutex, the router table's hooks mutex,
//      the peer tables' callback mutex (the remote-process callback and the
//      reports kept until it is set; the callback runs after it is
//      released), the permission manager's table mutex.
//   Not nested with any lock above: the base-service channel list mutex and
//   subscriber mutex (never held together, nor across opening or closing a
//   pipe), the enforce flag's mutex, a base-service channel's listing gate,
//   the peer synchroniser's wake-up and stop mutexes.
// Who delivers: the thread that released the lock runs the outbox (route
// changes: the channel's thread, or the process-manager link's thread for
// an exit report; the peer's changes: the peer pipe's or the synchroniser's
// thread). Status exchanges run on the lanes' own threads. A registration or
// withdrawal waits until each of its statuses went out, waits in order
// behind an exchange about the same resource to that recipient, or was
// folded into what waits there for the same channel (at most one status
// time-out); the process-manager, execution-manager and peer-link threads
// and a disconnect never wait for an exchange.
#ifndef WARDEN_CHANNELS_OUTBOX_H
#define WARDEN_CHANNELS_OUTBOX_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace VuIam {

class Outbox {
  public:
    using Delivery = std::function<void()>;

    // owner names the outbox in the log line of a delivery that threw.
    explicit Outbox(const char *owner) : owner_(owner) {}
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // The caller holds the lock that orders its changes.
    void Record(Delivery delivery);
    // The caller holds no lock: returns once everything recorded before the
    // call was delivered (on this thread or another). Called from within a
    // delivery it returns at once; the running loop delivers the rest.
    void Deliver();

  private:
    void RunOne(Delivery &delivery);

    const char *owner_;
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::deque<std::pair<uint64_t, Delivery>> queue_;
    uint64_t recorded_ = 0;
    uint64_t done_ = 0;
    uint64_t runUntil_ = 0;  // the running loop delivers up to this record
    bool delivering_ = false;
    std::thread::id deliverer_;
};

}  // namespace VuIam

#endif
