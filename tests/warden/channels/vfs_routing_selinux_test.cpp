// Open routing with SELinux on (the fake library preloaded): denials before
// and after a permissive registration, and the security extension's step for
// opens from the other OS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "routing_fixture.h"
#include "testsupport/files.h"
#include "warden/channels/VfsComm.h"

using namespace VuIam;

namespace {

const char kApp[] = "system_u:object_r:app_t:s0";
const char kPeerApp[] = "system_u:object_r:peer_t:s0";
const char kManager[] = "system_u:object_r:rm_t:s0";

class VfsRoutingSelinux : public RoutingFixture {
  protected:
    void SetUp() override {
        setenv("FAKE_SELINUX_ENABLED", "1", 1);
        setenv("FAKE_SELINUX_ENFORCE", "0", 1);
        setenv("FAKE_SELINUX_VALID", "system_u:object_r:a_t:s0", 1);
        // app may read, write and ioctl /res/a but not open it; the peer's process may do all.
        setenv("FAKE_SELINUX_ACCESS",
               "system_u:object_r:app_t:s0|system_u:object_r:a_t:s0|1|e;"
               "system_u:object_r:peer_t:s0|system_u:object_r:a_t:s0|1|f",
               1);
        RoutingFixture::SetUp();
        journal = root + "/journal";
        setenv("STUB_JOURNAL", journal.c_str(), 1);
    }
    void TearDown() override {
        for (const char *name : {"FAKE_SELINUX_ENABLED", "FAKE_SELINUX_ENFORCE", "FAKE_SELINUX_VALID",
                                 "FAKE_SELINUX_ACCESS", "FAKE_SELINUX_PIDCON", "STUB_JOURNAL", "WARDEN_XPC_ENABLE"}) {
            unsetenv(name);
        }
        RoutingFixture::TearDown();
    }
    std::vector<std::string> XpcJournal() const {
        return testsupport::ReadLinesStartingWith(journal, "wardenclient XpcSetXpcContext ");
    }
    // The xpc id and the permissions of a forwarded request.
    std::string Forwarded(TestResMgr &rm) {
        std::string decoded = Decode("packet", FromHex(RequestHex(rm.ReadLine())), root);
        size_t xpc = decoded.find(" xpc=");
        return decoded.substr(xpc + 1, decoded.find(' ', xpc + 1) - xpc - 1) + " " +
               decoded.substr(decoded.rfind("value=") + 6, std::string::npos);
    }
    std::string journal;
};

TEST_F(VfsRoutingSelinux, DenialsRegistrationAndTheSecurityExtension) {
    auto app = StartApp("client", PROCESS_MANAGER, kApp);
    uint32_t appPid = static_cast<uint32_t>(app->pid());
    std::string pid = std::to_string(appPid);

    // Before any registration a denied open is refused, even while permissive.
    EXPECT_EQ(ErrorCodeOf(app->Command("call " + Hex(OpenPacket(appPid, "/res/a"))), root), "-1");
    EXPECT_TRUE(Logged("3 0 Open failed: permission denied, client visit /res/a, pid=" + pid +
                       ", tclass=file, permissive=0, err code=f16e01.\\n"));
    EXPECT_TRUE(Logged("3 0 SELinux label: client context=system_u:object_r:app_t:s0, service "
                       "context=system_u:object_r:a_t:s0.\\n"));
    EXPECT_TRUE(Logged("3 0 app client open /res/a permission denied app context system_u:object_r:app_t:s0\\n"));

    // A registration while SELinux is permissive answers 0 and lets denied opens through.
    auto rm = StartResMgr("/res/a", "answer:00", kManager);
    ASSERT_EQ(rm_registered, "registered result=0");
    EXPECT_EQ(ReplyHex(app->Command("call " + Hex(OpenPacket(appPid, "/res/a", {0, 0, 0, 1})))), "00");
    EXPECT_EQ(Forwarded(*rm), "xpc=4294967274 14\n") << "forwarded without the open bit";
    EXPECT_TRUE(Logged("3 0 Open failed: permission denied, client visit /res/a, pid=" + pid +
                       ", tclass=file, permissive=1, err code=f16e01.\\n"));

    // The peer instance's process: with the extension off its step is skipped.
    auto peerApp = StartApp("peerapp", REMOTE_WARDEN, kPeerApp);
    uint32_t peerPid = static_cast<uint32_t>(peerApp->pid());
    EXPECT_EQ(ReplyHex(peerApp->Command("call " + Hex(OpenPacket(peerPid, "/res/a", {0, 0, 0, 2})))), "00");
    EXPECT_EQ(Forwarded(*rm), "xpc=4294967274 15\n");
    EXPECT_TRUE(Logged("6 0 Auth is not enabled, no need to send context to xpc driver.\\n"));

    // With it on, the manager's context goes to the extension with the
    // application's pid for every open from the other OS: one whose channel
    // is the peer's, whatever OS its packet claims, and one whose packet
    // names the other OS, whatever its channel. A local open of this OS
    // (host 1) does not take the step.
    setenv("WARDEN_XPC_ENABLE", "1", 1);
    EXPECT_EQ(ReplyHex(peerApp->Command("call " + Hex(OpenPacket(peerPid, "/res/a", {0, 0, 0, 1})))), "00");
    EXPECT_EQ(Forwarded(*rm), "xpc=1 15\n");
    EXPECT_EQ(ReplyHex(app->Command("call " + Hex(OpenPacket(appPid, "/res/a", {0, 0, 0, 2})))), "00");
    EXPECT_EQ(Forwarded(*rm), "xpc=2 14\n");
    EXPECT_EQ(ReplyHex(app->Command("call " + Hex(OpenPacket(appPid, "/res/a", {0, 0, 0, 1})))), "00");
    EXPECT_EQ(Forwarded(*rm), "xpc=3 14\n");
    const std::string context = "wardenclient XpcSetXpcContext context=" + std::string(kManager);
    EXPECT_EQ(XpcJournal(),
              (std::vector<std::string>{context + " info=1_peerapp_rm_ pid=" + std::to_string(peerPid),
                                        context + " info=2_client_rm_ pid=" + pid}));
}

TEST_F(VfsRoutingSelinux, SecurityStepFailuresRefuseWithMinusOne) {
    setenv("WARDEN_XPC_ENABLE", "1", 1);
    auto peerApp = StartApp("peerapp", REMOTE_WARDEN, kPeerApp);
    uint32_t peerPid = static_cast<uint32_t>(peerApp->pid());
    // No route yet: the step cannot find the manager.
    EXPECT_EQ(ErrorCodeOf(peerApp->Command("call " + Hex(OpenPacket(peerPid, "/res/a"))), root), "-1");
    EXPECT_TRUE(Logged("3 0 Get manager info failed, serviceName=/res/a.\\n"));
    // A manager whose context cannot be read.
    auto rm = StartResMgr("/res/a", "answer:00", kManager);
    ASSERT_EQ(rm_registered, "registered result=0");
    setenv("FAKE_SELINUX_PIDCON", (std::to_string(peerPid) + "=" + kPeerApp).c_str(), 1);
    EXPECT_EQ(ErrorCodeOf(peerApp->Command("call " + Hex(OpenPacket(peerPid, "/res/a"))), root), "-1");
    EXPECT_TRUE(Logged("3 0 Get manager's security context failed, mgrName is rm, -1.\\n"));
    EXPECT_TRUE(XpcJournal().empty());
}

}  // namespace
