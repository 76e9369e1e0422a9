/*
 * Keeps the records of running processes by application name, several per name if their pids
 * differ, and hands them out or removes them under one mutex. A close may arrive before the add it
 * belongs to: RemoveProc then leaves the pid in closedPids, and the next AddProc of that name and
 * pid consumes it instead of listing a process that has ended. Lookups by name alone, such as
 * GetProcFd, go through UniqueProc and succeed only when exactly one record exists. The destructor
 * clears alive_, which makes later calls that test it return early.
 */
#include "warden/channels/GenProcMgr.h"

#include <cerrno>

#include "warden/base/app_info.h"
#include "warden/base/iam_log.h"

namespace VuIam {

GenProcMgr genProcMgr;

GenProcMgr::GenProcMgr() {
    alive_.store(true);
}

GenProcMgr::~GenProcMgr() {
    alive_.store(false);
    // The records are swapped into a local so that their destructors run after mutex_ is released.
    // alive_ is already false, so calls that start from here on turn back before they touch the
    // maps.
    std::unordered_multimap<std::string, std::shared_ptr<GenProcInfo>> released;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closedPids.clear();
        released.swap(runningProcs);
    }
}

bool GenProcMgr::IsProcRunning(const std::string &name, uint32_t pid) const {
    auto range = runningProcs.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->pid == pid) {
            return true;
        }
    }
    return false;
}

// Must run with mutex_ held. On a match only that entry is erased; on a miss all closed pids of
// the name go. With closed pids 10 and 11, adding 11 returns true and leaves 10, while adding 12
// returns false and leaves none.
bool GenProcMgr::ConsumeClosedPid(const std::string &name, uint32_t pid) {
    auto range = closedPids.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pid) {
            closedPids.erase(it);
            return true;
        }
    }
    // Records of earlier processes of the application can no longer match.
    closedPids.erase(name);
    return false;
}

// True means the process is listed, not that record was stored: for a name and pid already present
// the old record stays and alreadyRunning is set. False means a stopped manager, a null record or
// a process whose close came first. The outcome is carried out of the locked block so that logging
// happens without mutex_.
bool GenProcMgr::AddProc(const std::string &name, const std::shared_ptr<GenProcInfo> &record,
                         bool *alreadyRunning) {
    if (alreadyRunning != nullptr) {
        *alreadyRunning = false;
    }
    if (!alive_.load() || record == nullptr) {
        return false;
    }
    enum { ADDED, EXITED, RUNNING } outcome = ADDED;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (ConsumeClosedPid(name, record->pid)) {
            outcome = EXITED;
        } else if (IsProcRunning(name, record->pid)) {
            outcome = RUNNING;
        } else {
            runningProcs.emplace(name, record);
        }
    }
    if (outcome == EXITED) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING, "Create VFS channel: %s(%d) is already exit.\n",
                      name.c_str(), static_cast<int>(record->pid));
        return false;
    }
    if (outcome == RUNNING) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING, "Create VFS channel: %s(%d) is already running.\n",
                      name.c_str(), static_cast<int>(record->pid));
        if (alreadyRunning != nullptr) {
            *alreadyRunning = true;
        }
    }
    return true;
}

std::shared_ptr<GenProcInfo> GenProcMgr::RemoveProc(const std::string &name, uint32_t pid) {
    if (!alive_.load()) {
        return nullptr;
    }
    bool alreadyClosed = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto range = runningProcs.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second->pid == pid) {
                std::shared_ptr<GenProcInfo> record = it->second;
                runningProcs.erase(it);
                return record;
            }
        }
        auto closed = closedPids.equal_range(name);
        for (auto it = closed.first; it != closed.second && !alreadyClosed; ++it) {
            alreadyClosed = (it->second == pid);
        }
        // Remembered once per name and pid, so a repeated close adds no second entry; it stays
        // until an AddProc of the same name consumes or drops it.
        if (!alreadyClosed) {
            closedPids.emplace(name, pid);
        }
    }
    IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING, "Close VFS channel: %s(%u) isn't running.\n",
                  name.c_str(), pid);
    if (alreadyClosed) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING,
                      "Close VFS channel: pid equal, app name=%s, pid=%u.", name.c_str(), pid);
    }
    return nullptr;
}

std::vector<std::shared_ptr<GenProcInfo>> GenProcMgr::RemoveRunning(const std::string &name, bool peerOnly) {
    std::vector<std::shared_ptr<GenProcInfo>> removed;
    if (!alive_.load()) {
        return removed;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto range = runningProcs.equal_range(name);
    // erase returns the next iterator, so the loop advances by itself only past records it keeps.
    for (auto it = range.first; it != range.second;) {
        if (peerOnly && it->second->source != REMOTE_WARDEN) {
            ++it;
            continue;
        }
        removed.push_back(it->second);
        it = runningProcs.erase(it);
    }
    return removed;
}

std::vector<std::shared_ptr<GenProcInfo>> GenProcMgr::RemoveProcsByName(const std::string &name) {
    std::vector<std::shared_ptr<GenProcInfo>> removed = RemoveRunning(name, false);
    if (alive_.load()) {
        IAM_LOG(LOG_INFO, "Close VFS channel: find proc, name=%s, num=%zu.\n", name.c_str(), removed.size());
    }
    return removed;
}

std::vector<std::shared_ptr<GenProcInfo>> GenProcMgr::RemovePeerProcs(const std::string &name) {
    return RemoveRunning(name, true);
}

// Must run with mutex_ held. only is overwritten at each record and ends as the last one visited,
// so it identifies the process just when the count is 1.
int GenProcMgr::CountRunning(const std::string &name, std::shared_ptr<GenProcInfo> *only) const {
    auto range = runningProcs.equal_range(name);
    int count = 0;
    for (auto it = range.first; it != range.second; ++it) {
        count++;
        if (only != nullptr) {
            *only = it->second;
        }
    }
    return count;
}

int GenProcMgr::UniqueOrLog(const std::string &name, int count) const {
    if (count == 1) {
        return 0;
    }
    if (count > 1) {
        IAM_LOG(LOG_ERR, "Open failed: resmgr %s isn't unique, num=%d.\n", name.c_str(), count);
        return -EMFILE;
    }
    IAM_LOG(LOG_ERR, "Open failed: resmgr %s not find, num=%d.\n", name.c_str(), 0);
    return -ENOENT;
}

// Returns 0 for exactly one record, -ENOENT for none, -EMFILE for several and -1 after shutdown.
// only may be filled even when the result is negative, so callers test the result first.
int GenProcMgr::UniqueProc(const std::string &name, std::shared_ptr<GenProcInfo> *only) {
    if (!alive_.load()) {
        return -1;
    }
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        count = CountRunning(name, only);
    }
    return UniqueOrLog(name, count);
}

int GenProcMgr::CheckProcUnique(const std::string &name) {
    return UniqueProc(name, nullptr);
}

// The predicate runs under mutex_, a non-recursive lock, so it must not call back into this
// manager.
bool GenProcMgr::HoldsAny(const std::string &name, const std::function<bool(const GenProcInfo &)> &which) {
    if (!alive_.load()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto range = runningProcs.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (which(*it->second)) {
            return true;
        }
    }
    return false;
}

bool GenProcMgr::HoldsLocalProc(const std::string &name) {
    return HoldsAny(name, [](const GenProcInfo &record) { return record.source != REMOTE_WARDEN; });
}

bool GenProcMgr::HoldsOtherProc(const std::string &name, uint32_t pid) {
    return HoldsAny(name, [pid](const GenProcInfo &record) { return record.pid != pid; });
}

int GenProcMgr::GetProcFd(const std::string &name) {
    std::shared_ptr<GenProcInfo> only;
    int ret = UniqueProc(name, &only);
    if (ret < 0) {
        return ret;
    }
    // Read after mutex_ has been dropped: the shared pointer keeps the record alive even if
    // another thread removes it meanwhile.
    return only != nullptr ? only->fd.load() : -1;
}

int GenProcMgr::GetProcPid(const std::string &name) {
    std::shared_ptr<GenProcInfo> only;
    int ret = UniqueProc(name, &only);
    if (ret < 0) {
        return ret;
    }
    return only != nullptr ? static_cast<int>(only->pid) : -1;
}

}  // namespace VuIam
