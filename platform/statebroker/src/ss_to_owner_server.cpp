/*
 * Answers text commands by calling the callbacks an owner has registered. A request reaches
 * OnControlRequest, which passes its text to Execute on the single instance; Execute parses it,
 * runs the matching callback and returns the text to send back. Registration and Init may come in
 * either order, because a command without a callback gets an error answer. The mutex guards the
 * callbacks and the endpoint state, and is released before a callback or EzcomOpen is called.
 */
#include "ss_to_owner_server.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "control_command.h"
#include "control_group.h"
#include "nodestructor/no_destructor.h"
#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "stubkit/stubkit.h"
#include "stubkit/stubkit_cxx.h"

namespace {

constexpr const char *kControlPipe = "statebroker";

void JournalRegistration(const char *func, const std::string &resName, int rc) {
    stub_journal("statebroker", func, "res=%s rc=%d", stubkit::Escaped(resName).c_str(), rc);
}

// Runs on the endpoint's only dispatch thread, so commands (and with them the
// owner's callbacks) are served one at a time, in the order they arrived.
void OnControlRequest(int fd, EzcomRequest *request) {
    if (request == nullptr) {
        return;  // a client went away; nothing is kept per client
    }
    std::string text(reinterpret_cast<const char *>(request->data), request->data != nullptr ? request->size : 0);
    std::string answer = SsToOwnerServer::GetInstance().Execute(text);
    // An oversized answer is replaced, not cut, so that a client cannot take part of a list for
    // the whole.
    if (answer.size() > EZCOM_MAX_PAYLOAD) {
        answer = "E answer-too-long";
    }
    // The response points into answer, which must therefore stay alive and unchanged until the
    // send returns.
    EzcomResponse response{request->id, reinterpret_cast<uint8_t *>(&answer[0]),
                           static_cast<uint32_t>(answer.size())};
    EzcomSendResponse(fd, &response);  // fails only for a one-way request or a client that left
}

// Shared body of the three registrations. The slot changes only when the result is 0 and the
// callback is not empty: a forced error leaves the earlier callback in place, and a forced 0 for
// an empty callback returns 0 without storing it. A forced throw leaves before anything is stored
// or journaled.
template <typename Callback>
int Store(std::mutex &mu, Callback &slot, Callback callback, const char *func, const std::string &resName) {
    int rc = static_cast<int>(stubkit::Forced(func, callback ? 0 : -EINVAL));
    if (rc == 0 && callback) {
        std::lock_guard<std::mutex> lock(mu);
        slot = std::move(callback);
    }
    JournalRegistration(func, resName, rc);
    return rc;
}

}  // namespace

SsToOwnerServer &SsToOwnerServer::GetInstance() {
    // Never destroyed: the endpoint's thread may still serve a command during exit.
    struct Instance : SsToOwnerServer {};
    static NoDestructor<Instance> instance;
    return *instance;
}

SsToOwnerServer::~SsToOwnerServer() = default;

// Reserves the opening under the mutex, opens without it, then records the outcome under it again.
// With the mutex held across EzcomOpen, a command arriving at once would block in Execute. A
// second caller during the opening gets -EALREADY; after a failed open the flag is cleared, so a
// later call can try again.
int SsToOwnerServer::Init() {
    int rc = static_cast<int>(stubkit::Forced("Init", 0));
    int gid = -1;
    if (rc == 0) {
        rc = statebroker::ControlGroupId(&gid);
    }
    bool mustOpen = false;
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(mu_);
        if (controlFd_ > 0) {
            // Already open: nothing to do.
        } else if (opening_) {
            rc = -EALREADY;
        } else {
            opening_ = true;
            mustOpen = true;
        }
    }
    if (mustOpen) {
        EzcomOpenAttr attr = PipeOpenAttr(kControlPipe, OnControlRequest);
        attr.gid = gid;
        attr.domain = 1;
        int fd = EzcomOpen(&attr);
        std::lock_guard<std::mutex> lock(mu_);
        opening_ = false;
        if (fd > 0) {
            controlFd_ = fd;
        }
        // Only a positive descriptor counts as open, matching the controlFd_ test above. A
        // negative result is passed on, and 0 becomes -EIO so that it is not mistaken for success.
        rc = fd > 0 ? 0 : (fd < 0 ? fd : -EIO);
    }
    stub_journal("statebroker", "Init", "name=%s gid=%d rc=%d", kControlPipe, gid, rc);
    return rc;
}

int SsToOwnerServer::RegQueryAppListCallBack(QueryAppListCallBack callback, const std::string &resName) {
    return Store(mu_, queryAppList_, std::move(callback), "RegQueryAppListCallBack", resName);
}

int SsToOwnerServer::RegSsChangeAppCallBack(SsChangeAppCallBack callback, const std::string &resName) {
    return Store(mu_, changeApps_, std::move(callback), "RegSsChangeAppCallBack", resName);
}

int SsToOwnerServer::RegSetSystemStateCallBack(SetSystemStateCallBack callback, const std::string &resName) {
    return Store(mu_, setSystemState_, std::move(callback), "RegSetSystemStateCallBack", resName);
}

std::string SsToOwnerServer::Execute(const std::string &command) {
    using statebroker::CommandKind;
    statebroker::ControlCommand c = statebroker::ParseControlCommand(command);
    QueryAppListCallBack query;
    SsChangeAppCallBack change;
    SetSystemStateCallBack setState;
    {
        // The callbacks are copied so they can run unlocked. A callback may then register another
        // one without deadlock, and replacing one while it runs does not destroy the copy in use.
        std::lock_guard<std::mutex> lock(mu_);
        query = queryAppList_;
        change = changeApps_;
        setState = setSystemState_;
    }
    std::string answer;
    try {
        switch (c.kind) {
            case CommandKind::kInvalid:
                answer = "E bad-request " + c.error;
                break;
            case CommandKind::kQuery: {
                std::vector<std::string> names;
                // The formatter takes names by reference and reads it only after query has
                // returned, so it sees the filled list whatever order the arguments are evaluated
                // in.
                answer = query ? statebroker::FormatQueryAnswer(query(names), names) : "E no-callback";
                break;
            }
            case CommandKind::kChange: {
                std::vector<AppChangeInfo> results;
                answer = change ? statebroker::FormatChangeAnswer(change(c.stop, c.start, c.restart, results), results)
                                : "E no-callback";
                break;
            }
            case CommandKind::kSetState:
                answer = setState ? statebroker::FormatStateAnswer(setState(c.state)) : "E no-callback";
                break;
        }
    } catch (const std::exception &e) {
        answer = std::string("E exception ") + e.what();
    } catch (...) {
        answer = "E exception unknown";
    }
    // Placed after the handlers so that failed commands are journaled too. Escaping keeps each
    // value a single token: "S 3" is written as S\s3.
    stub_journal("statebroker", "command", "text=%s answer=%s", stubkit::Escaped(command).c_str(),
                 stubkit::Escaped(answer).c_str());
    return answer;
}
