// Read-only, typed access to YAML files over libyaml. One loaded file is a
// YamlDocument shared by every YamlNode taken from it.
#ifndef WARDEN_BASE_IAM_KVS_TYPE_YAML_H
#define WARDEN_BASE_IAM_KVS_TYPE_YAML_H

#include <yaml.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VuIam {

struct YamlDocument {
    YamlDocument() = default;
    ~YamlDocument();
    YamlDocument(const YamlDocument &) = delete;
    YamlDocument &operator=(const YamlDocument &) = delete;

    yaml_document_t document{};
    bool loaded = false;
};

// A value record: a copy of libyaml's node, kept valid by the shared document.
struct YamlNode {
    std::shared_ptr<YamlDocument> document;
    yaml_node_t node{};
    std::string key;
};

bool LoadYaml(YamlNode &root, const std::string &path);
std::string GetYamlKey(const YamlNode &node);
std::string GetYamlString(const YamlNode &node);
bool GetYamlBool(const YamlNode &node);
uint64_t GetYamlUint64(const YamlNode &node);
uint64_t StringToUint64(const std::string &text);
bool GetSubYaml(const YamlNode &map, const std::string &key, YamlNode &value);
bool GetYamlArray(const YamlNode &map, std::vector<YamlNode> &entries);
std::vector<std::string> GetStringSequence(const YamlNode &node);
std::vector<uint32_t> GetUint32Sequence(const YamlNode &node);
std::vector<YamlNode> GetYamlNodeSequence(const YamlNode &node);

// 0, or -EINVAL when the path holds a shell metacharacter or a newline.
int CheckPathIllegalChars(const std::string &path);

}  // namespace VuIam

#endif
