#include "registry.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "endpoint.h"
#include "nodestructor/no_destructor.h"

namespace pipelink {
namespace {

struct Table {
    // Shared for lookups: every request and answer looks its descriptor up.
    std::shared_mutex mu;
    int next = 1;
    std::unordered_map<int, std::shared_ptr<Endpoint>> endpoints;
};

// Never destroyed: library threads and late callers may still look it up
// while the process exits.
Table &TheTable() {
    static NoDestructor<Table> table;
    return *table;
}

}  // namespace

int ReserveDescriptor() {
    Table &t = TheTable();
    std::lock_guard<std::shared_mutex> lock(t.mu);
    if (t.next == INT_MAX) {
        return -EMFILE;
    }
    return t.next++;
}

void InsertEndpoint(int fd, const std::shared_ptr<Endpoint> &endpoint) {
    Table &t = TheTable();
    std::lock_guard<std::shared_mutex> lock(t.mu);
    t.endpoints[fd] = endpoint;
}

std::shared_ptr<Endpoint> FindEndpoint(int fd) {
    Table &t = TheTable();
    std::shared_lock<std::shared_mutex> lock(t.mu);
    auto it = t.endpoints.find(fd);
    return it == t.endpoints.end() ? nullptr : it->second;
}

std::shared_ptr<Endpoint> RemoveEndpoint(int fd) {
    Table &t = TheTable();
    std::lock_guard<std::shared_mutex> lock(t.mu);
    auto it = t.endpoints.find(fd);
    if (it == t.endpoints.end()) {
        return nullptr;
    }
    auto endpoint = it->second;
    t.endpoints.erase(it);
    return endpoint;
}

}  // namespace pipelink
