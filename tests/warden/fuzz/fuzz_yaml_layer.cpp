// A YAML file as the start-up files may hold it, loaded and then read
// through every accessor of the YAML layer, nested maps and sequences
// included. Anchors and aliases may make the node graph cyclic (libyaml
// lets an alias name the node that contains it), so the walk is bounded in
// depth and in the number of nodes it visits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_quiet_log.h"
#include "fuzz_scratch_dir.h"
#include "warden/base/IamKvsTypeYaml.h"

using namespace VuIam;

namespace {

constexpr int kMaxDepth = 8;
constexpr int kMaxLookups = 16;  // GetSubYaml per map: each is a linear search

void Walk(const YamlNode &node, int depth, int &budget) {
    if (depth > kMaxDepth || --budget < 0) {
        return;
    }
    std::string text = GetYamlString(node);
    (void)CheckPathIllegalChars(text);
    (void)GetYamlKey(node);
    (void)GetYamlBool(node);
    (void)GetYamlUint64(node);
    (void)GetStringSequence(node);
    (void)GetUint32Sequence(node);
    std::vector<YamlNode> entries;
    if (GetYamlArray(node, entries)) {
        int lookups = 0;
        for (const auto &entry : entries) {
            YamlNode value;
            if (lookups++ < kMaxLookups && GetSubYaml(node, entry.key, value) && value.key != entry.key) {
                abort();  // a lookup names what it found
            }
            Walk(entry, depth + 1, budget);
        }
    }
    for (const auto &item : GetYamlNodeSequence(node)) {
        Walk(item, depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!FuzzWriteScratchFile("doc.yaml", data, size)) {
        return 0;
    }
    YamlNode root;
    if (LoadYaml(root, FuzzScratchDir() + "/doc.yaml")) {
        int budget = 10000;
        Walk(root, 0, budget);
    }
    return 0;
}
