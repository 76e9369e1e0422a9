// Helpers shared by the base-service channel tests.
#ifndef TESTS_WARDEN_CHANNELS_BASE_SERVICE_SUPPORT_H
#define TESTS_WARDEN_CHANNELS_BASE_SERVICE_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel_fixture.h"

// A base-service request as the peer tool's "call" takes it: type byte, then payload.
inline std::string BaseServiceRequest(uint8_t type, const std::string &payload) {
    std::vector<uint8_t> bytes{type};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return Hex(bytes);
}

// The descriptor of the newest channel registered for name in the log lines; -1 when none.
inline int RegisteredBaseServiceFd(const std::vector<std::string> &log, const std::string &name) {
    const std::string mark = "Register base service:" + std::to_string(name.size()) + " " + name + ", ";
    int fd = -1;
    for (const auto &line : log) {
        size_t at = line.find(mark);
        if (at != std::string::npos) fd = atoi(line.c_str() + at + mark.size());
    }
    return fd;
}

#endif
