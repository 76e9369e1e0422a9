// The kernel command line's "qelmode" switch of the peer synchroniser.
#include <fstream>

#include "sync_log.h"
#include "warden/channels/SyncProcMgr.h"

namespace VuIam {

// Returns the distinct non-empty pieces of the first matching option. With key "qelmode" and sep
// ",", the line "ro qelmode=x,,kernel_utils quiet" matches at 3, the value spans 11 to 26, and the
// result is x and kernel_utils. sep must not be empty, since the scan advances by its length.
std::set<std::string> ParseCmdlineKey(const std::string &line, const std::string &key, const std::string &sep) {
    std::set<std::string> values;
    // Only the whole option "key=": "xqelmode=" or a bare "qelmode" is another option.
    const std::string token = key + "=";
    size_t at = 0;
    for (;;) {
        at = line.find(token, at);
        if (at == std::string::npos) {
            SYNC_LOG(LOG_WARNING, "key=%s not found in cmdline.\n", key.c_str());
            return values;
        }
        // The test for 0 comes first so that line[at - 1] is never read before the start.
        if (at == 0 || line[at - 1] == ' ') {
            break;
        }
        ++at;
    }
    size_t begin = at + token.size();
    size_t end = line.find(' ', begin);
    std::string value = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    size_t from = 0;
    while (from <= value.size()) {
        size_t cut = value.find(sep, from);
        std::string piece = value.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        if (!piece.empty()) {
            values.insert(piece);
        }
        if (cut == std::string::npos) {
            break;
        }
        from = cut + sep.size();
    }
    return values;
}

// Only ever switches the tables on: an unreadable file or an absent option leaves them as they
// were, and the result is their current state.
bool SyncProcMgr::ReadCmdlineSyncSwitch() {
    std::ifstream in(settings_.cmdlinePath);
    for (std::string line; std::getline(in, line);) {
        if (ParseCmdlineKey(line, "qelmode", ",").count("kernel_utils") != 0) {
            tables_.Enable();
        }
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: cmdline qelcoreEnable=%u\n", tables_.Enabled() ? 1U : 0U);
    return tables_.Enabled();
}

bool ReadCmdlineSyncSwitch() {
    return SyncProcMgr::GetInstance().ReadCmdlineSyncSwitch();
}

}  // namespace VuIam
