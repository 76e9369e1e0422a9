// Registry of the processes that hold a VFS channel, keyed by application
// name; several processes of one application are told apart by pid. It also
// remembers processes whose channel was closed before it was registered, so
// that a late start report cannot bring a dead process back.
#ifndef WARDEN_CHANNELS_GEN_PROC_MGR_H
#define WARDEN_CHANNELS_GEN_PROC_MGR_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gen_proc_info.h"

namespace VuIam {

class GenProcMgr {
  public:
    GenProcMgr();
    ~GenProcMgr();
    GenProcMgr(const GenProcMgr &) = delete;
    GenProcMgr &operator=(const GenProcMgr &) = delete;

    // True when the process is registered as running (newly or already);
    // false when its channel was closed before (or the registry is gone).
    // *alreadyRunning (when given) tells whether an earlier record of the
    // same process stays registered in place of this one.
    bool AddProc(const std::string &name, const std::shared_ptr<GenProcInfo> &record,
                 bool *alreadyRunning = nullptr);
    // The removed record, or empty (then (name, pid) is remembered as closed).
    std::shared_ptr<GenProcInfo> RemoveProc(const std::string &name, uint32_t pid);
    std::vector<std::shared_ptr<GenProcInfo>> RemoveProcsByName(const std::string &name);
    // The removed records of the peer's processes under name; the others stay.
    std::vector<std::shared_ptr<GenProcInfo>> RemovePeerProcs(const std::string &name);
    // Of the application's only running process; else the CheckProcUnique error or -1.
    int GetProcFd(const std::string &name);
    int GetProcPid(const std::string &name);
    // 0 for exactly one running process, -EMFILE for more, -ENOENT for none, -1 when gone.
    int CheckProcUnique(const std::string &name);
    // Whether a process of this domain (any source but the peer) runs under name.
    bool HoldsLocalProc(const std::string &name);
    // Whether a process other than pid runs under name.
    bool HoldsOtherProc(const std::string &name, uint32_t pid);

  private:
    // Callers hold mutex_.
    bool IsProcRunning(const std::string &name, uint32_t pid) const;
    bool ConsumeClosedPid(const std::string &name, uint32_t pid);
    int CountRunning(const std::string &name, std::shared_ptr<GenProcInfo> *only) const;
    int UniqueOrLog(const std::string &name, int count) const;
    // Removes the running records of name (of the peer's processes only, when peerOnly).
    std::vector<std::shared_ptr<GenProcInfo>> RemoveRunning(const std::string &name, bool peerOnly);
    // CheckProcUnique's answer; on 0 *only (when given) is the single record.
    int UniqueProc(const std::string &name, std::shared_ptr<GenProcInfo> *only);
    // Whether a running record of name is one of which.
    bool HoldsAny(const std::string &name, const std::function<bool(const GenProcInfo &)> &which);

    // Zero before construction (static storage), so calls that come before
    // construction or after destruction are refused like those at exit.
    std::atomic<bool> alive_;
    // The registry's own lock: taken by every operation, never held while
    // logging or calling out.
    mutable std::mutex mutex_;
    std::unordered_multimap<std::string, std::shared_ptr<GenProcInfo>> runningProcs;
    std::unordered_multimap<std::string, uint32_t> closedPids;
};

// The one registry of warden.
extern GenProcMgr genProcMgr;

}  // namespace VuIam

#endif
