// A resource manager's hang-up handled late, after the table already replaced
// its channel: held at the hang-up hook so the race happens every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base_service_support.h"
#include "channel_fixture.h"
#include "warden/channels/BaseServiceComm.h"
#include "warden/channels/BaseServiceCommTestHooks.h"

using namespace VuIam;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

std::mutex readyMutex;
std::vector<uint32_t> readyPids;

int OnReady(const std::string &, uint32_t pid) {
    std::lock_guard<std::mutex> guard(readyMutex);
    readyPids.push_back(pid);
    return 0;
}

// Holds the first hang-up after its close until released; tells when a
// hang-up has been handled. A held thread gives up after kBound, so a failing
// test never hangs.
class HangUpGate {
  public:
    void AfterClose(int fd) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (heldFd_ != -1) return;
        heldFd_ = fd;
        changed_.notify_all();
        changed_.wait_for(lock, kBound, [this] { return released_; });
    }
    void AfterRemoval(int fd) {
        std::lock_guard<std::mutex> guard(mutex_);
        handled_.push_back(fd);
        changed_.notify_all();
    }
    int WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kBound, [this] { return heldFd_ != -1; });
        return heldFd_;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool WaitHandled(int fd) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [this, fd] {
            for (int handled : handled_) {
                if (handled == fd) return true;
            }
            return false;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int heldFd_ = -1;
    bool released_ = false;
    std::vector<int> handled_;
};

class BaseServiceChannelConcurrency : public ChannelFixture {
  protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        gate_ = std::make_shared<HangUpGate>();
        auto gate = gate_;
        SetBaseServiceHangUpHooksForTest(
            {[gate](int fd) { gate->AfterClose(fd); }, [gate](int fd) { gate->AfterRemoval(fd); }});
    }
    void TearDown() override {
        gate_->Release();
        SetBaseServiceHangUpHooksForTest({});
        ChannelFixture::TearDown();
    }
    int RegisteredFd(const std::string &name) const { return RegisteredBaseServiceFd(Log(), name); }
    std::shared_ptr<HangUpGate> gate_;
};

TEST_F(BaseServiceChannelConcurrency, LateHangUpLeavesTheSuccessorListedAndSubscribed) {
    PythonPeer first(Env("rmR"));
    PythonPeer second(Env("rmR"));
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    ASSERT_EQ(CreateBaseServiceChannel("rmR", static_cast<uint32_t>(first.pid()), getgid(), OnReady), 0);
    int firstFd = RegisteredFd("rmR");
    ASSERT_GT(firstFd, 0);
    ASSERT_EQ(first.Command("connect warden 0 2000"), "ok");

    // The first process goes; its hang-up stops right after closing its channel.
    ASSERT_EQ(first.Command("close"), "ok");
    ASSERT_EQ(gate_->WaitHeld(), firstFd);

    // Meanwhile the table ends that process and lists its successor's channel,
    // on which the successor subscribes.
    EXPECT_EQ(RemoveBaseServiceChannel("rmR"), 0);
    ASSERT_EQ(CreateBaseServiceChannel("rmR", static_cast<uint32_t>(second.pid()), getgid(), OnReady), 0);
    int secondFd = RegisteredFd("rmR");
    ASSERT_GT(secondFd, 0);
    ASSERT_NE(secondFd, firstFd);
    ASSERT_EQ(second.Command("connect warden 0 2000"), "ok");
    EXPECT_EQ(ReplyHex(second.Command("call " + BaseServiceRequest(5, "rmR") + " 5000")), "00");

    // The late hang-up finishes: it may drop only what its own channel left.
    gate_->Release();
    ASSERT_TRUE(gate_->WaitHandled(firstFd));
    EXPECT_EQ(GetResMgrNameByFd(secondFd), "rmR");
    EXPECT_EQ(GetResMgrNameByFd(firstFd), "");
    EXPECT_EQ(GetRegAllSystemStateResMgrs().count("rmR"), 1u);
    EXPECT_EQ(ReplyHex(second.Command("call " + BaseServiceRequest(4, "rmR") + " 5000")), "00");
    std::lock_guard<std::mutex> guard(readyMutex);
    EXPECT_EQ(readyPids, std::vector<uint32_t>{static_cast<uint32_t>(second.pid())});
}

}  // namespace
