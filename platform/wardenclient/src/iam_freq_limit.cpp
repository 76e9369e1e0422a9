/*
 * Limits how often each process may open a given service within a sliding window of one second.
 * IamUpdateFreqLimit sets or removes the limit of a service, and IamCheckFrequency counts an open
 * against it, matching the path to the service name exactly. Both work on one shared table under
 * its mutex, while an atomic count of limited services lets checks skip the lock when there are
 * none.
 */
#include "iam_freq_limit.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "nodestructor/no_destructor.h"
#include "stubkit/stubkit_cxx.h"

namespace VuIam {
namespace {

constexpr int64_t kWindowUs = 1000000;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Journalling() {
    const char *path = getenv("STUB_JOURNAL");
    return path != nullptr && path[0] != '\0';
}

struct ServiceLimit {
    // At least 1, because Update treats 0 as removal and refuses negative values.
    int32_t limit;
    // Per process: the times of its opens within the last window, oldest first.
    std::unordered_map<std::string, std::deque<int64_t>> opens;
};

class FreqTable {
  public:
    bool Check(const std::string &process, const std::string &path) {
        // The common case, no limit anywhere, takes no lock and no lookup.
        if (limited_.load(std::memory_order_acquire) == 0) {
            return true;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        auto service = services_.find(path);
        if (service == services_.end()) {
            return true;
        }
        std::deque<int64_t> &times = service->second.opens[process];
        // Read under the lock, so times enter the queue in order and expired ones can be dropped
        // from the front.
        int64_t now = NowUs();
        while (!times.empty() && now - times.front() >= kWindowUs) {
            times.pop_front();
        }
        // With a limit of 2 and opens at 0 and 400000 us, a third at 900000 is refused. At 1000000
        // the first has expired and the open is allowed.
        if (times.size() >= static_cast<size_t>(service->second.limit)) {
            // A refused open is not recorded, so repeated attempts do not prolong the block.
            return false;
        }
        times.push_back(now);
        return true;
    }

    int Update(const std::string &service, int32_t limit) {
        if (limit < 0) {
            return -EINVAL;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = services_.find(service);
        if (limit == 0) {
            if (found != services_.end()) {
                services_.erase(found);
                limited_.store(services_.size(), std::memory_order_release);
            }
            return 0;
        }
        if (found != services_.end()) {
            // The recorded opens stay and count against the new limit at once, whereas removing a
            // limit discards them.
            found->second.limit = limit;
            return 0;
        }
        // Only a new service can hit the maximum; limits already in the table can still be changed
        // when it is full.
        if (services_.size() >= IAM_FREQ_SERVICE_MAX) {
            return -ENOSPC;
        }
        services_.emplace(service, ServiceLimit{limit, {}});
        limited_.store(services_.size(), std::memory_order_release);
        return 0;
    }

  private:
    std::atomic<size_t> limited_{0};
    std::mutex mutex_;
    std::unordered_map<std::string, ServiceLimit> services_;
};

// Never destroyed: channel threads may still ask while the process exits.
FreqTable &Table() {
    static NoDestructor<FreqTable> table;
    return *table;
}

}  // namespace

bool IamCheckFrequency(const std::string &process, const std::string &path) {
    bool allowed = Table().Check(process, path);
    // Checked first so that the strings are escaped only when a journal is in use.
    if (Journalling()) {
        stub_journal("wardenclient", "IamCheckFrequency", "process=%s path=%s allowed=%d",
                     stubkit::Escaped(process).c_str(), stubkit::Escaped(path).c_str(), allowed ? 1 : 0);
    }
    return allowed;
}

int IamUpdateFreqLimit(const std::string &service, int32_t limit) {
    int ret = Table().Update(service, limit);
    if (Journalling()) {
        stub_journal("wardenclient", "IamUpdateFreqLimit", "service=%s limit=%d ret=%d",
                     stubkit::Escaped(service).c_str(), limit, ret);
    }
    return ret;
}

}  // namespace VuIam
