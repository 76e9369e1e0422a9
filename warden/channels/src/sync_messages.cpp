#include "warden/channels/sync_messages.h"

#include <cctype>
#include <cstring>

#include "sync_log.h"

namespace VuIam {
namespace {

// Reads the '#'-terminated fields of a piece's text, never past textLen.
class FieldCursor {
  public:
    FieldCursor(const char *text, size_t len) : text_(text), len_(len) {}

    // The next field without its '#'; false when the text ends first.
    bool Next(std::string &field) {
        const void *hash = memchr(text_ + pos_, '#', len_ - pos_);
        if (hash == nullptr) {
            return false;
        }
        size_t end = static_cast<size_t>(static_cast<const char *>(hash) - text_);
        field.assign(text_ + pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

  private:
    const char *text_;
    size_t len_;
    size_t pos_ = 0;
};

// Plain decimal digits that fit 32 bits; no sign, no blanks.
bool ParseU32(const std::string &text, uint32_t &value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// A context is one token: no blank or control byte, and no '#' (the
// separator cannot occur inside a field anyway).
bool IsOneToken(const std::string &text) {
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f || c == '#') {
            return false;
        }
    }
    return true;
}

// 1 to limit bytes, none of them NUL or the field separator '#'. Checked
// alike by the sender and the receiver, and without a log line of its own:
// the caller says which record it leaves out.
bool IsSyncName(const std::string &name, size_t limit) {
    return !name.empty() && name.size() <= limit && name.find('\0') == std::string::npos &&
           name.find('#') == std::string::npos;
}

// A field for a log line: bytes outside printable ASCII, and the backslash,
// as \xHH, and no more than kShownBytes of it, so that a peer's text can
// neither forge log lines nor flood them.
constexpr size_t kShownBytes = 64;
std::string Loggable(const std::string &field) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    size_t n = field.size() < kShownBytes ? field.size() : kShownBytes;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xf];
        }
    }
    if (n < field.size()) {
        shown += "...(" + std::to_string(field.size()) + " bytes)";
    }
    return shown;
}

// The text of a received piece, or false when it is too long to be one.
bool PieceText(const PieceMsg &piece, FieldCursor &cursor, uint32_t &count) {
    if (piece.textLen > MSG_SIZE_MAX) {
        return false;
    }
    cursor = FieldCursor(piece.text, static_cast<size_t>(piece.textLen));
    std::string field;
    return cursor.Next(field) && ParseU32(field, count);
}

// Leaves out, with a log line, the records the peer would drop for their
// name (nameOk false) and those whose item would not fit a piece.
template <typename Record, typename NameOk, typename Describe>
std::vector<PackedItem> PackItems(const std::vector<Record> &records, NameOk nameOk, Describe describe,
                                  const char *badName, const char *tooLong) {
    std::vector<PackedItem> items;
    items.reserve(records.size());
    for (const auto &record : records) {
        if (!nameOk(record.name)) {
            SYNC_LOG(LOG_ERR, badName, Loggable(record.name).c_str());
            continue;
        }
        std::string text = describe(record);
        if (text.size() > ITEM_SIZE_MAX) {
            SYNC_LOG(LOG_ERR, tooLong, record.name.c_str(), text.size(), MSG_SIZE_MAX);
            continue;
        }
        items.push_back(PackedItem{static_cast<uint32_t>(text.size()), std::move(text)});
    }
    return items;
}

}  // namespace

bool IsSyncProcName(const std::string &name) {
    return IsSyncName(name, SYNC_PROC_NAME_MAX);
}

bool IsSyncResName(const std::string &name, const std::string &prefix) {
    return IsSyncName(name, SYNC_RES_NAME_MAX) && name.compare(0, prefix.size(), prefix) == 0;
}

std::vector<PackedItem> PackSyncProcInfoReport(const std::vector<IAMSyncProcInfo> &procs) {
    auto items = PackItems(
        procs, IsSyncProcName,
        [](const IAMSyncProcInfo &p) {
            return p.name + "#" + p.info + "#" + std::to_string(p.pid) + "#" + std::to_string(p.gid) + "#" +
                   std::to_string(p.state) + "#";
        },
        "SyncProcMgr: not sending process name=%s: the peer takes names of 1-100 bytes without '#'.\n",
        "SyncProcMgr: failed: %s size=%zu bytes beyond theMSG_SIZE_MAX=%zu bytes!!\n");
    SYNC_LOG(LOG_INFO, "SyncProcMgr: pack sync proc info report finished.\n");
    return items;
}

std::vector<PackedItem> PackSyncResStatusReport(const std::vector<SyncResStatus> &res,
                                                const std::string &ownPrefix) {
    auto items = PackItems(
        res, [&ownPrefix](const std::string &name) { return IsSyncResName(name, ownPrefix); },
        [](const SyncResStatus &r) { return r.name + "#" + std::to_string(r.status) + "#"; },
        "SyncProcMgr: not sending resource name=%s: the peer takes names of 1-255 bytes without '#' "
        "that start with this domain's prefix.\n",
        "SyncProcMgr:failed: %s size=%zu bytes beyond theMSG_SIZE_MAX=%zu bytes!!\n");
    SYNC_LOG(LOG_INFO, "SyncProcMgr: pack sync res status report finished.\n");
    return items;
}

PieceMsg CombineXpcMsg(const XpcInfo &xpc) {
    PieceMsg piece{};
    piece.msgType = SYNC_MSG_XPC_INFO;
    std::string text = std::to_string(xpc.pid) + "#" + xpc.info;
    if (text.size() > PIECE_TEXT_SIZE) {
        SYNC_LOG(LOG_ERR, "SyncProcMgr: CombineXpcMsg memcpy_s fail %d.\n", -ERANGE);
        return piece;
    }
    memcpy(piece.text, text.data(), text.size());
    piece.textLen = text.size();
    return piece;
}

void UnpackedSyncProcInfoRequest(const PieceMsg &piece, std::vector<IAMSyncProcInfo> &out) {
    out.clear();
    FieldCursor cursor(nullptr, 0);
    uint32_t count = 0;
    if (!PieceText(piece, cursor, count)) {
        return;
    }
    std::string name, info, pid, gid, state;
    for (uint32_t i = 0; i < count; ++i) {
        if (!cursor.Next(name) || !cursor.Next(info) || !cursor.Next(pid) || !cursor.Next(gid) ||
            !cursor.Next(state)) {
            break;  // the text holds fewer entries than its count
        }
        IAMSyncProcInfo record;
        record.name = name;
        record.info = info;
        if (!IsSyncProcName(name) || !IsOneToken(info) || !ParseU32(pid, record.pid) || record.pid == 0 ||
            !ParseU32(gid, record.gid) || !ParseU32(state, record.state) ||
            record.state > INVALID_INTERMEDIATE_STATE) {
            SYNC_LOG_SECURITY(
                LOG_ERR, "SyncProcMgr: drop invalid process record from peer: name=%s, pid=%s, state=%s.\n",
                Loggable(name).c_str(), Loggable(pid).c_str(), Loggable(state).c_str());
            continue;
        }
        out.push_back(std::move(record));
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: unpacked sync proc info request finished.\n");
}

void UnpackedSyncResStatusRequest(const PieceMsg &piece, const std::string &peerPrefix,
                                  std::vector<SyncResStatus> &out) {
    out.clear();
    FieldCursor cursor(nullptr, 0);
    uint32_t count = 0;
    if (!PieceText(piece, cursor, count)) {
        return;
    }
    std::string name, status;
    for (uint32_t i = 0; i < count; ++i) {
        if (!cursor.Next(name) || !cursor.Next(status)) {
            break;
        }
        SyncResStatus record;
        record.name = name;
        if (!IsSyncResName(name, peerPrefix) || !ParseU32(status, record.status) ||
            record.status > SYNC_RES_FAIL) {
            SYNC_LOG_SECURITY(LOG_ERR,
                              "SyncProcMgr: drop invalid resource record from peer: name=%s, status=%s.\n",
                              Loggable(name).c_str(), Loggable(status).c_str());
            continue;
        }
        out.push_back(std::move(record));
    }
}

bool UnpackXpcMsg(const PieceMsg &piece, XpcInfo &out) {
    SYNC_LOG(LOG_INFO, "SyncProcMgr: remote iam begin resolve xpcinfo.\n");
    if (piece.textLen > MSG_SIZE_MAX) {
        return false;
    }
    std::string text(piece.text, static_cast<size_t>(piece.textLen));
    size_t hash = text.find('#');
    uint32_t pid = 0;
    if (hash == std::string::npos || !ParseU32(text.substr(0, hash), pid) || pid == 0) {
        return false;
    }
    std::string info = text.substr(hash + 1);
    if (info.empty() || !IsOneToken(info)) {
        return false;
    }
    out.pid = pid;
    out.info = std::move(info);
    return true;
}

}  // namespace VuIam
