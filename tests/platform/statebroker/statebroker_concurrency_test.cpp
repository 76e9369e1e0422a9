// Several clients at once while the owner re-registers its callbacks: every
// command is answered, and no two callbacks ever run together.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pipelink.h"
#include "ss_to_owner_server.h"
#include "testsupport/broker_call.h"
#include "testsupport/temp_dir.h"

namespace {

std::atomic<int> inside{0};
std::atomic<int> mostInside{0};

bool Enter() {
    int now = ++inside;
    int seen = mostInside.load();
    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inside;
    return true;
}

void RegisterAll(SsToOwnerServer &server) {
    server.RegSetSystemStateCallBack([](int state) { return Enter() && state >= 0; }, "/res/iam/ss");
    server.RegQueryAppListCallBack(
        [](std::vector<std::string> &names) {
            names = {"a"};
            return Enter();
        },
        "/res/iam/ss");
}

TEST(StatebrokerConcurrency, ClientsAndRegistrationsRace) {
    testsupport::TempDir dir;
    setenv("PIPELINK_DIR", (dir / "pipes/").c_str(), 1);
    SsToOwnerServer &server = SsToOwnerServer::GetInstance();
    RegisterAll(server);
    ASSERT_EQ(server.Init(), 0);
    EXPECT_EQ(server.Init(), 0) << "a second Init must keep the open endpoint";

    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        while (!stop) {
            RegisterAll(server);
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < 3; c++) {
        clients.emplace_back([&, c] {
            int fd = testsupport::OpenBroker();
            ASSERT_GT(fd, 0);
            for (int i = 0; i < 20; i++) {
                std::string want = (i % 2 == 0) ? "1" : "1 a";
                if (testsupport::BrokerCall(fd, (i % 2 == 0) ? "S " + std::to_string(c) : "Q") == want) {
                    good++;
                }
            }
            EzcomClose(fd);
        });
    }
    for (auto &t : clients) {
        t.join();
    }
    stop = true;
    registrar.join();
    EXPECT_EQ(good.load(), 60);
    EXPECT_EQ(mostInside.load(), 1);

    // The service's endpoint lives as long as the process; a last client,
    // kept open, makes it collect the reader threads of the ones that left.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int last = testsupport::OpenBroker();
    ASSERT_GT(last, 0);
    EXPECT_EQ(testsupport::BrokerCall(last, "Q"), "1 a");
}

}  // namespace
