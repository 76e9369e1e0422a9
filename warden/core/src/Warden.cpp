/*
 * Brings the service up on a thread of its own while the main thread waits for a quit signal. The
 * constructor starts that thread, which finds and reads the configuration, prepares the
 * environment and the channels, and then starts the applications through the supplied steps. The
 * signal handler records the signal and posts a semaphore; WaitForExit wakes on it, tears things
 * down and joins the thread. InitShutdownSem has to succeed before the handler is installed or
 * WaitForExit is called.
 */
#include "warden/core/Warden.h"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "pulsecheck.h"
#include "warden/base/IamKvsTypeYaml.h"
#include "warden/base/dir_clean.h"
#include "warden/base/fs_root.h"
#include "warden/base/iam_check.h"
#include "warden/base/iam_log.h"
#include "warden/core/ParamRead.h"
#include "warden/core/startup_steps.h"

namespace VuIam {

sem_t shutdownSem;
// This is a type that a signal handler may write. The value -1 means that no signal has arrived,
// so HandleExitSignal raises none again.
volatile sig_atomic_t exitSignal = -1;

namespace {

constexpr size_t kRealPathBufSize = 4096;
constexpr const char *kServiceThreadName = "WARDEN_SERVICE_THREAD";
constexpr const char *kHeartBeatName = "warden";
constexpr const char *kHeartBeatTarget = "PROCMGR";
constexpr size_t kHeartBeatNameBound = 100;
constexpr SendHeartBeatParam kHeartBeatParam = {10, 1};

}  // namespace

// Restricted to what is allowed inside a handler: a plain store and sem_post. The store comes
// first, so the woken thread finds the number in place.
void SignalHandler(int sig) {
    exitSignal = sig;
    (void)sem_post(&shutdownSem);
}

// Starts at 0, so the first wait blocks until a signal posts it.
int InitShutdownSem() {
    return sem_init(&shutdownSem, 0, 0);
}

Warden::Warden(const std::string &path, StartupSteps steps) : yamlPath_(path), steps_(std::move(steps)) {
    // The coarse clock is the one file times are taken from.
    clock_gettime(CLOCK_REALTIME_COARSE, &createdAt_);
    // Must follow the time stamp above, because the new thread reads it in CleanStalePipeFiles.
    StartIamService();
}

// Destroying a std::thread that is still joinable would terminate the process.
Warden::~Warden() {
    JoinIamService();
}

void Warden::StartIamService() {
    // The service thread and every thread it starts inherit a mask that blocks the quit
    // signals, so they always reach the main thread waiting on shutdownSem and never
    // interrupt a blocking call of the start-up stages.
    sigset_t quit;
    sigset_t previous;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, &previous);
    try {
        serviceThread_ = std::thread(&Warden::ServiceThread, this);
    } catch (const std::exception &e) {
        IAM_LOG(LOG_ERR, "StartIamService create IAMService thread failed exception %s\n", e.what());
    }
    // Reached after a failed thread creation too; without it the calling thread would keep the
    // quit signals blocked and never run the handler for them.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Warden::ServiceThread() {
    // Linux keeps 15 characters of a thread name, so it shows as "WARDEN_SERVICE_".
    int ret = prctl(PR_SET_NAME, kServiceThreadName);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "set WARDEN_SERVICE_THREAD thread name, ret = %d, errno = %d\n", ret, errno);
    }
    ret = ExtractStartupYaml();
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "Extract Startup yaml error, ret = %d\n", ret);
        return;
    }
    ret = Init();
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "init iam mgr error, ret = %d\n", ret);
        return;
    }
    ret = Run();
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "run iam mgr error, ret = %d\n", ret);
    }
    IAM_LOG(LOG_NOTICE, "Warden starting finished.\n");
}

// A path from the environment replaces the one given to the constructor, but only once it
// resolves; otherwise yamlPath_ is left alone and serves as the default.
int Warden::GetStartupEntryPath() {
    const char *env = std::getenv(kStartupEntryEnv);
    if (env == nullptr) {
        IAM_LOG(LOG_INFO, "Get empty env.");
        return -EINVAL;
    }
    IAM_LOG(LOG_INFO, "Get startup entry path success");
    char resolved[kRealPathBufSize] = {0};
    if (realpath(env, resolved) == nullptr) {
        IAM_LOG(LOG_ERR, "Check entryYamlPath is realpath failed, entryYamlPath=%s", env);
        return -EINVAL;
    }
    yamlPath_ = resolved;
    return 0;
}

int Warden::ExtractStartupYaml() {
    if (GetStartupEntryPath() < 0) {
        IAM_LOG(LOG_NOTICE, "Get StartUp entry path failed. use default startUpPath.\n");
    }
    if (yamlPath_.empty()) {
        IAM_LOG(LOG_ERR, "Input yamlPath_ empty\n");
        return -EINVAL;
    }
    // Resolving changes this copy, and the character check then sees the resolved path that is
    // really opened.
    std::string path = yamlPath_;
    int ret = TransferToRealPath(path);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Transfer RealPath fail %d, path=%s\n", ret, path.c_str());
        return ret;
    }
    ret = CheckPathIllegalChars(path);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "input err yaml path ret = %d\n", ret);
        return ret;
    }
    ReadYaml(path);
    return 0;
}

void Warden::ReadYaml(const std::string &path) {
    ParamRead reader;
    if (reader.ReadAllConfigFiles(path) != 0) {
        IAM_LOG(LOG_ERR, "read Yaml Path %s fail\n", path.c_str());
    }
    (void)reader.GetParaStructs(paraStructs_);
    // Too many applications discards the whole list instead of cutting it short, and Run then
    // starts none.
    if (paraStructs_.size() > kMaxAppNum) {
        IAM_LOG(LOG_ERR, "app num(%lu) is more than max %lu\n",
                static_cast<unsigned long>(paraStructs_.size()), static_cast<unsigned long>(kMaxAppNum));
        paraStructs_.clear();
    }
    IAM_LOG(LOG_DEBUG, "read yaml files success\n");
}

int Warden::Init() {
    IAM_LOG(LOG_DEBUG, "Warden start\n");
    int ret = InitEnv();
    if (ret != 0) {
        return ret;
    }
    IAM_LOG(LOG_INFO, "Init warden Env success.");
    ret = steps_.reportGetEnvResult();
    if (ret != 0) {
        return ret;
    }
    IAM_LOG(LOG_INFO, "Report warden Env success.");
    // Leftover channel files are expected only from an earlier run, and they are removed before
    // this run sets up its own channel.
    if (IsRestart()) {
        CleanStalePipeFiles();
    }
    ret = steps_.createResEzcommIamSelf();
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "CreateResEzcommIamSelf failed: ret=%d.\n", ret);
        return ret;
    }
    IAM_LOG(LOG_INFO, "CreateResEzcommIamSelf success.");
    steps_.ssHandlerInit();
    return 0;
}

void Warden::CleanStalePipeFiles() {
    IAM_LOG(LOG_NOTICE, "Begin to clean ezcomm file.\n");
    // A resource manager started on the configuration-loaded report may
    // already have its channel here: only files older than this run go.
    auto createdSinceStart = [this](int dirFd, const char *name) {
        struct stat st;
        // Seconds are compared first, then nanoseconds. With a start at 100 s and 500 ns, a file
        // changed at 100 s and 500 ns stays and one at 100 s and 499 ns goes. Links are judged by
        // their own time, not their target's.
        return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               (st.st_ctim.tv_sec > createdAt_.tv_sec ||
                (st.st_ctim.tv_sec == createdAt_.tv_sec && st.st_ctim.tv_nsec >= createdAt_.tv_nsec));
    };
    int ret = RemoveEntriesContaining(WardenFsPath(kPipelinkDir), "warden", createdSinceStart,
                                      [](const std::string &file, int unlinkRet, int err) {
                                          IAM_LOG(LOG_ERR, "System pipeFile: delete %s, ret=%d, errno=%d.\n",
                                                  file.c_str(), unlinkRet, err);
                                      });
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Dir path doesn't exist.\n");
    }
}

int Warden::InitEnv() {
    steps_.loadResourceConfig();
    int ret = steps_.appGraphInit(paraStructs_);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "init iam mgr error, ret = %d\n", ret);
        return ret;
    }
    ret = RegisterSendHeartBeat(
        kHeartBeatName, static_cast<uint32_t>(strnlen(kHeartBeatName, kHeartBeatNameBound)), kHeartBeatTarget,
        static_cast<uint32_t>(std::strlen(kHeartBeatTarget)), &kHeartBeatParam);
    // Not fatal: the service continues without sending its own heartbeat.
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Warden regist send hearbeat to ProcMgr failed, ret=%d.", ret);
    }
    return 0;
}

// Returns 0 even when stage one fails; the failure shows in the log and in the absence of the
// all-running report.
int Warden::Run() {
    if (paraStructs_.empty()) {
        IAM_LOG(LOG_NOTICE, "No resmgr managed by warden. IAM will start as normal.\n");
        return 0;
    }
    IAM_LOG(LOG_INFO, "STAGE ONE: IAM Prepare Start All Reasource Managers\n");
    if (AutoStartAllApps() != 0) {
        IAM_LOG(LOG_ERR, "warden stage one is not success\n");
    } else {
        ReportStartAllAppResult(BASE_SERVICE_ALL_RUNNING);
    }
    IAM_LOG(LOG_INFO, "STAGE TWO: IAM Prepare Listenning Msg From Service System\n");
    return 0;
}

// The initial state is reported before anything starts, and nothing is started if that report
// fails. After a restart the restarted state follows the start-up and precedes the all-running
// report made by Run.
int Warden::AutoStartAllApps() {
    IAM_LOG(LOG_DEBUG, "want to start all app, num = %lu\n", static_cast<unsigned long>(paraStructs_.size()));
    if (steps_.reportBaseServiceState(BASE_SERVICE_INIT) != 0) {
        IAM_LOG(LOG_ERR, "Send init state to pm failed!\n");
        return -1;
    }
    std::set<std::string> appStartDone;
    int ret = steps_.startAllApps(appStartDone);
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "Auto start all %zu app fail, appStartDone.size = %zu, ret = %d\n",
                steps_.countAutoBootApps(), appStartDone.size(), ret);
        return -1;
    }
    if (IsRestart() && steps_.reportBaseServiceState(BASE_SERVICE_RESTARTED) != 0) {
        IAM_LOG(LOG_ERR, "Send restart state to pm failed!\n");
        return -1;
    }
    return 0;
}

void Warden::ReportStartAllAppResult(uint32_t state) {
    int ret = steps_.reportBaseServiceState(state);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Report Start All App Result fail ret = %d\n", ret);
    }
}

bool Warden::IsRestart() {
    const char *value = std::getenv(kIsRestartEnv);
    // Only the exact text "1" counts; an unset variable or "true" means a first start.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void Warden::WaitForExit() {
    while (true) {
        int ret = sem_wait(&shutdownSem);
        // Saved at once, because logging may change errno.
        int err = errno;
        IAM_LOG(LOG_WARNING, "sem_wait ret = %d, errno = %d\n", ret, ret == 0 ? 0 : err);
        // A wait broken off by a signal is repeated. If the handler has posted by then, the next
        // wait returns immediately; any other error goes on to the shutdown.
        if (ret == 0 || err != EINTR) {
            break;
        }
    }
    HandleExitSignal();
    JoinIamService();
}

void Warden::HandleExitSignal() {
    int sig = exitSignal;
    IAM_LOG(LOG_INFO, "recieve signal: %d\n", sig);
    // Default actions come back before the semaphore goes, so a late signal
    // can never post a destroyed semaphore.
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGTERM, SIG_DFL);
    (void)sem_destroy(&shutdownSem);
    (void)DisableAllCheckHeartBeat();
    // Follows the end of the heartbeat checks, which are what lead to sensor updates.
    steps_.unregisterAllSensorNodes();
    (void)UnregisterSendHeartBeat();
    steps_.shmExceptionHandler();
    // Raising the signal again under its default action lets the parent process see which signal
    // ended this one. The process normally ends here, so the join in WaitForExit matters when no
    // signal was recorded.
    if (sig > 0) {
        (void)signal(sig, SIG_DFL);
        (void)kill(getpid(), sig);
    }
}

// May be called twice, by WaitForExit and by the destructor: after a join, or if the thread was
// never created, joinable is false. Exceptions stop here so that none leaves the destructor.
void Warden::JoinIamService() {
    try {
        if (serviceThread_.joinable()) {
            serviceThread_.join();
        }
    } catch (const std::system_error &e) {
        IAM_LOG(LOG_ERR, "Join Warden IamService failed, system error: %s.\n", e.what());
    } catch (...) {
        IAM_LOG(LOG_ERR, "Join Warden IamService failed\n");
    }
}

}  // namespace VuIam
