// Temp pipe folders and the log file for channel tests, and helpers to build
// packets and read what the Python peer answers.
#ifndef TESTS_WARDEN_CHANNELS_CHANNEL_FIXTURE_H
#define TESTS_WARDEN_CHANNELS_CHANNEL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "iam_comm_proto.h"
#include "python_peer.h"
#include "testsupport/command.h"
#include "testsupport/hex.h"
#include "../core/warden_test_support.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

class ChannelFixture : public ::testing::Test {
  protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override {
        root = temp_.path();
        pipeDir = root + "/pipes/";
        peerDir = root + "/peer/";
        mkdir(pipeDir.c_str(), 0755);
        mkdir(peerDir.c_str(), 0755);
        setenv("PIPELINK_DIR", pipeDir.c_str(), 1);
        setenv("PIPELINK_PEER_DIR", peerDir.c_str(), 1);
        setenv("PIPELINK_SELF_NAME", "warden", 1);
        setenv("WARDEN_LOG_FILE", (root + "/log").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WARDEN_LOG_FILE");
    }
    PeerEnv Env(const std::string &self = "") const {
        PeerEnv env{{"PIPELINK_DIR", pipeDir}, {"PIPELINK_PEER_DIR", peerDir}};
        if (!self.empty()) env.emplace_back("PIPELINK_SELF_NAME", self);
        return env;
    }
    bool Exists(const std::string &path) const {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
    std::vector<std::string> Log() const { return wardentest::LogTexts(root + "/log"); }
    bool Logged(const std::string &text) const { return wardentest::HasLogText(root + "/log", text); }
    // How many log lines hold part.
    int CountLogged(const std::string &part) const {
        int n = 0;
        for (const auto &line : Log()) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // Waits (bounded) until a log line holds part.
    bool WaitLogged(const std::string &part, int ms = 5000) const {
        return testsupport::WaitFor([&] { return CountLogged(part) > 0; }, std::chrono::milliseconds(ms),
                                    std::chrono::milliseconds(10));
    }
    std::string root;
    std::string pipeDir;
    std::string peerDir;
};

// As the peer tool's commands take bytes: "-" for none.
inline std::string Hex(const std::vector<uint8_t> &bytes) {
    return bytes.empty() ? "-" : testsupport::Hex(bytes);
}

inline std::vector<uint8_t> FromHex(const std::string &text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The hex payload of a "reply id=N size=S hex=H" answer; "" for anything else.
inline std::string ReplyHex(const std::string &answer) {
    size_t at = answer.find(" hex=");
    if (answer.rfind("reply ", 0) != 0 || at == std::string::npos) return "";
    return answer.substr(at + 5);
}

// A VFS packet: header with pid and command, then items of (type, value).
inline std::vector<uint8_t> VfsPacket(uint32_t pid, uint32_t command,
                                      const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &items) {
    std::vector<uint8_t> bytes(32, 0);
    for (const auto &item : items) {
        uint8_t head[16] = {};
        uint64_t len = item.second.size();
        memcpy(head, &item.first, 4);
        memcpy(head + 8, &len, 8);
        bytes.insert(bytes.end(), head, head + 16);
        bytes.insert(bytes.end(), item.second.begin(), item.second.end());
    }
    uint32_t payload = static_cast<uint32_t>(bytes.size() - 32);
    memcpy(bytes.data(), &pid, 4);
    memcpy(bytes.data() + 4, &command, 4);
    memcpy(bytes.data() + 16, &payload, 4);
    return bytes;
}

inline std::vector<uint8_t> Text(const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Runs the independent decoder on bytes. Each call has a file of its own:
// threads of one test decode what they heard at the same time.
inline std::string Decode(const std::string &kind, const std::vector<uint8_t> &bytes,
                          const std::string &folder) {
    std::string file = folder + "/decode_XXXXXX";
    int fd = mkstemp(&file[0]);
    if (fd < 0) return "no decode file: " + std::string(strerror(errno));
    close(fd);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string decoded =
        testsupport::RunPython(SOURCE_ROOT "/tests/platform/wardenclient/iam_comm/decode_iam_comm.py " + kind + " " +
                               file)
            .out;
    unlink(file.c_str());
    return decoded;
}

#endif
