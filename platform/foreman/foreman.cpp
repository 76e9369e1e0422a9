/*
 * Stand-in of the daemon object. Every call writes one journal line
 * "foreman <Function> ..." and can be forced to return a value or to throw
 * (STUB_RC_<Function>). Start reports the members the entry wrote and the
 * hex of one HDCMessage built through the classes that the executable
 * exports. JoinProcess waits for the line "shutdown" on the control channel.
 */
#include "fmd/foreman.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fmd_message.pb.h"
#include "nodestructor/no_destructor.h"
#include "stubkit/stubkit.h"

namespace fmd {
namespace {

constexpr const char *kLib = "foreman";

struct Outcome {
    bool thrown = false;
    int rc = 0;
};

Outcome Decide(const char *function, int normal) {
    Outcome out;
    long forced = 0;
    switch (stub_forced_result(function, &forced)) {
        case STUB_FORCED_THROW:
            out.thrown = true;
            break;
        case STUB_FORCED_VALUE:
            out.rc = static_cast<int>(forced);
            break;
        default:
            out.rc = normal;
            break;
    }
    return out;
}

std::string Describe(const Outcome &out) {
    return out.thrown ? "throw" : "rc=" + std::to_string(out.rc);
}

int Finish(const char *function, const Outcome &out) {
    if (out.thrown) {
        throw std::runtime_error(std::string("forced failure of Foreman::") + function);
    }
    return out.rc;
}

std::string Hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex.empty() ? "-" : hex;
}

// The daemon's first report to the host, built with the executable's classes:
// a missing export fails here at run time.
std::string StartReport(const Foreman &daemon, int rc) {
    HDCMessage message;
    message.set_type(HDCMessage::INIT_RSP);
    message.set_device_id(daemon.vDeviceId);
    if (daemon.isVfMode) {
        message.set_vf_id(static_cast<int32_t>(daemon.vDeviceId));
    }
    message.set_sched_policy(static_cast<uint32_t>(daemon.schedPolicy));
    message.mutable_init_rsp()->set_init_result(static_cast<uint32_t>(rc));
    std::string wire;
    if (!message.SerializeToString(&wire)) {
        return "";
    }
    return wire;
}

std::string WaitForShutdown() {
    char line[256];
    for (;;) {
        int rc = stub_control_read(line, sizeof(line), -1);
        if (rc == -ENOENT) {
            return "none";
        }
        if (rc == -ETIMEDOUT) {
            return "timeout";
        }
        if (rc < 0) {
            return "error";
        }
        if (std::strcmp(line, "shutdown") == 0) {
            return "shutdown";
        }
    }
}

}  // namespace

Foreman *Foreman::GetInstance() {
    // Never destroyed: daemon threads may still reach it during exit.
    static NoDestructor<Foreman> instance;
    return instance.get();
}

int Foreman::SetLogLevel() const {
    Outcome out = Decide("SetLogLevel", 0);
    stub_journal(kLib, "SetLogLevel", "%s", Describe(out).c_str());
    return Finish("SetLogLevel", out);
}

int Foreman::Start() {
    Outcome out = Decide("Start", 0);
    std::string report = StartReport(*this, out.rc);
    stub_journal(kLib, "Start", "vDeviceId=%u isVfMode=%d schedPolicy=%d hdc=%s %s", vDeviceId,
                 isVfMode ? 1 : 0, schedPolicy, Hex(report).c_str(), Describe(out).c_str());
    return Finish("Start", out);
}

int Foreman::JoinProcess() {
    Outcome out = Decide("JoinProcess", 0);
    std::string order = "-";
    if (!out.thrown) {
        order = WaitForShutdown();
        if (order == "timeout" || order == "error") {
            out.rc = -ETIMEDOUT;
        }
    }
    stub_journal(kLib, "JoinProcess", "order=%s %s", order.c_str(), Describe(out).c_str());
    return Finish("JoinProcess", out);
}

int Foreman::Destroy() {
    Outcome out = Decide("Destroy", 0);
    stub_journal(kLib, "Destroy", "%s", Describe(out).c_str());
    return Finish("Destroy", out);
}

}  // namespace fmd
