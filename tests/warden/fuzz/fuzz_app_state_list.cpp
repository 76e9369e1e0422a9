// A message on warden's process-manager pipes as a peer sends it: the bytes
// go to the link's receive callback, and a piece record made from them (its
// text length taken from the input, so it may lie) is unpacked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "fuzz_support.h"  // a C header
}
#include "warden/base/Serialization.h"
#include "warden/core/PMHandler.h"

using namespace VuIam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        FuzzSilenceLog();
        PMHandler::GetInstance().RegAppStateChangeCallBack(
            [](const std::vector<IAMAppInfo> &apps, SourceProcess) {
                for (const auto &app : apps) {
                    if (app.state > 5 || app.reason > 2) {
                        abort();  // out-of-range values must have been mapped
                    }
                }
            });
        return true;
    }();
    (void)once;
    if (size > 8000) {
        return 0;
    }
    auto *copy = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
    if (copy == nullptr) {
        return 0;
    }
    if (size != 0) {
        memcpy(copy, data, size);
    }
    EzcomRequest request{1, size != 0 ? copy : nullptr, static_cast<uint32_t>(size)};
    PMHandler::ReceiveMsg(1, &request, PROCESS_MANAGER);
    free(copy);

    // The first 8 bytes are the text length, the rest the text.
    PieceMsg piece{};
    piece.msgType = APP_STATE_LIST;
    if (size >= sizeof(piece.textLen)) {
        memcpy(&piece.textLen, data, sizeof(piece.textLen));
        size_t text = size - sizeof(piece.textLen);
        memcpy(piece.text, data + sizeof(piece.textLen),
               text < sizeof(piece.text) ? text : sizeof(piece.text));
    }
    std::vector<IAMAppInfo> apps(3);
    UnpackedAppStateRequest(piece, apps);
    if (apps.size() > 3960) {
        abort();
    }
    return 0;
}
