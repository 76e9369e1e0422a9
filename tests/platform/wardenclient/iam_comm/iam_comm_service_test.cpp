/*
 * Feeds hand-made requests to IamCommServiceHandle and watches which of them reach a registered
 * handler. The dispatcher checks the request's size against the packet header, picks the handler
 * by command and passes it the first item together with a weak reference to the process record. No
 * test takes its handlers back, and they capture locals by reference, so each test uses command
 * numbers of its own that no other test may deliver.
 */
#include "iam_comm_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen_proc_info.h"

using namespace VuIam;

namespace {

// Fills in only the fields the dispatcher tests need: command at offset 4, payload length at 16,
// item type at 32, item length at 40 and the text at 48. The zeroed buffer supplies the NUL. For
// "/res/a" the packet has 55 bytes and a payload of 23; payloadDelta makes the header claim more
// or less than that.
std::vector<uint8_t> Packet(uint32_t command, const std::string &text, int32_t payloadDelta = 0) {
    // Header, then one string item: a 16-byte item head and the text with its NUL.
    std::vector<uint8_t> bytes(32 + (text.empty() ? 0 : 16 + text.size() + 1), 0);
    if (!text.empty()) {
        uint32_t type = DATA_TYPE_STRING;
        uint64_t len = text.size() + 1;
        memcpy(bytes.data() + 32, &type, 4);
        memcpy(bytes.data() + 40, &len, 8);
        memcpy(bytes.data() + 48, text.data(), text.size());
    }
    uint32_t payload = static_cast<uint32_t>(bytes.size() - 32 + payloadDelta);
    memcpy(bytes.data() + 4, &command, 4);
    memcpy(bytes.data() + 16, &payload, 4);
    return bytes;
}

// Owns the bytes for the length of the call; the request only points at them, so a handler must
// not keep the item.
void Deliver(std::vector<uint8_t> bytes, const std::weak_ptr<GenProcInfo> &proc) {
    EzcomRequest request{77, bytes.data(), static_cast<uint32_t>(bytes.size())};
    IamCommServiceHandle(5, &request, proc);
}

TEST(IamCommDispatcher, HandsTheFirstItemToTheCommandsHandler) {
    std::vector<std::string> seen;
    RegisterServiceHandleMethod(100, [&seen](int fd, uint32_t requestId, const IamCommType *item,
                                             const std::weak_ptr<GenProcInfo> &proc) {
        char text[4000] = {};
        bool popped =
            item != nullptr && IamCommProtoPopData(item, DATA_TYPE_STRING, sizeof(text), text) != nullptr;
        auto record = proc.lock();
        seen.push_back(std::to_string(fd) + " " + std::to_string(requestId) + " " + (popped ? text : "-") +
                       " " + (record ? record->name : "gone"));
    });
    auto record = std::make_shared<GenProcInfo>(1, 2, "app", "ctx", 0);
    Deliver(Packet(100, "/res/a"), record);
    Deliver(Packet(100, ""), record);
    Deliver(Packet(100, "/res/a", 1), record);   // header claims more than arrived: dropped
    Deliver(Packet(100, "/res/a", -1), record);  // or less: dropped
    Deliver(Packet(101, "/res/a"), record);      // no handler: dropped
    // One byte short of the 32-byte header, so there is no complete header to read.
    std::vector<uint8_t> shortPacket(31, 0);
    Deliver(shortPacket, record);
    IamCommServiceHandle(5, nullptr, record);  // peer gone
    std::weak_ptr<GenProcInfo> expired;
    {
        auto gone = std::make_shared<GenProcInfo>(3, 4, "old", "ctx", 0);
        expired = gone;
    }
    // An expired record does not stop the dispatch; the handler has to check the result of lock()
    // itself.
    Deliver(Packet(100, "/res/b"), expired);
    // Three of the eight requests arrive. The one without an item still counts, and shows as "-".
    EXPECT_EQ(seen, (std::vector<std::string>{"5 77 /res/a app", "5 77 - app", "5 77 /res/b gone"}));
}

// One handler throws a standard exception and the other a plain int, so catching std::exception
// alone would not be enough.
TEST(IamCommDispatcher, ContainsWhatAHandlerThrows) {
    int calls = 0;
    RegisterServiceHandleMethod(
        102, [&calls](int, uint32_t, const IamCommType *, const std::weak_ptr<GenProcInfo> &) {
            calls++;
            throw std::runtime_error("boom");
        });
    RegisterServiceHandleMethod(
        103, [&calls](int, uint32_t, const IamCommType *, const std::weak_ptr<GenProcInfo> &) {
            calls++;
            throw 42;
        });
    Deliver(Packet(102, "x"), {});
    Deliver(Packet(103, "x"), {});
    EXPECT_EQ(calls, 2);
}

TEST(IamCommDispatcher, ReceivedPacketIsKnownOnlyDuringTheCall) {
    const IamCommType *kept = nullptr;
    RegisterServiceHandleMethod(
        104, [&kept](int, uint32_t, const IamCommType *item, const std::weak_ptr<GenProcInfo> &) {
            EXPECT_NE(GetIamCommProto(item), nullptr);
            kept = item;
        });
    Deliver(Packet(104, "abc"), {});
    // The bytes are already freed here, so the lookup has to answer from the address without
    // reading through it.
    EXPECT_EQ(GetIamCommProto(kept), nullptr);
}

TEST(IamCommServices, SmallRules) {
    EXPECT_TRUE(CheckRequestMsgParaInvaild(nullptr));
    EzcomRequest empty{1, nullptr, 0};
    EXPECT_TRUE(CheckRequestMsgParaInvaild(&empty));
    uint8_t byte = 0;
    EzcomRequest zero{1, &byte, 0};
    EXPECT_TRUE(CheckRequestMsgParaInvaild(&zero));
    EzcomRequest one{1, &byte, 1};
    EXPECT_FALSE(CheckRequestMsgParaInvaild(&one));
    EXPECT_EQ(GetChannelGidForLink(1000, 5), 1000);
    EXPECT_EQ(GetChannelGidForLink(0, 5), 0);
    // The group 0xFFFFFFFF means none was given, and the second argument is used instead. 0 is a
    // real group and is kept.
    EXPECT_EQ(GetChannelGidForLink(0xFFFFFFFFu, 5), 5);
    EXPECT_EQ(IamCommClosePipe(-1, "test"), -EBADF);
}

}  // namespace
