// A resource center over a small world of its own: which resources are served
// here or by the peer, which are single-service files, a dependency.yaml in a
// private folder, and a sender that records every status and answers as each
// application is told to.
#ifndef TESTS_WARDEN_CHANNELS_RESOURCE_WORLD_H
#define TESTS_WARDEN_CHANNELS_RESOURCE_WORLD_H

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../core/warden_test_support.h"
#include "warden/access/DependencyManager.h"
#include "warden/base/fs_root.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/status_lanes.h"

namespace resourcetest {

// How an application answers a status request.
enum class Answer { Echo, WrongEcho, ThreeBytes, Silent };

struct ResourceWorld {
    explicit ResourceWorld(const std::string &dependencyYaml, std::set<std::string> singleServices = {}) {
        singles = std::move(singleServices);
        setenv("WARDEN_FS_ROOT", dir.path().c_str(), 1);
        wardentest::WriteFile(VuIam::WardenFsPath(VuIam::kDependencyYamlPath), dependencyYaml);
        auto manager = std::make_shared<VuIam::DependencyManager>([this](const std::string &res) {
            std::lock_guard<std::mutex> guard(mutex);
            return singles.count(res) != 0;
        });
        manager->LoadDependencyYaml();
        unsetenv("WARDEN_FS_ROOT");
        dependencies = manager;
    }

    VuIam::ResourceCenter::Lookups Lookups() {
        return VuIam::ResourceCenter::Lookups{
            [this](const std::string &res) { return Has(local, res); },
            [this](const std::string &res) { return Has(remote, res); },
            [this](const std::string &res) { return Has(singles, res); },
            [this] { return dependencies; },
            [this](bool all, const std::string &res, const std::string &app, uint32_t status, int fd,
                   int64_t &echo) { return Send(all, res, app, status, fd, echo); },
        };
    }

    bool Has(const std::set<std::string> &set, const std::string &res) {
        std::lock_guard<std::mutex> guard(mutex);
        return set.count(res) != 0;
    }
    void Set(std::set<std::string> &set, const std::string &res, bool present) {
        std::lock_guard<std::mutex> guard(mutex);
        if (present) {
            set.insert(res);
        } else {
            set.erase(res);
        }
    }

    int Send(bool all, const std::string &res, const std::string &app, uint32_t status, int fd, int64_t &echo) {
        Answer answer = Answer::Echo;
        {
            std::lock_guard<std::mutex> guard(mutex);
            sent.push_back(app + (all ? " all " : " " + res + " ") + std::to_string(status) +
                           (fd >= 0 ? " fd=" + std::to_string(fd) : ""));
            auto found = answers.find(app);
            if (found != answers.end()) answer = found->second;
        }
        // The request is out, as over a channel.
        VuIam::StatusRequestGoingOut();
        switch (answer) {
            case Answer::Echo:
                echo = status;
                return 0;
            case Answer::WrongEcho:
                echo = status + 7;
                return 0;
            case Answer::ThreeBytes:
                return 0;  // the IPC call succeeded, the answer was no echo
            case Answer::Silent:
                // As the IPC call does: it ends at its time-out.
                std::this_thread::sleep_for(std::chrono::milliseconds(silentMs));
                return -ETIMEDOUT;
        }
        return -1;
    }

    // The statuses sent since the last call.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }

    wardentest::TempDir dir;
    std::shared_ptr<VuIam::BaseDependencyManager> dependencies;
    std::mutex mutex;
    std::set<std::string> local;
    std::set<std::string> remote;
    std::set<std::string> singles;
    std::map<std::string, Answer> answers;
    int silentMs = 0;  // how long a silent application keeps an exchange waiting
    std::vector<std::string> sent;
};

}  // namespace resourcetest

#endif
