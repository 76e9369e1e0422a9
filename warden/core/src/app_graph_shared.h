// What the parts of the application table share. The table is written in
// AppGraph.cpp (the table, its state machine applied, requests and waits),
// AppGraph.startup.cpp (Init and the boot order), AppGraph.stop.cpp (stops,
// restarts by request and after a crash) and AppGraph.reports.cpp (state
// reports, the ready message, clean-up). The log's source name is a file's
// name up to its first dot, so every line of the table says AppGraph.
#ifndef WARDEN_CORE_APP_GRAPH_SHARED_H
#define WARDEN_CORE_APP_GRAPH_SHARED_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "warden/base/app_info.h"

namespace VuIam {

class AppGraph;

namespace appgraph {

inline constexpr const char *kProcMgrName = "PROCMGR";
inline constexpr const char *kEmName = "EM";

// The pipe a report came on, as log lines name it.
inline const char *ReporterName(SourceProcess source) {
    return source == EXECUTION_MANAGER ? kEmName : kProcMgrName;
}

// Guards the table and every run-time field of its entries; waits sleep on
// the condition, which every move that may end a wait notifies.
std::mutex &runStateMutex();
std::condition_variable &runStateCond();

// Set by Init together with the table; the ready callback ignores what comes earlier.
std::atomic<AppGraph *> &appGraphInstance();

// The test seams of AppGraphTestHooks.h.
void RunReportBeforeUnitHook(const std::string &name, uint32_t pid);
void RunReportTakenHook(const std::string &name, uint32_t pid);

inline uint32_t Length(const std::string &name) {
    return static_cast<uint32_t>(name.size());
}

}  // namespace appgraph
}  // namespace VuIam

#endif
