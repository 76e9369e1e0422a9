/*
 * Loads dependency.yaml into two tables, the resources of each application and the set of resource
 * manager names, and answers subscription questions from them. GetInstance hands over the shared
 * object only after the load has run, and the lookups only read, so callers share the tables
 * without a lock. Resources of the other domain are filtered during the load, so the
 * single-service check's answers at that moment decide what later lookups find.
 */
#include "warden/access/DependencyManager.h"

#include <cerrno>

#include "singleton_protector.h"
#include "warden/access/permission_manager.h"
#include "warden/base/fs_root.h"
#include "warden/base/iam_log.h"

namespace VuIam {

// A name shorter than four characters, even an empty one, compares unequal and does not throw.
bool IsSeaResourceName(const std::string &res) {
    // By prefix: "dp:/a/sea:b" is a resource of this domain.
    return res.compare(0, 4, "sea:") == 0;
}

DependencyManager::DependencyManager()
    : DependencyManager([](const std::string &path) { return PermissionManager::GetInstance()->IsSingleService(path); }) {}

DependencyManager::DependencyManager(SingleServiceCheck isSingleService)
    : isSingleService_(std::move(isSingleService)) {}

std::shared_ptr<BaseDependencyManager> DependencyManager::GetInstance() {
    SharedInstance<DependencyManager> &shared = ProcessShared<DependencyManager>::Get([] {
        auto instance = std::make_shared<DependencyManager>();
        // A failed load leaves an empty manager in place: nobody depends on anything.
        (void)instance->LoadDependencyYaml();
        return instance;
    });
    return TakeOrTwin<BaseDependencyManager, NullDependencyManager>(shared.tmpRef);
}

// Sections may come in any order; an unknown one is logged and skipped, and the result is still 0.
// A second call would add to the tables, not replace them.
int DependencyManager::LoadDependencyYaml() {
    std::string path = WardenFsPath(kDependencyYamlPath);
    YamlNode root;
    if (!LoadYaml(root, path)) {
        IAM_LOG(LOG_ERR, "Load yaml=%s failed, init yaml node failed.", path.c_str());
        return -ENOENT;
    }
    std::vector<YamlNode> entries;
    if (!GetYamlArray(root, entries)) {
        IAM_LOG(LOG_ERR, "Get array info from yaml=%s failed.\n", path.c_str());
        return -EINVAL;
    }
    for (const YamlNode &entry : entries) {
        const std::string key = GetYamlKey(entry);
        if (key == "APP") {
            std::vector<YamlNode> apps;
            (void)GetYamlArray(entry, apps);  // not a mapping: no applications
            LoadAppDependencies(apps);
        } else if (key == "RESMGR") {
            LoadResMgrNames(GetYamlNodeSequence(entry));
        } else {
            IAM_LOG(LOG_ERR, "Get invalid key=%s from dependency yaml.", key.c_str());
        }
    }
    return 0;
}

void DependencyManager::LoadAppDependencies(const std::vector<YamlNode> &entries) {
    for (const YamlNode &entry : entries) {
        for (const YamlNode &item : GetYamlNodeSequence(entry)) {
            std::string res = GetYamlString(item);
            // A resource of the other domain counts only when it is a single-service file.
            if (!IsSeaResourceName(res) || isSingleService_(res)) {
                // The entry is created by the first accepted resource. An application that lists
                // only "sea:/res/x", refused by the check, gets none and is later treated as
                // unknown.
                appRely[GetYamlKey(entry)].insert(res);
            }
        }
    }
}

void DependencyManager::LoadResMgrNames(const std::vector<YamlNode> &items) {
    for (const YamlNode &item : items) {
        resMgrs.insert(GetYamlString(item));
    }
}

// Reads the APP table alone: a resource manager absent from it gets -EINVAL, although IsRely
// grants it everything. The log-out resource appears only if listed.
int DependencyManager::GetRelyResource(const std::string &app, std::set<std::string> &out) {
    auto found = appRely.find(app);
    if (found == appRely.end()) {
        IAM_LOG(LOG_ERR, "Cannot find %s rely resource, please check yaml.", app.c_str());
        return -EINVAL;
    }
    out = found->second;
    return 0;
}

bool DependencyManager::IsRely(const std::string &app, const std::string &res) {
    if (resMgrs.count(app) != 0) {
        return true;  // a resource manager may subscribe to any resource
    }
    if (res == LOGOUT_RESOURCE) {
        return true;
    }
    // Names must match exactly, prefix included: a listed "dp:/res/a" does not grant "/res/a".
    auto found = appRely.find(app);
    if (found != appRely.end()) {
        return found->second.count(res) != 0;
    }
    IAM_LOG(LOG_ERR, "Cannot find %s rely resource", app.c_str());
    return false;
}

}  // namespace VuIam
