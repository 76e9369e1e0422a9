/*
 * Turns typed items into little-endian packets, sends them over Ezcom channels and parses the
 * bytes that come back. On the way out, the item builders feed Packet, whose bytes go to Call or
 * Post; on the way in, ParsePacket yields a Parsed whose string items ItemText reads. Packet and
 * ParsePacket must agree on the same layout, so a change to one needs the other. The process-wide
 * stopSignal links the signal handler to WaitForStop and DeclareReady, so CatchStopSignals has to
 * run before either for a signal to end them in order.
 */
#include "sample_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "env_manager.h"
#include "pipeopen/pipe_open.h"
#include "pulsecheck.h"
#include "resmgr_ready.h"

namespace cardsample {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kItemHeaderSize = 16;
constexpr int kReadyAttempts = 3;

// Low byte first whatever the host's byte order: 0x12345678 is appended as 78 56 34 12.
void PutU32(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutU64(std::vector<uint8_t> &out, uint64_t value) {
    for (int i = 0; i < 8; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint32_t GetU32(const uint8_t *p) {
    // Each byte is widened before its shift; a plain uint8_t would be promoted to int, and a high
    // top byte would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t GetU64(const uint8_t *p) {
    return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

// Only stores the number: a handler may interrupt any code, so logging and cleanup are left to the
// normal flow.
void OnStopSignal(int sig) {
    stopSignal = sig;
}

}  // namespace

volatile std::sig_atomic_t stopSignal = 0;

std::string OwnName() {
    const char *name = getenv("WARDEN_PROC_NAME");
    return name != nullptr && name[0] != '\0' ? name : program_invocation_short_name;
}

void Event(const std::string &line) {
    std::string whole = OwnName() + " " + line + "\n";
    const char *path = getenv("CARD_EVENTS");
    if (path == nullptr || path[0] == '\0') {
        path = getenv("PROCMGR_EVENTS");  // set by the process manager: one ordered file for all
    }
    // O_APPEND places each write at the current end of the file, even when other processes write
    // to it too. Stdout is duplicated so that the close below leaves the real one open.
    int fd = path != nullptr && path[0] != '\0' ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)
                                                : dup(STDOUT_FILENO);
    if (fd < 0) {
        return;
    }
    // One write per line: lines of several processes do not mix.
    (void)!write(fd, whole.data(), whole.size());
    close(fd);
}

void CatchStopSignals() {
    // Zeroed flags mean no SA_RESTART, so a signal also cuts a running usleep short.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void WaitForStop() {
    while (stopSignal == 0) {
        usleep(10000);
    }
}

void StartHeartbeat(const std::string &name) {
    SendHeartBeatParam param = {10, 1};
    RegisterSendHeartBeat(name.c_str(), static_cast<uint32_t>(name.size()), "warden", 6, &param);
}

void StopHeartbeat() {
    UnregisterSendHeartBeat();
}

int DeclareReady() {
    // Returned as it is when a stop signal came before the first attempt.
    int rc = -EIO;
    for (int attempt = 0; attempt < kReadyAttempts && stopSignal == 0; attempt++) {
        rc = IAMResMgrReady();
        if (rc == 0) {
            break;
        }
        usleep(100000);
    }
    return rc;
}

int OpenVfsChannel(const std::string &name, EzcomCallback callback, int waitMs) {
    // For example, name "app" with pid 42 gives "app__42__10000".
    std::string pipe = name + "__" + std::to_string(getpid()) + "__10000";
    EzcomOpenAttr attr = PipeOpenAttr(pipe.c_str(), std::move(callback));
    attr.optionA = waitMs;
    attr.isServer = false;
    // Where warden serves its own domain's processes, as the client library
    // reaches it.
    attr.domain = VuIam::EnvManager::IsSeaDomain() ? 2 : 1;
    return OpenPipeRetryOnce(attr);
}

int SubscribeSystemStates(const std::string &name, int *fd) {
    EzcomOpenAttr attr = PipeOpenAttr("warden");
    attr.optionA = 5000;
    attr.isServer = false;
    int channel = OpenPipeRetryOnce(attr);
    if (channel < 0) {
        return channel;
    }
    // Parentheses matter here: this is one byte of value 5, not the two bytes 1 and 5. The name
    // follows without a terminating zero, so "app" becomes 05 61 70 70.
    std::vector<uint8_t> payload(1, 5);
    payload.insert(payload.end(), name.begin(), name.end());
    EzcomRequest request{0, payload.data(), static_cast<uint32_t>(payload.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(channel, &request, &response, 2000);
    if (rc == 0) {
        // An answer byte gives 0 to 255, so it cannot be confused with the negative -EPROTO for a
        // malformed answer.
        rc = response.size == 1 && response.data != nullptr ? response.data[0] : -EPROTO;
    }
    DestroyResponse(&response);
    *fd = channel;
    return rc;
}

Item StringItem(const std::string &text) {
    Item item{6, std::vector<uint8_t>(text.begin(), text.end())};
    item.value.push_back(0);
    return item;
}

Item U32Item(uint32_t value) {
    Item item{1, {}};
    PutU32(item.value, value);
    return item;
}

Item I32Item(int32_t value) {
    Item item{0, {}};
    PutU32(item.value, static_cast<uint32_t>(value));
    return item;
}

// Header offsets are 0 pid, 4 command, 12 result and 16 payload length, with the rest zero. One
// U32Item takes 16 + 4 = 20 payload bytes, making a packet of 52.
std::vector<uint8_t> Packet(uint32_t command, int32_t result, const std::vector<Item> &items) {
    size_t payload = 0;
    for (const Item &item : items) {
        payload += kItemHeaderSize + item.value.size();
    }
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + payload);
    PutU32(out, static_cast<uint32_t>(getpid()));
    PutU32(out, command);
    PutU32(out, 0);
    PutU32(out, static_cast<uint32_t>(result));
    PutU32(out, static_cast<uint32_t>(payload));
    PutU32(out, 0);
    PutU64(out, 0);
    for (const Item &item : items) {
        PutU32(out, item.type);
        PutU32(out, 0);
        PutU64(out, item.value.size());
        out.insert(out.end(), item.value.begin(), item.value.end());
    }
    return out;
}

// Fills a local Parsed first, so *out stays untouched on failure. Bytes after the declared payload
// are ignored.
bool ParsePacket(const uint8_t *data, size_t size, Parsed *out) {
    if (data == nullptr || size < kHeaderSize) {
        return false;
    }
    Parsed parsed;
    parsed.command = GetU32(data + 4);
    parsed.result = static_cast<int32_t>(GetU32(data + 12));
    size_t payload = GetU32(data + 16);
    if (payload > size - kHeaderSize) {
        return false;
    }
    const uint8_t *p = data + kHeaderSize;
    size_t left = payload;
    while (left > 0) {
        if (left < kItemHeaderSize) {
            return false;
        }
        uint64_t len = GetU64(p + 8);
        // Compared by subtraction, as adding 16 to a huge 64-bit length could wrap; left is at
        // least 16 here.
        if (len > left - kItemHeaderSize) {
            return false;
        }
        parsed.items.push_back(Item{GetU32(p), std::vector<uint8_t>(p + kItemHeaderSize, p + kItemHeaderSize + len)});
        p += kItemHeaderSize + len;
        left -= kItemHeaderSize + len;
    }
    *out = std::move(parsed);
    return true;
}

int Call(int fd, const std::vector<uint8_t> &packet, std::vector<uint8_t> *answer, int timeoutMs) {
    std::vector<uint8_t> bytes = packet;
    EzcomRequest request{0, bytes.data(), static_cast<uint32_t>(bytes.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(fd, &request, &response, timeoutMs);
    if (rc == 0 && response.data != nullptr) {
        // Copied out before the response is destroyed. Without data, *answer keeps its former
        // content.
        answer->assign(response.data, response.data + response.size);
    }
    DestroyResponse(&response);
    return rc;
}

int Post(int fd, const std::vector<uint8_t> &packet) {
    std::vector<uint8_t> bytes = packet;
    EzcomRequest request{0, bytes.data(), static_cast<uint32_t>(bytes.size())};
    return EzcomSendRequest(fd, &request);
}

int Answer(int fd, uint32_t id, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> copy = bytes;
    EzcomResponse response{id, copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(copy.size())};
    return EzcomSendResponse(fd, &response);
}

std::string ItemText(const Item &item) {
    const char *text = reinterpret_cast<const char *>(item.value.data());
    // The item's size bounds the search, since a received string may lack its terminating zero.
    return std::string(text, strnlen(text, item.value.size()));
}

}  // namespace cardsample
