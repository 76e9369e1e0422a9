// Test-only seams of the application table: a ready message that is still in
// its callback while the table closes its channel, and a start of a process
// that comes while another one's end of the same name is under way, happen
// only rarely, so tests hold them there.
#ifndef WARDEN_CORE_APP_GRAPH_TEST_HOOKS_H
#define WARDEN_CORE_APP_GRAPH_TEST_HOOKS_H

#include <cstdint>
#include <functional>
#include <string>

namespace VuIam {

// Runs at the start of every ready callback, before the table's lock is
// taken; an empty hook (the default) does nothing.
void SetReadyHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook);

// Runs on the end report of pid, a process outside the table, once it was
// found the last process of name and before the name's status registrations
// and shared-memory files go; an empty hook (the default) does nothing.
void SetLastOfNameHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook);

}  // namespace VuIam

#endif
