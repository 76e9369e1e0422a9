// What a recipient hears when the changes outrun it: random sequences of
// changes of a few resources and of "all" go to two recipients through the
// real lanes, on one of two channels of each recipient's name (its registered
// channel, or a later process's own); what each channel is told turns over
// with each change to it. The sender answers after random delays with random
// results, and thread starts fail at random.
// After every step: one topic's statuses to one name go one at a time, in the
// order queued, whichever channel each goes to; each channel hears only its
// own statuses, the first first, never the same one twice in a row; and it
// holds no more than a running one and two waiting. Once the changes ended,
// each channel heard the real state last, and a "fail" after a "ready" it
// heard was never folded away. A failing sequence shrinks to the shortest one
// that still fails.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "testsupport/wait.h"
#include "warden/channels/status_lanes.h"

using namespace VuIam;

namespace {

constexpr uint32_t kReady = 0;
constexpr uint32_t kFail = 1;
constexpr int kRecipients = 2;
constexpr int kChannels = 2;  // of each name: its registered one and a later process's
constexpr int kTopics = 4;    // three resources and "all"
constexpr size_t kMostHeld = 3;

std::string Recipient(int i) {
    return "app" + std::to_string(i);
}

std::string TopicName(int topic) {
    return topic == kTopics - 1 ? "all" : "dp:/res/r" + std::to_string(topic);
}

// The descriptor a status names for a channel: none for the registered one.
int ChannelFd(int channel) {
    return channel == 0 ? -1 : 9 + channel;
}

// (recipient, topic): its statuses go one at a time, in order.
using Topic = std::pair<std::string, std::string>;
// (recipient, topic, channel fd): what folds together, and what one channel hears.
using Key = std::tuple<std::string, std::string, int>;

struct Queued {
    int number = 0;  // the change's place in the whole sequence
    uint32_t status = 0;
};

// What the sequence asked for so far (never read off the lanes).
struct Model {
    // What each channel of the names was last told of each topic.
    std::map<std::pair<int, int>, uint32_t> state;  // (topic, channel) -> status
    int changes = 0;
    std::map<Key, std::vector<Queued>> queued;  // per channel, in order
};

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
    // Each exchange queued, by the address of its echo (the sender writes
    // through it): its change number.
    std::map<const int64_t *, int> numberOf;
    std::map<Key, std::vector<int>> sent;    // change numbers, in the order sent
    int numbered = 0;                        // the last change number handed out
    std::map<int, int> numberedBeforeSent;   // change sent -> the last number handed out then
    std::map<Topic, std::vector<int>> order;  // the same per topic, over its channels
    std::map<Topic, int> running;             // exchanges under way
    bool overlapped = false;                 // two of one topic ran at once
    bool unknown = false;                    // a send of no queued change
    // Queued and still in the lanes: until its exchange is over (the lanes
    // take it out then, before they report its end), or until it ends unsent.
    std::map<Key, size_t> held;
    std::map<Key, size_t> mostHeld;  // after a Queue returned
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

struct Sut {
    explicit Sut(uint32_t seed)
        : dice(seed), lanes(std::make_unique<StatusLanes>(Sender(), Starter())), group(std::make_shared<FanOut>()) {}

    StatusSender Sender() {
        return [this](bool, const std::string &res, const std::string &app, uint32_t status, int fd,
                      int64_t &echo) {
            const Topic topic{app, res.empty() ? "all" : res};
            const Key key{topic.first, topic.second, fd};
            {
                std::lock_guard<std::mutex> guard(record.mutex);
                auto found = record.numberOf.find(&echo);
                if (found == record.numberOf.end()) {
                    record.unknown = true;
                } else {
                    record.sent[key].push_back(found->second);
                    record.numberedBeforeSent[found->second] = record.numbered;
                    record.order[topic].push_back(found->second);
                }
                if (++record.running[topic] > 1) record.overlapped = true;
            }
            StatusRequestGoingOut();
            std::this_thread::sleep_for(
                std::chrono::microseconds(dice.Roll(6) == 0 ? dice.Roll(3000) : dice.Roll(200)));
            struct Over {  // however the answer goes
                Record &record;
                const Topic &topic;
                const Key &key;
                ~Over() {
                    std::lock_guard<std::mutex> guard(record.mutex);
                    --record.running[topic];
                    --record.held[key];
                }
            } over{record, topic, key};
            return Answer(dice, status, echo);
        };
    }
    ThreadStarter Starter() {
        return [this](void *(*main)(void *), void *arg) {
            switch (dice.Roll(6)) {
                case 0:
                    return -EAGAIN;
                case 1:
                    throw std::bad_alloc();
                default:
                    return StartStatusThread(main, arg);
            }
        };
    }

    Dice dice;
    Record record;
    std::unique_ptr<StatusLanes> lanes;
    std::shared_ptr<FanOut> group;
    std::vector<std::shared_ptr<StatusExchange>> exchanges;  // kept, so no echo address is reused
    Model model;  // as the last step left it
};

using Command = rc::state::Command<Model, Sut>;

// What holds at every moment: checked after each step, while the lanes run.
void CheckSoFar(const Model &model, Record &record) {
    std::lock_guard<std::mutex> guard(record.mutex);
    RC_ASSERT(!record.unknown);
    RC_ASSERT(!record.overlapped);
    for (const auto &entry : record.order) {
        RC_ASSERT(std::is_sorted(entry.second.begin(), entry.second.end()));
    }
    for (const auto &entry : record.sent) {
        const Key &key = entry.first;
        const std::vector<int> &sent = entry.second;
        auto found = model.queued.find(key);
        RC_ASSERT(found != model.queued.end());
        const std::vector<Queued> &queued = found->second;
        // Only this channel's own changes, the first of them first.
        std::map<int, uint32_t> statusOf;
        for (const Queued &one : queued) statusOf[one.number] = one.status;
        RC_ASSERT(sent.front() == queued.front().number);
        for (size_t i = 0; i < sent.size(); ++i) {
            RC_ASSERT(statusOf.count(sent[i]) == 1u);
            if (i > 0) {
                RC_ASSERT(sent[i - 1] < sent[i]);
                RC_ASSERT(statusOf[sent[i - 1]] != statusOf[sent[i]]);
            }
        }
    }
    for (const auto &entry : record.mostHeld) {
        RC_ASSERT(entry.second <= kMostHeld);
    }
}

// One change of a topic on one channel of the names, to every recipient.
struct Change : Command {
    int topic = 0;
    int channel = 0;
    int pauseUs = 0;  // before it is queued
    uint32_t status = 0;

    explicit Change(const Model &model)
        : topic(*rc::gen::inRange(0, kTopics)),
          channel(*rc::gen::inRange(0, kChannels)),
          pauseUs(*rc::gen::weightedOneOf<int>({{3, rc::gen::just(0)}, {1, rc::gen::inRange(0, 400)}})) {
        // A channel's first change of a topic is drawn; each later one turns it over.
        auto told = model.state.find({topic, channel});
        status = told == model.state.end() ? *rc::gen::element(kReady, kFail) : Turned(told->second);
    }
    static uint32_t Turned(uint32_t status) { return status == kReady ? kFail : kReady; }

    // Kept when a failing sequence shrinks only while each change still
    // turns its channel's status over.
    void checkPreconditions(const Model &model) const override {
        auto told = model.state.find({topic, channel});
        RC_PRE(told == model.state.end() || told->second != status);
    }

    void apply(Model &model) const override {
        model.state[{topic, channel}] = status;
        for (int r = 0; r < kRecipients; ++r) {
            model.queued[Key{Recipient(r), TopicName(topic), ChannelFd(channel)}].push_back(
                Queued{++model.changes, status});
        }
    }

    void run(const Model &model, Sut &sut) const override {
        Model next = model;
        apply(next);
        if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        Record &record = sut.record;
        int number = model.changes;
        // One change reaches every recipient, as a fan-out does.
        for (int r = 0; r < kRecipients; ++r) {
            auto exchange = std::make_shared<StatusExchange>();
            exchange->all = topic == kTopics - 1;
            exchange->res = exchange->all ? "" : TopicName(topic);
            exchange->status = status;
            exchange->target.app = Recipient(r);
            exchange->target.fd = ChannelFd(channel);
            const Key key{Recipient(r), TopicName(topic), exchange->target.fd};
            StatusExchange *self = exchange.get();
            exchange->finished = [&record, key, self] {
                std::lock_guard<std::mutex> guard(record.mutex);
                ++record.ended;
                const bool unsent = !self->folded && (self->target.ret == -EAGAIN || self->target.ret == -ENOMEM);
                if (unsent) {
                    ++record.unsent;
                }
                if (self->folded || unsent) {
                    --record.held[key];  // never sent: the sender did not count it out
                }
            };
            {
                std::lock_guard<std::mutex> guard(record.mutex);
                record.numberOf[&exchange->target.echo] = ++number;
                record.numbered = number;
                ++record.held[key];
            }
            sut.exchanges.push_back(exchange);
            sut.lanes->Queue(exchange, sut.group);
            std::lock_guard<std::mutex> guard(record.mutex);
            record.mostHeld[key] = std::max(record.mostHeld[key], record.held[key]);
        }
        CheckSoFar(next, record);
        sut.model = std::move(next);
    }

    void show(std::ostream &os) const override {
        os << "topic " << topic << " to " << status << " on channel " << channel << ", after " << pauseUs << " us";
    }
};

}  // namespace

RC_GTEST_PROP(StatusFoldConcurrency, EachChannelHearsItsChangesInOrderWithUndoneFlapsFolded, ()) {
    Sut sut(*rc::gen::arbitrary<uint32_t>());
    rc::state::check(Model{}, sut, rc::state::gen::execOneOfWithArgs<Change>());
    const Model &model = sut.model;
    Record &record = sut.record;
    // Every change ends, sent or folded, while the lanes still run; what is
    // left when they go ends as unsent.
    const size_t total = static_cast<size_t>(model.changes);
    testsupport::WaitFor(
        [&] {
            std::lock_guard<std::mutex> guard(record.mutex);
            return record.ended == total;
        },
        std::chrono::seconds(10));
    sut.lanes.reset();
    sut.group->WaitDone();  // no fan-out waits for ever

    CheckSoFar(model, record);
    std::lock_guard<std::mutex> guard(record.mutex);
    RC_ASSERT(record.ended == total);
    RC_ASSERT(record.unsent == 0u);
    for (const auto &entry : model.queued) {
        const std::vector<Queued> &queued = entry.second;
        const std::vector<int> &sent = record.sent[entry.first];
        std::map<int, uint32_t> statusOf;
        for (const Queued &one : queued) statusOf[one.number] = one.status;
        RC_ASSERT(!sent.empty());
        // The real state last.
        RC_ASSERT(statusOf[sent.back()] == queued.back().status);
        // A "fail" queued once the channel heard a "ready" is heard after it.
        for (int heard : sent) {
            if (statusOf[heard] != kReady) continue;
            const int before = record.numberedBeforeSent[heard];
            const bool failAfter = std::any_of(queued.begin(), queued.end(), [before](const Queued &one) {
                return one.number > before && one.status == kFail;
            });
            const bool failHeardAfter = std::any_of(sent.begin(), sent.end(), [heard, &statusOf](int later) {
                return later > heard && statusOf[later] == kFail;
            });
            RC_ASSERT(!failAfter || failHeardAfter);
        }
    }
}
