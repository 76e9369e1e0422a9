// The piece record in which warden talks to the process manager and to its
// peer instance, the text items inside it, the packing of items into as few
// pieces as fit, and the reading of received application-state lists.
#ifndef WARDEN_BASE_SERIALIZATION_H
#define WARDEN_BASE_SERIALIZATION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "warden/base/app_info.h"

namespace VuIam {

constexpr size_t PIECE_MSG_SIZE = 3984;
constexpr size_t PIECE_TEXT_SIZE = 3964;
// Receivers accept a piece whose text is at most this long.
constexpr size_t MSG_SIZE_MAX = 3960;
// Longest item a builder accepts: alone in a piece it still gets "1#" in
// front, and the whole text must stay within MSG_SIZE_MAX.
constexpr size_t ITEM_SIZE_MAX = MSG_SIZE_MAX - 2;

// Little-endian on the wire, as the processor stores it.
struct PieceMsg {
    uint32_t msgType;
    uint32_t reserved0;
    uint64_t textLen;
    char text[PIECE_TEXT_SIZE];
    uint32_t reserved1;
};
static_assert(sizeof(PieceMsg) == PIECE_MSG_SIZE, "a piece is 3984 bytes");

struct PackedItem {
    uint32_t size;  // bytes in text
    std::string text;
};

struct StartAppInfo {
    std::string appName;
    std::vector<std::string> arguments;
};

enum AppProcState : uint32_t {
    RUNNING_NORMAL_START = 0,
    RUNNING_NORMAL_RESTART = 1,
    RUNNING_ABNORMAL_TERM_TIMEOUT = 2,
    TERMINATED_NORMAL_EXIT = 3,
    TERMINATED_ABNORMAL_EXIT = 4,
    INVALID_INTERMEDIATE_STATE = 5,
};

// Printable names of the wire values, for log lines.
const char *AppProcStateName(uint32_t state);
const char *AppExitReasonName(uint32_t reason);
const char *SourceProcessName(int32_t source);

// Appends one piece: the count, "#", then the items text.
void CombineMsg(uint32_t type, uint32_t count, const std::string &items, std::vector<PieceMsg> &out);
// Sorts items (by size, then text) and appends the pieces; false only for no items.
bool CombinePiecesMsg(uint32_t type, std::vector<PackedItem> &items, std::vector<PieceMsg> &out);

// Builders append one item per entry; false (items so far kept) for an item
// longer than ITEM_SIZE_MAX.
bool PackStartRequest(const std::vector<StartAppInfo> &apps, std::vector<PackedItem> &items);
bool PackRestartRequest(const std::vector<StartAppInfo> &apps, std::vector<PackedItem> &items);
bool PackTermRequest(const std::vector<StartAppInfo> &apps, std::vector<PackedItem> &items);
bool PackBaseServiceStateRequest(uint32_t state, std::vector<PackedItem> &items);

// Replaces out with the entries of a received list; only entries read in
// full are kept, and an unusable piece leaves out empty.
void UnpackedAppStateRequest(const PieceMsg &piece, std::vector<IAMAppInfo> &out);

}  // namespace VuIam

#endif
