// Channels of applications and resource managers around the routing
// handlers: a context file that assigns paths to managers, processes that
// play both sides, and packets in the clients' form.
#ifndef TESTS_WARDEN_CHANNELS_ROUTING_FIXTURE_H
#define TESTS_WARDEN_CHANNELS_ROUTING_FIXTURE_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "warden/channels/VfsComm.h"
#include "channel_fixture.h"
#include "warden/access/permission_manager.h"
#include "resmgr/test_resmgr.h"

class RoutingFixture : public ChannelFixture {
  protected:
    void SetUp() override {
        // A shim preloaded into this process stays there; helpers run without it.
        unsetenv("LD_PRELOAD");
        ChannelFixture::SetUp();
        setenv("WARDEN_FS_ROOT", root.c_str(), 1);
        wardentest::WriteFile(root + "/etc/kvt/base-plat/resconfig/resource_config.fc",
                              "/res/a -q system_u:object_r:a_t:s0 -agent -single_service rm\n"
                              "/res/b -q system_u:object_r:b_t:s0 -agent -single_service rm\n"
                              "/res/other -q system_u:object_r:other_t:s0 -agent -single_service other\n"
                              "/res/" + std::string(3000, 'p') +
                                  " -q system_u:object_r:a_t:s0 -agent -single_service rm\n");
        VuIam::PermissionManager::GetInstance()->LoadResourceConfig();
    }
    void TearDown() override {
        unsetenv("WARDEN_FS_ROOT");
        ChannelFixture::TearDown();
    }

    // An application process with its open channel.
    std::unique_ptr<PythonPeer> StartApp(const std::string &name, VuIam::SourceProcess source = VuIam::PROCESS_MANAGER,
                                         const std::string &context = "system_u:object_r:app_t:s0") {
        auto app = std::make_unique<PythonPeer>(Env());
        uint32_t pid = static_cast<uint32_t>(app->pid());
        Admit(pid, context);
        EXPECT_EQ(VuIam::CreateVfsChannel(VuIam::IAMAppInfo{name, pid, static_cast<uint32_t>(getgid()), 0, 0}, source,
                                          context, context),
                  0);
        int domain = source == VuIam::REMOTE_WARDEN ? 2 : 1;
        EXPECT_EQ(app->Command("connect " + name + "__" + std::to_string(pid) + "__10000 " + std::to_string(domain)),
                  "ok");
        return app;
    }
    // A resource manager "rm" that has registered path and answers as plan says.
    std::unique_ptr<TestResMgr> StartResMgr(const std::string &path, const std::string &plan,
                                            const std::string &context = "system_u:object_r:rm_t:s0") {
        auto rm = std::make_unique<TestResMgr>("rm", path, plan);
        Admit(static_cast<uint32_t>(rm->pid()), context);
        EXPECT_EQ(VuIam::CreateVfsChannel(
                      VuIam::IAMAppInfo{"rm", static_cast<uint32_t>(rm->pid()), static_cast<uint32_t>(getgid()), 0, 0},
                      VuIam::PROCESS_MANAGER, context, context),
                  0);
        rm_registered = rm->ReadLine();
        return rm;
    }
    std::string rm_registered;

  private:
    // With the fake SELinux on, a channel admits a peer by the context of its pid.
    static void Admit(uint32_t pid, const std::string &context) {
        const char *known = getenv("FAKE_SELINUX_PIDCON");
        std::string list = known != nullptr ? std::string(known) + "," : "";
        setenv("FAKE_SELINUX_PIDCON", (list + std::to_string(pid) + "=" + context).c_str(), 1);
    }
};

// Application processes started by the test; their channels go at its end,
// as when the processes end.
class StartedAppsFixture : public RoutingFixture {
  protected:
    void TearDown() override {
        for (const auto &started : started_) {
            Forget(started.first);
            VuIam::RemoveVfsChannel(started.first, started.second);
        }
        RoutingFixture::TearDown();
    }
    // What else goes with an application, before its channel.
    virtual void Forget(const std::string &) {}

    std::unique_ptr<PythonPeer> StartApp(const std::string &name) {
        auto peer = RoutingFixture::StartApp(name);
        started_.emplace_back(name, static_cast<uint32_t>(peer->pid()));
        return peer;
    }
    std::vector<std::pair<std::string, uint32_t>> started_;
};

inline std::vector<uint8_t> Int32(int32_t value) {
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &value, 4);
    return bytes;
}

inline std::vector<uint8_t> U32(uint32_t value) {
    return Int32(static_cast<int32_t>(value));
}

// A command-1 packet: the path, then as many of the six numbers as given.
inline std::vector<uint8_t> OpenPacket(uint32_t pid, const std::string &path, std::vector<int32_t> numbers = {}) {
    static const uint32_t kTypes[] = {0, 0, 1, 1, 0, 0};
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items{{6, Text(path)}};
    for (size_t i = 0; i < numbers.size(); i++) items.emplace_back(kTypes[i % 6], Int32(numbers[i]));
    return VfsPacket(pid, 1, items);
}

inline std::vector<uint8_t> RegisterPacket(uint32_t pid, const std::string &name, const std::string &path) {
    return VfsPacket(pid, 0, {{6, Text(name)}, {6, Text(path)}});
}

// A subscription (command 6) to the status of count resources, named.
inline std::vector<uint8_t> SubscribeList(uint32_t pid, uint32_t count, const std::vector<std::string> &names) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items{{1, U32(0)}, {1, U32(count)}};
    for (const auto &name : names) items.emplace_back(6, Text(name));
    return VfsPacket(pid, 6, items);
}

// The code of an 80-byte error answer in a "reply ..." line, read by the
// independent decoder; a text that says what else came.
inline std::string ErrorCodeOf(const std::string &answer, const std::string &folder) {
    std::string hex = ReplyHex(answer);
    if (hex.size() != 160) return "not an error answer: " + answer.substr(0, 200);
    std::string text = Decode("error", FromHex(hex), folder);
    size_t line = text.find('\n');
    return text.substr(line + 1, text.find(' ', line) - line - 1);
}

// The result field of a bare reply header, read by the independent decoder.
inline std::string ReplyResultOf(const std::string &answer, const std::string &folder) {
    std::string hex = ReplyHex(answer);
    if (hex.size() != 64) return "not a header: " + answer.substr(0, 200);
    std::string text = Decode("packet", FromHex(hex), folder);
    size_t at = text.find("result=");
    return text.substr(at + 7, text.find(' ', at) - at - 7);
}

// The next request an application process hears within ms: its "request
// kind=call id=..." line, or "" when none came.
inline std::string NextRequest(PythonPeer &peer, int ms) {
    std::string line = peer.Command("recv " + std::to_string(ms));
    return line.rfind("request kind=call id=", 0) == 0 ? line : "";
}

// Answers a heard request with answerHex.
inline void Answer(PythonPeer &peer, const std::string &request, const std::string &answerHex) {
    std::string id = request.substr(21, request.find(' ', 21) - 21);
    EXPECT_EQ(peer.Command("reply " + id + " " + answerHex), "ok");
}

// A heard status request, read by the independent decoder: "len=..
// xpc=..|items", to compare with OneStatus or AllStatus.
inline std::string StatusRequestOf(const std::string &request, const std::string &folder) {
    std::string decoded = Decode("packet", FromHex(request.substr(request.find(" hex=") + 5)), folder);
    std::string head = "pid=" + std::to_string(getpid()) + " cmd=8 flag=0 result=0 ";
    if (decoded.rfind(head, 0) != 0) return "bad header: " + decoded;
    size_t ts = decoded.find(" ts=");
    return decoded.substr(head.size(), ts - head.size()) + "|" + decoded.substr(decoded.find('\n') + 1);
}

// The decoder's lines of a status request for one resource, or for all.
inline std::string OneStatus(const std::string &res, uint32_t status) {
    std::vector<uint8_t> record(64, 0);
    memcpy(record.data(), res.data(), res.size());
    std::vector<uint8_t> tail = U32(status);
    record.insert(record.end(), tail.begin(), tail.end());
    return "len=104 xpc=0|item type=1 reserved=0 len=4 value=0\nitem type=6 reserved=0 len=68 value=" + Hex(record) +
           "\n";
}

inline std::string AllStatus(uint32_t status) {
    return "len=40 xpc=0|item type=1 reserved=0 len=4 value=1\nitem type=6 reserved=0 len=4 value=" +
           Hex(U32(status)) + "\n";
}

#endif
