// sample_app --open PATH
//
// An application of the sample card, started by the process manager under
// its name (WARDEN_PROC_NAME). It beats towards warden, declares itself
// ready, subscribes on its VFS channel to the status of all the resources it
// depends on, and opens PATH whenever warden tells it that they are all
// ready, or that PATH is ready again after a failure. Each status request is
// answered with its own status, as warden expects. SIGTERM ends it (status 0).
//
// Each step is one line "NAME ..." in the file CARD_EVENTS:
//   ready rc=R pid=P | subscribed rc=R | status all S | status RES S
//   | opened PATH result=R answer=TEXT | open PATH failed rc=R | stopped
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "resmgr_ready.h"
#include "sample_common.h"

using namespace cardsample;

namespace {

constexpr uint32_t kStatusOneResource = 0;
constexpr uint32_t kStatusAllResources = 1;
constexpr size_t kStatusNameField = 64;
constexpr uint32_t kSubscribeAll = 1;

std::string openPath;
std::atomic<int> opensDue{0};

uint32_t U32Of(const std::vector<uint8_t> &bytes, size_t at) {
    uint32_t value = 0;
    if (bytes.size() >= at + 4) {
        memcpy(&value, bytes.data() + at, 4);
    }
    return value;
}

// A status request: kind (one resource or all), then the resource's
// 64-byte name and its status, or the status alone.
void OnChannelRequest(int fd, EzcomRequest *request) {
    Parsed packet;
    if (request == nullptr || !ParsePacket(request->data, request->size, &packet)) {
        return;
    }
    if (packet.command != CMD_RESOURCE_STATUS || packet.items.size() != 2) {
        return;
    }
    uint32_t kind = U32Of(packet.items[0].value, 0);
    const std::vector<uint8_t> &value = packet.items[1].value;
    uint32_t status = 0;
    if (kind == kStatusAllResources && value.size() == 4) {
        status = U32Of(value, 0);
        Event("status all " + std::to_string(status));
        if (status == 0) {
            ++opensDue;
        }
    } else if (kind == kStatusOneResource && value.size() == kStatusNameField + 4) {
        std::string res(reinterpret_cast<const char *>(value.data()), strnlen(reinterpret_cast<const char *>(value.data()), kStatusNameField));
        status = U32Of(value, kStatusNameField);
        Event("status " + res + " " + std::to_string(status));
    } else {
        return;
    }
    std::vector<uint8_t> echo(4);
    memcpy(echo.data(), &status, 4);
    Answer(fd, request->id, echo);
}

void OpenOnce(int channel) {
    std::vector<Item> items = {StringItem(openPath), I32Item(2 /* read-write */), I32Item(0), U32Item(getgid()),
                               U32Item(0 /* this OS */), I32Item(0), I32Item(0)};
    std::vector<uint8_t> answer;
    int rc = Call(channel, Packet(CMD_OPEN, 0, items), &answer, 3000);
    Parsed reply;
    if (rc == 0 && ParsePacket(answer.data(), answer.size(), &reply)) {
        std::string text = reply.items.empty() ? "-" : ItemText(reply.items[0]);
        Event("opened " + openPath + " result=" + std::to_string(reply.result) + " answer=" + text);
    } else {
        Event("open " + openPath + " failed rc=" + std::to_string(rc != 0 ? rc : -EPROTO));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || strcmp(argv[1], "--open") != 0) {
        fprintf(stderr, "usage: sample_app --open PATH\n");
        return 2;
    }
    openPath = argv[2];
    CatchStopSignals();
    const std::string name = OwnName();
    StartHeartbeat(name);
    int rc = DeclareReady();
    Event("ready rc=" + std::to_string(rc) + " pid=" + std::to_string(getpid()));
    int channel = OpenVfsChannel(name, OnChannelRequest, 5000);
    rc = channel > 0 ? Post(channel, Packet(CMD_SUBSCRIBE, 0, {U32Item(kSubscribeAll)})) : channel;
    Event("subscribed rc=" + std::to_string(rc < 0 ? rc : 0));

    while (stopSignal == 0) {
        if (opensDue.load() > 0 && channel > 0) {
            --opensDue;
            OpenOnce(channel);
            continue;
        }
        usleep(10000);
    }
    IAMRetrieveService();
    if (channel > 0) {
        EzcomClose(channel);
    }
    StopHeartbeat();
    Event("stopped");
    return 0;
}
