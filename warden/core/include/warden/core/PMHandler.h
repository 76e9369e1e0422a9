// The link to the outside process manager ("PROCMGR") and execution manager
// ("EM"): requests go out as piece records, application-state lists come
// back and go to the application table's callback.
#ifndef WARDEN_CORE_PMHANDLER_H
#define WARDEN_CORE_PMHANDLER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipelink.h"
#include "warden/base/Serialization.h"
#include "warden/base/app_info.h"

template <typename T>
class NoDestructor;

namespace VuIam {

enum PmRequestType : uint32_t {
    START_APP = 0,
    RESTART_APP = 1,
    TERM_APP = 2,
    BASE_SERVICE_STATE = 3,
    APP_STATE_LIST = 4,
    LOAD_STARTUP_CFG = 6,
};

using AppStateCallback = std::function<void(const std::vector<IAMAppInfo> &, SourceProcess)>;

class PMHandler {
  public:
    // The process-wide link; never destroyed, because the IPC library's
    // threads may still deliver to it while the process exits.
    static PMHandler &GetInstance();

    // Stores the application table's callback for received state lists.
    void RegAppStateChangeCallBack(AppStateCallback callback);
    // Opens both pipes and waits (up to about 60 s) for the process manager's.
    bool IsOk();
    void OpenPipe(const std::string &name, uint32_t gid);
    void DisconnectEM();
    // Receive callback of both pipes.
    static void ReceiveMsg(int fd, EzcomRequest *request, SourceProcess source);

    bool StartApp(const std::vector<StartAppInfo> &apps);
    bool RestartApp(const std::vector<StartAppInfo> &apps);
    bool TermApp(const std::vector<StartAppInfo> &apps);
    bool ReportBaseServiceState(uint32_t state);
    int ReportGetEnvResult();
    int ReportInitState();
    int ReportRestartState();
    int ReportServiceState(uint32_t state);

    int ProcMgrFd() const;
    int EmFd() const;

  private:
    friend class ::NoDestructor<PMHandler>;

    // One request about applications: its builder and log lines (null: none).
    struct AppRequestTexts {
        bool (*pack)(const std::vector<StartAppInfo> &, std::vector<PackedItem> &);
        const char *begin;  // "%zu" entries
        const char *empty;  // null: no check of its own
        const char *notOk;
        const char *packFailed;
        const char *sent;
        const char *notSent;
    };

    PMHandler();
    bool SendAppRequest(uint32_t type, const std::vector<StartAppInfo> &apps, const AppRequestTexts &texts);
    bool RequestToPM(uint32_t type, std::vector<PackedItem> &items);
    bool SendRequestMsg(int fd, const std::vector<PieceMsg> &pieces);
    void RegisterHandler(const char *name, size_t length, int fd);
    int SetPipeFd(const std::string &name, int fd);
    AppStateCallback Callback();

    std::mutex callbackMutex_;
    AppStateCallback cbForIam_;
    std::atomic<bool> isOk_{false};
};

}  // namespace VuIam

#endif
