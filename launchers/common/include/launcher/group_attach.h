// Joining the device groups named on a launcher's command line, one by one
// through the driver, stopping at the first refusal.
#ifndef LAUNCHER_GROUP_ATTACH_H
#define LAUNCHER_GROUP_ATTACH_H

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

struct GroupAttachOptions {
    int32_t timeoutMs = -1;        // the driver's wait for each group; -1 for ever
    bool logEachAttempt = false;   // an information line before each attach
    // Also handed the text of the error line (opforge keeps it in its
    // worker's error record); nullptr for none.
    void (*recordError)(const char *step, int line, const char *text) = nullptr;
};

// Logs each success as an event and the failure as an error, under the
// caller's step name; false on the first group the driver refuses.
bool AttachGroups(const std::vector<std::string> &names, const char *step, const GroupAttachOptions &options);

}  // namespace launcher

#endif
