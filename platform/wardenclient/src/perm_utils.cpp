#include "perm_utils.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "env_manager.h"
#include "singleton_protector.h"

namespace VuIam {

int NullUtils::FileRead(const std::string &, std::stringstream &) {
    return 0;
}

std::string NullUtils::GetCmacCon(const std::string &) {
    return "undefined";
}

std::string NullUtils::AdaptProcNameToContext(const std::string &, bool) {
    return "undefined";
}

std::shared_ptr<BaseUtils> PermUtils::GetInstance() {
    SharedInstance<PermUtils> &shared =
        ProcessShared<PermUtils>::Get([] { return std::make_shared<PermUtils>(); });
    return TakeOrTwin<BaseUtils, NullUtils>(shared.tmpRef);
}

int PermUtils::FileRead(const std::string &path, std::stringstream &out) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return errno != 0 ? -errno : -ENOENT;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return -EIO;
    }
    out << text.str();
    return 0;
}

std::string PermUtils::GetCmacCon(const std::string &context) {
    if (!EnvManager::IsSeaDomain()) {
        return context;
    }
    std::vector<std::string> parts;
    std::stringstream fields(context);
    for (std::string part; std::getline(fields, part, ':');) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts.size() == 4 ? parts[2] : context;
}

std::string PermUtils::AdaptProcNameToContext(const std::string &name, bool sea) {
    return sea ? name + "_t" : "system_u:object_r:" + name + "_t:s0";
}

}  // namespace VuIam
