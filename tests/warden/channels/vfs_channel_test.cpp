/*
 * These tests open and close the channels through which applications reach warden, and check the
 * pipes, the process table, the log and the replies. Opening a channel enters the process in
 * genProcMgr and creates a pipe named name__pid__10000; closing it undoes both, and a failed open
 * must leave no entry behind. Requests come from a separate Python process, while failed opens are
 * forced through PIPELINK_FAIL_OPEN. The process table and the environment are shared state, so
 * tests that set variables unset them at the end, and names and pids differ from test to test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "channel_fixture.h"
#include "warden/access/permission_manager.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/VfsComm.h"

using namespace VuIam;

namespace {

class VfsChannel : public ChannelFixture {};

// What follows the result code in a decoded error reply. It is the same for each error checked
// here; 4294967295 is -1 read as an unsigned 32-bit number.
const char kErrorReplyTail[] = " 4294967295 0 0 0 0 0 0 4294967295 0 5 00000000000000 0 3 0 0\n";

TEST_F(VfsChannel, ApplicationIsServedOnItsOwnChannelAndForeignersAreRefused) {
    // A real child process is needed because the channel is tied to its pid: the stranger started
    // further down uses the same pipe name and is refused.
    PythonPeer app(Env());
    ASSERT_GT(app.pid(), 0);
    uint32_t pid = static_cast<uint32_t>(app.pid());
    IAMAppInfo info{"abc", pid, static_cast<uint32_t>(getgid()), 0, 0};
    ASSERT_EQ(CreateVfsChannel(info, PROCESS_MANAGER, "system_u:object_r:abc_t:s0", UNDEFINED_CONTEXT), 0);
    std::string pipe = "abc__" + std::to_string(pid) + "__10000";
    EXPECT_TRUE(Exists(pipeDir + pipe));
    int fd = genProcMgr.GetProcFd("abc");
    EXPECT_GT(fd, 0);
    // The log is compared with its line ends escaped, so the expected text ends in a backslash and
    // an n, not in a newline.
    EXPECT_TRUE(Logged("6 0 Create VFS chl: abc(" + std::to_string(pid) +
                       ") in 1, target=system_u:object_r:abc_t:s0.\\n"));
    EXPECT_TRUE(
        Logged("6 0 Create VFS channel: abc(" + std::to_string(pid) + ") fd=" + std::to_string(fd) + ".\\n"));

    ASSERT_EQ(app.Command("connect " + pipe + " 1"), "ok");
    // The size limit of 3960 is inclusive. An item of 3960 bytes passes the check and fails only
    // because nobody serves the path, with -EHOSTUNREACH; one byte more is refused as -EINVAL
    // before any path is looked up.
    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
        int result;
    } cases[] = {
        {"open of a path nobody serves", VfsPacket(pid, 1, {{6, Text("/res/x")}}), -EHOSTUNREACH},
        {"no item", VfsPacket(pid, 1, {}), -EINVAL},
        {"item of 3960 bytes", VfsPacket(pid, 1, {{6, std::vector<uint8_t>(3960, 'a')}}), -EHOSTUNREACH},
        {"item of 3961 bytes", VfsPacket(pid, 1, {{6, std::vector<uint8_t>(3961, 'a')}}), -EINVAL},
    };
    for (const auto &c : cases) {
        std::string hex = ReplyHex(app.Command("call " + Hex(c.packet) + " 5000"));
        // 160 hex digits are the 80 bytes of a full error reply. Stopping here keeps a shorter
        // reply from being decoded.
        ASSERT_EQ(hex.size(), 160u) << c.what;
        EXPECT_EQ(Decode("error", FromHex(hex), root),
                  "size=80\n" + std::to_string(c.result) + kErrorReplyTail)
            << c.what;
    }
    // Commands answered with a bare header: a limit on a path abc does not serve.
    std::string header =
        ReplyHex(app.Command("call " + Hex(VfsPacket(pid, 4, {{6, Text("/res/x")}})) + " 5000"));
    EXPECT_EQ(Decode("packet", FromHex(header), root), "pid=0 cmd=0 flag=0 result=-1 len=0 xpc=0 ts=0\n");
    EXPECT_TRUE(Logged("3 4 Check failed: item size=3961 bytes, expected size (1, 3960) bytes.\\n"));

    // A packet whose header does not match what arrived is dropped unanswered.
    std::vector<uint8_t> lying = VfsPacket(pid, 1, {{6, Text("/res/x")}});
    lying[16] += 1;
    // -110 is -ETIMEDOUT on Linux. Silence is the expected outcome, so the wait is 300 rather than
    // the 5000 used where an answer is due.
    EXPECT_EQ(app.Command("call " + Hex(lying) + " 300"), "error -110");
    // Neither are packets that no handler takes: too short for a header, or a
    // command that only warden sends, or none at all.
    std::vector<uint8_t> shortPacket = VfsPacket(pid, 1, {});
    // One byte less than the 32-byte packet header.
    shortPacket.resize(31);
    for (const auto &dropped : {shortPacket, VfsPacket(pid, 2, {{6, Text("/res/x")}}),
                                VfsPacket(pid, 8, {{6, Text("/res/x")}}), VfsPacket(pid, 0xFFFFFFFFu, {})}) {
        EXPECT_EQ(app.Command("call " + Hex(dropped) + " 300"), "error -110") << Hex(dropped);
    }
    // A forged item length is bounded by the packet.
    std::vector<uint8_t> forged = VfsPacket(pid, 1, {{6, Text("/res/x")}});
    // The item starts after the 32-byte header, and byte 15 of it is the top byte of its
    // little-endian 64-bit length. Setting the high bit turns 7, the path with its terminating
    // zero, into 2^63 + 7. That this packet is answered also shows that the dropped ones did not
    // close the channel.
    forged[32 + 15] = 0x80;  // length 2^63 + 7
    EXPECT_EQ(Decode("error", FromHex(ReplyHex(app.Command("call " + Hex(forged) + " 5000"))), root),
              "size=80\n" + std::to_string(-EINVAL) + kErrorReplyTail);

    PythonPeer stranger(Env());
    EXPECT_EQ(stranger.Command("connect " + pipe + " 1").rfind("error", 0), 0u);

    ASSERT_EQ(RemoveVfsChannel("abc", pid), 0);
    EXPECT_TRUE(Logged("6 0 Close VFS channel: unregister abc with 0 files.\\n"));
    EXPECT_EQ(genProcMgr.CheckProcUnique("abc"), -ENOENT);
    EXPECT_FALSE(Exists(pipeDir + pipe));
}

// Exit and start reports may arrive in the wrong order. Removing an unknown process succeeds and
// is remembered, so the late start of pid 4242 is refused instead of opening a channel for a
// process that has already gone.
TEST_F(VfsChannel, ExitReportedBeforeStartRefusesTheChannel) {
    EXPECT_EQ(RemoveVfsChannel("gone", 4242), 0);
    IAMAppInfo info{"gone", 4242, 0, 0, 0};
    EXPECT_EQ(CreateVfsChannel(info, PROCESS_MANAGER, "ctx", UNDEFINED_CONTEXT), -56);
    EXPECT_FALSE(Exists(pipeDir + "gone__4242__10000"));
    EXPECT_TRUE(Logged("4 4 Create VFS channel: gone(4242) is already exit.\\n"));
}

TEST_F(VfsChannel, OneRetryOnEagainThenTheEntryIsRemoved) {
    // Each entry is a pipe name, the result to force and how many times; -11 is -EAGAIN. The first
    // pipe fails twice, which uses up the attempt and its single retry, while the second fails
    // once and opens on the retry.
    setenv("PIPELINK_FAIL_OPEN", "retry__7001__10000=-11:2,once__7002__10000=-11:1", 1);
    EXPECT_EQ(CreateVfsChannel(IAMAppInfo{"retry", 7001, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), -EAGAIN);
    EXPECT_EQ(genProcMgr.CheckProcUnique("retry"), -ENOENT);
    EXPECT_TRUE(Logged("6 0 Create VFS channel again.\\n"));
    EXPECT_TRUE(Logged("3 0 Create VFS channel failed: retry(7001) fd=-11.\\n"));
    EXPECT_EQ(CreateVfsChannel(IAMAppInfo{"once", 7002, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), 0);
    EXPECT_GT(genProcMgr.GetProcFd("once"), 0);
    unsetenv("PIPELINK_FAIL_OPEN");
    EXPECT_EQ(CloseVfsChannelOnRestart("once"), 0);
}

// A second start report with the same pid answers 0 but opens nothing: the descriptor must stay
// the same, or the application would lose the channel it is using.
TEST_F(VfsChannel, RepeatedStartReportKeepsTheOpenChannel) {
    IAMAppInfo info{"dup", 7004, 0, 0, 0};
    ASSERT_EQ(CreateVfsChannel(info, PROCESS_MANAGER, "c", "u"), 0);
    int fd = genProcMgr.GetProcFd("dup");
    ASSERT_GT(fd, 0);
    EXPECT_EQ(CreateVfsChannel(info, PROCESS_MANAGER, "c", "u"), 0);
    EXPECT_TRUE(Logged("4 4 Create VFS channel: dup(7004) is already running.\\n"));
    EXPECT_EQ(genProcMgr.GetProcFd("dup"), fd);
    EXPECT_TRUE(Exists(pipeDir + "dup__7004__10000"));
    EXPECT_EQ(RemoveVfsChannel("dup", 7004), 0);
    EXPECT_FALSE(Exists(pipeDir + "dup__7004__10000"));
}

// An open that yields 0 counts as a failure, both for an application and for warden's own
// endpoint. The caller gets -EBADF, and the application's entry is taken out again.
TEST_F(VfsChannel, DescriptorZeroIsNoChannel) {
    setenv("PIPELINK_FAIL_OPEN", "zero__7003__10000=0", 1);
    EXPECT_EQ(CreateVfsChannel(IAMAppInfo{"zero", 7003, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), -EBADF);
    EXPECT_EQ(genProcMgr.CheckProcUnique("zero"), -ENOENT);
    EXPECT_TRUE(Logged("3 0 Create VFS channel failed: zero(7003) fd=0.\\n"));
    setenv("WARDEN_PROC_NAME", "warden", 1);
    setenv("PIPELINK_FAIL_OPEN", ("warden__" + std::to_string(getpid()) + "__10000=0").c_str(), 1);
    EXPECT_EQ(CreateResEzcommIamSelf(), -EBADF);
    unsetenv("PIPELINK_FAIL_OPEN");
    unsetenv("WARDEN_PROC_NAME");
}

// WARDEN_SEA_DOMAIN decides which domain is warden's own: 1 for "0" and 2 for "1". A process
// reported by the remote warden belongs to the other domain and takes the fourth argument as its
// target instead of the third. In the last row the own domain is 2, so the channel is made in 1
// with peer_t.
TEST_F(VfsChannel, DomainAndTargetFollowTheSource) {
    struct Case {
        SourceProcess source;
        const char *sea;
        const char *name;
        int domain;
        const char *target;
    } cases[] = {
        {PROCESS_MANAGER, "0", "local", 1, "own_t"},
        {EXECUTION_MANAGER, "1", "localsea", 2, "own_t"},
        {REMOTE_WARDEN, "0", "remote", 2, "peer_t"},
        {REMOTE_WARDEN, "1", "remotesea", 1, "peer_t"},
    };
    uint32_t pid = 8000;
    for (const auto &c : cases) {
        setenv("WARDEN_SEA_DOMAIN", c.sea, 1);
        ASSERT_EQ(CreateVfsChannel(IAMAppInfo{c.name, ++pid, 0, 0, 0}, c.source, "own_t", "peer_t"), 0)
            << c.name;
        std::string pipe = std::string(c.name) + "__" + std::to_string(pid) + "__10000";
        EXPECT_TRUE(Exists((c.domain == 2 ? peerDir : pipeDir) + pipe)) << c.name;
        EXPECT_TRUE(Logged("6 0 Create VFS chl: " + std::string(c.name) + "(" + std::to_string(pid) +
                           ") in " + std::to_string(c.domain) + ", target=" + c.target + ".\\n"))
            << c.name;
        EXPECT_EQ(CloseVfsChannelOnRestart(c.name), 0);
    }
    unsetenv("WARDEN_SEA_DOMAIN");
}

TEST_F(VfsChannel, RestartClosesEveryProcessOfTheApplication) {
    ASSERT_EQ(CreateVfsChannel(IAMAppInfo{"multi", 9001, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), 0);
    ASSERT_EQ(CreateVfsChannel(IAMAppInfo{"multi", 9002, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), 0);
    // With two processes under one name, a lookup by name cannot pick a descriptor and answers
    // -EMFILE.
    EXPECT_EQ(genProcMgr.GetProcFd("multi"), -EMFILE);
    EXPECT_EQ(CloseVfsChannelOnRestart("multi"), 0);
    int restartLines = 0;
    for (const auto &line : Log())
        restartLines += line == "6 0 Close VFS channel: restart, unregister multi with 0 files.\\n";
    // One line for each process closed, 9001 and 9002. The restart takes only a name, unlike
    // RemoveVfsChannel, which also takes a pid.
    EXPECT_EQ(restartLines, 2);
    EXPECT_FALSE(Exists(pipeDir + "multi__9001__10000"));
    EXPECT_FALSE(Exists(pipeDir + "multi__9002__10000"));
}

// An empty name and one of 256 characters are refused by the three entry points alike, and each
// refusal logs the same line once, hence the count of 3.
TEST_F(VfsChannel, NameChecksComeFirst) {
    EXPECT_EQ(CreateVfsChannel(IAMAppInfo{"", 1, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), -EINVAL);
    EXPECT_EQ(CloseVfsChannelOnRestart(std::string(256, 'a')), -EINVAL);
    EXPECT_EQ(RemoveVfsChannel("", 1), -EINVAL);
    int failures = 0;
    for (const auto &line : wardentest::LogSummary(root + "/log"))
        failures += line == "3 0 VfsComm CheckInputName fail, ret=-22.\\n";
    EXPECT_EQ(failures, 3);
}

TEST_F(VfsChannel, CheckRequestItemTable) {
    auto record = std::make_shared<GenProcInfo>(1, 0, "p", "c", 0);
    struct Case {
        bool withRecord;
        int64_t len;  // -1: no item
        int expected;
    } cases[] = {{false, 5, -EOPNOTSUPP}, {true, -1, -EINVAL},  {true, 0, -EINVAL}, {true, 1, 0},
                 {true, 3960, 0},         {true, 3961, -EINVAL}};
    for (const auto &c : cases) {
        // An item has 16 bytes in front of its value, so a value of 5 bytes needs 21. With no item
        // the payload is empty and item stays null.
        IamCommProto *packet = IamCommProtoAlloc(c.len < 0 ? 0 : static_cast<uint32_t>(16 + c.len));
        ASSERT_NE(packet, nullptr);
        const IamCommType *item = nullptr;
        if (c.len >= 0) {
            // The extra byte keeps data() a usable pointer when the length is 0; an empty vector
            // may return null there.
            std::vector<uint8_t> value(static_cast<size_t>(c.len) + 1, 'a');
            ASSERT_NE(IamCommProtoPushData(GetPayloadStart(packet), DATA_TYPE_STRING, c.len, value.data()),
                      nullptr);
            item = GetPayloadStart(packet);
        }
        EXPECT_EQ(CheckRequestItem(3, 9, c.withRecord ? record : nullptr, item), c.expected) << c.len;
        // The item points into the packet, so the packet is released only after the check has run.
        DestroyIamCommPacket(packet);
    }
    EXPECT_TRUE(Logged("3 4 Check failed: proc info is unobtainable, fd=3, request id=9.\\n"));
    EXPECT_TRUE(Logged("3 4 Check failed: item=null, fd=3, request id=9.\\n"));
    EXPECT_TRUE(Logged("3 4 Check failed: item size=0 bytes, expected size (1, 3960) bytes.\\n"));
}

// Warden's own endpoint takes its name from WARDEN_PROC_NAME and its pid from the running process,
// and is entered in the same table as the applications. An empty name is refused before any pipe
// is made.
TEST_F(VfsChannel, WardensOwnEndpoint) {
    setenv("WARDEN_PROC_NAME", "warden", 1);
    int fd = CreateResEzcommIamSelf();
    ASSERT_GT(fd, 0);
    EXPECT_TRUE(Exists(pipeDir + "warden__" + std::to_string(getpid()) + "__10000"));
    EXPECT_EQ(genProcMgr.GetProcFd("warden"), fd);
    EXPECT_EQ(genProcMgr.GetProcPid("warden"), static_cast<int>(getpid()));
    setenv("WARDEN_PROC_NAME", "", 1);
    EXPECT_EQ(CreateResEzcommIamSelf(), -EINVAL);
    EXPECT_TRUE(Logged("3 0 IAM: Get ProcName failed.\\n"));
    unsetenv("WARDEN_PROC_NAME");
}

}  // namespace
