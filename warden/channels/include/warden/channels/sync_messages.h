// The texts exchanged with the peer instance on the pipe "sea_warden":
// process reports (type 4), the handshake (type 8), resource states
// (type 9) and the security extension's record (type 10000). Building and
// reading only; no I/O. Every received field is checked, because the peer is
// another program whose words become process contexts and resource states.
#ifndef WARDEN_CHANNELS_SYNC_MESSAGES_H
#define WARDEN_CHANNELS_SYNC_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "warden/base/Serialization.h"
#include "warden/base/sync_proc_info.h"
#include "xpc_enhance.h"

namespace VuIam {

enum SyncMsgType : uint32_t {
    SYNC_MSG_PROC_INFO = 4,
    SYNC_MSG_HANDSHAKE = 8,
    SYNC_MSG_RES_STATUS = 9,
    SYNC_MSG_XPC_INFO = 10000,
};

enum IAMResourceStatusValue : uint32_t {
    SYNC_RES_READY = 0,
    SYNC_RES_FAIL = 1,
};

struct SyncResStatus {
    std::string name;
    uint32_t status = SYNC_RES_READY;
};

// Longest name a peer may report: process names as the application table
// accepts them, resource names as the channels accept them.
constexpr unsigned long SYNC_PROC_NAME_MAX = 100;
constexpr unsigned long SYNC_RES_NAME_MAX = 255;

// Names as the receiver accepts them and the sender sends them, so that no
// record is sent only to be dropped: 1 to the limit bytes, no NUL, no '#',
// and for a resource the prefix of the domain it belongs to ("dp:", "sea:").
bool IsSyncProcName(const std::string &name);
bool IsSyncResName(const std::string &name, const std::string &prefix);

// One item per record, in order. A record whose name the peer would drop, or
// whose item would not fit a piece, is left out and logged: resending it
// could never succeed. ownPrefix: this domain's resource name prefix.
std::vector<PackedItem> PackSyncProcInfoReport(const std::vector<IAMSyncProcInfo> &procs);
std::vector<PackedItem> PackSyncResStatusReport(const std::vector<SyncResStatus> &res,
                                                const std::string &ownPrefix);
// The type-10000 piece: pid, "#", info; textLen 0 when the text does not fit.
PieceMsg CombineXpcMsg(const XpcInfo &xpc);

// Readers of a received piece. out is replaced by the entries that are
// complete and valid (the others are dropped with a line that names them);
// a text longer than MSG_SIZE_MAX, or a count that is not a number, leaves
// it empty. A count larger than the entries the text holds reads the
// entries it holds.
void UnpackedSyncProcInfoRequest(const PieceMsg &piece, std::vector<IAMSyncProcInfo> &out);
// Only names that start with peerPrefix (the peer domain's "sea:" or "dp:").
void UnpackedSyncResStatusRequest(const PieceMsg &piece, const std::string &peerPrefix,
                                  std::vector<SyncResStatus> &out);
// false (out untouched) unless the text is a pid above 0, "#", one token.
bool UnpackXpcMsg(const PieceMsg &piece, XpcInfo &out);

}  // namespace VuIam

#endif
