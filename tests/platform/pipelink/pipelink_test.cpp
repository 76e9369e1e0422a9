// Naming, admission, stale files, failure injection and argument handling of
// the pipelink stand-in, checked against the independent Python peer.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "pipelink_fixture.h"
#include "python_peer.h"
#include "testsupport/process.h"

namespace {

// A missing folder gives an empty list, just like an empty one, so a check that nothing is left
// also passes when the folder was never made. The lock file is skipped because it may stay after
// the last endpoint has closed and would spoil those checks.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != ".pipelink.lock") {
            names.push_back(n);
        }
    }
    closedir(d);
    return names;
}

// lstat does not follow links, so a symbolic link to a socket does not count. A missing path gives
// false.
bool IsSocket(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Collects what a callback receives.
struct Inbox {
    // Guards the two fields below: the callback changes them only inside Notify, and the waits
    // test them under the same mutex.
    Signal signal;
    std::vector<std::string> texts;
    int gone = 0;
    // The callback keeps the address of this Inbox, so the Inbox has to stay in place and outlive
    // the pipe. The tests therefore declare it before the Pipe, which is then destroyed first.
    EzcomCallback Callback() {
        return [this](int, EzcomRequest *r) {
            signal.Notify([&] {
                // A null request reports that a peer has left; anything else is a message. Text
                // copies the bytes, so nothing here depends on the request after the callback
                // returns.
                if (r == nullptr) {
                    gone++;
                } else {
                    texts.push_back(Text(*r));
                }
            });
        };
    }
    // Counts from the start of the Inbox, as texts is never cleared: a second message is awaited
    // with n = 2, not 1. Returns false if the texts have not come within Signal's default of 10
    // seconds.
    bool WaitTexts(size_t n) {
        return signal.WaitFor([&] { return texts.size() >= n; });
    }
    bool WaitGone() {
        return signal.WaitFor([&] { return gone > 0; });
    }
};

// Longer than the 255 bytes Linux allows for one file name, so such a pipe name cannot serve as
// its own file name.
const std::string kLong274(274, 'n');

struct NameCase {
    std::string name;
    int domain;
    std::string file;  // expected file in the domain's folder; "~" for a hashed one
};

using PipelinkNames = PipelinkTest;

TEST_F(PipelinkNames, ServerAndPythonClientMeetByName) {
    // The hashed cases are the two names too long for a file and a short one containing "~", the
    // character that starts hashed names and joins the halves of pair names such as warden~kmsgd.
    const NameCase cases[] = {
        {"PROCMGR", 1, "PROCMGR"},       {"logmgr__812__10000", 1, "logmgr__812__10000"},
        {"sea_warden", 2, "sea_warden"}, {kLong274, 1, "~"},
        {kLong274 + "x", 2, "~"},        {"with~tilde", 1, "~"},
    };
    PythonPeer peer;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        Inbox inbox;
        Pipe fd = Open(Attr(c.name.c_str(), true, inbox.Callback(), c.domain));
        ASSERT_GT(fd, 0);
        std::string dir = c.domain == 2 ? peerDir_ : localDir_;
        if (c.file == "~") {
            bool hashed = false;
            for (auto &e : Entries(dir)) {
                // A hashed file name is "~" and 32 more characters, 33 in all. Only this shape is
                // checked here; that the hash is the right one shows when the peer, given the full
                // name, finds the same file.
                hashed = hashed || (e.size() == 33 && e[0] == '~' && IsSocket(dir + e));
            }
            EXPECT_TRUE(hashed);
        } else {
            EXPECT_TRUE(IsSocket(dir + c.file));
        }
        EXPECT_EQ(peer.Command("connect " + c.name + " " + std::to_string(c.domain) + " 2000"), "ok");
        // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
        // id open.
        EXPECT_EQ(peer.Command("sendtext hello").rfind("ok id=", 0), 0u);
        ASSERT_TRUE(inbox.WaitTexts(1));
        EXPECT_EQ(inbox.texts[0], "hello");
        EXPECT_EQ(peer.Command("close"), "ok");
        // Closed by hand to check the result and the removal of the file. The Release that follows
        // keeps the destructor from closing the same descriptor a second time.
        EXPECT_EQ(EzcomClose(fd), 0);
        fd.Release();
        // The cases share two folders, so each must leave its folder empty; a leftover hashed file
        // could satisfy the search of a later case.
        EXPECT_TRUE(Entries(dir).empty()) << "the server's file is removed on close";
    }
}

TEST_F(PipelinkNames, LongNamesSharingAPrefixStayApart) {
    Inbox a;
    Inbox b;
    // Both names are 275 bytes and differ only in the last one, so a scheme that cut names short
    // would put both servers on one file.
    std::string nameA = kLong274 + "A";
    std::string nameB = kLong274 + "B";
    Pipe serverA = Open(Attr(nameA.c_str(), true, a.Callback()));
    Pipe serverB = Open(Attr(nameB.c_str(), true, b.Callback()));
    ASSERT_GT(serverA, 0);
    ASSERT_GT(serverB, 0);
    Pipe client = Open(Attr(nameB.c_str(), false));
    ASSERT_GT(client, 0);
    std::string text = "to-b";
    EzcomRequest req = Req(text);
    ASSERT_EQ(EzcomSendRequest(client, &req), 0);
    ASSERT_TRUE(b.WaitTexts(1));
    EXPECT_EQ(b.texts[0], "to-b");
    EXPECT_TRUE(a.texts.empty());
}

TEST_F(PipelinkNames, PairNamesMeetAndOppositeDirectionsDoNotCollide) {
    // This process plays warden: a base-service server named after kmsgd ...
    setenv("PIPELINK_SELF_NAME", "warden", 1);
    Inbox inbox;
    Pipe server = Open(Attr("kmsgd", true, inbox.Callback(), 0));
    ASSERT_GT(server, 0);
    // ... while kmsgd serves its own pipe named after warden, in the other direction.
    PythonPeer kmsgdServer(PeerEnv{{"PIPELINK_SELF_NAME", "kmsgd"}});
    ASSERT_EQ(kmsgdServer.Command("listen warden 0"), "ok");
    // One file for each order of the two names: this is what lets both servers between the same
    // pair exist at once.
    EXPECT_TRUE(IsSocket(localDir_ + "warden~kmsgd"));
    EXPECT_TRUE(IsSocket(localDir_ + "kmsgd~warden"));

    // In domain 0 each side passes the other's name and takes its own from PIPELINK_SELF_NAME. The
    // server opened above as "kmsgd" by warden is therefore reached by a kmsgd that asks for
    // "warden".
    PythonPeer kmsgdClient(PeerEnv{{"PIPELINK_SELF_NAME", "kmsgd"}});
    ASSERT_EQ(kmsgdClient.Command("connect warden 0 2000"), "ok");
    ASSERT_EQ(kmsgdClient.Command("sendtext ready"), "ok id=1");
    ASSERT_TRUE(inbox.WaitTexts(1));
    EXPECT_EQ(inbox.texts[0], "ready");

    // Post does not wait for the answer, as the accept can finish only after this thread has
    // opened its client below. The ReadLine after that open collects the answer.
    kmsgdServer.Post("accept 5000");
    Pipe toKmsgd = Open(Attr("kmsgd", false, {}, 0));
    ASSERT_GT(toKmsgd, 0);
    EXPECT_EQ(kmsgdServer.ReadLine(), "ok");
    std::string state = "\x01";
    EzcomRequest req = Req(state);
    ASSERT_EQ(EzcomSendRequest(toKmsgd, &req), 0);
    // Req sets the id to 0, so req.id is read only after the send; it must equal the id the peer
    // saw.
    EXPECT_EQ(kmsgdServer.Command("recv"),
              "request kind=send id=" + std::to_string(req.id) + " size=1 hex=01");
}

TEST_F(PipelinkNames, DefaultFoldersFollowTheCardRoot) {
    // SetUp points both variables at the test's folders. They must be gone for the defaults below
    // the card root to apply.
    unsetenv("PIPELINK_DIR");
    unsetenv("PIPELINK_PEER_DIR");
    setenv("WARDEN_FS_ROOT", root_.c_str(), 1);
    Inbox local;
    Inbox peerSide;
    Pipe procmgr = Open(Attr("PROCMGR", true, local.Callback(), 1));
    Pipe sea = Open(Attr("sea_warden", true, peerSide.Callback(), 2));
    ASSERT_GT(procmgr, 0);
    ASSERT_GT(sea, 0);
    EXPECT_TRUE(IsSocket(root_ + "/dev/shm/iam/pipelink/PROCMGR"));
    EXPECT_TRUE(IsSocket(root_ + "/dev/shm/iam/pipelink_peer/sea_warden"));
    PythonPeer peer;  // inherits WARDEN_FS_ROOT
    EXPECT_EQ(peer.Command("connect PROCMGR 1 2000"), "ok");
    EXPECT_EQ(peer.Command("connect sea_warden 2 2000"), "ok");
}

struct BadName {
    // A plain pointer, since one case passes a null name, which a std::string could not hold.
    const char *name;
    int domain;
    int rc;
};

TEST_F(PipelinkNames, BadNamesAndDomainsAreRefused) {
    // Long names are hashed only up to a limit: the 275-byte names above open, while 1025 bytes
    // are refused.
    static const std::string tooLong(1025, 'x');
    const BadName cases[] = {
        {"a/b", 1, -EINVAL},   {".", 1, -EINVAL},  {"..", 2, -EINVAL},  {"", 1, -EINVAL},
        {nullptr, 1, -EINVAL}, {"ok", 3, -EINVAL}, {"ok", -1, -EINVAL}, {tooLong.c_str(), 1, -ENAMETOOLONG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        auto server = Attr(c.name, true, {}, c.domain);
        EXPECT_EQ(EzcomOpen(&server), c.rc);
        auto client = Attr(c.name, false, {}, c.domain);
        client.optionA = -1;
        EXPECT_EQ(EzcomOpen(&client), c.rc);
    }
    EXPECT_EQ(EzcomOpen(nullptr), -EINVAL);
    // A refused open must leave no file behind, whether it asked for a server or a client.
    EXPECT_TRUE(Entries(localDir_).empty());
}

TEST_F(PipelinkNames, FolderTooLongEvenForTheHashedName) {
    // A Unix socket path holds 108 bytes on Linux. The folder alone takes 102 characters beyond
    // the root, and a 33-character hashed name would bring that to 135.
    std::string deep = root_ + "/" + std::string(100, 'd') + "/";
    setenv("PIPELINK_DIR", deep.c_str(), 1);
    auto attr = Attr("x", true);
    EXPECT_EQ(EzcomOpen(&attr), -ENAMETOOLONG);
}

using PipelinkAccess = PipelinkTest;

TEST_F(PipelinkAccess, PidBoundEndpointRefusesAnotherProcess) {
    PythonPeer peer;
    ASSERT_GT(peer.pid(), 0);
    auto foreign = Attr("app__1__10000", true);
    foreign.pid = getpid();  // only this test process may connect
    Pipe foreignServer = Open(foreign);
    ASSERT_GT(foreignServer, 0);
    // The peer reports errors as negative errno values; -13 is -EACCES.
    EXPECT_EQ(peer.Command("connect app__1__10000 1 2000"), "error -13");

    Inbox inbox;
    auto own = Attr("app__2__10000", true, inbox.Callback());
    // The endpoint is bound to the peer's pid, which is why the peer has to be running before this
    // server is opened.
    own.pid = peer.pid();
    Pipe ownServer = Open(own);
    ASSERT_GT(ownServer, 0);
    EXPECT_EQ(peer.Command("connect app__2__10000 1 2000"), "ok");
    EXPECT_EQ(peer.Command("sendtext mine"), "ok id=1");
    ASSERT_TRUE(inbox.WaitTexts(1));

    // A client of this library sees the refusal as -EACCES.
    auto client = Attr("app__1__10000", false);
    Pipe admitted = Open(client);
    EXPECT_GT(admitted, 0) << "the bound pid itself is admitted";
    auto refused = Attr("app__2__10000", false);
    // The reverse of the first endpoint: this one admits only the peer's pid, so the test process
    // itself is turned away.
    EXPECT_EQ(EzcomOpen(&refused), -EACCES);
}

// A single-client pipe: one live client at a time, and only of this
// process's user, whose requests no second process can take over.
TEST_F(PipelinkAccess, SingleClientPipeTakesOneClientOfItsOwnUser) {
    struct Case {
        const char *configured;  // PIPELINK_SINGLE_CLIENT, nullptr: unset
        const char *name;
        bool single;
    };
    // With the variable unset, sea_warden is single-client and resmgr is not. A configured list
    // replaces that default rather than adding to it, and entries match as a whole:
    // "a,sea_warden2" covers sea_warden2 but not sea_warden.
    const std::vector<Case> cases = {
        {nullptr, "sea_warden", true},
        {nullptr, "resmgr", false},
        {"a,sea_warden2", "sea_warden2", true},
        {"a,sea_warden2", "sea_warden", false},
        {"", "sea_warden", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + (c.configured ? c.configured : "(unset)"));
        if (c.configured != nullptr) {
            setenv("PIPELINK_SINGLE_CLIENT", c.configured, 1);
        } else {
            unsetenv("PIPELINK_SINGLE_CLIENT");
        }
        Inbox inbox;
        Pipe server = Open(Attr(c.name, true, inbox.Callback()));
        ASSERT_GT(server, 0);
        PythonPeer first;
        PythonPeer second;
        EXPECT_EQ(first.Command(std::string("connect ") + c.name + " 1 2000"), "ok");
        // -16 is -EBUSY: on a single-client pipe the second peer is refused while the first is
        // still connected. On other pipes both are taken.
        EXPECT_EQ(second.Command(std::string("connect ") + c.name + " 1 2000"), c.single ? "error -16" : "ok");
        EXPECT_EQ(first.Command("sendtext first"), "ok id=1");
        ASSERT_TRUE(inbox.WaitTexts(1));
        if (c.single) {
            // Once the first has gone, the next one is taken.
            ASSERT_EQ(first.Command("close"), "ok");
            // The server has to notice the departure before the second peer tries again, or it
            // could still count the first as live and refuse.
            ASSERT_TRUE(inbox.WaitGone());
            EXPECT_EQ(second.Command(std::string("connect ") + c.name + " 1 2000"), "ok");
        }
    }
    // SetUp does not reset this variable, and the environment is shared by the tests that run
    // later in this process.
    unsetenv("PIPELINK_SINGLE_CLIENT");
}

TEST_F(PipelinkAccess, SingleClientPipeRefusesAnotherUser) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to run the peer as another user";
    }
    ASSERT_EQ(chmod(root_.c_str(), 0750), 0);  // the peer's group may reach the folders
    auto attr = Attr("sea_warden", true);
    // The socket file goes to the group the stranger runs with, so file permissions let it
    // through. The -13 below must then come from the check of the user, and the resmgr pipe with
    // the same rights confirms it by accepting the stranger.
    attr.gid = static_cast<int32_t>(getgid());
    Pipe server = Open(attr);
    ASSERT_GT(server, 0);
    std::string as = "65534:" + std::to_string(getgid());
    PythonPeer stranger(PeerEnv{{"PIPELINK_PEER_AS", as}});
    EXPECT_EQ(stranger.Command("connect sea_warden 1 2000"), "error -13");
    auto open = Attr("resmgr", true);  // the same file rights, any user
    open.gid = attr.gid;
    Pipe openServer = Open(open);
    ASSERT_GT(openServer, 0);
    EXPECT_EQ(stranger.Command("connect resmgr 1 2000"), "ok");
    PythonPeer own;
    EXPECT_EQ(own.Command("connect sea_warden 1 2000"), "ok");

    // A client of this library accepts such a server only of its own user.
    ASSERT_EQ(mkdir(peerDir_.c_str(), 0770), 0);
    ASSERT_EQ(chmod(peerDir_.c_str(), 0770), 0);  // past the umask
    // This server runs as the other user and has to create its socket in peerDir_, so the folder
    // was made beforehand with write permission for the group.
    PythonPeer strangeServer(PeerEnv{{"PIPELINK_PEER_AS", as}});
    ASSERT_EQ(strangeServer.Command("listen sea_warden 2"), "ok");
    strangeServer.Post("accept 3000");
    auto client = Attr("sea_warden", false, {}, 2);
    EXPECT_EQ(EzcomOpen(&client), -EACCES);
}

TEST_F(PipelinkAccess, ServerFileGetsModeAndGroup) {
    auto attr = Attr("EM", true);
    // Root can give the file to any group, so a group other than its own proves that the change
    // took place. Without root the test keeps to its own group, which is permitted.
    attr.gid = static_cast<int32_t>(getgid()) + (getuid() == 0 ? 4321 : 0);
    Pipe server = Open(attr);
    ASSERT_GT(server, 0);
    struct stat st;
    ASSERT_EQ(lstat((localDir_ + "EM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(attr.gid));
}

// A process that may not give a socket file the group asked for (not root,
// not in the group) still opens its endpoints: the files keep the creator's
// group, and it says so once, however many it opens. Run as another user in
// a process of its own.
TEST_F(PipelinkAccess, WithoutRootServerFilesKeepTheCreatorsGroupAndItIsSaidOnce) {
    const std::string host = std::string(PROGRAM_DIR) + "/pipelink_open_host";
    // The group must be one the opening process is not in: as root the supplementary groups are
    // cleared below, otherwise membership is checked and the test skipped.
    const gid_t asked = 4242;
    std::vector<std::string> argv = {host, std::to_string(asked), "EM", "PROCMGR", "resmgr"};
    gid_t creator = getegid();
    if (getuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "no /usr/bin/setpriv to run the opens as another user";
        }
        // Put in front of the command, so setpriv drops the user, the group and the extra groups
        // of root and then runs the host program. New files then belong to group 65534.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        creator = 65534;
        // The other user reaches the folder and creates files in it.
        ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
        ASSERT_EQ(mkdir(localDir_.c_str(), 0777), 0);
        // The mode given to mkdir is cut by the umask, so it is set again here. The folder is made
        // in advance because mode 0711 on the root lets the other user pass through but not create
        // anything there.
        ASSERT_EQ(chmod(localDir_.c_str(), 0777), 0);
    } else {
        // One element more than reported, because getgroups called with size 0 returns the count
        // and fills nothing in. The resize below trims the list to what was really written.
        std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
        int n = getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // The effective group is compared separately, since POSIX does not promise that getgroups
        // includes it.
        if (getegid() == asked || std::find(groups.begin(), groups.end(), asked) != groups.end()) {
            GTEST_SKIP() << "this user is in group " << asked << ", so the group can be given";
        }
    }
    auto run = testsupport::RunProcess(argv, testsupport::EnvironmentWith(testsupport::EnvOverrides{{"PIPELINK_DIR", localDir_}}), "", 20000);
    // Only a failure that setpriv itself reports, known by its message prefix, skips the test. Any
    // other non-zero exit fails at the assertion below.
    if (getuid() == 0 && run.exit_status != 0 && run.err.rfind("setpriv:", 0) == 0) {
        GTEST_SKIP() << "cannot run as uid 65534 here: " << run.err;
    }
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string file = " ok gid=" + std::to_string(creator) + " mode=660\n";
    // One line per name in argument order, as root for example "EM ok gid=65534 mode=660".
    EXPECT_EQ(run.out, "EM" + file + "PROCMGR" + file + "resmgr" + file);
    // Comparing the whole of stderr is what checks "once": three endpoints were opened, and a
    // second copy of the message would make the texts differ.
    EXPECT_EQ(run.err, "pipelink: not root (nor in group 4242): socket files keep the creator's group, and only their "
                       "mode 0660 guards them\n");
}

TEST_F(PipelinkAccess, StaleSocketIsReplacedAndLiveOneRefused) {
    {
        PythonPeer dying;
        ASSERT_EQ(dying.Command("listen resmgr"), "ok");
        ASSERT_TRUE(IsSocket(localDir_ + "resmgr"));
        auto taken = Attr("resmgr", true);
        EXPECT_EQ(EzcomOpen(&taken), -EADDRINUSE) << "a live endpoint of another process keeps its name";
        dying.Kill(SIGKILL);
    }
    ASSERT_TRUE(IsSocket(localDir_ + "resmgr")) << "SIGKILL leaves the file behind";
    Inbox inbox;
    // The file is still there but its owner is dead, so the open takes the name over. The next
    // open finds a live endpoint and is refused, although that endpoint belongs to this same
    // process.
    Pipe server = Open(Attr("resmgr", true, inbox.Callback()));
    ASSERT_GT(server, 0);
    auto again = Attr("resmgr", true);
    EXPECT_EQ(EzcomOpen(&again), -EADDRINUSE);

    PythonPeer peer;
    EXPECT_EQ(peer.Command("connect resmgr 1 2000"), "ok");
    EXPECT_EQ(peer.Command("sendtext after-restart"), "ok id=1");
    ASSERT_TRUE(inbox.WaitTexts(1));
}

TEST_F(PipelinkAccess, NonSocketFileIsNeverRemoved) {
    ASSERT_EQ(mkdir(localDir_.c_str(), 0755), 0);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the open looks at it.
    std::ofstream(localDir_ + "plain") << "data";
    auto attr = Attr("plain", true);
    EXPECT_EQ(EzcomOpen(&attr), -EEXIST);
    struct stat st;
    EXPECT_EQ(stat((localDir_ + "plain").c_str(), &st), 0);
}

using PipelinkOpen = PipelinkTest;

struct FaultCase {
    // Entries of the form NAME=code:count, separated by commas. "PROCMGR=-11:2" fails two opens
    // with -11 and lets the third through; without a count the failure goes on, as the three -5
    // results show. Other names are unaffected.
    const char *setting;
    const char *name;
    std::vector<int> results;  // 1 stands for a descriptor
};

TEST_F(PipelinkOpen, InjectedFailuresCountDown) {
    const FaultCase cases[] = {
        {"PROCMGR=-11:2", "PROCMGR", {-11, -11, 1}},
        {"EM=-110:1,PROCMGR=-5", "EM", {-110, 1}},
        {"EM=-110:1,PROCMGR=-5", "PROCMGR", {-5, -5, -5}},
        {"OTHER=-11", "PROCMGR", {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.name);
        setenv("PIPELINK_FAIL_OPEN", c.setting, 1);
        for (int expected : c.results) {
            auto attr = Attr(c.name, true);
            int fd = EzcomOpen(&attr);
            if (expected == 1) {
                ASSERT_GT(fd, 0);
                // Closed at once, so that a later open of the same name is not refused as already
                // in use.
                EXPECT_EQ(EzcomClose(fd), 0);
            } else {
                EXPECT_EQ(fd, expected);
            }
        }
    }
}

TEST_F(PipelinkOpen, JournalRecordsEachOpen) {
    std::string journal = root_ + "/journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    setenv("PIPELINK_FAIL_OPEN", "PROCMGR=-11:1", 1);
    auto attr = Attr("PROCMGR", true);
    attr.optionA = 0;
    attr.optionB = 0;
    EXPECT_EQ(EzcomOpen(&attr), -11);
    Pipe fd = Open(attr);
    ASSERT_GT(fd, 0);
    unsetenv("STUB_JOURNAL");
    std::ifstream in(journal);
    std::string l1;
    std::string l2;
    std::getline(in, l1);
    std::getline(in, l2);
    // A failed open is recorded as well, with its injected code. The second line differs only in
    // rc, which on success is the descriptor.
    EXPECT_EQ(l1,
              "pipelink EzcomOpen name=PROCMGR server=1 domain=1 optionA=0 optionB=0 gid=-1 pid=-1 "
              "context=(null) rc=-11");
    EXPECT_EQ(l2,
              "pipelink EzcomOpen name=PROCMGR server=1 domain=1 optionA=0 optionB=0 gid=-1 pid=-1 "
              "context=(null) rc=" +
                  std::to_string(fd));
}

TEST_F(PipelinkOpen, ClientWithoutServerTimesOutAfterItsWait) {
    auto attr = Attr("nobody", false);
    // With -1 the open fails without a server just as it does with a wait; the 60 below is a wait
    // in milliseconds.
    attr.optionA = -1;
    EXPECT_EQ(EzcomOpen(&attr), -ETIMEDOUT);
    attr.optionA = 60;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EzcomOpen(&attr), -ETIMEDOUT);
    // Only the lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST_F(PipelinkOpen, ServerWaitsForItsFirstPeer) {
    // The process manager is up first and keeps trying until the pipe exists.
    PythonPeer pm;
    pm.Post("connect PROCMGR 1 10000");
    auto attr = Attr("PROCMGR", true);
    // A positive optionA makes a server's open wait for its first peer. With the -1 that Attr
    // sets, the open returns with no peer, and a send then gives -ENOTCONN.
    attr.optionA = 10000;
    attr.optionB = 0;
    Pipe fd = Open(attr);
    ASSERT_GT(fd, 0);
    // The open returned with the peer connected: a request goes out at once.
    std::string piece(3984, '\0');
    // The peer shows byte 0 as type=6, byte 8 as textlen=2 and the two bytes from 16 on as
    // text=1#. The rest stays zero.
    piece[0] = 6;
    piece[8] = 2;
    piece[16] = '1';
    piece[17] = '#';
    EzcomRequest req = Req(piece);
    EXPECT_EQ(EzcomSendRequest(fd, &req), 0);
    // Takes the answer to the posted connect first; otherwise the recv below would be handed that
    // line instead of its own.
    EXPECT_EQ(pm.ReadLine(), "ok");
    std::string got = pm.Command("recv");
    EXPECT_NE(got.find(" size=3984 "), std::string::npos) << got;
    EXPECT_NE(got.find(" type=6 textlen=2 text=1#"), std::string::npos) << got;
}

using PipelinkMessages = PipelinkTest;

TEST_F(PipelinkMessages, PythonCallsAndIsCalled) {
    Pipe server = Open(Attr("svc", true, [](int fd, EzcomRequest *r) {
        if (r == nullptr) {
            return;
        }
        std::string answer = "re:" + Text(*r);
        EzcomResponse resp = Req(answer);
        // The id ties the answer to the waiting call; Req leaves it at 0.
        resp.id = r->id;
        EzcomSendResponse(fd, &resp);
    }));
    ASSERT_GT(server, 0);
    PythonPeer peer;
    ASSERT_EQ(peer.Command("connect svc 1 2000"), "ok");
    EXPECT_EQ(peer.Command("call 6869"), "reply id=1 size=5 hex=72653a6869");  // "re:hi"
    // "-" stands for an empty payload. Text turns it into an empty string, so the reply is the
    // three bytes of "re:" alone.
    EXPECT_EQ(peer.Command("call -"), "reply id=2 size=3 hex=72653a");

    // Now the server calls the peer, which answers with an empty reply.
    std::string ask = "q";
    EzcomRequest req = Req(ask);
    EzcomResponse resp{7, reinterpret_cast<uint8_t *>(&ask), 99};  // junk: the library clears it
    // Starts at 1 so that a result never stored cannot pass for success.
    std::atomic<int> rc{1};
    // The call blocks until the peer replies, and this thread has to drive the peer, so the call
    // needs a thread of its own.
    std::thread caller([&] { rc = EzcomTimedRPCSync(server, &req, &resp, 5000); });
    std::string got = peer.Command("recv");
    std::string prefix = "request kind=call id=";
    ASSERT_EQ(got.rfind(prefix, 0), 0u) << got;
    // Cuts out what stands between the prefix and the next space: "request kind=call id=7 size=1"
    // gives "7".
    std::string id = got.substr(prefix.size(), got.find(' ', prefix.size()) - prefix.size());
    EXPECT_EQ(peer.Command("reply " + id + " -"), "ok");
    // The caller thread writes rc and resp, so they are read only after the join.
    caller.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(resp.data, nullptr);
    EXPECT_EQ(resp.size, 0u);
    // Destroying an already empty response again, or a null one, must do no harm.
    DestroyResponse(&resp);
    DestroyResponse(&resp);
    DestroyResponse(nullptr);
}

TEST_F(PipelinkMessages, EmptyRequestArrivesAsNullData) {
    Signal signal;
    bool seen = false;
    EzcomRequest copy{};
    Pipe server = Open(Attr("svc", true, [&](int, EzcomRequest *r) {
        if (r != nullptr) {
            signal.Notify([&] {
                // Copies the record but not the bytes it points to. That is enough here, as the
                // pointer is only compared with null and not followed.
                copy = *r;
                seen = true;
            });
        }
    }));
    ASSERT_GT(server, 0);
    PythonPeer peer;
    ASSERT_EQ(peer.Command("connect svc 1 2000"), "ok");
    ASSERT_EQ(peer.Command("send -"), "ok id=1");
    ASSERT_TRUE(signal.WaitFor([&] { return seen; }));
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.size, 0u);
}

TEST_F(PipelinkMessages, MalformedPacketsAreSkipped) {
    Inbox inbox;
    Pipe server = Open(Attr("svc", true, inbox.Callback()));
    ASSERT_GT(server, 0);
    PythonPeer peer;
    ASSERT_EQ(peer.Command("connect svc 1 2000"), "ok");
    EXPECT_EQ(peer.Command("raw 0400"), "ok");                                  // shorter than a header
    EXPECT_EQ(peer.Command("raw 04000000010000000900000000000000aa"), "ok");    // size says 9, carries 1
    EXPECT_EQ(peer.Command("raw 09000000010000000000000000000000"), "ok");      // unknown kind
    EXPECT_EQ(peer.Command("raw -"), "ok");                                     // zero-length packet
    EXPECT_EQ(peer.Command("raw 040000000100000001000000000000000102"), "ok");  // size says 1, carries 2
    EXPECT_EQ(peer.Command("raw 04000000010000000000ffff00000000"), "ok");      // size near 4 GiB
    EXPECT_EQ(peer.Command("raw 06000000770000000000000000000000"), "ok");      // reply nobody asked for
    EXPECT_EQ(peer.Command("raw 01000000000000000000000000000000"), "ok");      // a second hello
    EXPECT_EQ(peer.Command("raw 03000000010000000000000000000000"), "ok");      // refusal from a client
    // One byte more than the largest payload: cut off on receipt, so skipped.
    EXPECT_EQ(peer.Command("raw 04000000010000000100010000000000" + std::string(2 * 65537, 'a')), "ok");
    // A valid message sent last marks the end: packets on one connection arrive in order, so once
    // it is in, the ones before it have been dealt with. Its id is 1, since raw packets do not use
    // up the peer's numbers.
    EXPECT_EQ(peer.Command("sendtext still-here"), "ok id=1");
    ASSERT_TRUE(inbox.WaitTexts(1));
    // Compares the whole list, so a malformed packet passed on as a message would show up as an
    // extra entry.
    EXPECT_EQ(inbox.texts, std::vector<std::string>{"still-here"});
    // None of them ended the connection: the peer is not reported gone, and it
    // still gets answers.
    EXPECT_EQ(inbox.gone, 0);
    EXPECT_EQ(peer.Command("sendtext again"), "ok id=2");
    ASSERT_TRUE(inbox.WaitTexts(2));
    EXPECT_EQ(inbox.gone, 0);
}

TEST_F(PipelinkMessages, ArgumentAndStateErrors) {
    Pipe server = Open(Attr("svc", true));
    ASSERT_GT(server, 0);
    std::string text = "x";
    EzcomRequest ok = Req(text);
    EzcomRequest noData{0, nullptr, 4};
    EzcomRequest huge{0, ok.data, EZCOM_MAX_PAYLOAD + 1};
    EzcomResponse resp{};
    EXPECT_EQ(EzcomSendRequest(server, nullptr), -EINVAL);
    EXPECT_EQ(EzcomSendRequest(server, &noData), -EINVAL);
    EXPECT_EQ(EzcomSendRequest(server, &huge), -EMSGSIZE);
    EXPECT_EQ(EzcomSendRequest(server, &ok), -ENOTCONN) << "no peer yet";
    EXPECT_EQ(EzcomRPCSync(server, &ok, &resp), -ENOTCONN);
    // There is still no peer, yet the result is -EINVAL: arguments are checked before the
    // connection.
    EXPECT_EQ(EzcomRPCSync(server, &ok, nullptr), -EINVAL);
    EXPECT_EQ(EzcomTimedRPCSync(server, &ok, &resp, -1), -EINVAL);
    EXPECT_EQ(EzcomSendRequest(999999, &ok), -EBADF);
    EXPECT_EQ(EzcomClose(999999), -EBADF);
    ok.id = 12345;
    EXPECT_EQ(EzcomSendResponse(server, &ok), -ENOENT) << "no such request";

    // Forces a single result: the first send returns -32, and the second gets the ordinary
    // -ENOTCONN again.
    setenv("STUB_RC_EzcomSendRequest", "-32:1", 1);
    EXPECT_EQ(EzcomSendRequest(server, &ok), -32);
    EXPECT_EQ(EzcomSendRequest(server, &ok), -ENOTCONN);
    unsetenv("STUB_RC_EzcomSendRequest");
}

TEST_F(PipelinkMessages, DescriptorsArePositiveAndNeverReused) {
    int last = 0;
    for (int i = 0; i < 3; i++) {
        auto attr = Attr("svc", true);
        int fd = EzcomOpen(&attr);
        // Each descriptor must be larger than the last, although that one has been closed. A stale
        // number then gives -EBADF and cannot reach a newer endpoint.
        ASSERT_GT(fd, last);
        last = fd;
        EXPECT_EQ(EzcomClose(fd), 0);
        EXPECT_EQ(EzcomClose(fd), -EBADF);
    }
}

TEST_F(PipelinkMessages, CallbackMayCloseItsEndpointWhenThePeerLeaves) {
    // Shared with the callback: its detached thread may still be notifying
    // when the test ends.
    struct State {
        Signal signal;
        bool closed = false;
    };
    auto state = std::make_shared<State>();
    Pipe fd = Open(Attr("basesvc", true, [state](int own, EzcomRequest *r) {
        if (r == nullptr) {
            // The endpoint is closed from inside its own callback, so the close must not wait for
            // that callback to finish.
            int rc = EzcomClose(own);
            state->signal.Notify([&] { state->closed = rc == 0; });
        }
    }));
    ASSERT_GT(fd, 0);
    // From here the callback owns the descriptor; without the Release the Pipe would close it once
    // more at the end of the test.
    int raw = fd.Release();
    {
        PythonPeer peer;
        ASSERT_EQ(peer.Command("connect basesvc 1 2000"), "ok");
    }  // the peer exits
    ASSERT_TRUE(state->signal.WaitFor([&] { return state->closed; }));
    EXPECT_EQ(EzcomClose(raw), -EBADF);
    EXPECT_FALSE(IsSocket(localDir_ + "basesvc"));
}

TEST_F(PipelinkMessages, ClosedConnectionsGiveTheirDescriptorsBackAtOnce) {
    Inbox inbox;
    Pipe server = Open(Attr("svc", true, inbox.Callback()));
    ASSERT_GT(server, 0);
    std::vector<std::unique_ptr<PythonPeer>> clients;
    for (int i = 0; i < 3; i++) {
        clients.push_back(std::make_unique<PythonPeer>());
    }
    PythonPeer knocker;
    // Taken after the server and all peers have started, so the descriptors they need are already
    // counted and only connections can raise the number.
    const int before = OpenDescriptors();
    for (auto &client : clients) {
        ASSERT_EQ(client->Command("connect svc 1 2000"), "ok");
    }
    // Shows that connections do cost descriptors here; without this the comparison at the end
    // could pass without proving anything.
    EXPECT_GT(OpenDescriptors(), before);
    for (auto &client : clients) {
        ASSERT_EQ(client->Command("close"), "ok");
    }
    // Connections that hang up before their hello are closed ones too.
    ASSERT_EQ(knocker.Command("knock svc 20"), "ok");
    // No further connection arrives to have them reaped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server notices a hang-up on its own threads, so the count is polled for up to 10
    // seconds. If it never falls back, the comparison after the loop fails.
    while (OpenDescriptors() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
