// Test-only seam of the application table: a ready message that is still in
// its callback while the table closes its channel happens only rarely, so
// tests hold it there.
#ifndef WARDEN_CORE_APP_GRAPH_TEST_HOOKS_H
#define WARDEN_CORE_APP_GRAPH_TEST_HOOKS_H

#include <cstdint>
#include <functional>
#include <string>

namespace VuIam {

// Runs at the start of every ready callback, before the table's lock is
// taken; an empty hook (the default) does nothing.
void SetReadyHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook);

}  // namespace VuIam

#endif
