// Stand-in of the queue scheduler: journals each call as "flowgate <function>
// ..."; STUB_RC_<function> forces results (or throws). The start record is
// decoded by byte offset so that a layout slip in the caller shows.
#include "flowgate_worker.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "stubkit/stubkit_cxx.h"

namespace bqs {
namespace {

constexpr size_t kInitQsParamsSize = 80;

std::string TextAt(const void *rec, size_t off) {
    const char *text = nullptr;
    std::memcpy(&text, static_cast<const unsigned char *>(rec) + off, sizeof(text));
    return text == nullptr ? "(null)" : stubkit::Escaped(text);
}

uint64_t U64At(const void *rec, size_t off) {
    uint64_t v = 0;
    std::memcpy(&v, static_cast<const unsigned char *>(rec) + off, sizeof(v));
    return v;
}

}  // namespace

bool BindCpuUtils::AddToCgroup(uint32_t deviceId, uint32_t vfId) {
    stub_journal("flowgate", "AddToCgroup", "device=%u vf=%u", deviceId, vfId);
    return stubkit::Forced("AddToCgroup", 1) != 0;
}

QueueScheduleInterface &QueueScheduleInterface::GetInstance() {
    static QueueScheduleInterface instance;
    return instance;
}

int32_t QueueScheduleInterface::InitQueueScheduler(const InitQsParams &params) {
    const void *rec = &params;
    const auto *raw = static_cast<const unsigned char *>(rec);
    stub_journal("flowgate", "InitQueueScheduler",
                 "device=%u f4=%u f8=%u resched=%d deploy=%d pid=%d vf=%u f28=%u sign=%s group=%s "
                 "policy=%llu starter=%d prof=%s abnormal=%d flag=%u pad_zero=%d",
                 stub_u32_at(rec, 0), stub_u32_at(rec, 4), stub_u32_at(rec, 8), (int32_t)stub_u32_at(rec, 12),
                 (int32_t)stub_u32_at(rec, 16), (int32_t)stub_u32_at(rec, 20), stub_u32_at(rec, 24),
                 stub_u32_at(rec, 28), TextAt(rec, 32).c_str(), TextAt(rec, 40).c_str(),
                 static_cast<unsigned long long>(U64At(rec, 48)), (int32_t)stub_u32_at(rec, 56),
                 TextAt(rec, 64).c_str(), (int32_t)stub_u32_at(rec, 72), raw[76],
                 stub_all_zero(rec, 60, 4) && stub_all_zero(rec, 77, kInitQsParamsSize - 77));
    // STUB_HOLD_InitQueueScheduler: stay here until the control line
    // "release" arrives, so a test can act at this point of the start-up.
    const char *hold = getenv("STUB_HOLD_InitQueueScheduler");
    if (hold != nullptr && hold[0] != '\0') {
        char line[64] = {0};
        int rc = stub_control_read(line, sizeof(line), -1);
        stub_journal("flowgate", "Released", "rc=%d line=%s", rc, stubkit::Escaped(line).c_str());
    }
    return static_cast<int32_t>(stubkit::Forced("InitQueueScheduler", 0));
}

void QueueScheduleInterface::WaitForStop() {
    stub_journal("flowgate", "WaitForStop", "-");
    stubkit::Forced("WaitForStop", 0);
}

void QueueScheduleInterface::Destroy() {
    stub_journal("flowgate", "Destroy", "-");
    stubkit::Forced("Destroy", 0);
}

}  // namespace bqs
