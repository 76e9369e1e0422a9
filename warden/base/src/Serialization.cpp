/*
 * Converts between application records and the '#'-separated texts carried in PieceMsg. On the way
 * out, a Pack function makes one PackedItem per application or state, and CombinePiecesMsg then
 * sorts the items and gathers them into pieces, each starting with its item count. On the way in,
 * UnpackedAppStateRequest reads such a counted text through a bounds-checked cursor and replaces
 * out-of-range states and reasons. A Pack function that returns false may have added some items
 * already, so its list should not be sent.
 */
#include "warden/base/Serialization.h"

#include <algorithm>
#include <cstring>

#include "safestr.h"
#include "warden/base/app_types.h"
#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

// Pieces gather items while their texts stay below this many bytes.
constexpr int64_t kGatherLimit = 3944;
// Upper bound for the count a received list may announce, checked before memory is set aside for
// it: 3960 is accepted, 3961 refused.
constexpr uint32_t kMaxListedApps = 3960;

// A bounds-checked reader over a received text: every read either succeeds
// and advances, or fails and leaves the cursor where it was.
class TextCursor {
  public:
    // The text is not copied, so the buffer must outlive the cursor.
    TextCursor(const char *data, size_t len) : data_(data), len_(len) {}

    // An unsigned 32-bit decimal number: digits only.
    bool ReadU32(uint32_t *value) {
        // Works on a local position and stores it only at the end; that is what leaves the cursor
        // in place on failure.
        size_t p = pos_;
        size_t start = p;
        uint64_t v = 0;
        while (p < len_ && data_[p] >= '0' && data_[p] <= '9') {
            v = v * 10 + static_cast<uint64_t>(data_[p] - '0');
            // Checking after every digit keeps v within 32 bits before the next multiplication, so
            // the 64-bit sum cannot overflow however many digits follow. 4294967295 passes,
            // 4294967296 fails.
            if (v > UINT32_MAX) return false;
            p++;
        }
        // Without this an empty field, as in "##", would read as 0.
        if (p == start) return false;
        *value = static_cast<uint32_t>(v);
        pos_ = p;
        return true;
    }
    // The '#' that ends a field.
    bool SkipHash() {
        if (pos_ >= len_ || data_[pos_] != '#') return false;
        pos_++;
        return true;
    }
    // Everything up to the next '#', which is consumed.
    bool ReadUntilHash(std::string *text) {
        // At the end of the text the length is 0 and the search finds nothing. An empty field
        // succeeds and gives an empty text.
        const void *hash = memchr(data_ + pos_, '#', len_ - pos_);
        if (hash == nullptr) return false;
        size_t end = static_cast<size_t>(static_cast<const char *>(hash) - data_);
        text->assign(data_ + pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

  private:
    const char *data_;
    size_t len_;
    // Never exceeds len_; ReadUntilHash relies on this, since len_ - pos_ is unsigned and would
    // wrap to a huge length.
    size_t pos_ = 0;
};

// Digits up to the field's '#'. Anything else makes the field invalid: taken
// as a separator, a stray character would shift every later field.
bool ReadNumberField(TextCursor &cursor, uint32_t *value) {
    // "12#" gives 12, while "12a#" fails. On a missing '#' the cursor has already passed the
    // digits, so the caller must stop reading.
    return cursor.ReadU32(value) && cursor.SkipHash();
}

// Reads name, pid, gid, state and reason, as in "foo#12#34#0#0#". The fields go into a local
// record first, so app is unchanged when any of them fails.
bool ReadEntry(TextCursor &cursor, IAMAppInfo *app) {
    IAMAppInfo read;
    if (!cursor.ReadUntilHash(&read.name) || !ReadNumberField(cursor, &read.pid) ||
        !ReadNumberField(cursor, &read.gid) || !ReadNumberField(cursor, &read.state) ||
        !ReadNumberField(cursor, &read.reason)) {
        return false;
    }
    *app = read;
    return true;
}

// The argument count goes before the arguments so that a reader knows where the item ends: app "a"
// with "x" and "yy" gives "a#2#x#yy#", and without arguments "a#0#".
std::string StartItemText(const StartAppInfo &app) {
    std::string text = app.appName + "#" + std::to_string(app.arguments.size()) + "#";
    for (const auto &arg : app.arguments) {
        text += arg + "#";
    }
    return text;
}

std::string TermItemText(const StartAppInfo &app) {
    return app.appName + "#";
}

// The log lines of one builder: app name, item text, too long (name, size
// and the limit, which only some texts show), finished.
struct BuilderTexts {
    const char *name;
    const char *info;
    const char *tooLong;
    const char *finished;
};

// Stops at the first item longer than ITEM_SIZE_MAX; the items of earlier applications stay in the
// list. The members of texts serve as format strings, so their placeholders must match the
// arguments passed here.
bool PackAppItems(const std::vector<StartAppInfo> &apps, std::string (*itemText)(const StartAppInfo &),
                  const BuilderTexts &texts, std::vector<PackedItem> &items) {
    for (const auto &app : apps) {
        IAM_LOG(LOG_DEBUG, texts.name, app.appName.c_str());
        std::string text = itemText(app);
        if (text.size() > ITEM_SIZE_MAX) {
            IAM_LOG(LOG_ERR, texts.tooLong, app.appName.c_str(), text.size(), MSG_SIZE_MAX);
            return false;
        }
        items.push_back({static_cast<uint32_t>(text.size()), text});
        IAM_LOG(LOG_DEBUG, texts.info, text.c_str());
    }
    IAM_LOG(LOG_DEBUG, "%s", texts.finished);
    return true;
}

}  // namespace

const char *AppProcStateName(uint32_t state) {
    static const char *const names[] = {"RUNNING_NORMAL_START",          "RUNNING_NORMAL_RESTART",
                                        "RUNNING_ABNORMAL_TERM_TIMEOUT", "TERMINATED_NORMAL_EXIT",
                                        "TERMINATED_ABNORMAL_EXIT",      "INVALID_INTERMEDIATE_STATE"};
    // Clamping sends every larger value to the last name, so a number from a received message
    // cannot index past the table. The order of the names must follow the state values.
    return names[std::min<uint32_t>(state, INVALID_INTERMEDIATE_STATE)];
}

const char *AppExitReasonName(uint32_t reason) {
    static const char *const names[] = {"NORMAL_REASON", "EXIT_BY_EIO", "REASON_MAX"};
    return names[std::min<uint32_t>(reason, REASON_MAX)];
}

const char *SourceProcessName(int32_t source) {
    switch (source) {
        case PROCESS_MANAGER:
            return "PROCESS_MANAGER";
        case EXECUTION_MANAGER:
            return "EXECUTION_MANAGER";
        case REMOTE_WARDEN:
            return "REMOTE_WARDEN";
    }
    return "UNKNOWN";
}

// Builds one piece whose text is the count, '#' and the joined items: two items "a#" and "b#" give
// "2#a#b#". When the text does not fit, this is logged and no piece is added.
void CombineMsg(uint32_t type, uint32_t count, const std::string &items, std::vector<PieceMsg> &out) {
    std::string text = std::to_string(static_cast<int32_t>(count)) + "#" + items;
    PieceMsg piece;
    // Clears the whole struct, so the bytes after the text are zero and not leftovers from the
    // stack. textLen, not a terminator, gives the length.
    memset(&piece, 0, sizeof(piece));
    piece.msgType = type;
    piece.textLen = text.size();
    errno_t rc = memcpy_s(piece.text, sizeof(piece.text), text.data(), text.size());
    if (rc != 0) {
        IAM_LOG(LOG_ERR, "CombineMsg memcpy_s fail %d.\n", rc);
        return;
    }
    out.push_back(piece);
    IAM_LOG(LOG_DEBUG, "CombineMsg fininsh totalCount=%d.\n", static_cast<int32_t>(count));
}

// Reorders items in place and appends the pieces to out. Sizes 1000, 1500, 2000 and 2500 give
// three pieces: 1000 with 1500 (adding 2000 would make 4500), then 2500 alone as the last item,
// then 2000.
bool CombinePiecesMsg(uint32_t type, std::vector<PackedItem> &items, std::vector<PieceMsg> &out) {
    IAM_LOG(LOG_DEBUG, "CombinePiecesMsg packedRequest size=%zu bytes.\n", items.size());
    if (items.empty()) {
        IAM_LOG(LOG_ERR, "CombinePiecesMsg failed: packedRequest is empty!!\n");
        return false;
    }
    // Ascending sizes put many small items into shared pieces. Ties are broken by text, so the
    // same set of items gives the same pieces whatever order it came in.
    std::sort(items.begin(), items.end(), [](const PackedItem &a, const PackedItem &b) {
        int32_t sa = static_cast<int32_t>(a.size);
        int32_t sb = static_cast<int32_t>(b.size);
        return sa != sb ? sa < sb : a.text < b.text;
    });
    // Sums in 64 bits: the same result as the 32-bit rule for every real
    // item, and no overflow for a hostile size.
    int64_t total = 0;
    uint32_t count = 0;
    std::string gathered;
    size_t i = 0;
    while (i < items.size()) {
        const PackedItem &item = items[i];
        int64_t size = static_cast<int32_t>(item.size);
        int64_t sum = total + size;
        bool last = i + 1 == items.size();
        // The limit itself is excluded: a sum of 3943 is gathered, 3944 is not. The count prefix
        // that CombineMsg adds is not part of the sum.
        if (sum < kGatherLimit) {
            gathered += item.text;
            count++;
            total = sum;
            if (last) {
                CombineMsg(type, count, gathered, out);
            } else {
                IAM_LOG(LOG_DEBUG, "TotalSize=%d bytes.\n", static_cast<int32_t>(sum));
            }
            i++;
            continue;
        }
        if (last) {
            // The last item's own piece comes before the gathered ones.
            CombineMsg(type, 1, item.text, out);
            if (count > 0) {
                CombineMsg(type, count, gathered, out);
            }
            i++;
            continue;
        }
        // The item does not fit with the gathered ones, so those are sent off first. total, count
        // and gathered must be reset together, or the next piece would carry a wrong count.
        if (count > 0) {
            CombineMsg(type, count, gathered, out);
            total = 0;
            count = 0;
            gathered.clear();
        }
        // Cannot loop for ever: total is 0 here, so on the next pass the sum equals size, which is
        // below the limit, and the item is gathered.
        if (size < kGatherLimit) {
            continue;  // the same item again, now into an empty piece
        }
        // An item that reaches the limit by itself gets its own piece. Because of the sort, those
        // after it are at least as large and go out singly too.
        CombineMsg(type, 1, item.text, out);
        i++;
    }
    IAM_LOG(LOG_DEBUG, "CombinePiecesMsg end requestPieceMsg size=%zu bytes.\n", out.size());
    return true;
}

bool PackStartRequest(const std::vector<StartAppInfo> &apps, std::vector<PackedItem> &items) {
    static const BuilderTexts texts = {
        "Serialization: PackStartRequest app name: %s.\n", "Serialization: PackStartRequest app info: %s.\n",
        "Serialization: PackStartRequest failed: %s size=%zu bytes beyond the MSG_SIZE_MAX.\n",
        "Serialization: PackStartRequest finished.\n"};
    return PackAppItems(apps, StartItemText, texts, items);
}

// Uses the same item layout as a start request, arguments included; only the log texts differ.
bool PackRestartRequest(const std::vector<StartAppInfo> &apps, std::vector<PackedItem> &items) {
    static const BuilderTexts texts = {
        "PackrestartRequest app name: %s.\n", "PackRestartRequest app info: %s.\n",
        "PackRestartRequest failed: %s size=%zu bytes beyond the MSG_SIZE_MAX.\n",
        "PackRestartRequest finished.\n"};
    return PackAppItems(apps, StartItemText, texts, items);
}

// Sends just the name, as "a#", with no argument count, so a reader cannot treat these items like
// start items.
bool PackTermRequest(const std::vector<StartAppInfo> &apps, std::vector<PackedItem> &items) {
    static const BuilderTexts texts = {
        "Serialization: PackTermRequest app name: %s.\n", "Serialization: PackTermRequest app info: %s.\n",
        "Serialization: PackTermRequest failed: %s size=%zu bytes beyond theMSG_SIZE_MAX=%zu bytes!!\n",
        "Serialization: PackTermRequest finished.\n"};
    return PackAppItems(apps, TermItemText, texts, items);
}

// Adds a single item: state 3 becomes "3#", and after CombinePiecesMsg the piece reads "1#3#".
bool PackBaseServiceStateRequest(uint32_t state, std::vector<PackedItem> &items) {
    std::string text = std::to_string(state) + "#";
    if (text.size() > ITEM_SIZE_MAX) {
        IAM_LOG(
            LOG_ERR,
            "Serialization: PackBaseServiceStateRequest failed: size=%zu bytes > MSG_SIZE_MAX=%zu bytes.\n",
            text.size(), MSG_SIZE_MAX);
        return false;
    }
    items.push_back({static_cast<uint32_t>(text.size()), text});
    IAM_LOG(LOG_DEBUG, "Serialization: CombinePiecesMsg finished.\n");
    return true;
}

// Replaces the contents of out with the entries of one piece. A bad length or count leaves out
// empty, just as a valid "0#" does.
void UnpackedAppStateRequest(const PieceMsg &piece, std::vector<IAMAppInfo> &out) {
    if (piece.textLen > MSG_SIZE_MAX) {
        out.clear();
        return;
    }
    TextCursor cursor(piece.text, static_cast<size_t>(piece.textLen));
    uint32_t count = 0;
    if (!ReadNumberField(cursor, &count) || count > kMaxListedApps) {
        out.clear();
        return;
    }
    out.resize(count);
    uint32_t read = 0;
    // read counts complete entries, so after a break it is also the index of the entry that
    // failed. Text after the announced entries is ignored.
    for (; read < count; read++) {
        IAMAppInfo &app = out[read];
        if (!ReadEntry(cursor, &app)) {
            break;
        }
        if (app.state > TERMINATED_ABNORMAL_EXIT) {
            IAM_LOG(LOG_ERR, "Get invalid app %s status=%u.", app.name.c_str(), app.state);
            app.state = INVALID_INTERMEDIATE_STATE;
        }
        // The reason is replaced whenever it is out of range, but logged only for an abnormal
        // exit. The state is corrected first, so an entry with an invalid state is not reported a
        // second time for its reason.
        if (app.reason > EXIT_BY_EIO) {
            if (app.state == TERMINATED_ABNORMAL_EXIT) {
                IAM_LOG(LOG_ERR, "Get invalid app %s abnormal exit reason=%u.", app.name.c_str(), app.reason);
            }
            app.reason = REASON_MAX;
        }
    }
    if (read < count) {
        // A cut-off entry would read as a started process with pid 0: drop it.
        IAM_LOG(LOG_ERR, "Serialization: app state list ends after %u of %u entries.\n", read, count);
        out.resize(read);
    }
    IAM_LOG(LOG_DEBUG, "Serialization: UnpackedAppStateRequest finished.\n");
}

}  // namespace VuIam
