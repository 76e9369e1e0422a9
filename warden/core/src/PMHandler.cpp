/*
 * Keeps the pipes to PROCMGR and EM, sends requests to the process manager, and passes incoming
 * application states to one registered callback. IsOk has to succeed first: it opens the pipes and
 * sets the flag without which requests are refused. An outgoing request is packed into items,
 * combined into pieces and sent piece by piece on the PROCMGR pipe. Messages from either pipe
 * enter through ReceiveMsg, which checks and unpacks them and calls the callback with their
 * source. The descriptors and the instance pointer are file-level atomics, so code without an
 * object at hand can reach them.
 */
#include "warden/core/PMHandler.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "env_manager.h"
#include "iam_comm_service.h"
#include "nodestructor/no_destructor.h"
#include "pipeopen/pipe_open.h"
#include "warden/base/clock_seam.h"
#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

constexpr int kPmOpenRetryWaitMs = 2000;  // optionA of "PROCMGR"
constexpr int kIsOkPolls = 60000;         // 1 ms each: about 60 s

// Null until GetInstance has run once; ReceiveMsg, which gets no object, finds the callback
// through it.
std::atomic<PMHandler *> pmHandlerInstance{nullptr};
// A negative value means that no pipe is registered; IsOk waits for this one to become 0 or more.
std::atomic<int> procMgrFd{-1};
std::atomic<int> emFd{-1};

const char *const kProcMgr = "PROCMGR";
const char *const kEm = "EM";

}  // namespace

PMHandler &PMHandler::GetInstance() {
    // Created on first use and never destroyed, so a pipe callback that runs during process exit
    // still finds a live object.
    static NoDestructor<PMHandler> instance;
    return *instance;
}

PMHandler::PMHandler() {
    pmHandlerInstance.store(this);
}

int PMHandler::ProcMgrFd() const {
    return procMgrFd.load();
}
int PMHandler::EmFd() const {
    return emFd.load();
}

// There is one slot: a later registration replaces the earlier one.
void PMHandler::RegAppStateChangeCallBack(AppStateCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    cbForIam_ = std::move(callback);
}

// Returns a copy, so the lock is free again before the callback runs. A long callback then blocks
// no registration, and one that registers anew does not deadlock.
AppStateCallback PMHandler::Callback() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return cbForIam_;
}

// Reports no result to the caller: success shows only in the stored descriptor, and a failed open
// leaves the earlier value in place.
void PMHandler::OpenPipe(const std::string &name, uint32_t gid) {
    // A gid of 0 stands for the group of this process.
    if (gid == 0) {
        gid = getgid();
    }
    EzcomOpenAttr attr = PipeOpenAttr(name.c_str());
    attr.gid = static_cast<int32_t>(gid);
    attr.domain = 1;
    // The name selects the callback, and the callback fixes the source, so ReceiveMsg need not
    // work out from the descriptor who sent a message. An unknown name returns before anything is
    // opened.
    if (name == kProcMgr) {
        attr.callback = [](int fd, EzcomRequest *request) { ReceiveMsg(fd, request, PROCESS_MANAGER); };
        attr.optionA = kPmOpenRetryWaitMs;
        attr.optionB = 0;
    } else if (name == kEm) {
        attr.callback = [](int fd, EzcomRequest *request) { ReceiveMsg(fd, request, EXECUTION_MANAGER); };
        attr.optionA = -1;
        attr.optionB = 1;
    } else {
        IAM_LOG(LOG_ERR, "Warden register failed: invalid name %s.\n", name.c_str());
        return;
    }
    int fd = OpenPipeRetryOnce(attr, [&name](int first) {
        IAM_LOG(LOG_INFO, "Warden register open pipe to %s again: ret=%d.\n", name.c_str(), first);
    });
    if (fd < 0) {
        IAM_LOG(LOG_ERR, "Warden register failed: open pipe to %s, ret=%d.\n", name.c_str(), fd);
        return;
    }
    RegisterHandler(name.c_str(), name.size(), fd);
}

// On an unknown name nothing is stored and the descriptor stays with the caller, which has to
// close it.
int PMHandler::SetPipeFd(const std::string &name, int fd) {
    if (name == kProcMgr) {
        procMgrFd.store(fd);
        return 0;
    }
    if (name == kEm) {
        emFd.store(fd);
        return 0;
    }
    return -1;
}

// Takes over fd: it is either stored or closed here. The name is matched over length bytes but
// logged as a C string, so it must also end in a null character.
void PMHandler::RegisterHandler(const char *name, size_t length, int fd) {
    if (SetPipeFd(std::string(name, length), fd) != 0) {
        IAM_LOG(LOG_ERR, "Warden register failed: invalid name=%s, fd=%d.\n", name, fd);
        IamCommClosePipe(fd, "Invalid process");
        return;
    }
    IAM_LOG(LOG_NOTICE, "Warden register handler to %s(%zu), fd=%d.\n", name, length, fd);
}

// Drops the EM pipe only. isOk_ and the PROCMGR descriptor stay as they are, so requests to the
// process manager are still accepted.
void PMHandler::DisconnectEM() {
    int fd = emFd.load();
    IAM_LOG(LOG_INFO, "Disconnect EM fd=%d.\n", fd);
    IamCommClosePipe(fd, "Disconnect EM");
    emFd.store(-1);
}

// Only the PROCMGR pipe decides the result; a failed open of EM is logged but does not make this
// false.
bool PMHandler::IsOk() {
    const char *self = EnvManager::ProcName();
    // Passing a null pointer to %s is undefined, hence the substitute text.
    IAM_LOG(LOG_DEBUG, "PMHandler: my proName=%s.\n", self != nullptr ? self : "(null)");
    OpenPipe(kProcMgr, 0);
    OpenPipe(kEm, 0);
    // A descriptor stored by OpenPipe above ends the loop on its first pass, without a sleep.
    // Otherwise the caller is blocked for up to 60000 sleeps of 1 ms.
    for (int i = 0; i < kIsOkPolls; i++) {
        int fd = procMgrFd.load();
        if (fd >= 0) {
            isOk_.store(true);
            IAM_LOG(LOG_DEBUG, "PMHandler: emhandler is ok fd=%d.\n", fd);
            return true;
        }
        Clock().SleepFor(std::chrono::milliseconds(1));
    }
    IAM_LOG(LOG_ERR, "PMHandler: Open pipe timeout!!\n");
    return false;
}

// The callback runs on the thread that delivered the message, before this function returns, so a
// slow callback holds up that thread.
void PMHandler::ReceiveMsg(int fd, EzcomRequest *request, SourceProcess source) {
    IAM_LOG(LOG_INFO, "PMHandler: Receive Msg from fd=%d begin.\n", fd);
    // Has to come first, as size and data are read through request below.
    if (CheckRequestMsgParaInvaild(request)) {
        return;
    }
    // Read only a whole piece: a shorter message would be read past its end.
    if (request->size != PIECE_MSG_SIZE) {
        IAM_LOG(LOG_ERR, "PMHandler: drop a message of %u bytes.\n", request->size);
        return;
    }
    PieceMsg piece;
    // Copying into a local piece puts no alignment demand on the received buffer. The copy takes
    // sizeof(PieceMsg) bytes while the check above uses PIECE_MSG_SIZE, so the two must stay
    // equal.
    memcpy(&piece, request->data, sizeof(piece));
    // Other message types are ignored and are not logged as errors.
    if (piece.msgType != APP_STATE_LIST) {
        IAM_LOG(LOG_INFO, "Get privilege msg end.\n");
        return;
    }
    std::vector<IAMAppInfo> apps;
    UnpackedAppStateRequest(piece, apps);
    if (apps.empty()) {
        IAM_LOG(LOG_ERR, "PMHandler: unpackedAppStateRequest appstateList is null.\n");
        return;
    }
    PMHandler *instance = pmHandlerInstance.load();
    // A missing instance gives an empty callback, so both cases end in the one check below.
    AppStateCallback callback = instance != nullptr ? instance->Callback() : AppStateCallback();
    if (!callback) {
        IAM_LOG(LOG_ERR, "PMHandler not register cbForIam before.\n");
        return;
    }
    callback(apps, source);
    IAM_LOG(LOG_INFO, "Get privilege msg end.\n");
}

// Stops at the first piece that fails, and the pieces already sent are not recalled: if the second
// of three fails, the first is out and the third is never tried.
bool PMHandler::SendRequestMsg(int fd, const std::vector<PieceMsg> &pieces) {
    if (pieces.empty()) {
        IAM_LOG(LOG_ERR, "Input requestPieceMsg empty.\n");
        return false;
    }
    IAM_LOG(LOG_DEBUG, "PMHandler: SendRequestMsg begin: fd=%d.\n", fd);
    for (const auto &piece : pieces) {
        // The request takes a pointer to writable bytes while the pieces are const, so each one is
        // sent from a copy that lives until the call returns.
        PieceMsg copy = piece;
        EzcomRequest request{0, reinterpret_cast<uint8_t *>(&copy), static_cast<uint32_t>(sizeof(copy))};
        int ret = EzcomSendRequest(fd, &request);
        if (ret < 0) {
            IAM_LOG(LOG_ERR, "PMHandler:SendRequest failed: err=%d.\n", ret);
            return false;
        }
    }
    IAM_LOG(LOG_DEBUG, "PMHandler: SendRequestMsg success.\n");
    return true;
}

// All pieces are built before the first is sent, so a failure to combine them sends nothing. The
// descriptor is read at the time of the call, so a newly registered pipe is picked up.
bool PMHandler::RequestToPM(uint32_t type, std::vector<PackedItem> &items) {
    std::vector<PieceMsg> pieces;
    if (!CombinePiecesMsg(type, items, pieces)) {
        IAM_LOG(LOG_ERR, "RequestToPM failed: CombinePiecesMsg failed.\n");
        return false;
    }
    if (!SendRequestMsg(procMgrFd.load(), pieces)) {
        IAM_LOG(LOG_ERR, "RequestToPM failed: SendRequestMsg failed.\n");
        return false;
    }
    return true;
}

// The common path of StartApp, RestartApp and TermApp, which differ only in the message type and
// in texts, which also carries the pack function. A null empty text turns off the check for an
// empty list; a null packFailed text makes a failed pack return false without a log line here.
bool PMHandler::SendAppRequest(uint32_t type, const std::vector<StartAppInfo> &apps,
                               const AppRequestTexts &texts) {
    // begin is itself the format string, so it must contain exactly one %zu for the size; the
    // other texts are printed through %s.
    IAM_LOG(LOG_DEBUG, texts.begin, apps.size());
    if (texts.empty != nullptr && apps.empty()) {
        IAM_LOG(LOG_ERR, "%s", texts.empty);
        return false;
    }
    if (!isOk_.load()) {
        IAM_LOG(LOG_ERR, "%s", texts.notOk);
        return false;
    }
    std::vector<PackedItem> items;
    if (!texts.pack(apps, items)) {
        if (texts.packFailed != nullptr) {
            IAM_LOG(LOG_ERR, "%s", texts.packFailed);
        }
        return false;
    }
    if (!RequestToPM(type, items)) {
        IAM_LOG(LOG_ERR, "%s", texts.notSent);
        return false;
    }
    IAM_LOG(LOG_DEBUG, "%s", texts.sent);
    return true;
}

bool PMHandler::StartApp(const std::vector<StartAppInfo> &apps) {
    // The entries are matched by position, so the three tables must keep the same order: pack
    // function, begin, empty, notOk, packFailed, sent, notSent.
    static const AppRequestTexts texts = {PackStartRequest,
                                          "PMHandler: StartApp begin: startAppList size=%zu bytes.\n",
                                          "PMHandler: StartApp failed: startAppList is zero.\n",
                                          "PMHandler: handler is not ok, please exec isOk.\n",
                                          "PMHandler: StartApp failed: PackStartRequest failed.\n",
                                          "PMHandler: Send Msg StartApp success.\n",
                                          "PMHandler: StartApp failed!"};
    return SendAppRequest(START_APP, apps, texts);
}

bool PMHandler::RestartApp(const std::vector<StartAppInfo> &apps) {
    // No empty-list check of its own: an empty list fails when it is packed into pieces.
    static const AppRequestTexts texts = {PackRestartRequest,
                                          "Send Msg restartApp begin: restartAppList size=%zu bytes.\n",
                                          nullptr,
                                          "RestartApp failed: handler is not ok, please exec isOk.\n",
                                          "RestartApp failed: PackrestartRequest failed.\n",
                                          "Send Msg restartApp success.\n",
                                          "PMHandler: RestartApp failed!"};
    return SendAppRequest(RESTART_APP, apps, texts);
}

bool PMHandler::TermApp(const std::vector<StartAppInfo> &apps) {
    static const AppRequestTexts texts = {PackTermRequest,
                                          "PMHandler: TermApp begin: termAppList size=%zu bytes.\n",
                                          "PMHandler: TermApp failed: TermAppList is zero.\n",
                                          "PMHandler: handler is not ok, please exec isOk.\n",
                                          nullptr,
                                          "PMHandler: Send Msg TermApp success.\n",
                                          "PMHandler: TermApp failed!"};
    return SendAppRequest(TERM_APP, apps, texts);
}

// The state goes out unchanged and is not checked against a range here; the callers below send 0
// at init and 1 at restart.
bool PMHandler::ReportBaseServiceState(uint32_t state) {
    IAM_LOG(LOG_DEBUG, "PMHandler: BaseServiceState begin: BaseServiceState :%u.\n", state);
    if (!isOk_.load()) {
        IAM_LOG(LOG_ERR, "PMHandler: handler is not ok, please exec isOk.\n");
        return false;
    }
    std::vector<PackedItem> items;
    if (!PackBaseServiceStateRequest(state, items)) {
        return false;
    }
    if (!RequestToPM(BASE_SERVICE_STATE, items)) {
        IAM_LOG(LOG_ERR, "PMHandler: ReportBaseServiceState failed!");
        return false;
    }
    IAM_LOG(LOG_DEBUG, "PMHandler: Send Msg BaseServiceState success.\n");
    return true;
}

// There are no items to pack, so the pieces come straight from CombineMsg and RequestToPM is
// bypassed. Should none be produced, SendRequestMsg refuses the empty list and the result is -1.
int PMHandler::ReportGetEnvResult() {
    IAM_LOG(LOG_DEBUG, "PMHandler: ReportGetEnvResult begin.\n");
    if (!isOk_.load()) {
        IAM_LOG(LOG_ERR, "PMHandler: handler is not ok, please exec isOk.\n");
        return -1;
    }
    std::vector<PieceMsg> pieces;
    CombineMsg(LOAD_STARTUP_CFG, 1, "", pieces);
    if (!SendRequestMsg(procMgrFd.load(), pieces)) {
        IAM_LOG(LOG_ERR, "Send LOAD_STARTUP_CFG failed.\n");
        return -1;
    }
    IAM_LOG(LOG_DEBUG, "Reported loading cfg to PM.\n");
    return 0;
}

int PMHandler::ReportInitState() {
    if (!ReportBaseServiceState(0)) {
        IAM_LOG(LOG_ERR, "Send init state to pm failed.\n");
        return -1;
    }
    return 0;
}

int PMHandler::ReportRestartState() {
    return ReportBaseServiceState(1) ? 0 : -1;
}

// State 2 only adds a log line; each value is sent on as it is, and the bool result becomes 0 or
// -1.
int PMHandler::ReportServiceState(uint32_t state) {
    if (state == 2) {
        IAM_LOG(LOG_INFO, "All app is running.\n");
    }
    if (!ReportBaseServiceState(state)) {
        IAM_LOG(LOG_ERR, "ReportBaseServiceState fail.\n");
        return -1;
    }
    return 0;
}

}  // namespace VuIam
