// What a resource manager or a client process says on warden's channels,
// built from the wire format alone, for processes played by Python peers
// (pipelink_peer.py): a VFS packet (register, open) and the answer's result,
// and the ready on the base-service channel.
#ifndef TESTS_WARDEN_CORE_CHANNEL_REQUESTS_H
#define TESTS_WARDEN_CORE_CHANNEL_REQUESTS_H

#include <cstdint>
#include <cstring>
#include <string>

#include "python_peer.h"
#include "testsupport/hex.h"

namespace wardentest {

// The result field of a packet header (the answer to a register).
constexpr size_t kHeaderResultOffset = 12;

// One typed item of a VFS packet.
inline std::string VfsItem(uint32_t type, const std::string &value) {
    uint64_t size = value.size();
    std::string item(reinterpret_cast<const char *>(&type), 4);
    item.append(4, '\0').append(reinterpret_cast<const char *>(&size), 8);
    return item + value;
}

inline std::string VfsNumber(uint32_t type, uint32_t value) {
    return VfsItem(type, std::string(reinterpret_cast<const char *>(&value), 4));
}

// A VFS packet of pid in hex: the 32-byte header, then the items.
inline std::string VfsPacketHex(uint32_t pid, uint32_t command, const std::string &items) {
    uint32_t header[8] = {pid, command, 0, 0, static_cast<uint32_t>(items.size()), 0, 0, 0};
    return testsupport::Hex(std::string(reinterpret_cast<const char *>(header), sizeof(header)) + items);
}

// An open request (command 1) of pid for path from OS osId: the path and six
// 4-byte numbers.
inline std::string OpenRequestHex(uint32_t pid, const std::string &path, uint32_t osId) {
    std::string items = VfsItem(6, path + std::string(1, '\0'));
    for (uint32_t type : {0U, 0U, 1U}) items += VfsNumber(type, 0);
    items += VfsNumber(1, osId) + VfsNumber(0, 0) + VfsNumber(0, 0);
    return VfsPacketHex(pid, 1, items);
}

// A resource manager's registration (command 0) of path under its name.
inline std::string RegisterRequestHex(uint32_t pid, const std::string &name, const std::string &path) {
    return VfsPacketHex(pid, 0,
                        VfsItem(6, name + std::string(1, '\0')) + VfsItem(6, path + std::string(1, '\0')));
}

// The 4-byte signed word at offset of the answer in a "reply id=N size=S
// hex=H" line (an error answer's result at 0); 1 when there is none.
inline int ReplyResult(const std::string &answer, size_t offset = 0) {
    size_t at = answer.find(" hex=");
    if (answer.rfind("reply ", 0) != 0 || at == std::string::npos ||
        answer.size() < at + 5 + 2 * (offset + 4)) {
        return 1;
    }
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; i++) {
        bytes[i] = static_cast<uint8_t>(std::stoul(answer.substr(at + 5 + 2 * (offset + i), 2), nullptr, 16));
    }
    int32_t result = 0;
    memcpy(&result, bytes, 4);
    return result;
}

// The process of peer (its own name name) declares itself ready on its
// base-service channel: the answer byte ("00": taken), or why it got none.
inline std::string DeclareReady(PythonPeer &peer, const std::string &name) {
    std::string connected = peer.Command("connect warden 0 500");
    if (connected != "ok") return "connect " + connected;
    std::string answer = peer.Command("call " + testsupport::Hex("\x04" + name) + " 5000");
    size_t hex = answer.find(" hex=");
    return hex == std::string::npos ? answer : answer.substr(hex + 5);
}

}  // namespace wardentest

#endif
