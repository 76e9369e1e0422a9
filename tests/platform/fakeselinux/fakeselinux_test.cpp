// The shim's peer-context answer, seen through the pipe library's admission
// of a server that names the context its clients must have.
#include <gtest/gtest.h>
#include <selinux/selinux.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "pipelink.h"
#include "python_peer.h"

namespace {

class FakeSelinux : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shim is in place in this process; the helpers it starts
        // (shell, Python peers) run without it.
        unsetenv("LD_PRELOAD");
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/fakeselinux_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        setenv("PIPELINK_DIR", (root_ + "/pipes/").c_str(), 1);
        setenv("PIPELINK_PEER_DIR", (root_ + "/peer/").c_str(), 1);
        setenv("FAKE_SELINUX_ENABLED", "1", 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so answers left set here would carry over
        // into the next test.
        unsetenv("FAKE_SELINUX_ENABLED");
        unsetenv("FAKE_SELINUX_PIDCON");
        std::string command = "rm -rf " + root_;
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string root_;
};

TEST_F(FakeSelinux, PeerContextIsThePidContextOfTheOtherEnd) {
    int pair[2];
    // Both ends are created by this process, so the peer credentials of either end carry its own
    // pid. That is why the lookup must pick self_t and not the entry for pid 1.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    std::string own = std::to_string(getpid());
    setenv("FAKE_SELINUX_PIDCON", ("1=init_t," + own + "=self_t").c_str(), 1);
    char *context = nullptr;
    ASSERT_EQ(getpeercon(pair[0], &context), 0);
    EXPECT_STREQ(context, "self_t");
    freecon(context);
    // With its own pid gone from the list the lookup fails, and the null pointer set below must
    // stay null. The shim reads the variable at each call, so the change takes effect at once.
    setenv("FAKE_SELINUX_PIDCON", "1=init_t", 1);
    context = nullptr;
    EXPECT_EQ(getpeercon(pair[0], &context), -1);
    EXPECT_EQ(context, nullptr);
    // An invalid descriptor fails earlier, when the socket is asked for its credentials, before
    // any pid is looked up.
    EXPECT_EQ(getpeercon(-1, &context), -1);
    close(pair[0]);
    close(pair[1]);
}

TEST_F(FakeSelinux, ServerAdmitsOnlyClientsOfItsContext) {
    EzcomOpenAttr attr{};
    attr.name = "guarded";
    attr.optionA = -1;
    attr.gid = -1;
    attr.pid = -1;
    attr.isServer = true;
    attr.domain = 1;
    // The context a client must have. It is compared with what the shim reports for the client's
    // pid, so the admitted entry below has to repeat it exactly.
    attr.context = "system_u:object_r:app_t:s0";
    int server = EzcomOpen(&attr);
    ASSERT_GT(server, 0);
    PeerEnv env{{"PIPELINK_DIR", root_ + "/pipes/"}};
    PythonPeer admitted(env);
    PythonPeer stranger(env);
    // Gets no entry in the list, so its context can't be determined at all. The server must refuse
    // it just like the stranger, whose context is known but different.
    PythonPeer unknown(env);
    ASSERT_GT(admitted.pid(), 0);
    // The pids exist only once the peers are running, so the list is built after they start and
    // set before the first connect.
    std::string pidcon = std::to_string(admitted.pid()) + "=system_u:object_r:app_t:s0," +
                         std::to_string(stranger.pid()) + "=system_u:object_r:other_t:s0";
    setenv("FAKE_SELINUX_PIDCON", pidcon.c_str(), 1);
    EXPECT_EQ(admitted.Command("connect guarded 1"), "ok");
    // rfind with position 0 matches only at the start, so this checks for the prefix "error" and
    // leaves the rest of the message open.
    EXPECT_EQ(stranger.Command("connect guarded 1").rfind("error", 0), 0u);
    EXPECT_EQ(unknown.Command("connect guarded 1").rfind("error", 0), 0u);
    EzcomClose(server);
}

}  // namespace
