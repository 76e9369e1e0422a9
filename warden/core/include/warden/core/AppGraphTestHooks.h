// Test-only seams of the application table: a ready message that is still in
// its callback while the table closes its channel, two reports of one
// application that overlap, and a start of a process that comes while another
// one's end of the same name is under way, happen only rarely, so tests hold
// them there.
#ifndef WARDEN_CORE_APP_GRAPH_TEST_HOOKS_H
#define WARDEN_CORE_APP_GRAPH_TEST_HOOKS_H

#include <cstdint>
#include <functional>
#include <string>

namespace VuIam {

// Runs at the start of every ready callback, before the table's lock is
// taken; an empty hook (the default) does nothing.
void SetReadyHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook);

// Run for a report of a managed application: beforeUnit when it has come,
// before its unit begins; decided once the table has decided on it, before
// its steps. Empty hooks (the default) do nothing.
struct ReportHooks {
    std::function<void(const std::string &name, uint32_t pid)> beforeUnit;
    std::function<void(const std::string &name, uint32_t pid)> decided;
};
void SetReportHooksForTest(ReportHooks hooks);

// Runs on the end report of pid, a process outside the table, once it was
// found the last process of name and before the name's status registrations
// and shared-memory files go; an empty hook (the default) does nothing.
void SetLastOfNameHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook);

}  // namespace VuIam

#endif
