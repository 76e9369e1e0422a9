// sample_resmgr [--serve PATH] [--system-states]
//
// A resource manager of the sample card, started by the process manager
// under its name (WARDEN_PROC_NAME). It beats towards warden, declares
// itself ready through warden's client library and, with --serve, registers
// PATH on its VFS channel and answers every open that warden forwards to it
// with a packet whose one string item names the open. With --system-states
// it serves the system-state pipe and subscribes to system states, taking
// each state with the answer 01. SIGTERM ends it (status 0) after it gave
// its service back.
//
// Each step is one line "NAME ..." in the file CARD_EVENTS:
//   ready rc=R pid=P | registered PATH result=R | served open N of PATH for APP
//   | system-states subscribed rc=R | system-state HEX | stopped
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "pipeopen/pipe_open.h"
#include "resmgr_ready.h"
#include "sample_common.h"

using namespace cardsample;

namespace {

std::atomic<int> opensServed{0};

std::string Hex(const uint8_t *data, size_t size) {
    std::string text;
    char byte[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(byte, sizeof(byte), "%02x", data[i]);
        text += byte;
    }
    return text;
}

// A forwarded open: application name, path, both contexts, then numbers.
void OnChannelRequest(int fd, EzcomRequest *request) {
    Parsed packet;
    if (request == nullptr || !ParsePacket(request->data, request->size, &packet)) {
        return;
    }
    if (packet.command != CMD_FORWARDED_OPEN || packet.items.size() < 2) {
        return;
    }
    std::string app = ItemText(packet.items[0]);
    std::string path = ItemText(packet.items[1]);
    int n = ++opensServed;
    Event("served open " + std::to_string(n) + " of " + path + " for " + app);
    std::string text = "open " + std::to_string(n) + " of " + path + " served by " + OwnName();
    Answer(fd, request->id, Packet(CMD_FORWARDED_OPEN, 0, {StringItem(text)}));
}

void OnSystemState(int fd, EzcomRequest *request) {
    if (request == nullptr) {
        return;
    }
    Event("system-state " + Hex(request->data, request->size));
    Answer(fd, request->id, {1});
}

}  // namespace

int main(int argc, char **argv) {
    std::string path;
    bool systemStates = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (strcmp(argv[i], "--system-states") == 0) {
            systemStates = true;
        } else {
            fprintf(stderr, "usage: sample_resmgr [--serve PATH] [--system-states]\n");
            return 2;
        }
    }
    CatchStopSignals();
    const std::string name = OwnName();
    StartHeartbeat(name);

    int statePipe = -1;
    if (systemStates) {
        // Served before subscribing, so no state is missed.
        EzcomOpenAttr attr = PipeOpenAttr("warden", OnSystemState);
        statePipe = EzcomOpen(&attr);
    }
    int rc = DeclareReady();
    Event("ready rc=" + std::to_string(rc) + " pid=" + std::to_string(getpid()));
    int subscription = -1;
    if (systemStates && statePipe > 0) {
        rc = SubscribeSystemStates(name, &subscription);
        Event("system-states subscribed rc=" + std::to_string(rc));
    }
    int channel = -1;
    if (!path.empty()) {
        channel = OpenVfsChannel(name, OnChannelRequest, 5000);
        std::vector<uint8_t> answer;
        rc = channel > 0 ? Call(channel, Packet(CMD_REGISTER_SERVICE, 0, {StringItem(name), StringItem(path)}),
                                &answer, 5000)
                         : channel;
        Parsed reply;
        if (rc == 0) {
            rc = ParsePacket(answer.data(), answer.size(), &reply) ? reply.result : -EPROTO;
        }
        Event("registered " + path + " result=" + std::to_string(rc));
    }

    WaitForStop();
    IAMRetrieveService();
    for (int fd : {channel, subscription, statePipe}) {
        if (fd > 0) {
            EzcomClose(fd);
        }
    }
    StopHeartbeat();
    Event("stopped");
    return 0;
}
