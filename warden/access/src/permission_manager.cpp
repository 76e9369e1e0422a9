/*
 * Works out the SELinux context of a process or a file and tells how a resource is deployed. The
 * constructor samples the SELinux state, the enforce mode and the develop switch, and the context
 * queries use those saved values. LoadResourceConfig fills table_ from the resource file; file and
 * service questions are lookups in it, so they miss until it has run. Process contexts bypass the
 * table: GetProcContext chooses by reporter between pid, peer text and name. mutex_ guards table_.
 */
#include "warden/access/permission_manager.h"

#include <sstream>

#include "env_manager.h"
#include "perm_utils.h"
#include "singleton_protector.h"
#include "warden/access/pid_context.h"
#include "warden/access/selinux_access.h"
#include "warden/base/fs_root.h"
#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

constexpr size_t kConfigFields = 6;
const char *const kLegalTypes[] = {"--", "-q", "-r"};
const char *const kLegalModes[] = {"-direct", "-agent"};
const char *const kLegalDeploys[] = {"-single_service", "-double_service", "-not_service"};

// N is deduced from the array, so a legal list can grow without a count to keep in step.
template <size_t N>
bool OneOf(const std::string &value, const char *const (&legal)[N]) {
    for (const char *candidate : legal) {
        if (value == candidate) {
            return true;
        }
    }
    return false;
}

// Only such names become part of an SELinux type.
bool IsPlainName(const std::string &name) {
    // An empty name would otherwise build the bare type "_t".
    if (name.empty()) {
        return false;
    }
    // unsigned char keeps bytes above 127 from turning negative, for which isalnum is undefined.
    for (unsigned char c : name) {
        if (!(isalnum(c) || c == '_')) {
            return false;
        }
    }
    return true;
}

bool HasToken(const std::string &line, const std::string &token) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word == token) {
            return true;
        }
    }
    return false;
}

}  // namespace

PermissionManager::PermissionManager() {
    // Zero and negative results both count as off; the early return leaves the fields at their
    // initial values, and the context getters test selinuxEnabled first.
    if (IsAuthEnabled() < 1) {
        IAM_LOG(LOG_INFO, "Perm: SELinux is not enabled, all operation allow.\n");
        return;
    }
    selinuxEnabled = 1;
    int enforce = AuthSecurityGetEnforce();
    // A negative result is stored as 0; cast directly, -1 would become a huge unsigned state.
    enforceState = enforce >= 1 ? static_cast<uint32_t>(enforce) : 0;
    developMode = ReadDevelopMode() >= 0 ? 1 : 0;
    IAM_LOG(LOG_INFO, "Perm: SELinux enforce state=%d.\n", static_cast<int>(enforceState));
}

std::shared_ptr<BaseManager> PermissionManager::GetInstance() {
    SharedInstance<PermissionManager> &shared =
        ProcessShared<PermissionManager>::Get([] { return std::make_shared<PermissionManager>(); });
    return TakeOrTwin<BaseManager, NullManager>(shared.tmpRef);
}

// Returns 1 when the switch is on the kernel command line and -1 both when it is absent and when
// the file cannot be read, so an unreadable file means no develop mode.
int PermissionManager::ReadDevelopMode() {
    std::string path = WardenFsPath(kProcCmdlinePath);
    std::stringstream text;
    int ret = PermUtils::GetInstance()->FileRead(path, text);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Read Cmdline failed: read %s ret=%d.\n", path.c_str(), ret);
        return -1;
    }
    for (std::string line; std::getline(text, line);) {
        // A whole word: "nodevelop=true" or "develop=trueish" do not count.
        if (HasToken(line, "develop=true")) {
            IAM_LOG(LOG_INFO, "Develop mode, warden will adapt pmupload.");
            return 1;
        }
    }
    return -1;
}

// Splits at each single space, so "a b " gives two fields, while "a  b" gives three with an empty
// one in the middle. An empty line gives one empty field, which ParseConfigLine then drops for its
// count.
std::vector<std::string> PermissionManager::SplitConfigLine(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, space - start));
        start = space + 1;
        if (start == line.size()) {
            break;  // one space at the end adds no field
        }
    }
    return fields;
}

// Takes one line of six fields: path, type, context, mode, deploy status, resource manager name.
// Lines with another field count are dropped silently, illegal values with a log. The caller must
// hold mutex_, because this writes table_ without locking.
void PermissionManager::ParseConfigLine(const std::string &line) {
    std::vector<std::string> fields = SplitConfigLine(line);
    if (fields.size() != kConfigFields) {
        return;
    }
    const std::string &path = fields[0];
    const std::string &type = fields[1];
    const std::string &mode = fields[3];
    const std::string &deploy = fields[4];
    if (!OneOf(type, kLegalTypes)) {
        IAM_LOG(LOG_INFO, "Perm file: read illegal type %s, legal is --, -q or -r.\n", type.c_str());
        return;
    }
    if (!OneOf(mode, kLegalModes)) {
        IAM_LOG(LOG_INFO, "Perm file: read illegal mode %s, legal is -direct or -agent.\n", mode.c_str());
        return;
    }
    if (!OneOf(deploy, kLegalDeploys)) {
        IAM_LOG(
            LOG_ERR,
            "Resource deploy status %s illegal, legal is -single_service, -double_service or -not_service",
            deploy.c_str());
        return;
    }
    // Lines with "-direct" are legal but not stored, so a later lookup of their path misses as if
    // it were never listed.
    if (mode != "-agent") {
        return;
    }
    std::string context = PermUtils::GetInstance()->GetCmacCon(fields[2]);
    // Validation needs a running SELinux; when it is off, the converted context is kept unchecked.
    // A rejected context becomes "undefined" but the entry is still stored, so the service
    // questions keep working for that path.
    if (IsAuthEnabled() == 1 && AuthSecurityCheckContext(context.c_str()) != 0) {
        IAM_LOG(LOG_INFO, "Perm file: %s's context %s is invalid.\n", path.c_str(), context.c_str());
        context = "undefined";
    }
    // operator[] creates or reuses the entry, so when a path is listed twice the later line wins.
    ResourceConfigEntry &entry = table_[path];
    entry.context = context;
    entry.resMgrName = fields[5];
    entry.deployStatus = deploy;
}

void PermissionManager::LoadResourceConfig() {
    std::string path = WardenFsPath(kResourceConfigPath);
    std::stringstream text;
    int ret = PermUtils::GetInstance()->FileRead(path, text);
    // A failed read returns before table_ is touched, so entries from an earlier load stay in use.
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Perm file failed: read %s ret=%d.\n", path.c_str(), ret);
        return;
    }
    // Taken only after the file is read, so lookups do not wait for the disk. The table is not
    // cleared first: a repeated load overwrites paths it meets and keeps the others.
    std::lock_guard<std::mutex> guard(mutex_);
    for (std::string line; std::getline(text, line, '\n');) {
        ParseConfigLine(line);
    }
}

uint32_t PermissionManager::GetEnforceState() {
    return enforceState;
}

// In the sea domain the context is the bare type, elsewhere the full four-part form: "opdriver"
// gives "opdriver_t" or "system_u:object_r:opdriver_t:s0".
std::string PermissionManager::MakeSelinuxContext(const std::string &typeName, bool sea) {
    IAM_LOG(LOG_INFO, "Perm: get proc name=%s via PM.\n", typeName.c_str());
    if (sea) {
        return typeName + "_t";
    }
    return "system_u:object_r:" + typeName + "_t:s0";
}

std::string PermissionManager::GetContextByName(const std::string &name) {
    // The first match wins and parts match anywhere in the name, so the sea_ rows must come first:
    // "sea_aicpu_sd_0" also contains "aicpu_sd_" and would otherwise become opdriver instead of
    // sea_opdriver.
    static const struct {
        const char *part;
        const char *typeName;
    } kRenames[] = {
        {"sea_aicpu_sd_", "sea_opdriver"},
        {"sea_aicpu_cust_sd_", "sea_opforge"},
        {"aicpu_sd_", "opdriver"},
        {"aicpu_cust_sd_", "opforge"},
    };
    // A name is pasted into the context: only a plain one may build it.
    if (!IsPlainName(name)) {
        return UNDEFINED_CONTEXT;
    }
    bool sea = EnvManager::IsSeaDomain();
    std::string typeName = name;
    for (const auto &rename : kRenames) {
        if (name.find(rename.part) != std::string::npos) {
            typeName = rename.typeName;
            break;
        }
    }
    // Runs after the renames and compares whole names, so develop mode widens just these two tools
    // and not names that merely contain them.
    if (developMode == 1 && (name == "pmtest" || name == "pmctl")) {
        typeName = sea ? "sea_unconfined" : "unconfined";
    }
    return MakeSelinuxContext(typeName, sea);
}

std::string PermissionManager::GetContextByPid(const std::string &name, uint32_t pid) {
    std::string candidate = MakeSelinuxContext(name, EnvManager::IsSeaDomain());
    IAM_LOG(LOG_INFO, "Perm: get %s(%u)'s context=%s via name.\n", name.c_str(), pid, candidate.c_str());
    if (AuthSecurityCheckContext(candidate.c_str()) == 0) {
        return candidate;
    }
    std::string context;
    // Reached only when the policy rejects the context built from the name; the context the
    // process actually runs under is then used.
    if (GetPidContext(static_cast<int>(pid), context)) {
        IAM_LOG(LOG_INFO, "Perm: get %s(%u)'s context=%s via pid.\n", name.c_str(), pid, context.c_str());
        return context;
    }
    IAM_LOG(LOG_ERR, "Perm failed: get %s(%u)'s context via pid.\n", name.c_str(), pid);
    return UNDEFINED_CONTEXT;
}

// Converts the peer's context to this side's form: the sea domain cuts a full context down to its
// type, the other side expands a type to a full context.
std::string PermissionManager::GetContextViaPeer(const std::string &peerContext) {
    char *text = nullptr;
    int ret = EnvManager::IsSeaDomain() ? GetCmacConBySelinuxCon(peerContext.c_str(), &text)
                                        : GetSelinuxConByCmacCon(peerContext.c_str(), &text);
    if (ret == 0 && text != nullptr) {
        std::string context = text;
        // The text belongs to this function, so it is copied into a string before being freed. The
        // converters hand out no buffer when they fail, so the failure path has nothing to free.
        AuthFreeCon(text);
        IAM_LOG(LOG_INFO, "Perm: get context=%s via remote warden.\n", peerContext.c_str());
        return context;
    }
    IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING, "Perm conv: get context=%s via remote warden.\n",
                  peerContext.c_str());
    return UNDEFINED_CONTEXT;
}

std::string PermissionManager::GetProcContext(const IAMAppInfo &app, const std::string &peerContext,
                                              SourceProcess source) {
    if (selinuxEnabled == 0) {
        return UNCONFINED_CONTEXT;
    }
    // The reporter decides the source: the execution manager's reports are resolved by name and
    // then pid, a remote warden's from the text it sent; other values, the process manager's
    // included, go by name alone.
    switch (source) {
        case EXECUTION_MANAGER:
            return GetContextByPid(app.name, app.pid);
        case REMOTE_WARDEN:
            return GetContextViaPeer(peerContext);
        default:
            return GetContextByName(app.name);
    }
}

// Copies the entry out under the lock, so callers can read it after the lock is released while a
// load changes the table. On a miss, entry is left as it was.
bool PermissionManager::FindEntry(const std::string &path, ResourceConfigEntry &entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = table_.find(path);
    if (found == table_.end()) {
        return false;
    }
    entry = found->second;
    return true;
}

// "undefined" can mean an unknown path or a stored context the policy rejected; only the unknown
// path is logged here.
std::string PermissionManager::GetFileContext(const std::string &path) {
    if (selinuxEnabled == 0) {
        return "selinux_disable";
    }
    ResourceConfigEntry entry;
    if (!FindEntry(path, entry)) {
        IAM_LOG(LOG_ERR, "Perm file failed: cannot find %s's context.\n", path.c_str());
        return "undefined";
    }
    return entry.context;
}

bool PermissionManager::IsServiceOfResMgr(const std::string &path, const std::string &resMgrName) {
    ResourceConfigEntry entry;
    // A miss is simply false, without the error log the two questions below write.
    return FindEntry(path, entry) && entry.resMgrName == resMgrName;
}

bool PermissionManager::isService(const std::string &path) {
    ResourceConfigEntry entry;
    if (!FindEntry(path, entry)) {
        IAM_LOG(LOG_ERR, "Check file isService failed: cannot find %s.\n", path.c_str());
        return false;
    }
    // ParseConfigLine admits just three statuses, so this is true for both the single and the
    // double service.
    return entry.deployStatus != "-not_service";
}

bool PermissionManager::IsSingleService(const std::string &path) {
    ResourceConfigEntry entry;
    if (!FindEntry(path, entry)) {
        IAM_LOG(LOG_ERR, "Check file isService failed: cannot find %s.\n", path.c_str());
        return false;
    }
    return entry.deployStatus == "-single_service";
}

}  // namespace VuIam
