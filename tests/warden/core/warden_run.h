// warden as the card runs it: started by the process-manager stand-in, which
// then starts the applications warden asks for (test resource managers) and
// records what it receives and does in an events file.
#ifndef TESTS_WARDEN_CORE_WARDEN_RUN_H
#define TESTS_WARDEN_CORE_WARDEN_RUN_H

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/procmgr_run.h"
#include "warden_test_support.h"

namespace wardentest {

inline const std::string kWardenProgram = std::string(PROGRAM_DIR) + "/warden";
inline const std::string kTestResMgr = std::string(PROGRAM_DIR) + "/test_resmgr";

// One application of the process manager's configuration.
struct PmApp {
    std::string name;
    std::vector<std::string> cmd;
    bool boot = false;
    bool so = false;
    std::vector<std::string> args;
    int termTimeoutMs = 2000;
};

// Entries added to an application's environment, by application name.
using PmAppEnv = std::map<std::string, std::map<std::string, std::string>>;

// The example tree's applications, each a test resource manager: devmgr is
// the priority application the process manager boots by itself.
inline std::vector<PmApp> ExampleTreeApps() {
    return {{"devmgr", {kTestResMgr}, true, false, {}, 2000},
            {"netmgr", {kTestResMgr}, false, false, {}, 2000},
            {"logmgr", {kTestResMgr}, false, true, {}, 2000},
            {"sensormgr", {kTestResMgr}, false, false, {}, 2000}};
}

inline std::string JsonText(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string JsonList(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonText(items[i]);
    return out + "]";
}

inline std::string JsonObject(const std::map<std::string, std::string> &entries) {
    std::string out = "{";
    for (const auto &entry : entries) {
        out += (out.size() > 1 ? ", " : "") + JsonText(entry.first) + ": " + JsonText(entry.second);
    }
    return out + "}";
}

inline std::string ProcMgrConfig(const std::vector<PmApp> &apps, const PmAppEnv &appEnv = {}) {
    std::string out = "{\"apps\": [\n";
    for (size_t i = 0; i < apps.size(); ++i) {
        const PmApp &a = apps[i];
        out += std::string(i ? ",\n" : "") + "{\"name\": " + JsonText(a.name) + ", \"cmd\": " + JsonList(a.cmd) +
               ", \"boot\": " + (a.boot ? "true" : "false") + ", \"so\": " + (a.so ? "true" : "false") +
               ", \"args\": " + JsonList(a.args) + ", \"term_timeout_ms\": " + std::to_string(a.termTimeoutMs) +
               ", \"env\": " + JsonObject(appEnv.count(a.name) != 0 ? appEnv.at(a.name) : PmAppEnv::mapped_type{}) +
               "}";
    }
    return out + "\n]}\n";
}

// Copies the example start-up tree under root, with the configured groups
// set to the test's own so the base-service channels can be given them.
inline void StageExampleTree(const std::string &root) {
    std::string stage = std::string(SOURCE_ROOT) + "/examples/warden/stage.sh " + root;
    if (std::system(stage.c_str()) != 0) return;
    std::string fixGid = "sed -i 's/^  gid: [0-9][0-9]*$/  gid: " + std::to_string(getgid()) + "/' " + root +
                         "/etc/kvt/base-plat/qelservice/apps/*.yaml";
    (void)std::system(fixGid.c_str());
}

// warden under the process-manager stand-in, on a start-up tree of its own
// in dir: entry.yaml names apps.yaml (appsYaml), procmgr.json holds pmApps;
// dir is warden's root folder, its log is dir/warden.log, and IS_RESTART=1
// clears what an earlier run left there.
inline std::unique_ptr<testsupport::ProcMgrRun> StartWardenOnTree(const TempDir &dir, const std::string &appsYaml,
                                                                  const std::vector<PmApp> &pmApps,
                                                                  const PmAppEnv &appEnv = {}) {
    WriteFile(dir / "apps.yaml", appsYaml);
    WriteFile(dir / "entry.yaml", "startup_path_list:\n  - " + (dir / "apps.yaml") + "\n");
    WriteFile(dir / "procmgr.json", ProcMgrConfig(pmApps, appEnv));
    const testsupport::EnvOverrides overrides = {
        {"WARDEN_FS_ROOT", dir.path()}, {"WARDEN_LOG_FILE", dir / "warden.log"}, {"IS_RESTART", "1"}};
    return std::make_unique<testsupport::ProcMgrRun>(dir / "procmgr.json", dir / "events",
                                                    std::vector<std::string>{kWardenProgram, dir / "entry.yaml"},
                                                    testsupport::EnvironmentWith(overrides));
}

class WardenRun {
  public:
    // env entries ("NAME=value") replace the defaults of the same name.
    WardenRun(const TempDir &dir, const std::string &root, const std::vector<std::string> &args,
              const std::vector<PmApp> &apps, const std::vector<std::string> &env = {})
        : log_(dir / "warden.log"), journal_(dir / "journal"), events_(dir / "events") {
        unlink(log_.c_str());
        unlink(journal_.c_str());
        unlink(events_.c_str());
        std::string config = dir / "procmgr.json";
        WriteFile(config, ProcMgrConfig(apps));
        std::vector<std::string> envs = {"WARDEN_FS_ROOT=" + root,
                                         "WARDEN_LOG_FILE=" + log_,
                                         "STUB_JOURNAL=" + journal_,
                                         "PATH=/usr/bin:/bin",
                                         "PIPELINK_DIR=" + root + "/dev/shm/iam/pipelink/",
                                         "PULSECHECK_DIR=" + (dir / "heartbeats/")};
        for (const auto &entry : testsupport::SanitizerOptions()) envs.push_back(entry);
        for (const auto &entry : env) {
            std::string key = entry.substr(0, entry.find('=') + 1);
            envs.erase(std::remove_if(envs.begin(), envs.end(),
                                      [&](const std::string &e) { return e.rfind(key, 0) == 0; }),
                       envs.end());
            envs.push_back(entry);
        }
        std::vector<std::string> command = {kWardenProgram};
        command.insert(command.end(), args.begin(), args.end());
        pm_ = std::make_unique<testsupport::ProcMgrRun>(config, events_, command, envs);
        pid_ = 0;
        if (pm_->WaitFor("^started warden pid=", 10000) >= 0) pid_ = pm_->StartedPid("warden");
    }
    ~WardenRun() { pm_->Stop(); }

    testsupport::ProcMgrRun &pm() { return *pm_; }
    pid_t pid() const { return pid_; }
    const std::string &log() const { return log_; }
    const std::string &journal() const { return journal_; }

    // warden's end as a raw wait status (bounded wait); -1 when it did not end.
    int WaitExit(int timeoutMs = 20000) {
        long at = pm_->WaitFor("^exited warden pid=", timeoutMs);
        if (at < 0) return -1;
        std::string line = pm_->Events()[static_cast<size_t>(at)];
        std::smatch m;
        if (std::regex_search(line, m, std::regex("signal=([0-9]+)"))) return std::stoi(m[1]);
        if (std::regex_search(line, m, std::regex("code=([0-9]+)"))) return std::stoi(m[1]) << 8;
        return -1;
    }

    bool HasLine(const std::string &line) const { return IndexOf(line) >= 0; }
    long IndexOf(const std::string &line) const { return LogLineIndex(log_, line); }
    bool WaitForLine(const std::string &line, int timeoutMs = 20000) const {
        return testsupport::WaitFor([&] { return HasLine(line); }, std::chrono::milliseconds(timeoutMs));
    }

  private:
    std::string log_;
    std::string journal_;
    std::string events_;
    std::unique_ptr<testsupport::ProcMgrRun> pm_;
    pid_t pid_ = 0;
};

}  // namespace wardentest

#endif
