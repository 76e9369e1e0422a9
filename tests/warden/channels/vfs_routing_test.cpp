// Registration and open routing end to end: applications and resource
// managers are processes of their own, the handlers run in this process,
// and every packet is read back with the independent decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "warden/channels/GenProcMgr.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/VfsRouting.h"
#include "iam_freq_limit.h"
#include "routing_fixture.h"

using namespace VuIam;

namespace {

class VfsRouting : public RoutingFixture {};

// Works on the string's length, not up to a zero byte, so a caller can include the terminator:
// std::string("client", 7) gives 14 hex digits ending in 00.
std::string HexOf(const std::string &text) {
    return Hex(std::vector<uint8_t>(text.begin(), text.end()));
}

// 80 answer bytes a manager chooses.
std::string Answer(uint8_t seed) {
    // Consecutive byte values from the seed, wrapping at 256: Answer(1) runs from 01 to 50 hex and
    // Answer(2) from 02 to 51. Different seeds therefore give different answers, and a reply shows
    // which step of the manager's script produced it.
    std::vector<uint8_t> bytes(80);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(seed + i);
    return Hex(bytes);
}

TEST_F(VfsRouting, OpenReachesTheManagerAndItsAnswerComesBack) {
    auto rm = StartResMgr("/res/a", "answer:" + Answer(1) + ",answer:" + Answer(2));
    // Opens are routed by the table this registration fills, so without it the rest of the test
    // would tell nothing.
    ASSERT_EQ(rm_registered, "registered result=0");
    auto app = StartApp("client");
    uint32_t appPid = static_cast<uint32_t>(app->pid());

    // The six numbers reach the manager in this order. Octal 0644 is the 420 expected below, and
    // -8 shows that a negative value survives the forwarding.
    std::string answer = app->Command("call " + Hex(OpenPacket(appPid, "/res/a", {2, 0644, 1000, 1, 7, -8})));
    // The pipe peer returns only the answer to its own request id.
    EXPECT_EQ(ReplyHex(answer), Answer(1));
    std::string forwarded = RequestHex(rm->ReadLine());
    std::string decoded = Decode("packet", FromHex(forwarded), root);
    // Two hex digits make a byte, and the 32-byte packet header is not part of the payload.
    std::string payload = std::to_string(forwarded.size() / 2 - 32);
    // The 208 is 11 item headers of 16 bytes (176), a terminating zero for each of the 4 strings
    // (4) and 7 numbers of 4 bytes (28). With 53 bytes of text the payload is 261 bytes.
    EXPECT_EQ(payload, std::to_string(6 + 6 + 26 + 15 + 208));  // the four string lengths + 208
    // The xpc value is -22 (-EINVAL) read as an unsigned 32-bit number: 4294967296 - 22. The head
    // stops at "ts=" because the time stamp differs from run to run.
    std::string head = "pid=" + std::to_string(appPid) + " cmd=2 flag=2 result=0 len=" + payload + " xpc=4294967274 ts=";
    ASSERT_EQ(decoded.rfind(head, 0), 0u) << decoded;
    // Skips the header line with its time stamp and compares all items exactly, so an added,
    // missing or reordered item fails here.
    EXPECT_EQ(decoded.substr(decoded.find('\n') + 1),
              "item type=6 reserved=0 len=7 value=" + HexOf(std::string("client", 7)) +
                  "\nitem type=6 reserved=0 len=7 value=" + HexOf(std::string("/res/a", 7)) +
                  "\nitem type=6 reserved=0 len=27 value=" + HexOf(std::string("system_u:object_r:app_t:s0", 27)) +
                  "\nitem type=6 reserved=0 len=16 value=" + HexOf(std::string("selinux_disable", 16)) +
                  "\nitem type=0 reserved=0 len=4 value=2"
                  "\nitem type=0 reserved=0 len=4 value=420"
                  "\nitem type=1 reserved=0 len=4 value=1000"
                  "\nitem type=1 reserved=0 len=4 value=1"
                  "\nitem type=0 reserved=0 len=4 value=7"
                  "\nitem type=0 reserved=0 len=4 value=-8"
                  "\nitem type=1 reserved=0 len=4 value=15\n");
    // With SELinux off every permission is granted, with one line per open.
    auto log = Log();
    // Counted before the second open is sent, so exactly one line is due.
    EXPECT_EQ(std::count(log.begin(), log.end(), "6 0 SELinux is not enabled, ret=0, all operation allow.\\n"), 1);
    EXPECT_TRUE(Logged("6 0 Unpack OpenRequest: client at 1 OS, visit /res/a, flags=2, mode=420, gid=1000.\\n"));

    // A request whose items stop after the path goes on with the initial values.
    EXPECT_EQ(ReplyHex(app->Command("call " + Hex(OpenPacket(appPid, "/res/a")))), Answer(2));
    decoded = Decode("packet", FromHex(RequestHex(rm->ReadLine())), root);
    // The initial flags, mode and gid are all -1; the gid shows as 4294967295 because its item is
    // unsigned. The three values after them start at 0, and the closing 15 does not depend on what
    // the application sent.
    EXPECT_NE(decoded.find("value=-1\nitem type=0 reserved=0 len=4 value=-1\nitem type=1 reserved=0 len=4 "
                           "value=4294967295\nitem type=1 reserved=0 len=4 value=0\nitem type=0 reserved=0 len=4 "
                           "value=0\nitem type=0 reserved=0 len=4 value=0\nitem type=1 reserved=0 len=4 value=15\n"),
              std::string::npos)
        << decoded;
}

TEST_F(VfsRouting, RefusalTable) {
    // The script is used up one step per open that reaches the manager. Opens refused earlier (no
    // route, item too long, over the limit) take no step, so adding or moving an open below shifts
    // the answers of those after it.
    auto rm = StartResMgr("/res/a", "answer:" + Answer(1) + ",delay:1500:" + Answer(2) + ",answer:" + Answer(3) +
                                        ",empty,die");
    auto app = StartApp("client");
    uint32_t appPid = static_cast<uint32_t>(app->pid());
    // The application waits 5 s, longer than the manager's 1.5 s delay, so the -110 below is an
    // error sent to it and not the end of its own wait.
    auto open = [&](const std::vector<uint8_t> &packet) { return app->Command("call " + Hex(packet) + " 5000"); };

    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/none")), root), "-113") << "path not routed";
    EXPECT_EQ(ErrorCodeOf(open(VfsPacket(appPid, 1, {{6, std::vector<uint8_t>(3961, 'a')}})), root), "-22")
        << "3961-byte item";

    ASSERT_EQ(IamUpdateFreqLimit("/res/a", 1), 0);
    EXPECT_EQ(ReplyHex(open(OpenPacket(appPid, "/res/a"))), Answer(1)) << "first open within the limit";
    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/a")), root), "-16") << "second open within one second";
    // A limit of 0 lifts the restriction; with 1 still in force the quick opens that follow would
    // get -16 instead of their own results.
    ASSERT_EQ(IamUpdateFreqLimit("/res/a", 0), 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/a")), root), "-110") << "manager silent for 1.5 s";
    // The wait must last at least 1 s; that the open fails at all shows it ended before the answer
    // due at 1.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(Logged("3 4 IAM route msg to ResMgr timeout, err fd=" + std::to_string(genProcMgr.GetProcFd("client")) +
                       ".\\n"));
    // Answer(2) is still on its way when this open is sent, so handing over whatever arrives next
    // would show here as the wrong bytes.
    EXPECT_EQ(ReplyHex(open(OpenPacket(appPid, "/res/a"))), Answer(3)) << "the late answer is not relayed";
    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/a")), root), "-121") << "empty answer";
    EXPECT_TRUE(Logged("3 0 ResMgr exit unexpected.\\n"));
    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/a")), root), "-32") << "manager killed mid-call";
    // An unrouted path gives -113, so -107 shows that the route outlives the manager's process
    // until its channel is closed or removed.
    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/a")), root), "-107") << "registered, not connected";

    // A manager that opens its own path.
    PythonPeer other(Env());
    uint32_t otherPid = static_cast<uint32_t>(other.pid());
    // The channel is created under the peer's name and pid before the peer connects, since the
    // pipe name is built from both.
    ASSERT_EQ(CreateVfsChannel(IAMAppInfo{"other", otherPid, 0, 0, 0}, PROCESS_MANAGER, "c", "c"), 0);
    ASSERT_EQ(other.Command("connect other__" + std::to_string(otherPid) + "__10000 1"), "ok");
    ASSERT_EQ(ReplyResultOf(other.Command("call " + Hex(RegisterPacket(otherPid, "other", "/res/other"))), root), "0");
    EXPECT_EQ(ErrorCodeOf(other.Command("call " + Hex(OpenPacket(otherPid, "/res/other"))), root), "-93");
    EXPECT_TRUE(Logged("3 0 Open failed: resmgr other can't open itself file /res/other.\\n"));
    // Its channel closed on a restart: the route stays, the manager is absent.
    ASSERT_EQ(CloseVfsChannelOnRestart("other"), 0);
    // The code is the same as for a path without a route; only the log line with ret=-2 tells the
    // two cases apart.
    EXPECT_EQ(ErrorCodeOf(open(OpenPacket(appPid, "/res/other")), root), "-113") << "manager absent";
    EXPECT_TRUE(Logged("3 0 Open failed: find resmgr other's fd, ret=-2, client visit /res/other.\\n"));
}

TEST_F(VfsRouting, RegistrationTable) {
    // Guards the reports, as the hooks may run on a channel's thread while the test's own thread
    // reads the list.
    std::mutex mutex;
    std::vector<std::string> reports;
    RouteHooks hooks;
    hooks.reportLocalResStatus = [&](const std::string &service, IAMResourceStatus status) {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back("peer " + service + " " + std::to_string(status));
    };
    hooks.resourceReady = [&](const std::string &service) {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back("ready " + service);
        // A hook may look at the table: no lock of warden's is held.
        EXPECT_NE(GetRouterItem(service), nullptr);
    };
    hooks.resourceFail = [&](const std::string &service) {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back("fail " + service);
    };
    SetRouteHooks(hooks);

    PythonPeer rm(Env());
    uint32_t pid = static_cast<uint32_t>(rm.pid());
    ASSERT_EQ(CreateVfsChannel(IAMAppInfo{"rm", pid, 0, 0, 0}, PROCESS_MANAGER, "c", "c"), 0);
    ASSERT_EQ(rm.Command("connect rm__" + std::to_string(pid) + "__10000 1"), "ok");
    std::vector<uint8_t> forged = RegisterPacket(pid, "rm", "/res/a");
    // The offset passes the packet header (32), the first item's header (16) and "rm" with its
    // zero (3), then reaches the highest byte of the second item's 64-bit length. The low 32 bits
    // still read 7, so a check that cut the length to 32 bits would accept it.
    forged[32 + 16 + 3 + 15] = 0x01;  // second item's length 2^56 + 7
    // The -1 expected for 4000 bytes means that the item was unpacked and its path then refused;
    // 4001 bytes fail in unpacking with -22.
    std::vector<uint8_t> long4000 = VfsPacket(pid, 0, {{6, Text("rm")}, {6, std::vector<uint8_t>(4000, 'x')}});
    std::vector<uint8_t> long4001 = VfsPacket(pid, 0, {{6, Text("rm")}, {6, std::vector<uint8_t>(4001, 'x')}});
    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
        const char *result;
    } cases[] = {
        {"first registration answers the enforce state", RegisterPacket(pid, "rm", "/res/b"), "0"},
        {"duplicate", RegisterPacket(pid, "rm", "/res/b"), "-17"},
        {"second path", RegisterPacket(pid, "rm", "/res/a"), "0"},
        {"path the context file does not assign", RegisterPacket(pid, "rm", "/res/unknown"), "-1"},
        {"path of another manager", RegisterPacket(pid, "rm", "/res/other"), "-1"},
        {"own path stored under another name", RegisterPacket(pid, "other", "/res/a"), "-1"},
        {"forged length of the second item", forged, "-22"},
        {"second item of 4000 bytes", long4000, "-1"},
        {"second item of 4001 bytes", long4001, "-22"},
        {"no second item", VfsPacket(pid, 0, {{6, Text("rm")}}), "-22"},
        {"second item of another type", VfsPacket(pid, 0, {{6, Text("rm")}, {1, Int32(5)}}), "-22"},
    };
    // The rows share one manager and one table, so their order counts: "duplicate" needs the row
    // before it.
    for (const auto &c : cases) {
        EXPECT_EQ(ReplyResultOf(rm.Command("call " + Hex(c.packet) + " 5000"), root), c.result) << c.what;
    }
    EXPECT_TRUE(Logged("3 0 Service /res/unknown is not managed by resmgr rm."));
    EXPECT_TRUE(Logged("3 0 Service /res/other is not managed by resmgr rm."));
    EXPECT_TRUE(Logged("3 0 Service /res/a is not managed by resmgr other."));
    EXPECT_TRUE(Logged("6 0 IAM: RegisterService end ret=-17, resMgrName=rm, serviceName=/res/b.\\n"));
    EXPECT_TRUE(Logged("3 0 IAM: RegisterServiceUnpack fail arg is invalid.\\n"));
    EXPECT_TRUE(Logged("3 0 Get serviceName from iamItem fail.\\n"));
    ASSERT_NE(GetRouterItem("/res/a"), nullptr);
    EXPECT_EQ(GetRouterItem("/res/a")->resMgrName, "rm");
    EXPECT_FALSE(GetVfsEnforceFlag()) << "SELinux off reads as permissive";

    // The manager's exit withdraws its routes in key order, each reported failed.
    ASSERT_EQ(RemoveVfsChannel("rm", pid), 0);
    // Two files, not three: the duplicate of /res/b added no route.
    EXPECT_TRUE(Logged("6 0 Close VFS channel: unregister rm with 2 files.\\n"));
    EXPECT_EQ(GetRouterItem("/res/a"), nullptr);
    std::lock_guard<std::mutex> guard(mutex);
    // Status 0 is provided and 1 is failed. /res/b was registered first, so the withdrawal
    // starting with /res/a shows key order rather than order of registration. Refused rows leave
    // no report.
    EXPECT_EQ(reports, (std::vector<std::string>{"peer /res/b 0", "ready /res/b", "peer /res/a 0", "ready /res/a",
                                                 "peer /res/a 1", "fail /res/a", "peer /res/b 1", "fail /res/b"}));
    // The hooks refer to this test's local mutex and list, so they are replaced before those go
    // out of scope.
    SetRouteHooks(RouteHooks{});
}

TEST_F(VfsRouting, SenderGoneOrItemMissing) {
    // The record is alive for the second call, while the weak pointer below never had an owner and
    // so stands for a sender that has gone.
    auto record = std::make_shared<GenProcInfo>(1, 0, "p", "c", 0);
    std::weak_ptr<GenProcInfo> gone;
    // Descriptor 0 is no endpoint: only the logs show what was answered.
    HandleOpenRequest(0, 5, nullptr, gone);
    // With a live record the sender check passes and the null item is what stops it. The open
    // above also had a null item, yet its log names the sender, which is checked first.
    RegisterService(0, 6, nullptr, record);
    EXPECT_TRUE(Logged("3 4 Check failed: proc info is unobtainable, fd=0, request id=5.\\n"));
    EXPECT_TRUE(Logged("3 4 Check failed: item=null, fd=0, request id=6.\\n"));
}

}  // namespace
