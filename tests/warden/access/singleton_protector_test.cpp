#include "singleton_protector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "warden/access/base_dependency_manager.h"

namespace {

using namespace VuIam;

struct Service {
    virtual ~Service() = default;
    virtual int Answer() { return 0; }
};
struct RealService : Service {
    int Answer() override { return 42; }
};
struct TwinService : Service {};

TEST(SingletonProtector, HandsOutInstanceThenTwinAfterInvalidation) {
    auto rc = std::make_shared<RealService>();
    SingletonProtector<RealService> holder(rc);
    EXPECT_EQ((TakeOrTwin<Service, TwinService>(holder)->Answer()), 42);

    auto taken = TakeOrTwin<Service, TwinService>(holder);  // taken just before invalidation
    holder.Invalidate();
    // A weak pointer watches without owning, so once rc is reset, taken is the sole owner and its
    // reset must destroy the instance.
    std::weak_ptr<RealService> watch = rc;
    rc.reset();
    EXPECT_EQ(taken->Answer(), 42);  // completes on the real instance
    EXPECT_FALSE(watch.expired());
    taken.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ((TakeOrTwin<Service, TwinService>(holder)->Answer()), 0);
    EXPECT_FALSE(holder.IsValid());
}

TEST(SingletonProtector, ExpiredInstanceGivesTwinWhileValid) {
    auto rc = std::make_shared<RealService>();
    SingletonProtector<RealService> holder(rc);
    rc.reset();
    // The holder does not own the instance, so IsValid alone does not promise that one can still
    // be taken.
    EXPECT_TRUE(holder.IsValid());
    EXPECT_EQ((TakeOrTwin<Service, TwinService>(holder)->Answer()), 0);
}

TEST(SingletonProtector, SharedInstanceReleaseInvalidatesFirst) {
    SharedInstance<RealService> pair(std::make_shared<RealService>());
    auto taken = pair.tmpRef.Take();
    pair.Release();
    EXPECT_EQ(pair.rc, nullptr);
    EXPECT_EQ(pair.tmpRef.Take(), nullptr);
    EXPECT_EQ(taken->Answer(), 42);
}

struct Counted {
    static std::atomic<int> made;
    Counted() {
        made++;
        // Yielding during construction widens the window in which a second thread could build
        // another instance.
        std::this_thread::yield();
    }
};
std::atomic<int> Counted::made{0};

TEST(SingletonProtector, ProcessSharedBuildsOnceUnderConcurrentFirstCalls) {
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes only its own element; the results are read after
    // the joins, so no lock is needed.
    std::vector<Counted *> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); i++) {
        threads.emplace_back([&seen, i] {
            seen[i] =
                ProcessShared<Counted>::Get([] { return std::make_shared<Counted>(); }).tmpRef.Take().get();
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(Counted::made.load(), 1);
    for (auto *p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(NullDependencyManager, AnswersNothing) {
    NullDependencyManager twin;
    std::set<std::string> out{"kept"};
    EXPECT_EQ(twin.GetRelyResource("app", out), -1);
    EXPECT_EQ(out, std::set<std::string>{"kept"});
    EXPECT_FALSE(twin.IsRely("app", "dp:/res/logmgr/logout"));
}

}  // namespace
