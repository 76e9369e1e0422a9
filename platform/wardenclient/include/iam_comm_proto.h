/*
 * Packets of a VFS channel: a 32-byte header followed by items, each a
 * 16-byte item header (type, 4 reserved bytes, 64-bit value length) and the
 * value, without alignment. All fields little-endian.
 *
 * Every read is bounded by the packet that holds the item: packets made by
 * IamCommProtoAlloc and packets being delivered by the dispatcher are known
 * to the library, and an item outside every known packet is unusable.
 */
#ifndef WARDENCLIENT_IAM_COMM_PROTO_H
#define WARDENCLIENT_IAM_COMM_PROTO_H

#include <cstddef>
#include <cstdint>

namespace VuIam {

enum DataType : uint32_t {
    DATA_TYPE_INT32 = 0,
    DATA_TYPE_UINT32 = 1,
    DATA_TYPE_STRING = 6,  // strings (NUL counted in the length) and fixed records
};

inline constexpr size_t IAM_COMM_HEADER_SIZE = 32;
inline constexpr size_t IAM_COMM_ITEM_HEADER_SIZE = 16;
inline constexpr uint64_t IAM_COMM_ITEM_MAX_LEN = 4000;

// Packed: received packets may sit anywhere, and items follow each other
// without alignment.
struct __attribute__((packed)) IamCommProto {
    uint32_t pid;         // process the packet speaks for
    uint32_t command;     // VfsCommand
    uint32_t flag;        // 2 in a forwarded open request, else 0
    int32_t result;       // result code of a reply
    uint32_t payloadLen;  // bytes of items after the header
    uint32_t xpcId;       // xpc id of a forwarded open request, else 0
    uint64_t timeStamp;   // IamPfstat::PfstatGetTimeStamp when made
};
static_assert(sizeof(IamCommProto) == IAM_COMM_HEADER_SIZE, "packet header is 32 bytes");

struct __attribute__((packed)) IamCommType {
    uint32_t type;  // DataType
    uint32_t reserved;
    uint64_t len;  // value bytes that follow
};
static_assert(sizeof(IamCommType) == IAM_COMM_ITEM_HEADER_SIZE, "item header is 16 bytes");

// A zeroed packet of 32 + payloadLen bytes whose payloadLen field is set;
// null on failure. Free it with DestroyIamCommPacket.
IamCommProto *IamCommProtoAlloc(uint32_t payloadLen);
void DestroyIamCommPacket(IamCommProto *packet);

IamCommType *GetPayloadStart(IamCommProto *packet);

// Appends one item at item; the next item position, or null when the item
// does not fit into its packet.
IamCommType *IamCommProtoPushData(IamCommType *item, DataType type, uint64_t len, const void *value);

// Copies the value of an item of this type whose length is at most bufLen
// into buffer; the next item position, or null on failure.
const IamCommType *IamCommProtoPopData(const IamCommType *item, DataType type, uint64_t bufLen, void *buffer);

// As IamCommProtoPopData for an item of exactly len bytes; advances item.
bool CheckAndPopIamCommData(const IamCommType *&item, DataType type, uint64_t len, void *buffer);

// The packet holding item, or null when item lies in no known packet.
IamCommProto *GetIamCommProto(const IamCommType *item);

// True when item is usable: its header and value lie inside its packet, the
// value is at most maxLen bytes and, unless valueSize is 0 (strings), exactly
// valueSize bytes; a string needs at least one byte.
bool IsInvalidIamComm(const IamCommType *item, uint64_t maxLen, uint64_t valueSize);

// Value length and type of a usable item header; 0 when item is unusable.
uint64_t GetIamCommItemLen(const IamCommType *item);
uint32_t GetIamCommItemType(const IamCommType *item);

// True when len is no valid item length (0 or above IAM_COMM_ITEM_MAX_LEN).
bool IsInvalidLen(uint64_t len);

// Makes a received buffer known to the packet functions while it lives.
class ScopedReceivedPacket {
  public:
    ScopedReceivedPacket(const void *data, size_t size);
    ~ScopedReceivedPacket();
    ScopedReceivedPacket(const ScopedReceivedPacket &) = delete;
    ScopedReceivedPacket &operator=(const ScopedReceivedPacket &) = delete;

  private:
    const void *data_;
    bool registered_;
};

}  // namespace VuIam

#endif
