/*
 * Reads a YAML file with libyaml into a tree and gives typed access to its nodes. LoadYaml must
 * succeed first and yields the root; GetSubYaml, GetYamlArray and GetYamlNodeSequence step down
 * from there, and the scalar and sequence getters turn nodes into values. A YamlNode is a shallow
 * copy of a libyaml node whose pointers lead into the parsed document, so nodes share ownership of
 * that document and it is freed with the last of them. The value getters answer a node of the
 * wrong kind with an empty, zero or false value instead of an error.
 */
#include "warden/base/IamKvsTypeYaml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

// realpath may write up to PATH_MAX bytes into a caller's buffer, which is 4096 on Linux; a
// smaller array could be overrun.
constexpr size_t kRealPathBufSize = 4096;

// A node without a document is of no kind, so the getters can take a default-made YamlNode without
// touching its unset contents.
bool IsKind(const YamlNode &node, yaml_node_type_t kind) {
    return node.document != nullptr && node.node.type == kind;
}

yaml_node_t *GetNode(const YamlNode &owner, int index) {
    if (owner.document == nullptr) {
        return nullptr;
    }
    return yaml_document_get_node(&owner.document->document, index);
}

// Text of a scalar; a mapping or sequence where text is expected reads as "".
std::string ScalarText(const yaml_node_t *node) {
    // The stored length is used instead of a search for a terminator, so a zero byte inside the
    // scalar is kept.
    if (node == nullptr || node->type != YAML_SCALAR_NODE || node->data.scalar.value == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char *>(node->data.scalar.value), node->data.scalar.length);
}

// convert(item) of every item of a sequence node; empty when node is no
// sequence, and empty after logging what (a "... sequence" text) when an item
// is missing.
template <typename T, typename Convert>
std::vector<T> CollectSequence(const YamlNode &node, const char *what, Convert convert) {
    std::vector<T> result;
    if (!IsKind(node, YAML_SEQUENCE_NODE)) {
        return result;
    }
    // top is one past the last item in use, whereas libyaml's end marks the allocated space;
    // looping to end would read unused slots.
    for (yaml_node_item_t *it = node.node.data.sequence.items.start; it < node.node.data.sequence.items.top;
         ++it) {
        yaml_node_t *item = GetNode(node, *it);
        if (item == nullptr) {
            IAM_LOG(LOG_ERR, "Get %s failed, the node ptr is nullptr, default as empty", what);
            // Items already converted are dropped too, so a caller gets the whole list or nothing.
            return {};
        }
        result.push_back(convert(item));
    }
    return result;
}

// A read-only descriptor of a regular file, or -1. Without O_NONBLOCK the
// open of a FIFO would wait for a writer for ever; the flag changes nothing
// for the regular file that is then required.
int OpenRegularFile(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is read afterwards.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes what LoadYaml opened, on every path after the parser exists.
struct ParserGuard {
    // file must be set before the guard goes out of scope, because fclose does not accept null.
    // The parser is deleted first, while the stream it reads from is still open.
    yaml_parser_t parser{};
    FILE *file = nullptr;
    ~ParserGuard() {
        yaml_parser_delete(&parser);
        fclose(file);
    }
};

}  // namespace

YamlDocument::~YamlDocument() {
    if (loaded) {
        yaml_document_delete(&document);
    }
}

// Parses the first document of the file. Use root only after true: a late failure can already have
// replaced its document.
bool LoadYaml(YamlNode &root, const std::string &path) {
    char resolved[kRealPathBufSize] = {0};
    if (realpath(path.c_str(), resolved) == nullptr) {
        IAM_LOG(LOG_NOTICE, "Not found file, yamlPath=%s", path.c_str());
        return false;
    }
    int fd = OpenRegularFile(resolved);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            // Until fdopen succeeds the descriptor belongs to this function; afterwards the FILE
            // owns it and fclose closes both, so a further close would hit a descriptor that may
            // already be reused.
            close(fd);
        }
        IAM_LOG(LOG_ERR, "Load yaml=%s failed, open failed", resolved);
        return false;
    }
    ParserGuard guard;
    guard.file = file;
    if (yaml_parser_initialize(&guard.parser) == 0) {
        IAM_LOG(LOG_ERR, "Load yaml=%s failed, init yaml paser failed", resolved);
        return false;
    }
    yaml_parser_set_input_file(&guard.parser, file);

    root.document = std::make_shared<YamlDocument>();
    if (yaml_parser_load(&guard.parser, &root.document->document) == 0) {
        // libyaml frees a partly built document itself on failure.
        IAM_LOG(LOG_ERR, "Load yaml=%s failed, init yaml paser failed", resolved);
        return false;
    }
    // From here on ~YamlDocument has to free the tree. Setting the flag before the load succeeded
    // would make it free a document that libyaml has already released.
    root.document->loaded = true;
    yaml_node_t *rootNode = yaml_document_get_root_node(&root.document->document);
    // A file that is empty or holds only comments parses without error but has no root node, and
    // so counts as a failed load.
    if (rootNode == nullptr) {
        IAM_LOG(LOG_ERR, "Load yaml=%s failed, root node is nullptr", resolved);
        return false;
    }
    root.node = *rootNode;
    return true;
}

std::string GetYamlKey(const YamlNode &node) {
    return node.key;
}

std::string GetYamlString(const YamlNode &node) {
    if (!IsKind(node, YAML_SCALAR_NODE)) {
        return std::string();
    }
    return ScalarText(&node.node);
}

// True when the text contains "true" in any letter case; "yes", "on" and "1" read as false, as
// does an empty or non-scalar node.
bool GetYamlBool(const YamlNode &node) {
    std::string text = GetYamlString(node);
    if (text.empty()) {
        return false;
    }
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text.find("true") != std::string::npos;
}

// Takes the leading number and ignores what follows: "12ms" gives 12 and "abc" gives 0. A number
// too large for 64 bits gives the largest uint64_t.
uint64_t StringToUint64(const std::string &text) {
    uint64_t value = 0;
    std::stringstream stream;
    stream << text;
    stream >> value;
    return value;
}

uint64_t GetYamlUint64(const YamlNode &node) {
    std::string text = GetYamlString(node);
    if (text.empty()) {
        return 0;
    }
    return StringToUint64(text);
}

// Searches the pairs in file order and takes the first match. An absent key returns false without
// a log line, so optional settings can be probed; value is untouched whenever the result is false.
bool GetSubYaml(const YamlNode &map, const std::string &key, YamlNode &value) {
    if (!IsKind(map, YAML_MAPPING_NODE)) {
        IAM_LOG(LOG_WARNING, "Get sub yaml of %s, the type is not map", key.c_str());
        return false;
    }
    for (yaml_node_pair_t *pair = map.node.data.mapping.pairs.start; pair < map.node.data.mapping.pairs.top;
         ++pair) {
        yaml_node_t *valueNode = GetNode(map, pair->value);
        yaml_node_t *keyNode = GetNode(map, pair->key);
        if (valueNode == nullptr || keyNode == nullptr) {
            IAM_LOG(LOG_ERR, "Get sub yaml of %s failed, node ptr is nullptr", key.c_str());
            return false;
        }
        if (ScalarText(keyNode) == key) {
            value.document = map.document;
            value.node = *valueNode;
            value.key = key;
            return true;
        }
    }
    return false;
}

// Works on a mapping, not a sequence: each pair becomes a node that carries its key. Nodes are
// appended, so earlier contents of entries stay, as do the nodes added before a failure.
bool GetYamlArray(const YamlNode &map, std::vector<YamlNode> &entries) {
    if (!IsKind(map, YAML_MAPPING_NODE)) {
        IAM_LOG(LOG_WARNING, "Get yaml array, the type is not map");
        return false;
    }
    for (yaml_node_pair_t *pair = map.node.data.mapping.pairs.start; pair < map.node.data.mapping.pairs.top;
         ++pair) {
        yaml_node_t *valueNode = GetNode(map, pair->value);
        yaml_node_t *keyNode = GetNode(map, pair->key);
        if (valueNode == nullptr || keyNode == nullptr) {
            IAM_LOG(LOG_ERR, "Get yaml array failed, the node ptr is nullptr");
            return false;
        }
        entries.push_back(YamlNode{map.document, *valueNode, ScalarText(keyNode)});
    }
    return true;
}

std::vector<std::string> GetStringSequence(const YamlNode &node) {
    return CollectSequence<std::string>(node, "string sequence",
                                        [](const yaml_node_t *item) { return ScalarText(item); });
}

// An empty or non-numeric item becomes 0 instead of being skipped, so results keep the positions
// of the items: 5, x, 7 gives 5, 0, 7. A number above the 32-bit range becomes 4294967295.
std::vector<uint32_t> GetUint32Sequence(const YamlNode &node) {
    return CollectSequence<uint32_t>(node, "uint32 sequence", [](const yaml_node_t *item) {
        std::string text = ScalarText(item);
        uint32_t value = 0;
        if (!text.empty()) {
            std::stringstream stream(text);
            stream >> value;
        }
        return value;
    });
}

std::vector<YamlNode> GetYamlNodeSequence(const YamlNode &node) {
    return CollectSequence<YamlNode>(node, "yaml node sequence",
                                     [&node](const yaml_node_t *item) { return YamlNode{node.document, *item, ""}; });
}

// Returns -EINVAL as soon as one of the listed characters occurs anywhere in path. It looks only
// at the text, not at the file system, and an empty path gives 0.
int CheckPathIllegalChars(const std::string &path) {
    static const char *const kIllegal[] = {"|", ";", "&", "$", "<", ">", "`", "\\", "'", "\"", "{",
                                           "}", "(", ")", "[", "]", "~", "*", "?",  "!", "\n"};
    for (const char *c : kIllegal) {
        if (path.find(c) != std::string::npos) {
            return -EINVAL;
        }
    }
    return 0;
}

}  // namespace VuIam
