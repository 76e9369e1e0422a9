// What a recipient hears when the changes outrun it: random changes of a few
// resources and of "all" go to two recipients through the real lanes, whose
// sender answers after random delays with random results and whose thread
// starts fail at random. Per recipient and topic the statuses sent must be
// the changes in their order with undone flaps folded: none twice in a row,
// the first change first, the real state last, every change either sent or
// folded, and no more than a running one and two waiting held at a time.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/wait.h"
#include "warden/channels/status_lanes.h"

using namespace VuIam;

namespace {

constexpr uint32_t kReady = 0;
constexpr uint32_t kFail = 1;
constexpr int kRecipients = 2;
constexpr int kTopics = 4;  // three resources and "all"
constexpr size_t kMostHeld = 3;

struct Change {
    int topic = 0;
    int pauseUs = 0;  // before it is queued
};

void showValue(const Change &change, std::ostream &os) {
    os << "{topic " << change.topic << ", pause " << change.pauseUs << " us}";
}

// (recipient, topic) as the lanes key it.
using Key = std::pair<std::string, std::string>;

std::string Recipient(int i) {
    return "app" + std::to_string(i);
}

std::string TopicName(int topic) {
    return topic == kTopics - 1 ? "all" : "dp:/res/r" + std::to_string(topic);
}

// Randomness for the lanes' threads, from the case's seed.
class Dice {
  public:
    explicit Dice(uint32_t seed) : engine_(seed) {}
    int Roll(int sides) {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::uniform_int_distribution<int>(0, sides - 1)(engine_);
    }

  private:
    std::mutex mutex_;
    std::mt19937 engine_;
};

// Everything the lanes did with one case's changes.
struct Record {
    std::mutex mutex;
    std::map<Key, std::vector<int>> sent;    // change numbers, in the order sent
    std::map<Key, std::vector<int>> queued;  // change numbers, in the order queued
    // Queued and still in the lanes: until its exchange is over (the lanes
    // take it out then, before they report its end), or until it ends unsent.
    std::map<Key, size_t> held;
    std::map<Key, size_t> mostHeld;          // after a Queue returned
    std::map<int, uint32_t> statusOf;        // change number -> status
    size_t ended = 0;
    size_t unsent = 0;  // ended with a thread start's failure
};

int Answer(Dice &dice, uint32_t status, int64_t &echo) {
    switch (dice.Roll(8)) {
        case 0:
            return -ETIMEDOUT;
        case 1:
            echo = status + 1;  // a wrong echo
            return 0;
        case 2:
            throw std::runtime_error("sender failed");
        default:
            echo = status;
            return 0;
    }
}

}  // namespace

RC_GTEST_PROP(StatusFoldConcurrency, ARecipientHearsTheChangesInOrderWithUndoneFlapsFolded, ()) {
    const auto seed = *rc::gen::arbitrary<uint32_t>();
    const auto changes = *rc::gen::container<std::vector<Change>>(rc::gen::build<Change>(
        rc::gen::set(&Change::topic, rc::gen::inRange(0, kTopics)),
        rc::gen::set(&Change::pauseUs, rc::gen::weightedOneOf<int>({{3, rc::gen::just(0)},
                                                                     {1, rc::gen::inRange(0, 400)}}))));
    const auto firstReady = *rc::gen::container<std::vector<bool>>(kTopics, rc::gen::arbitrary<bool>());

    Dice dice(seed);
    Record record;
    auto sender = [&](bool, const std::string &res, const std::string &app, uint32_t status, int fd,
                      int64_t &echo) {
        const Key key{app, res.empty() ? "all" : res};
        {
            std::lock_guard<std::mutex> guard(record.mutex);
            record.sent[key].push_back(fd);
        }
        StatusRequestGoingOut();
        std::this_thread::sleep_for(std::chrono::microseconds(dice.Roll(6) == 0 ? dice.Roll(3000) : dice.Roll(200)));
        struct Over {  // however the answer goes
            Record &record;
            const Key &key;
            ~Over() {
                std::lock_guard<std::mutex> guard(record.mutex);
                --record.held[key];
            }
        } over{record, key};
        return Answer(dice, status, echo);
    };
    auto starter = [&dice](void *(*main)(void *), void *arg) {
        switch (dice.Roll(6)) {
            case 0:
                return -EAGAIN;
            case 1:
                throw std::bad_alloc();
            default:
                return StartStatusThread(main, arg);
        }
    };
    auto group = std::make_shared<FanOut>();
    {
        StatusLanes lanes(sender, starter);
        std::vector<uint32_t> state(kTopics);
        std::vector<bool> changed(kTopics, false);
        int number = 0;
        for (const Change &change : changes) {
            if (change.pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(change.pauseUs));
            const size_t topic = static_cast<size_t>(change.topic);
            // A topic's first change is drawn; each later one turns it over.
            uint32_t &status = state[topic];
            status = !changed[topic] ? (firstReady[topic] ? kReady : kFail) : (status == kReady ? kFail : kReady);
            changed[topic] = true;
            // One change reaches every recipient, as a fan-out does.
            for (int r = 0; r < kRecipients; ++r) {
                auto exchange = std::make_shared<StatusExchange>();
                exchange->all = change.topic == kTopics - 1;
                exchange->res = exchange->all ? "" : TopicName(change.topic);
                exchange->status = status;
                exchange->target.app = Recipient(r);
                exchange->target.fd = ++number;  // tells the sender which change it sends
                Key key{Recipient(r), TopicName(change.topic)};
                StatusExchange *self = exchange.get();
                exchange->finished = [&record, key, self] {
                    std::lock_guard<std::mutex> guard(record.mutex);
                    ++record.ended;
                    const bool unsent =
                        !self->folded && (self->target.ret == -EAGAIN || self->target.ret == -ENOMEM);
                    if (unsent) {
                        ++record.unsent;
                    }
                    if (self->folded || unsent) {
                        --record.held[key];  // never sent: the sender did not count it out
                    }
                };
                {
                    std::lock_guard<std::mutex> guard(record.mutex);
                    record.queued[key].push_back(number);
                    record.statusOf[number] = status;
                    ++record.held[key];
                }
                lanes.Queue(exchange, group);
                std::lock_guard<std::mutex> guard(record.mutex);
                record.mostHeld[key] = std::max(record.mostHeld[key], record.held[key]);
            }
        }
        // Every change ends, sent or folded, while the lanes still run; what
        // is left when they go ends as unsent.
        const size_t total = static_cast<size_t>(kRecipients) * changes.size();
        testsupport::WaitFor(
            [&] {
                std::lock_guard<std::mutex> guard(record.mutex);
                return record.ended == total;
            },
            std::chrono::seconds(10));
    }
    group->WaitDone();  // no fan-out waits for ever

    std::lock_guard<std::mutex> guard(record.mutex);
    RC_ASSERT(record.ended == static_cast<size_t>(kRecipients) * changes.size());
    RC_ASSERT(record.unsent == 0u);
    for (const auto &entry : record.queued) {
        const Key &key = entry.first;
        const std::vector<int> &queued = entry.second;
        const std::vector<int> &sent = record.sent[key];
        RC_ASSERT(!sent.empty());
        RC_ASSERT(sent.front() == queued.front());
        RC_ASSERT(record.statusOf[sent.back()] == record.statusOf[queued.back()]);
        for (size_t i = 1; i < sent.size(); ++i) {
            RC_ASSERT(sent[i - 1] < sent[i]);
            RC_ASSERT(record.statusOf[sent[i - 1]] != record.statusOf[sent[i]]);
        }
        RC_ASSERT(record.mostHeld[key] <= kMostHeld);
    }
}
