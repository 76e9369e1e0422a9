// Every fixed absolute path warden reads or writes is named here and reached
// through WardenFsPath, which puts the folder of WARDEN_FS_ROOT (when set
// and not empty) in front, so tests run the real program on fixture trees.
#ifndef WARDEN_BASE_FS_ROOT_H
#define WARDEN_BASE_FS_ROOT_H

#include <string>

namespace VuIam {

inline constexpr const char *kFsRootEnv = "WARDEN_FS_ROOT";

inline constexpr const char *kDefaultEntryYamlPath = "/etc/kvt/base-plat/qelservice/IAM_server_startup.yaml";
inline constexpr const char *kIamShmDir = "/dev/shm/iam/";
inline constexpr const char *kPipelinkDir = "/dev/shm/iam/pipelink/";
inline constexpr const char *kDependencyYamlPath = "/etc/kvt/base-plat/resconfig/dependency.yaml";
inline constexpr const char *kResourceConfigPath = "/etc/kvt/base-plat/resconfig/resource_config.fc";
inline constexpr const char *kProcCmdlinePath = "/proc/cmdline";

// fixedPath with the root folder in front; fixedPath itself without one.
std::string WardenFsPath(const std::string &fixedPath);

}  // namespace VuIam

#endif
