// One VFS channel request as a peer sends it: the bytes go through the
// client library's dispatcher to warden's command handlers, and every item
// of the packet is then walked with the packet functions, also past a
// payload length that lies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "warden/channels/VfsComm.h"
extern "C" {
#include "fuzz_support.h"  // a C header
}
#include "gen_proc_info.h"
#include "iam_comm_proto.h"
#include "iam_comm_service.h"

using namespace VuIam;

namespace {

// Reads each item in every way a handler may, until one read fails.
void WalkItems(const IamCommType *item) {
    uint8_t value[IAM_COMM_ITEM_MAX_LEN];
    for (int i = 0; item != nullptr && i < 64; i++) {
        uint64_t len = GetIamCommItemLen(item);
        uint32_t type = GetIamCommItemType(item);
        (void)IsInvalidLen(len);
        (void)IsInvalidIamComm(item, IAM_COMM_ITEM_MAX_LEN, 0);
        (void)IsInvalidIamComm(item, IAM_COMM_ITEM_MAX_LEN, 4);
        (void)IsInvalidIamComm(item, IAM_COMM_ITEM_MAX_LEN, 1);
        (void)GetIamCommProto(item);
        const IamCommType *probe = item;
        uint32_t number = 0;
        if (CheckAndPopIamCommData(probe, static_cast<DataType>(type), sizeof(number), &number)) {
            item = probe;
            continue;
        }
        item = IamCommProtoPopData(item, static_cast<DataType>(type), sizeof(value), value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        FuzzSilenceLog();
        RegisterVfsHandlers();
        return true;
    }();
    (void)once;
    if (size > 70000) {
        return 0;  // more than one packet can carry
    }
    // A buffer of exactly the received size, so any read past it is caught.
    auto *copy = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
    if (copy == nullptr) {
        return 0;
    }
    if (size != 0) {
        memcpy(copy, data, size);
    }
    auto record = std::make_shared<GenProcInfo>(100, 100, "fuzzapp", "ctx", 0);
    std::weak_ptr<GenProcInfo> weak = record;
    // Descriptor 0 is never an endpoint: the handlers' answers go nowhere.
    EzcomRequest request{7, size != 0 ? copy : nullptr, static_cast<uint32_t>(size)};
    IamCommServiceHandle(0, &request, weak);
    record.reset();
    IamCommServiceHandle(0, &request, weak);  // the process is gone meanwhile

    if (size > IAM_COMM_HEADER_SIZE) {
        ScopedReceivedPacket known(copy, size);
        WalkItems(reinterpret_cast<const IamCommType *>(copy + IAM_COMM_HEADER_SIZE));
        // An item pointer inside the header is never usable.
        WalkItems(reinterpret_cast<const IamCommType *>(copy + (data[0] % IAM_COMM_HEADER_SIZE)));
    }
    // Once the packet is gone, no item in it is usable.
    if (size > IAM_COMM_HEADER_SIZE + IAM_COMM_ITEM_HEADER_SIZE &&
        GetIamCommItemLen(reinterpret_cast<const IamCommType *>(copy + IAM_COMM_HEADER_SIZE)) != 0) {
        abort();
    }
    free(copy);
    return 0;
}
