// Threads and delivery of the pipelink stand-in: RPCs from callbacks, time-outs
// and late answers, peer loss, colliding ids, concurrent senders, and the
// serial-per-endpoint, parallel-across-endpoints dispatch, the bounded
// delivery queue, and the acceptor when descriptors run out.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipelink_fixture.h"
#include "python_peer.h"

// GCC names an AddressSanitizer build with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define BUILT_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILT_WITH_ASAN 1
#endif
#endif

namespace {

using PipelinkConcurrency = PipelinkTest;

void Answer(int fd, uint32_t id, std::string text) {
    EzcomResponse resp = Req(text);
    resp.id = id;
    EXPECT_EQ(EzcomSendResponse(fd, &resp), 0);
}

// From a callback: asks the client back "inner" on the same connection, then
// answers request id with "pong:<rc of that call>:<its answer>".
void AnswerAfterAskingBack(int fd, uint32_t id) {
    std::string inner = "inner";
    EzcomRequest req = Req(inner);
    EzcomResponse resp{};
    int rc = EzcomTimedRPCSync(fd, &req, &resp, 5000);
    std::string answer = "pong:" + std::to_string(rc) + ":" + Text(resp);
    DestroyResponse(&resp);
    Answer(fd, id, answer);
}

TEST_F(PipelinkConcurrency, RpcFromCallbackOnItsOwnConnection) {
    Pipe server = Open(Attr("chan", true, [](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        AnswerAfterAskingBack(fd, r->id);
    }));
    ASSERT_GT(server, 0);
    Pipe client = Open(Attr("chan", false, [](int fd, EzcomRequest *r) {
        if (r != nullptr) {
            Answer(fd, r->id, "inner-ok");
        }
    }));
    ASSERT_GT(client, 0);
    std::string ping = "ping";
    EzcomRequest req = Req(ping);
    EzcomResponse resp{};
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(EzcomTimedRPCSync(client, &req, &resp, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Text(resp), "pong:0:inner-ok");
    DestroyResponse(&resp);
}

TEST_F(PipelinkConcurrency, TimedOutRpcsLateAnswerNeverReachesTheNext) {
    Signal signal;
    std::vector<uint32_t> held;  // ids of requests answered later by the test
    Pipe server = Open(Attr("slow", true, [&](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        if (Text(*r) == "first") {
            signal.Notify([&] { held.push_back(r->id); });
        } else {
            Answer(fd, r->id, "second-answer");
        }
    }));
    ASSERT_GT(server, 0);
    Pipe client = Open(Attr("slow", false));
    ASSERT_GT(client, 0);

    std::string first = "first";
    EzcomRequest req = Req(first);
    EzcomResponse resp{};
    EXPECT_EQ(EzcomTimedRPCSync(client, &req, &resp, 50), -ETIMEDOUT);
    EXPECT_EQ(resp.data, nullptr);
    DestroyResponse(&resp);
    ASSERT_TRUE(signal.WaitFor([&] { return !held.empty(); }));
    Answer(server, held[0], "late-answer");

    std::string second = "second";
    EzcomRequest req2 = Req(second);
    ASSERT_EQ(EzcomTimedRPCSync(client, &req2, &resp, 5000), 0);
    EXPECT_EQ(Text(resp), "second-answer");
    DestroyResponse(&resp);
}

TEST_F(PipelinkConcurrency, TimedRpcEndsAtItsTimeOutWhenThePeerReadsNothing) {
    Pipe server = Open(Attr("hung", true));
    ASSERT_GT(server, 0);
    PythonPeer peer;  // connects, then reads nothing: its queue fills up
    ASSERT_EQ(peer.Command("connect hung 1 2000"), "ok");
    std::string payload(3984, 'x');
    auto timedCall = [&] {
        EzcomRequest req = Req(payload);
        EzcomResponse resp{};
        auto start = std::chrono::steady_clock::now();
        int rc = EzcomTimedRPCSync(server, &req, &resp, 10);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(resp.data, nullptr);
        return rc;
    };
    for (int i = 0; i < 80; i++) {
        ASSERT_EQ(timedCall(), -ETIMEDOUT) << "call " << i;
    }
    // A one-way send has no time limit and now blocks on the full queue;
    // a timed call waiting behind it still ends at its time-out.
    std::atomic<int> sendRc{1};
    std::thread sender([&] {
        EzcomRequest req = Req(payload);
        sendRc = EzcomSendRequest(server, &req);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the sender take the socket
    EXPECT_EQ(timedCall(), -ETIMEDOUT);
    peer.Kill(SIGKILL);
    sender.join();
    EXPECT_EQ(sendRc, -EPIPE);
}

// Lowers the soft descriptor limit while it lives.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST_F(PipelinkConcurrency, BurstOfHangUpsCannotExhaustTheAcceptor) {
#if defined(BUILT_WITH_ASAN)
    // The sanitizers' own checks need descriptors; this runs in the TSan pass.
    GTEST_SKIP() << "needs a build without ASan/UBSan";
#endif
    Signal signal;
    std::vector<std::string> texts;
    Pipe server = Open(Attr("svc", true, [&](int, EzcomRequest *r) {
        if (r != nullptr) signal.Notify([&] { texts.push_back(Text(*r)); });
    }));
    ASSERT_GT(server, 0);
    PythonPeer knocker;
    PythonPeer client;
    ASSERT_GT(client.pid(), 0);
    // Room for only a few more descriptors: the burst runs the acceptor out
    // of them, and connections that ended must give theirs back.
    int open = OpenDescriptors();
    ASSERT_GT(open, 0);
    DescriptorLimit limit(static_cast<rlim_t>(open + 6));
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(knocker.Command("knock svc 60"), "ok");
    EXPECT_EQ(client.Command("connect svc 1 2000"), "ok");
    EXPECT_EQ(client.Command("sendtext after-the-burst"), "ok id=1");
    ASSERT_TRUE(signal.WaitFor([&] { return !texts.empty(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"after-the-burst"});
}

TEST_F(PipelinkConcurrency, PeerLossFailsPendingRpcAndGivesOneNullRequest) {
    Signal signal;
    int gone = 0;
    Pipe server = Open(Attr("app__5__10000", true, [&](int, EzcomRequest *r) {
        if (r == nullptr) {
            signal.Notify([&] { gone++; });
        }
    }));
    ASSERT_GT(server, 0);
    PythonPeer peer;
    ASSERT_EQ(peer.Command("connect app__5__10000 1 2000"), "ok");

    std::atomic<int> rc{1};
    std::string status = "status";
    EzcomRequest req = Req(status);
    EzcomResponse resp{};
    std::thread caller([&] { rc = EzcomRPCSync(server, &req, &resp); });
    std::string got = peer.Command("recv");
    EXPECT_EQ(got.rfind("request kind=call", 0), 0u) << got;
    EXPECT_EQ(peer.Command("close"), "ok");
    caller.join();
    EXPECT_EQ(rc, -EPIPE);
    EXPECT_EQ(resp.data, nullptr);
    DestroyResponse(&resp);
    ASSERT_TRUE(signal.WaitFor([&] { return gone > 0; }));
    EXPECT_EQ(EzcomClose(server), 0);  // joins the dispatcher: nothing more can arrive
    server.Release();
    EXPECT_EQ(gone, 1);
}

TEST_F(PipelinkConcurrency, ManyAnsweredCallsNeverForgetOneStillOpen) {
    // The server answers the first call later, from another thread; thousands
    // of calls answered in between must not make it forget where that one goes.
    Signal signal;
    uint32_t heldId = 0;
    Pipe server = Open(Attr("held", true, [&](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        if (Text(*r) == "hold") {
            signal.Notify([&] { heldId = r->id; });
        } else {
            Answer(fd, r->id, "now");
        }
    }));
    ASSERT_GT(server, 0);
    Pipe client = Open(Attr("held", false));
    ASSERT_GT(client, 0);

    std::atomic<int> heldRc{1};
    std::string hold = "hold";
    EzcomRequest heldReq = Req(hold);
    EzcomResponse heldResp{};
    std::thread holder([&] { heldRc = EzcomTimedRPCSync(client, &heldReq, &heldResp, 10000); });
    ASSERT_TRUE(signal.WaitFor([&] { return heldId != 0; }));
    for (int i = 0; i < 4200; i++) {
        std::string text = "quick";
        EzcomRequest req = Req(text);
        EzcomResponse resp{};
        ASSERT_EQ(EzcomTimedRPCSync(client, &req, &resp, 10000), 0) << i;
        DestroyResponse(&resp);
    }
    Answer(server, heldId, "later");
    holder.join();
    EXPECT_EQ(heldRc, 0);
    EXPECT_EQ(Text(heldResp), "later");
    DestroyResponse(&heldResp);
}

TEST_F(PipelinkConcurrency, CollidingRequestIdsFromTwoClients) {
    struct Held {
        uint32_t id;
        std::string text;
    };
    Signal signal;
    std::vector<Held> held;
    Pipe server = Open(Attr("shared", true, [&](int, EzcomRequest *r) {
        if (r != nullptr) {
            signal.Notify([&] { held.push_back({r->id, Text(*r)}); });
        }
    }));
    ASSERT_GT(server, 0);
    PythonPeer a;
    PythonPeer b;
    ASSERT_EQ(a.Command("connect shared 1 2000"), "ok");
    ASSERT_EQ(b.Command("connect shared 1 2000"), "ok");
    a.Post("call 61 10000");  // both peers number their first call 1
    b.Post("call 62 10000");
    ASSERT_TRUE(signal.WaitFor([&] { return held.size() == 2; }));
    EXPECT_NE(held[0].id, held[1].id);
    for (auto &h : held) {
        Answer(server, h.id, h.text + "!");
    }
    EXPECT_EQ(a.ReadLine(), "reply id=1 size=2 hex=6121");
    EXPECT_EQ(b.ReadLine(), "reply id=1 size=2 hex=6221");
}

TEST_F(PipelinkConcurrency, ConcurrentRpcsAndSendsOnOneDescriptor) {
    std::atomic<int> oneWay{0};
    Pipe server = Open(Attr("echo", true, [&](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        std::string text = Text(*r);
        if (text.rfind("call:", 0) == 0) {
            Answer(fd, r->id, "echo:" + text);
        } else {
            oneWay++;
        }
    }));
    ASSERT_GT(server, 0);
    Pipe client = Open(Attr("echo", false));
    ASSERT_GT(client, 0);

    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                std::string text = "call:" + std::to_string(t) + ":" + std::to_string(i);
                EzcomRequest req = Req(text);
                EzcomResponse resp{};
                if (EzcomTimedRPCSync(client, &req, &resp, 10000) == 0 && Text(resp) == "echo:" + text) {
                    good++;
                }
                DestroyResponse(&resp);
                std::string note = "note";
                EzcomRequest one = Req(note);
                EXPECT_EQ(EzcomSendRequest(client, &one), 0);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(good, kThreads * kEach);
    // One more call after all notes: requests are served in order, so every note is in.
    std::string last = "call:last";
    EzcomRequest req = Req(last);
    EzcomResponse resp{};
    ASSERT_EQ(EzcomTimedRPCSync(client, &req, &resp, 10000), 0);
    DestroyResponse(&resp);
    EXPECT_EQ(oneWay, kThreads * kEach);
}

TEST_F(PipelinkConcurrency, OneEndpointSerialDifferentEndpointsParallel) {
    // Endpoint A's callback waits until endpoint B's callback has run: only
    // possible when endpoints dispatch in parallel.
    Signal signal;
    bool bRan = false;
    std::atomic<int> inA{0};
    std::atomic<int> maxInA{0};
    Pipe a = Open(Attr("chanA", true, [&](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        int now = ++inA;
        maxInA = std::max(maxInA.load(), now);
        signal.WaitFor([&] { return bRan; });
        --inA;
        Answer(fd, r->id, "a");
    }));
    Pipe b = Open(Attr("chanB", true, [&](int fd, EzcomRequest *r) {
        if (r != nullptr) {
            signal.Notify([&] { bRan = true; });
            Answer(fd, r->id, "b");
        }
    }));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    Pipe clientA1 = Open(Attr("chanA", false));
    Pipe clientA2 = Open(Attr("chanA", false));
    Pipe clientB = Open(Attr("chanB", false));
    ASSERT_GT(clientA1, 0);
    ASSERT_GT(clientA2, 0);
    ASSERT_GT(clientB, 0);

    auto rpc = [](int fd, std::atomic<int> *rc) {
        std::string text = "go";
        EzcomRequest req = Req(text);
        EzcomResponse resp{};
        *rc = EzcomTimedRPCSync(fd, &req, &resp, 10000);
        DestroyResponse(&resp);
    };
    std::atomic<int> rc1{1};
    std::atomic<int> rc2{1};
    std::atomic<int> rcB{1};
    std::thread t1(rpc, static_cast<int>(clientA1), &rc1);
    std::thread t2(rpc, static_cast<int>(clientA2), &rc2);
    std::thread tb(rpc, static_cast<int>(clientB), &rcB);
    t1.join();
    t2.join();
    tb.join();
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(rcB, 0);
    EXPECT_EQ(maxInA, 1) << "one endpoint runs one request at a time";
}

// Sends one-way requests "<tag>:<n>" from a thread of its own; counts those sent.
class Flooder {
  public:
    Flooder(int fd, std::string tag, int count, size_t padding)
        : thread_([this, fd, tag, count, padding] {
              for (int i = 0; i < count; i++) {
                  std::string text = tag + ":" + std::to_string(i) + ":" + std::string(padding, 'p');
                  EzcomRequest req = Req(text);
                  if (EzcomSendRequest(fd, &req) != 0) {
                      return;
                  }
                  sent_++;
              }
          }) {}
    ~Flooder() { thread_.join(); }
    int sent() const { return sent_; }
    // Waits until the count stays put for a while; the count then.
    int WaitUntilStalled(int goal) {
        int last = -1;
        for (int still = 0; still < 5 && sent_ < goal;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int now = sent_;
            still = now == last ? still + 1 : 0;
            last = now;
        }
        return sent_;
    }

  private:
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// Counts the callbacks that start while another one runs.
class OverlapCheck {
  public:
    class Scope {
      public:
        explicit Scope(OverlapCheck &check) : check_(check) {
            if (++check_.running_ > 1) {
                check_.overlaps_++;
            }
        }
        ~Scope() { --check_.running_; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        OverlapCheck &check_;
    };
    int overlaps() const { return overlaps_; }

  private:
    std::atomic<int> running_{0};
    std::atomic<int> overlaps_{0};
};

// The part of "<tag>:<n>:..." after the tag, or -1 for another tag.
int NumberOf(const std::string &text, const std::string &tag) {
    if (text.rfind(tag + ":", 0) != 0) {
        return -1;
    }
    return std::stoi(text.substr(tag.size() + 1));
}

TEST_F(PipelinkConcurrency, FullQueueStopsReadingSoTheSenderIsPushedBack) {
    // While the callback is held, a flood of one-way requests must stall in
    // the sender (the kernel's push-back) instead of piling up in memory;
    // once released every request arrives, in order. The flood comes on the
    // held request's own connection, or on another one, which fills the queue.
    struct Case {
        const char *name;
        bool sameConnection;
    };
    const Case cases[] = {{"own connection", true}, {"other connection", false}};
    constexpr int kFlood = 20000;  // 20 MB of requests: far beyond socket buffers and queue
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Signal signal;
        bool held = false;
        bool release = false;
        int next = 0;
        bool inOrder = true;
        Pipe server = Open(Attr("flood", true, [&](int, EzcomRequest *r) {
            if (r == nullptr) {
                return;
            }
            std::string text = Text(*r);
            if (text == "hold") {
                signal.Notify([&] { held = true; });
                signal.WaitFor([&] { return release; }, 60000);
                return;
            }
            signal.Notify([&] {
                inOrder = inOrder && NumberOf(text, "f") == next;
                next++;
            });
        }));
        ASSERT_GT(server, 0);
        Pipe holder = Open(Attr("flood", false));
        Pipe other = Open(Attr("flood", false));
        ASSERT_GT(holder, 0);
        ASSERT_GT(other, 0);
        std::string hold = "hold";
        EzcomRequest req = Req(hold);
        ASSERT_EQ(EzcomSendRequest(holder, &req), 0);
        ASSERT_TRUE(signal.WaitFor([&] { return held; }));
        {
            Flooder flooder(c.sameConnection ? static_cast<int>(holder) : static_cast<int>(other), "f", kFlood,
                            1000);
            int stalled = flooder.WaitUntilStalled(kFlood);
            EXPECT_LT(stalled, 2000) << "the sender was never pushed back";
            signal.Notify([&] { release = true; });
        }
        EXPECT_TRUE(signal.WaitFor([&] { return next == kFlood; }, 60000)) << next;
        std::lock_guard<std::mutex> lock(signal.mu());
        EXPECT_TRUE(inOrder);
    }
}

TEST_F(PipelinkConcurrency, CallbackCallsOnItsOwnChannelWhileThePeerKeepsSending) {
    // The server's callback calls its client back; before answering, the
    // client sends notes on the same connection. The call must still get its
    // answer, and the notes wait for the running callback, in order.
    Signal signal;
    std::vector<std::string> seen;
    OverlapCheck overlap;
    Pipe server = Open(Attr("chan", true, [&](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        OverlapCheck::Scope scope(overlap);
        std::string text = Text(*r);
        if (text == "ping") {
            AnswerAfterAskingBack(fd, r->id);
        }
        signal.Notify([&] { seen.push_back(text); });
    }));
    ASSERT_GT(server, 0);
    Pipe client = Open(Attr("chan", false, [](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        for (int i = 0; i < 3; i++) {
            std::string note = "note" + std::to_string(i);
            EzcomRequest req = Req(note);
            EXPECT_EQ(EzcomSendRequest(fd, &req), 0);
        }
        Answer(fd, r->id, "inner-ok");
    }));
    ASSERT_GT(client, 0);
    std::string ping = "ping";
    EzcomRequest req = Req(ping);
    EzcomResponse resp{};
    ASSERT_EQ(EzcomTimedRPCSync(client, &req, &resp, 10000), 0);
    EXPECT_EQ(Text(resp), "pong:0:inner-ok");
    DestroyResponse(&resp);
    ASSERT_TRUE(signal.WaitFor([&] { return seen.size() == 4; }));
    std::lock_guard<std::mutex> lock(signal.mu());
    EXPECT_EQ(seen, (std::vector<std::string>{"ping", "note0", "note1", "note2"}));
    EXPECT_EQ(overlap.overlaps(), 0);
}

TEST_F(PipelinkConcurrency, LateAndUnaskedAnswersAreDroppedWhileACallReads) {
    // The peer answers a timed-out call and an id never asked right before
    // the answer to the current call: the caller reading the socket must
    // drop both, and neither may reach the callback, which gets only the
    // peer's request sent in between.
    Signal signal;
    std::vector<std::string> seen;
    Pipe server = Open(Attr("late", true, [&](int, EzcomRequest *r) {
        signal.Notify([&] { seen.push_back(r == nullptr ? "(gone)" : Text(*r)); });
    }));
    ASSERT_GT(server, 0);
    PythonPeer peer;
    ASSERT_EQ(peer.Command("connect late 1 2000"), "ok");
    auto callId = [&peer] {
        std::string got = peer.Command("recv");
        std::string prefix = "request kind=call id=";
        EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
        return got.substr(prefix.size(), got.find(' ', prefix.size()) - prefix.size());
    };

    std::string first = "first";
    EzcomRequest req = Req(first);
    EzcomResponse resp{};
    std::atomic<int> rc{1};
    std::thread timedOut([&] { rc = EzcomTimedRPCSync(server, &req, &resp, 100); });
    std::string lateId = callId();
    timedOut.join();
    ASSERT_EQ(rc, -ETIMEDOUT);
    DestroyResponse(&resp);

    std::string second = "second";
    EzcomRequest req2 = Req(second);
    std::thread caller([&] { rc = EzcomTimedRPCSync(server, &req2, &resp, 10000); });
    std::string id = callId();
    EXPECT_EQ(peer.Command("reply " + lateId + " 6c617465"), "ok");  // "late"
    EXPECT_EQ(peer.Command("reply 4000000000 6e6f626f6479"), "ok");   // "nobody"
    EXPECT_EQ(peer.Command("sendtext between").rfind("ok id=", 0), 0u);
    EXPECT_EQ(peer.Command("reply " + id + " 6f6b"), "ok");  // "ok"
    caller.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Text(resp), "ok");
    DestroyResponse(&resp);
    ASSERT_TRUE(signal.WaitFor([&] { return !seen.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong delivery
    std::lock_guard<std::mutex> lock(signal.mu());
    EXPECT_EQ(seen, std::vector<std::string>{"between"});
}

TEST_F(PipelinkConcurrency, ManyClientsAndServerSideCallsStillOneCallbackAtATime) {
    // Four clients send notes and calls at once, while a server thread calls
    // the newest client (whose requests it then reads and queues). The
    // server's callback must never run twice at once, and each client's
    // requests arrive in the order sent.
    constexpr int kClientCount = 4;
    constexpr int kEach = 150;
    OverlapCheck overlap;
    Signal signal;
    std::vector<int> next(kClientCount, 0);
    bool inOrder = true;
    int total = 0;
    Pipe server = Open(Attr("busy", true, [&](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        OverlapCheck::Scope scope(overlap);
        std::string text = Text(*r);
        int client = text[1] - '0';
        int n = std::stoi(text.substr(3));
        if (text[0] == 'c') {
            Answer(fd, r->id, "ok");
        }
        signal.Notify([&] {
            inOrder = inOrder && client >= 0 && client < kClientCount && n == next[client];
            next[client] = n + 1;
            total++;
        });
    }));
    ASSERT_GT(server, 0);
    std::vector<Pipe> clients;
    for (int i = 0; i < kClientCount; i++) {
        clients.push_back(Open(Attr("busy", false, [](int fd, EzcomRequest *r) {
            if (r != nullptr) {
                Answer(fd, r->id, "client-ok");
            }
        })));
        ASSERT_GT(clients.back(), 0);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClientCount; i++) {
        threads.emplace_back([&, i] {
            int fd = clients[i];
            for (int n = 0; n < kEach; n++) {
                // "nI:N" one-way, "cI:N" a call.
                std::string text = std::string(n % 3 == 0 ? "c" : "n") + std::to_string(i) + ":" + std::to_string(n);
                EzcomRequest req = Req(text);
                if (text[0] == 'c') {
                    EzcomResponse resp{};
                    if (EzcomTimedRPCSync(fd, &req, &resp, 10000) != 0 || Text(resp) != "ok") {
                        failures++;
                    }
                    DestroyResponse(&resp);
                } else if (EzcomSendRequest(fd, &req) != 0) {
                    failures++;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int n = 0; n < 100; n++) {
            std::string text = "from-server";
            EzcomRequest req = Req(text);
            EzcomResponse resp{};
            if (EzcomTimedRPCSync(server, &req, &resp, 10000) != 0 || Text(resp) != "client-ok") {
                failures++;
            }
            DestroyResponse(&resp);
        }
    });
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(signal.WaitFor([&] { return total == kClientCount * kEach; })) << total;
    std::lock_guard<std::mutex> lock(signal.mu());
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(overlap.overlaps(), 0);
}

}  // namespace

namespace {

// A callback may close its own endpoint as soon as it runs, which can be
// before the open that started the endpoint's threads has returned: the
// first request is already waiting when the threads start. Every round must
// end with the endpoint closed and its threads joined or detached, never a
// thread left joinable in a destroyed endpoint.
struct EarlyCloseRound {
    std::atomic<bool> closed{false};  // the callback began closing
    std::atomic<bool> done{false};    // and its EzcomClose returned
    EzcomCallback CloseOnFirstRequest() {
        return [this](int fd, EzcomRequest *r) {
            if (r != nullptr && !closed.exchange(true)) {
                EzcomClose(fd);
                done = true;
            }
        };
    }
    bool WaitDone() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done;
    }
};

// Sends "early" on fd until the round's callback has closed its endpoint: a
// request may land on a connection that is ending and be lost.
void SendUntilClosed(int fd, const EarlyCloseRound &r) {
    std::string text = "early";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r.closed && std::chrono::steady_clock::now() < deadline) {
        EzcomRequest req = Req(text);
        EzcomSendRequest(fd, &req);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

constexpr int kEarlyCloseRounds = 60;

TEST_F(PipelinkConcurrency, ServerCallbackClosesItsEndpointWhileTheOpenIsStarting) {
    for (int round = 0; round < kEarlyCloseRounds; round++) {
        EarlyCloseRound r;
        // The client waits for the pipe file and sends at once, so its request
        // is read while the server's open may still be starting its threads.
        std::thread client([&] {
            Pipe c = Open(Attr("early", false));
            if (c > 0) {
                SendUntilClosed(c, r);
            }
        });
        EzcomOpenAttr attr = Attr("early", true, r.CloseOnFirstRequest());
        int fd = EzcomOpen(&attr);
        client.join();
        ASSERT_GT(fd, 0) << round;
        ASSERT_TRUE(r.WaitDone()) << round;
        EXPECT_EQ(EzcomClose(fd), -EBADF) << round;  // the callback closed it
    }
}

TEST_F(PipelinkConcurrency, ClientCallbackClosesItsEndpointWhileTheOpenIsStarting) {
    Pipe server = Open(Attr("early", true));
    ASSERT_GT(server, 0);
    for (int round = 0; round < kEarlyCloseRounds; round++) {
        EarlyCloseRound r;
        // The server sends the moment the client is listed, while the
        // client's open may still be starting its reader.
        std::thread pusher([&] { SendUntilClosed(server, r); });
        EzcomOpenAttr attr = Attr("early", false, r.CloseOnFirstRequest());
        int fd = EzcomOpen(&attr);
        pusher.join();
        ASSERT_GT(fd, 0) << round;
        ASSERT_TRUE(r.WaitDone()) << round;
        EXPECT_EQ(EzcomClose(fd), -EBADF) << round;
    }
}

}  // namespace

namespace {

// One packet as the pipe carries it: a 16-byte header (kind, id, size, 0),
// then the payload.
std::string Packet(uint32_t kind, uint32_t id, const std::string &payload) {
    std::string bytes(16, '\0');
    uint32_t header[4] = {kind, id, static_cast<uint32_t>(payload.size()), 0};
    memcpy(&bytes[0], header, sizeof(header));
    return bytes + payload;
}

// A client that sends its last request and hangs up without reading what the
// server sent it (the welcome): the server's socket then reports the reset
// before the packets still queued on it, which must be read all the same.
TEST_F(PipelinkConcurrency, RequestsSentRightBeforeAnAbruptHangUpAreDelivered) {
    Signal signal;
    int got = 0;
    Pipe server = Open(Attr("abrupt", true, [&](int, EzcomRequest *r) {
        if (r != nullptr) signal.Notify([&] { got++; });
    }));
    ASSERT_GT(server, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%sabrupt", localDir_.c_str());
    constexpr int kClients = 100;
    for (int i = 0; i < kClients; i++) {
        int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << strerror(errno);
        std::string hello = Packet(1, 0, "");
        ASSERT_EQ(send(s, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
        pollfd welcome = {s, POLLIN, 0};
        ASSERT_EQ(poll(&welcome, 1, 5000), 1);  // arrived, and left unread
        std::string last = Packet(4, 1, "last");
        ASSERT_EQ(send(s, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
        close(s);
    }
    EXPECT_TRUE(signal.WaitFor([&] { return got == kClients; }, 5000));
    std::lock_guard<std::mutex> lock(signal.mu());
    EXPECT_EQ(got, kClients);
}

}  // namespace
