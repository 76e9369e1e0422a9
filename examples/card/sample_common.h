// What the card's sample programs share: their one-line event log, the
// signal that ends them, heartbeats, readiness through warden's client
// library and the VFS channel packets they build and read.
#ifndef CARD_SAMPLE_COMMON_H
#define CARD_SAMPLE_COMMON_H

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "pipelink.h"

namespace cardsample {

// Command ids of a VFS channel packet, as an application or a resource
// manager sends and receives them.
enum : uint32_t {
    CMD_REGISTER_SERVICE = 0,
    CMD_OPEN = 1,
    CMD_FORWARDED_OPEN = 2,
    CMD_SUBSCRIBE = 6,
    CMD_RESOURCE_STATUS = 8,
};

// The own name, as the process manager gave it (WARDEN_PROC_NAME).
std::string OwnName();

// Appends "NAME LINE" to the file named by CARD_EVENTS, else PROCMGR_EVENTS
// (stdout without either).
void Event(const std::string &line);

// SIGTERM and SIGINT set this; the programs end once it is set.
extern volatile std::sig_atomic_t stopSignal;
void CatchStopSignals();
// Sleeps in steps of 10 ms until a stop signal came.
void WaitForStop();

// Starts sending heartbeats towards warden.
void StartHeartbeat(const std::string &name);
void StopHeartbeat();

// Declares this process ready to warden through the client library, with
// up to three attempts; the last result.
int DeclareReady();

// The process's VFS channel "NAME__PID__10000", opened as its client
// (waiting up to waitMs for warden to create it); a descriptor or a
// negative errno.
int OpenVfsChannel(const std::string &name, EzcomCallback callback, int waitMs);

// Opens the base-service channel once more and subscribes to system
// states (request 5 + name); the answer byte, or a negative errno. The
// descriptor stays open in *fd for the subscription to last.
int SubscribeSystemStates(const std::string &name, int *fd);

// One item of a packet: its type and value bytes.
struct Item {
    uint32_t type;
    std::vector<uint8_t> value;
};
Item StringItem(const std::string &text);  // with its terminating zero
Item U32Item(uint32_t value);
Item I32Item(int32_t value);

// A whole packet: the 32-byte header with command and result, then items.
std::vector<uint8_t> Packet(uint32_t command, int32_t result, const std::vector<Item> &items);

// A received packet's command, result and items; false when the bytes are
// no well-formed packet.
struct Parsed {
    uint32_t command = 0;
    int32_t result = 0;
    std::vector<Item> items;
};
bool ParsePacket(const uint8_t *data, size_t size, Parsed *out);

// Sends a packet and waits up to timeoutMs for the answer's bytes.
int Call(int fd, const std::vector<uint8_t> &packet, std::vector<uint8_t> *answer, int timeoutMs);
// Sends a packet that gets no answer.
int Post(int fd, const std::vector<uint8_t> &packet);
// Answers request id with bytes.
int Answer(int fd, uint32_t id, const std::vector<uint8_t> &bytes);

// The text of a string item, up to its first zero.
std::string ItemText(const Item &item);

}  // namespace cardsample

#endif
