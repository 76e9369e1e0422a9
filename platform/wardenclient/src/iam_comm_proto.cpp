/*
 * Builds and reads packets made of a fixed header followed by typed items that carry their own
 * length. One shared table of known address ranges backs the pointer checks: IamCommProtoAlloc or
 * a ScopedReceivedPacket enters a packet, and push, pop and the lookups find an item's bounds
 * there from its bare pointer. An item in memory that was not entered is refused, however well
 * formed its bytes are. A successful push or pop returns the position of the next item, which the
 * caller passes to its next call.
 */
#include "iam_comm_proto.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "nodestructor/no_destructor.h"

namespace VuIam {
namespace {

struct Span {
    uintptr_t end;
    unsigned users;
};

// Known packets by start address. Never destroyed: library threads may still
// deliver packets while the process exits.
class PacketSpans {
  public:
    void Add(const void *data, size_t size) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto start = reinterpret_cast<uintptr_t>(data);
        auto found = spans_.find(start);
        if (found != spans_.end()) {
            // A second Add of the same start keeps the first end and only raises the count, so the
            // packet stays known until Remove has run as often as Add.
            found->second.users++;
            return;
        }
        spans_[start] = Span{start + size, 1};
    }

    void Remove(const void *data) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = spans_.find(reinterpret_cast<uintptr_t>(data));
        if (found != spans_.end() && --found->second.users == 0) {
            spans_.erase(found);
        }
    }

    // Start and end of the packet holding p.
    bool Find(const void *p, uintptr_t &start, uintptr_t &end) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto addr = reinterpret_cast<uintptr_t>(p);
        // upper_bound gives the first packet starting after addr, so the one before it is the only
        // candidate. With packets 100 to 140 and 200 to 260, address 120 steps back to 100 and is
        // found; 150 does too, but lies past 140 and is refused.
        auto next = spans_.upper_bound(addr);
        if (next == spans_.begin()) {
            return false;
        }
        --next;
        if (addr >= next->second.end) {
            return false;
        }
        start = next->first;
        end = next->second.end;
        return true;
    }

  private:
    std::mutex mutex_;
    std::map<uintptr_t, Span> spans_;
};

PacketSpans &Spans() {
    static NoDestructor<PacketSpans> spans;
    return *spans;
}

// Header of an item whose 16 header bytes lie inside a known packet past
// its 32-byte header; end receives the packet's end.
bool ReadItemHeader(const IamCommType *item, IamCommType &header, uintptr_t &end) {
    uintptr_t start = 0;
    if (item == nullptr || !Spans().Find(item, start, end)) {
        return false;
    }
    auto addr = reinterpret_cast<uintptr_t>(item);
    if (addr - start < IAM_COMM_HEADER_SIZE || end - addr < IAM_COMM_ITEM_HEADER_SIZE) {
        return false;
    }
    // Copied instead of read in place, because an item behind a value of odd length need not be
    // aligned.
    memcpy(&header, item, sizeof(header));
    return true;
}

// The header of a usable item whose value fits its packet.
bool ReadWholeItem(const IamCommType *item, IamCommType &header) {
    uintptr_t end = 0;
    if (!ReadItemHeader(item, header, end)) {
        return false;
    }
    // Cannot wrap: ReadItemHeader has already made sure that the item header fits before end.
    uint64_t room = end - reinterpret_cast<uintptr_t>(item) - IAM_COMM_ITEM_HEADER_SIZE;
    return header.len <= room;
}

const IamCommType *NextItem(const IamCommType *item, uint64_t len) {
    return reinterpret_cast<const IamCommType *>(reinterpret_cast<const uint8_t *>(item) +
                                                 IAM_COMM_ITEM_HEADER_SIZE + len);
}

const void *ItemValue(const IamCommType *item) {
    return reinterpret_cast<const uint8_t *>(item) + IAM_COMM_ITEM_HEADER_SIZE;
}

}  // namespace

IamCommProto *IamCommProtoAlloc(uint32_t payloadLen) {
    size_t size = IAM_COMM_HEADER_SIZE + static_cast<size_t>(payloadLen);
    auto *packet = static_cast<IamCommProto *>(calloc(1, size));
    if (packet == nullptr) {
        return nullptr;
    }
    packet->payloadLen = payloadLen;
    Spans().Add(packet, size);
    return packet;
}

void DestroyIamCommPacket(IamCommProto *packet) {
    if (packet == nullptr) {
        return;
    }
    // The range must go before the memory does. After free, another thread could be given the same
    // address, and its Add would then find the old span and keep the old end.
    Spans().Remove(packet);
    free(packet);
}

IamCommType *GetPayloadStart(IamCommProto *packet) {
    if (packet == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<IamCommType *>(reinterpret_cast<uint8_t *>(packet) + IAM_COMM_HEADER_SIZE);
}

IamCommType *IamCommProtoPushData(IamCommType *item, DataType type, uint64_t len, const void *value) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (item == nullptr || (value == nullptr && len != 0) || !Spans().Find(item, start, end)) {
        return nullptr;
    }
    auto addr = reinterpret_cast<uintptr_t>(item);
    // The length is compared with the room left, not added to the address, so a huge len cannot
    // wrap past the check. A packet with 24 payload bytes spans 56: its first item sits at 32 and
    // has room for 56 - 32 - 16 = 8 value bytes.
    if (addr - start < IAM_COMM_HEADER_SIZE || end - addr < IAM_COMM_ITEM_HEADER_SIZE ||
        len > end - addr - IAM_COMM_ITEM_HEADER_SIZE) {
        return nullptr;
    }
    IamCommType header{type, 0, len};
    memcpy(item, &header, sizeof(header));
    if (len != 0) {
        memcpy(reinterpret_cast<uint8_t *>(item) + IAM_COMM_ITEM_HEADER_SIZE, value, len);
    }
    return const_cast<IamCommType *>(NextItem(item, len));
}

// bufLen is an upper limit, so a shorter value is accepted and the rest of the buffer keeps its
// content. A refused item leaves the buffer untouched.
const IamCommType *IamCommProtoPopData(const IamCommType *item, DataType type, uint64_t bufLen,
                                       void *buffer) {
    IamCommType header{};
    if (buffer == nullptr || !ReadWholeItem(item, header) || header.type != type || header.len > bufLen) {
        return nullptr;
    }
    memcpy(buffer, ItemValue(item), header.len);
    return NextItem(item, header.len);
}

// Unlike IamCommProtoPopData, the stored length must equal len exactly. The caller's item moves on
// only after a successful copy, so after a failure the same item can be tried again.
bool CheckAndPopIamCommData(const IamCommType *&item, DataType type, uint64_t len, void *buffer) {
    IamCommType header{};
    if (!ReadWholeItem(item, header) || header.len != len) {
        return false;
    }
    const IamCommType *next = IamCommProtoPopData(item, type, len, buffer);
    if (next == nullptr) {
        return false;
    }
    item = next;
    return true;
}

IamCommProto *GetIamCommProto(const IamCommType *item) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (item == nullptr || !Spans().Find(item, start, end)) {
        return nullptr;
    }
    return reinterpret_cast<IamCommProto *>(start);
}

// True means the item is usable: it lies whole in its packet, is at most maxLen long, and has
// exactly valueSize bytes, or at least one byte when valueSize is 0.
bool IsInvalidIamComm(const IamCommType *item, uint64_t maxLen, uint64_t valueSize) {
    IamCommType header{};
    if (!ReadWholeItem(item, header) || header.len > maxLen) {
        return false;
    }
    return valueSize == 0 ? header.len > 0 : header.len == valueSize;
}

// Returns the length the header states, without comparing it with the room in the packet. A result
// of 0 means either an empty value or an unreadable header.
uint64_t GetIamCommItemLen(const IamCommType *item) {
    IamCommType header{};
    uintptr_t end = 0;
    return ReadItemHeader(item, header, end) ? header.len : 0;
}

uint32_t GetIamCommItemType(const IamCommType *item) {
    IamCommType header{};
    uintptr_t end = 0;
    return ReadItemHeader(item, header, end) ? header.type : 0;
}

bool IsInvalidLen(uint64_t len) {
    return len == 0 || len > IAM_COMM_ITEM_MAX_LEN;
}

ScopedReceivedPacket::ScopedReceivedPacket(const void *data, size_t size) : data_(data), registered_(false) {
    if (data != nullptr && size != 0) {
        Spans().Add(data, size);
        // Remembered so that the destructor takes back only a range that was really added.
        registered_ = true;
    }
}

ScopedReceivedPacket::~ScopedReceivedPacket() {
    if (registered_) {
        Spans().Remove(data_);
    }
}

}  // namespace VuIam
