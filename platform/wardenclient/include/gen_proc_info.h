// A process that holds (or is about to hold) a VFS channel. The client
// library's dispatcher hands references to it to warden's command handlers,
// so field order and widths are fixed.
#ifndef WARDENCLIENT_GEN_PROC_INFO_H
#define WARDENCLIENT_GEN_PROC_INFO_H

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace VuIam {

// Descriptor of a record whose channel is not open yet.
inline constexpr int32_t GEN_PROC_FD_UNSET = -92;
// Source of warden's own record, beyond the reporters' SourceProcess values.
inline constexpr int32_t GEN_PROC_SOURCE_SELF = 3;

struct GenProcInfo {
    std::atomic<int32_t> fd;
    uint32_t pid;
    uint32_t gid;
    std::string name;
    std::string context;
    int32_t source;

    GenProcInfo(uint32_t procPid, uint32_t procGid, std::string procName, std::string procContext,
                int32_t procSource)
        : fd(GEN_PROC_FD_UNSET),
          pid(procPid),
          gid(procGid),
          name(std::move(procName)),
          context(std::move(procContext)),
          source(procSource) {}

    // A command arriving before the open finished names the channel.
    void AdoptFd(int32_t receivedOn) {
        int32_t current = fd.load();
        if (current < 1) {
            fd.compare_exchange_strong(current, receivedOn);
        }
    }
};

}  // namespace VuIam

#endif
