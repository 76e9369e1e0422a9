// Messages of the peer warden on the pipe "sea_warden": the input is cut into
// requests of one piece record each (a shorter tail is one more request), and
// each goes to a fresh synchroniser's receive callback, so that a process
// report may announce the peer's warden before its security record. Each
// whole piece is also read by the three readers, whose results are checked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_quiet_log.h"
#include "warden/channels/SyncProcMgr.h"
#include "warden/channels/sync_messages.h"

using namespace VuIam;

namespace {

// Whether text holds a blank, a control byte or '#'.
bool HasSeparator(const std::string &text) {
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f || c == '#') {
            return true;
        }
    }
    return false;
}

// The readers give only complete, valid records, and never more than the
// text could hold (a type-4 entry takes at least 8 bytes, a type-9 one 3).
void CheckReaders(const PieceMsg &piece) {
    size_t textLen = piece.textLen <= MSG_SIZE_MAX ? static_cast<size_t>(piece.textLen) : 0;
    std::vector<IAMSyncProcInfo> procs;
    UnpackedSyncProcInfoRequest(piece, procs);
    if (procs.size() > textLen / 8) {
        abort();
    }
    for (const auto &p : procs) {
        if (!IsSyncProcName(p.name) || HasSeparator(p.info) || p.pid == 0 ||
            p.state > INVALID_INTERMEDIATE_STATE) {
            abort();
        }
    }
    for (const char *prefix : {"sea:", "dp:"}) {
        std::vector<SyncResStatus> res;
        UnpackedSyncResStatusRequest(piece, prefix, res);
        if (res.size() > textLen / 3) {
            abort();
        }
        for (const auto &r : res) {
            if (!IsSyncResName(r.name, prefix) || r.status > SYNC_RES_FAIL) {
                abort();
            }
        }
    }
    XpcInfo xpc{"untouched", 7};
    if (UnpackXpcMsg(piece, xpc)) {
        if (xpc.pid == 0 || xpc.info.empty() || HasSeparator(xpc.info)) {
            abort();
        }
    } else if (xpc.pid != 7 || xpc.info != "untouched") {
        abort();
    }
}

// Hands one request of exactly size bytes to the receive callback.
void Receive(SyncProcMgr &sync, const uint8_t *data, size_t size) {
    auto *copy = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
    if (copy == nullptr) {
        return;
    }
    if (size != 0) {
        memcpy(copy, data, size);
    }
    EzcomRequest request{1, size != 0 ? copy : nullptr, static_cast<uint32_t>(size)};
    // No pipe behind the descriptor: the answer fails and is not examined.
    sync.ReceiveSyncMsg(-1, &request);
    free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4 * sizeof(PieceMsg)) {
        return 0;
    }
    // Host 2 in the second domain: reads "dp:" resources. Nothing is started.
    SyncProcMgr sync(SyncProcMgr::Settings{2, true, "/nonexistent"}, SyncProcMgr::Hooks{});
    std::vector<std::string> heard;
    sync.RegRemoteProcChangeCallBack([&heard](const std::vector<IAMSyncProcInfo> &procs) {
        for (const auto &p : procs) {
            heard.push_back(p.name);
        }
    });
    size_t at = 0;
    do {
        size_t part = size - at < sizeof(PieceMsg) ? size - at : sizeof(PieceMsg);
        Receive(sync, data + at, part);
        if (part == sizeof(PieceMsg)) {
            PieceMsg piece;
            memcpy(&piece, data + at, sizeof(piece));
            CheckReaders(piece);
        }
        at += part;
    } while (at < size);
    for (const auto &name : heard) {
        if (!IsSyncProcName(name)) {
            abort();
        }
    }
    return 0;
}
