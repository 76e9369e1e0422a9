// Helpers of the decoder tests: fixture files, hex input, the openssl command
// line as an oracle, and a private operation-log folder per test program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "imgcheck_settings.h"
#include "op_log.h"
#include "testsupport/command.h"

namespace decoding_test {

// Supplies the decoder tests with input bytes, from fixture files, hex text or nested DER
// builders, and with expected values taken from the openssl command line. Helpers that return a
// value report trouble through non-fatal expectations, so callers must cope with an empty result.
// Including the header also registers a test environment that points the operation log at a
// temporary folder before the first test and deletes the folder after the last.
inline std::string FixturePath(const std::string &name) {
    return std::string(SOURCE_ROOT) + "/tests/imgcheck/fixtures/data/" + name;
}

// A file that can't be opened marks the test as failed but still returns an empty vector, since a
// fatal assertion can't be used in a function that returns a value.
inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Fixture(const std::string &name) {
    return ReadFile(FixturePath(name));
}

// Drops every character that is not a hex digit, so spaces and line breaks are fine, but a 0x
// prefix is not: its 0 would count as a digit and shift the pairs. A single digit left at the end
// is ignored.
inline std::vector<uint8_t> Hex(const std::string &text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Upper case without separators: the bytes 0A FF become 0AFF.
inline std::string ToHex(const uint8_t *data, uint32_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint32_t i = 0; i < len; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// DER building blocks for hand-made structures.
inline std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t> &content) {
    std::vector<uint8_t> out{tag};
    size_t n = content.size();
    // Uses the shortest length form, as DER demands: 127 is 7F, 200 is 81 C8 and 300 is 82 01 2C.
    // Content must stay below 65536 bytes, the most that two length octets can express.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline std::vector<uint8_t> Seq(std::initializer_list<std::vector<uint8_t>> parts) {
    return Tlv(0x30, Cat(parts));
}
// Members keep the order given, so a caller that needs the sorted order of a DER SET OF must pass
// them sorted.
inline std::vector<uint8_t> Set(std::initializer_list<std::vector<uint8_t>> parts) {
    return Tlv(0x31, Cat(parts));
}
inline std::vector<uint8_t> Text(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Standard output of a shell command (the openssl command line as oracle).
inline std::string Shell(const std::string &cmd) {
    return testsupport::RunCommand(cmd).out;
}

// Value after "key=" on its line of openssl output, without the newline.
inline std::string Field(const std::string &text, const std::string &key) {
    // Takes the first match anywhere in the text, so the key must not also be the tail of an
    // earlier key.
    size_t at = text.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    at += key.size() + 1;
    // On a last line without a newline, find gives npos and substr then stops at the end of the
    // text.
    return text.substr(at, text.find('\n', at) - at);
}

// Sends the operation log of the library into a private temporary folder.
class PrivateLogEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/imgcheck-decoding-XXXXXX";
        char *dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        // The folder is set before the writer is installed, so the writer is never active with the
        // default location.
        ASSERT_EQ(ImgcheckSettingsOverride(nullptr, dir_.c_str()), 0);
        OpLogInstallLibraryWriter();
    }
    void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
    const std::string &Dir() const { return dir_; }

  private:
    std::string dir_;
};

// Being inline, the variable is initialised once per program however many sources include this
// header, so the environment is registered once. GoogleTest owns the object and deletes it.
inline PrivateLogEnvironment *const g_privateLog =
    static_cast<PrivateLogEnvironment *>(::testing::AddGlobalTestEnvironment(new PrivateLogEnvironment));

}  // namespace decoding_test
