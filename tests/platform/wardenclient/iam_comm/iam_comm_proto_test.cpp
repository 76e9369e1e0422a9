/*
 * Checks the byte layout of warden packets and the bounds that reading them must respect. Packets
 * are built with the push functions and compared with what a separate Python decoder makes of the
 * bytes, then read back with the pop functions. Other packets are laid out by hand, so that an
 * item can claim a length the packet does not hold. The item functions work only on memory known
 * as a packet, either allocated by IamCommProtoAlloc or announced by a live ScopedReceivedPacket.
 */
#include "iam_comm_proto.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/command.h"

using namespace VuIam;

namespace {

// Writes the bytes to a file in a fresh temporary directory and returns what the decoder script
// prints about them. Setup failures come back as text, so they show up in the caller's comparison
// instead of ending the test here.
std::string RunDecoder(const std::string &kind, const void *data, size_t size) {
    char dir[] = "/tmp/iam_comm_XXXXXX";
    if (mkdtemp(dir) == nullptr) return "mkdtemp failed";
    std::string file = std::string(dir) + "/bytes";
    {
        // The inner scope closes the stream, so all bytes are in the file before the decoder opens
        // it.
        std::ofstream out(file, std::ios::binary);
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    testsupport::CommandResult decoded = testsupport::RunPython(
        SOURCE_ROOT "/tests/platform/wardenclient/iam_comm/decode_iam_comm.py " + kind + " " + file);
    if (!decoded.started) return "popen failed";
    std::string text = decoded.out;
    unlink(file.c_str());
    rmdir(dir);
    return text;
}

// Lets unique_ptr give a packet back through DestroyIamCommPacket, the counterpart of
// IamCommProtoAlloc, instead of delete.
struct PacketDeleter {
    void operator()(IamCommProto *p) const { DestroyIamCommPacket(p); }
};
using Packet = std::unique_ptr<IamCommProto, PacketDeleter>;

TEST(IamCommProto, LayoutMatchesIndependentDecoder) {
    const char path[] = "/res/a";
    int32_t flags = -1;
    uint32_t gid = 7;
    // Each item is a 16-byte head plus its value, with no padding between items: 16+7 for the
    // string with its NUL, then 16+4 twice, gives 63. The second item therefore starts at payload
    // offset 23, which is not aligned.
    uint32_t payload = 16 + sizeof(path) + 16 + 4 + 16 + 4;
    Packet packet(IamCommProtoAlloc(payload));
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->payloadLen, payload);
    EXPECT_EQ(packet->pid, 0u);
    IamCommType *item = GetPayloadStart(packet.get());
    item = IamCommProtoPushData(item, DATA_TYPE_STRING, sizeof(path), path);
    item = IamCommProtoPushData(item, DATA_TYPE_INT32, 4, &flags);
    item = IamCommProtoPushData(item, DATA_TYPE_UINT32, 4, &gid);
    // The push that fills the packet exactly still returns a cursor, not null. Only the next push,
    // which has no room left, returns null.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(IamCommProtoPushData(item, DATA_TYPE_UINT32, 4, &gid), nullptr);  // packet is full
    packet->pid = 812;
    packet->command = 1;
    packet->result = -22;
    packet->xpcId = 9;
    packet->timeStamp = 0x0102030405060708ull;

    EXPECT_EQ(RunDecoder("packet", packet.get(), IAM_COMM_HEADER_SIZE + payload),
              "pid=812 cmd=1 flag=0 result=-22 len=63 xpc=9 ts=72623859790382856\n"
              "item type=6 reserved=0 len=7 value=2f7265732f6100\n"
              "item type=0 reserved=0 len=4 value=-1\n"
              "item type=1 reserved=0 len=4 value=7\n");

    // Read back through the pop functions.
    const IamCommType *read = GetPayloadStart(packet.get());
    // The owning packet is found from the item pointer alone, which is how the pops learn where
    // the payload ends.
    EXPECT_EQ(GetIamCommProto(read), packet.get());
    char text[4000] = {};
    // Here the length is the capacity of the buffer: the 7-byte value fits into 4000 and is
    // accepted.
    read = IamCommProtoPopData(read, DATA_TYPE_STRING, sizeof(text), text);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(text, "/res/a");
    int32_t gotFlags = 0;
    uint32_t gotGid = 0;
    // CheckAndPopIamCommData wants the length to match exactly and moves the cursor itself, so the
    // two calls read consecutive items.
    EXPECT_TRUE(CheckAndPopIamCommData(read, DATA_TYPE_INT32, 4, &gotFlags));
    EXPECT_TRUE(CheckAndPopIamCommData(read, DATA_TYPE_UINT32, 4, &gotGid));
    EXPECT_EQ(gotFlags, -1);
    EXPECT_EQ(gotGid, 7u);
    EXPECT_FALSE(CheckAndPopIamCommData(read, DATA_TYPE_UINT32, 4, &gotGid));  // past the last item
}

// A received packet laid out by hand: one item header with the given type
// and length, followed by `present` value bytes.
std::vector<uint8_t> RawPacket(uint32_t type, uint64_t len, size_t present) {
    // The payload length in the header follows the bytes really present, while the item's length
    // is whatever the caller claims. With len 100 and 10 bytes present the payload is 26 bytes,
    // and only the item lies.
    std::vector<uint8_t> bytes(IAM_COMM_HEADER_SIZE + IAM_COMM_ITEM_HEADER_SIZE + present, 0xAB);
    IamCommProto header{};
    header.payloadLen = static_cast<uint32_t>(bytes.size() - IAM_COMM_HEADER_SIZE);
    memcpy(bytes.data(), &header, sizeof(header));
    IamCommType item{type, 0, len};
    memcpy(bytes.data() + IAM_COMM_HEADER_SIZE, &item, sizeof(item));
    return bytes;
}

TEST(IamCommProto, PopsAreBoundedByTheReceivedPacket) {
    // popLen is the exact size wanted when exact is set, otherwise the buffer's capacity. The huge
    // lengths guard against wrapping sums: 16 + (2^64-1) wraps to 15, which would seem to fit the
    // 24-byte payload.
    struct Case {
        const char *what;
        uint64_t len;
        size_t present;
        uint64_t popLen;
        bool exact;
        bool ok;
    } cases[] = {
        {"exact 4", 4, 4, 4, true, true},
        {"exact rule: 3 for 4", 3, 3, 4, true, false},
        {"exact rule: 5 for 4", 5, 5, 4, true, false},
        {"up to buffer", 10, 10, 4000, false, true},
        {"longer than buffer", 11, 11, 10, false, false},
        {"length past the end", 100, 10, 4000, false, false},
        {"length 2^63", 1ull << 63, 8, UINT64_MAX, false, false},
        {"length 2^64-1", UINT64_MAX, 8, UINT64_MAX, false, false},
        {"exact 2^63", 1ull << 63, 8, 1ull << 63, true, false},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> raw = RawPacket(DATA_TYPE_STRING, c.len, c.present);
        ScopedReceivedPacket known(raw.data(), raw.size());
        const IamCommType *item = reinterpret_cast<const IamCommType *>(raw.data() + IAM_COMM_HEADER_SIZE);
        std::vector<uint8_t> buffer(4000, 0);
        bool ok = false;
        if (c.exact) {
            const IamCommType *cursor = item;
            ok = CheckAndPopIamCommData(cursor, DATA_TYPE_STRING, c.popLen, buffer.data());
            // A refused pop must leave the cursor where it was; a successful one must move it.
            EXPECT_EQ(cursor == item, !ok) << c.what;
        } else {
            ok = IamCommProtoPopData(item, DATA_TYPE_STRING, c.popLen, buffer.data()) != nullptr;
        }
        EXPECT_EQ(ok, c.ok) << c.what;
        bool inBounds = c.len <= c.present;
        // IsInvalidIamComm answers true for an item that can be used, so read it that way round
        // when changing callers.
        EXPECT_EQ(IsInvalidIamComm(item, IAM_COMM_ITEM_MAX_LEN, 0), inBounds && c.len <= 4000) << c.what;
        // The claimed length is returned as it stands, even when it runs past the packet, so it is
        // no bound for reading.
        EXPECT_EQ(GetIamCommItemLen(item), c.len) << c.what;
    }
}

TEST(IamCommProto, ItemChecksAndUnknownMemory) {
    std::vector<uint8_t> raw = RawPacket(DATA_TYPE_UINT32, 4, 4);
    const IamCommType *item = reinterpret_cast<const IamCommType *>(raw.data() + IAM_COMM_HEADER_SIZE);
    uint32_t value = 0;
    // Not a known packet: nothing is read.
    EXPECT_EQ(GetIamCommProto(item), nullptr);
    // The third argument is an exact length, and 0 accepts any length up to the second. For this
    // 4-byte item, 4 and 0 pass inside the scope below, while 1 fails, as does a maximum of 3.
    EXPECT_FALSE(IsInvalidIamComm(item, 4000, 4));
    EXPECT_EQ(IamCommProtoPopData(item, DATA_TYPE_UINT32, 4, &value), nullptr);
    EXPECT_EQ(GetIamCommItemLen(item), 0u);
    {
        ScopedReceivedPacket known(raw.data(), raw.size());
        EXPECT_EQ(GetIamCommProto(item), reinterpret_cast<IamCommProto *>(raw.data()));
        EXPECT_TRUE(IsInvalidIamComm(item, 4000, 4));
        EXPECT_FALSE(IsInvalidIamComm(item, 4000, 1));
        EXPECT_TRUE(IsInvalidIamComm(item, 4000, 0));
        EXPECT_FALSE(IsInvalidIamComm(item, 3, 0));
        EXPECT_EQ(IamCommProtoPopData(item, DATA_TYPE_INT32, 4, &value), nullptr);  // type differs
        EXPECT_NE(IamCommProtoPopData(item, DATA_TYPE_UINT32, 4, &value), nullptr);
        EXPECT_EQ(value, 0xABABABABu);
        // An item header cut by the end of the packet.
        const IamCommType *tail = reinterpret_cast<const IamCommType *>(raw.data() + raw.size() - 8);
        EXPECT_FALSE(IsInvalidIamComm(tail, 4000, 0));
        // The header itself is no item.
        EXPECT_FALSE(IsInvalidIamComm(reinterpret_cast<const IamCommType *>(raw.data()), 4000, 0));
    }
    // The same pointer was accepted inside the scope; leaving it makes the memory unknown again.
    EXPECT_EQ(GetIamCommProto(item), nullptr);
    EXPECT_FALSE(IsInvalidIamComm(nullptr, 4000, 0));
}

// IsInvalidLen is true for unusable lengths: 0 and anything above 4000. The limits 1 and 4000
// themselves are usable.
TEST(IamCommProto, LengthRules) {
    EXPECT_TRUE(IsInvalidLen(0));
    EXPECT_FALSE(IsInvalidLen(1));
    EXPECT_FALSE(IsInvalidLen(4000));
    EXPECT_TRUE(IsInvalidLen(4001));
    EXPECT_TRUE(IsInvalidLen(1ull << 63));
    Packet empty(IamCommProtoAlloc(0));
    ASSERT_NE(empty, nullptr);
    // A packet without payload can be allocated, but has no room even for the 16-byte head of an
    // empty item.
    EXPECT_EQ(IamCommProtoPushData(GetPayloadStart(empty.get()), DATA_TYPE_INT32, 0, nullptr), nullptr);
    DestroyIamCommPacket(nullptr);
}

}  // namespace
