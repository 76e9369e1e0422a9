/*
 * Turns a tree of YAML files into a list of application settings. An entry file names application
 * files and further entry files; the walk through the entry files gathers the application files in
 * a set, and these are read one by one once the walk is over. Each top-level key of an application
 * file is an application, whose keys are first checked and then read into a ParaStruct that joins
 * the result only if both passes succeed. A fault in an application file costs that application or
 * that file, while a failure of the first entry file goes back to the caller.
 */
#include "warden/core/ParamRead.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

#include "warden/base/iam_check.h"
#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

constexpr const char *kStartupPathList = "startup_path_list";
constexpr const char *kSubStartup = "sub_startup";

// Keys an application may set once; built before main and only read afterwards.
const std::set<std::string> kAllowedAppKeys = {
    "bin_path",       "depends",       "arguments",    "uid",
    "is_so",          "so_name",       "so_path",      "process_bind_path",
    "term_time_out",  "is_force_term", "restart",      "core_affinity",
    "res_group_name", "env",           "is_auto_boot", "node_type",
};

using KeyReader = std::function<void(ParaStruct &, const YamlNode &)>;

// The value is read as base 16 with or without a 0x prefix, so "10" and "0x10" both give 16. On
// overflow strtoul returns ULONG_MAX, and node_type then keeps the value it had before.
void ReadNodeType(ParaStruct &config, const YamlNode &node) {
    std::string text = GetYamlString(node);
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    if (value == ULONG_MAX) {
        IAM_LOG(LOG_WARNING, "Read node_type fail, errno=%d.\n", errno);
        return;
    }
    config.node_type = static_cast<uint32_t>(value);
}

// Keys that fill a field straight from their value; uid, gid and env have rules of their own.
const std::map<std::string, KeyReader> &KeyReaders() {
    // Built on the first call and shared by later ones. ReadAppConfig looks keys up in this table
    // alone, so a new plain key needs an entry here as well as in kAllowedAppKeys, which is what
    // gets its repeats refused.
    static const std::map<std::string, KeyReader> readers = {
        {"bin_path", [](ParaStruct &c, const YamlNode &n) { c.bin_path = GetYamlString(n); }},
        {"depends", [](ParaStruct &c, const YamlNode &n) { c.depends = GetStringSequence(n); }},
        {"arguments", [](ParaStruct &c, const YamlNode &n) { c.arguments = GetStringSequence(n); }},
        {"is_so", [](ParaStruct &c, const YamlNode &n) { c.is_so = GetYamlBool(n); }},
        {"process_bind_path",
         [](ParaStruct &c, const YamlNode &n) { c.process_bind_path = GetYamlString(n); }},
        {"term_time_out",
         [](ParaStruct &c, const YamlNode &n) { c.term_time_out = static_cast<uint32_t>(GetYamlUint64(n)); }},
        {"is_force_term", [](ParaStruct &c, const YamlNode &n) { c.is_force_term = GetYamlBool(n); }},
        {"restart", [](ParaStruct &c, const YamlNode &n) { c.restart = GetYamlString(n); }},
        {"startup_priority", [](ParaStruct &c, const YamlNode &n) { c.startup_priority = GetYamlUint64(n); }},
        {"core_affinity", [](ParaStruct &c, const YamlNode &n) { c.core_affinity = GetUint32Sequence(n); }},
        {"res_group_name", [](ParaStruct &c, const YamlNode &n) { c.res_group_name = GetYamlString(n); }},
        {"is_auto_boot", [](ParaStruct &c, const YamlNode &n) { c.is_auto_boot = GetYamlBool(n); }},
        {"node_type", ReadNodeType},
    };
    return readers;
}

// An empty or unparsable uid does not reject the application: both cases fall back to
// kDefaultAppId.
void ReadUid(ParaStruct &config, const YamlNode &node) {
    std::string text = GetYamlString(node);
    if (text.empty()) {
        IAM_LOG(LOG_INFO, "In yaml, APP %s's uid is empty, so set default id=%u.\n", config.name.c_str(),
                kDefaultAppId);
        config.uid = kDefaultAppId;
        return;
    }
    uint32_t value = 0;
    if (Stou(text, value) != 0) {
        IAM_LOG(LOG_INFO, "In yaml, APP %s's uid is invalid, so set default id=%u.\n", config.name.c_str(),
                kDefaultAppId);
        config.uid = kDefaultAppId;
        return;
    }
    config.uid = value;
}

// The fallback copies config.uid as it stands at this moment, so it is the uid from the file only
// if the uid entry was handled earlier in ReadAppConfig's loop.
void ReadGid(ParaStruct &config, const YamlNode &node) {
    std::string text = GetYamlString(node);
    if (text.empty()) {
        IAM_LOG(LOG_INFO, "In yaml, APP %s's gid is empty, so set it to be uid num=%u.\n",
                config.name.c_str(), config.uid);
        config.gid = config.uid;
        return;
    }
    uint32_t value = 0;
    if (Stou(text, value) != 0) {
        IAM_LOG(LOG_INFO, "In yaml, APP %s's gid is invalid, so set it to be uid num=%u.\n",
                config.name.c_str(), config.uid);
        config.gid = config.uid;
        return;
    }
    config.gid = value;
}

// Keeps the order of what remains: {"a", "", "b"} becomes {"a", "b"}. The strings are moved rather
// than copied, and the swap replaces the half-emptied old list.
void RemoveEmpty(std::vector<std::string> &items) {
    std::vector<std::string> kept;
    for (auto &item : items) {
        if (!item.empty()) {
            kept.push_back(std::move(item));
        }
    }
    items.swap(kept);
}

}  // namespace

// Writes out only on success, so a caller's earlier value survives an error. Both kinds of failure
// give -EINVAL and are told apart only in the log.
int Stou(const std::string &text, uint32_t &out) {
    const char *start = text.c_str();
    char *end = nullptr;
    // strtoull sets errno on failure but does not clear it on success, so a stale ERANGE would
    // otherwise be taken for an overflow below.
    errno = 0;
    unsigned long long value = std::strtoull(start, &end, 10);
    // An end pointer that has not moved means that no number was found, as with "abc"; the return
    // value of 0 alone could not be told from a real "0".
    if (end == start) {
        IAM_LOG(LOG_ERR, "Stou input invalid, id=%s, errno=%d.\n", text.c_str(), errno);
        return -EINVAL;
    }
    if (errno == ERANGE) {
        IAM_LOG(LOG_ERR, "Stou input out of range, id=%s.\n", text.c_str());
        return -EINVAL;
    }
    out = static_cast<uint32_t>(value);
    return 0;
}

// Returns an error only for an empty path or a failed first entry file. An entry file that names
// no application files is a success with nothing to read.
int ParamRead::ReadAllConfigFiles(const std::string &entryPath) {
    if (entryPath.empty()) {
        IAM_LOG(LOG_ERR, "Input configPaths is empty.\n");
        return -EINVAL;
    }
    // Only the file count and the set of application files start afresh. The results and the names
    // already seen stay, so an entry file read by this object before is skipped.
    entryFileNum_ = 0;
    appFiles_.clear();
    int ret = ReadEntryFile(entryPath);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Read all config files from %s fail, ret=%d.\n", entryPath.c_str(), ret);
        return ret;
    }
    if (appFiles_.empty()) {
        IAM_LOG(LOG_INFO, "No config files in %s.\n", entryPath.c_str());
        return 0;
    }
    IAM_LOG(LOG_INFO, "All yaml files will be read.\n");
    for (const auto &file : appFiles_) {
        IAM_LOG(LOG_INFO, "Iterator it=%s.\n", file.c_str());
    }
    // Runs only after the whole entry tree has been walked, so a file named by several entry files
    // is loaded once. A failing file is logged and the rest are still read.
    for (const auto &file : appFiles_) {
        ret = ReadResMgrFile(file);
        if (ret != 0) {
            IAM_LOG(LOG_ERR, "Load File(%s) fail, ret=%d.\n", file.c_str(), ret);
        }
    }
    return 0;
}

// Hands out a copy, so the caller may change it freely. The output is emptied first and therefore
// holds nothing stale when -1 is returned.
int ParamRead::GetParaStructs(std::vector<ParaStruct> &out) const {
    out.clear();
    if (configs.empty()) {
        IAM_LOG(LOG_ERR, "No ResMgr Info has been read.\n");
        return -1;
    }
    out = configs;
    return 0;
}

// Calls itself by way of ReadSubStartupList. A file skipped as already read or over the limit
// counts as success, so the file that named it carries on.
int ParamRead::ReadEntryFile(const std::string &path) {
    if (readEntryFiles.count(path) != 0) {
        IAM_LOG(LOG_INFO, "Config file %s has been read.\n", path.c_str());
        return 0;
    }
    if (entryFileNum_ > kMaxEntryFileNum) {
        IAM_LOG(LOG_INFO, "Config fileNum=%d is more than max num=%d, so ignore file %s.\n",
                static_cast<int>(entryFileNum_), static_cast<int>(kMaxEntryFileNum), path.c_str());
        return 0;
    }
    ++entryFileNum_;
    IAM_LOG(LOG_DEBUG, "Get a config file %s.\n", path.c_str());
    // Recorded before the content is read: if A names B and B names A, the second visit to A
    // returns at once instead of recursing without end. A file that fails to load is not tried
    // again either.
    readEntryFiles.insert(path);

    YamlNode root;
    if (!LoadYaml(root, path)) {
        IAM_LOG(LOG_WARNING, "Read yaml %s, init yaml node unfinished.\n", path.c_str());
        return -ENOENT;
    }
    std::vector<YamlNode> entries;
    if (!GetYamlArray(root, entries)) {
        IAM_LOG(LOG_WARNING, "Get array info from yaml: %s.\n", path.c_str());
        return -EINVAL;
    }
    for (const auto &entry : entries) {
        if (entry.key.empty()) {
            continue;
        }
        IAM_LOG(LOG_DEBUG, "Read file's %s.\n", entry.key.c_str());
        if (entry.key == kStartupPathList) {
            ReadStartupPathList(entry);
        } else if (entry.key == kSubStartup) {
            ReadSubStartupList(entry);
        } else {
            // An unknown key is only logged, so the other keys of the file still take effect.
            IAM_LOG(LOG_NOTICE, "Cannot get valid parameter, current param=%s.\n", entry.key.c_str());
        }
    }
    return 0;
}

// Only collects names; nothing is opened here. The loading waits until ReadAllConfigFiles has the
// full set.
void ParamRead::ReadStartupPathList(const YamlNode &list) {
    for (const auto &file : GetStringSequence(list)) {
        if (file.empty()) {
            IAM_LOG(LOG_ERR, "Load a file name in %s fail, maybe it is empty.\n", kStartupPathList);
            continue;
        }
        if (!appFiles_.insert(file).second) {
            IAM_LOG(LOG_INFO, "Yaml file %s has been read, so do not read again.\n", file.c_str());
        }
    }
}

// A sub-file that fails is logged and does not fail its parent, so the remaining names in the list
// still get their turn.
void ParamRead::ReadSubStartupList(const YamlNode &list) {
    for (const auto &file : GetStringSequence(list)) {
        if (file.empty()) {
            IAM_LOG(LOG_ERR, "Load a file name in %s fail, maybe it is empty.\n", kSubStartup);
            continue;
        }
        if (ReadEntryFile(file) != 0) {
            IAM_LOG(LOG_WARNING, "Load file %s in %s unfinished.\n", file.c_str(), kSubStartup);
        }
    }
}

// An error is returned only if the file as a whole cannot be used. A bad entry is skipped and the
// loop goes on to the next one.
int ParamRead::ReadResMgrFile(const std::string &path) {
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
    for (const auto &entry : entries) {
        ParaStruct config;
        config.name = entry.key;
        // Points into config.name, so it stays valid only as long as that string is left unchanged
        // during this pass of the loop.
        const char *name = config.name.c_str();
        // The first good entry of a name wins, across files too. A name is recorded only after its
        // configuration was read in full, so an entry that failed does not block a later one of
        // the same name.
        if (resMgrNames.count(config.name) != 0) {
            IAM_LOG(LOG_INFO, "In file=%s ResMgr name %s has been read before, ignore this one.\n",
                    path.c_str(), name);
            continue;
        }
        if (CheckInputName(name, config.name.length(), kAppNameMaxLength) != 0) {
            IAM_LOG(LOG_ERR, "In file=%s ResMgr name %s is invalid.\n", path.c_str(), name);
            continue;
        }
        YamlNode appMap;
        if (!GetSubYaml(root, config.name, appMap)) {
            IAM_LOG(LOG_ERR, "Get yaml val failed for app=%s.\n", name);
            continue;
        }
        IAM_LOG(LOG_DEBUG, "In file=%s read a ResMgr name=%s.\n", path.c_str(), name);
        if (ReadResMgrConfig(config, appMap) != 0) {
            IAM_LOG(LOG_ERR, "Read file=%s ResMgr=%s fail.\n", path.c_str(), name);
            continue;
        }
        configs.push_back(config);
        resMgrNames.insert(config.name);
        IAM_LOG(LOG_INFO, "In file=%s read ResMgr name=%s success.\n", path.c_str(), name);
    }
    return 0;
}

// Works in two passes: the keys are checked as a whole before any value is read, so a repeated key
// or an absent bin_path stops the application before its fields are filled.
int ParamRead::ReadResMgrConfig(ParaStruct &config, const YamlNode &appMap) {
    int ret = CheckAppParams(appMap);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "ResMgr=%s config set fail.\n", config.name.c_str());
        return ret;
    }
    IAM_LOG(LOG_DEBUG, "Start read ResMgr=%s's config.\n", config.name.c_str());
    ret = ReadAppConfig(config, appMap);
    IAM_LOG(LOG_DEBUG, "End read ResMgr %s's config.\n", config.name.c_str());
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "ResMgr=%s config read fail.\n", config.name.c_str());
        return ret;
    }
    // Both are derived, not read: an application "nav" with bin_path "/opt/nav" gets so_name "nav"
    // and so_path "/opt/nav". The keys so_name and so_path are accepted in the file but have no
    // reader.
    config.so_name = config.name;
    config.so_path = config.bin_path;
    return 0;
}

int ParamRead::CheckAppParams(const YamlNode &appMap) {
    std::vector<YamlNode> entries;
    if (!GetYamlArray(appMap, entries)) {
        IAM_LOG(LOG_ERR, "Get yaml array info fail.\n");
        return -ENOENT;
    }
    std::set<std::string> seen;
    for (const auto &entry : entries) {
        if (seen.count(entry.key) != 0) {
            IAM_LOG(LOG_ERR, "Config %s repeats.\n", entry.key.c_str());
            return -EEXIST;
        }
        // A key outside the list is logged and not put in seen, so neither its presence nor its
        // repetition rejects the application.
        if (kAllowedAppKeys.count(entry.key) == 0) {
            IAM_LOG(LOG_INFO, "The para=%s is in yaml, but we needn't it.\n", entry.key.c_str());
            continue;
        }
        seen.insert(entry.key);
    }
    // Tests only that the key is there. Whether its value is empty is checked at the end of
    // ReadAppConfig.
    if (seen.count("bin_path") == 0) {
        IAM_LOG(LOG_ERR, "In yaml, an APP doesn't set bin_path.\n");
        return -ENOENT;
    }
    return 0;
}

// Takes the application's whole map because it fetches "env" from it by name. If that fails the
// environment stays as it was and the application is still accepted.
void ParamRead::ReadEnv(ParaStruct &config, const YamlNode &appMap) {
    YamlNode envMap;
    if (!GetSubYaml(appMap, "env", envMap)) {
        IAM_LOG(LOG_ERR, "IAM get env info fail.\n");
        return;
    }
    std::vector<YamlNode> pairs;
    if (!GetYamlArray(envMap, pairs)) {
        IAM_LOG(LOG_WARNING, "Cannot get valid yaml array info.\n");
        return;
    }
    for (const auto &pair : pairs) {
        // Assignment through the index means that the later of two equal names wins.
        config.env[pair.key] = GetYamlString(pair);
    }
}

int ParamRead::ReadAppConfig(ParaStruct &config, const YamlNode &appMap) {
    std::vector<YamlNode> entries;
    if (!GetYamlArray(appMap, entries)) {
        IAM_LOG(LOG_ERR, "Get yaml array info fail.\n");
        return -ENOENT;
    }
    const auto &readers = KeyReaders();
    for (const auto &entry : entries) {
        if (entry.key == "uid") {
            ReadUid(config, entry);
        } else if (entry.key == "gid") {
            ReadGid(config, entry);
        } else if (entry.key == "env") {
            ReadEnv(config, appMap);
        } else {
            // A key without a reader is passed over silently; CheckAppParams has already logged
            // those outside its list.
            auto reader = readers.find(entry.key);
            if (reader != readers.end()) {
                reader->second(config, entry);
            }
        }
    }
    // Can only be judged after the loop, since bin_path may stand anywhere among the keys.
    if (config.bin_path.empty()) {
        IAM_LOG(LOG_ERR, "In yaml, APP=%s set empty bin_path.\n", config.name.c_str());
        return -EINVAL;
    }
    RemoveEmpty(config.depends);
    RemoveEmpty(config.arguments);
    IAM_LOG(
        LOG_DEBUG,
        "Bin_path=%s, uid=%u, gid=%u, is_so=%d, process_bind_path=%s, term_time_out=%u, is_force_term=%d.\n",
        config.bin_path.c_str(), config.uid, config.gid, config.is_so ? 1 : 0,
        config.process_bind_path.c_str(), config.term_time_out, config.is_force_term ? 1 : 0);
    IAM_LOG(
        LOG_DEBUG,
        "Restar=%s, res_group_name=%s, dependsize=%zu, argvsize=%zu, affinitysize=%zu, envsize=%zu bytes.\n",
        config.restart.c_str(), config.res_group_name.c_str(), config.depends.size(), config.arguments.size(),
        config.core_affinity.size(), config.env.size());
    return 0;
}

}  // namespace VuIam
