// Sensor nodes of the driver stand-in: the record is read by byte offset
// and every call leaves a journal line with the fields it saw.
#include "carddrv_sensor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace {

// A file that can't be opened gives an empty vector, so a missing journal shows up in the callers
// as a wrong line count, which they assert before indexing.
std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CarddrvSensor : public ::testing::Test {
  protected:
    // The journal path reaches the driver through the process environment, so it must be set
    // before the first call a test makes.
    void SetUp() override { setenv("STUB_JOURNAL", journal_.c_str(), 1); }
    void TearDown() override { unsetenv("STUB_JOURNAL"); }
    // A record built from raw bytes, as a caller on the card lays it out.
    static halSensorNodeCfg Record(const std::string &name, uint16_t type, uint8_t fixed) {
        // Zero filling ends a name shorter than 20 bytes with a NUL and clears the bytes from 23
        // on, which is what rest_zero=1 stands for. A name of 20 bytes fills its field and leaves
        // no terminator, the case the table expects to be refused.
        unsigned char raw[64] = {};
        memcpy(raw, name.data(), std::min<size_t>(name.size(), 20));
        // The type is stored low byte first: 0x1170 puts 0x70 at offset 20 and 0x11 at 21, and is
        // journaled as 4464.
        raw[20] = static_cast<unsigned char>(type & 0xff);
        raw[21] = static_cast<unsigned char>(type >> 8);
        raw[22] = fixed;
        halSensorNodeCfg cfg;
        // Copying bytes keeps the layout independent of the struct's member names. It reads
        // sizeof(cfg) bytes from raw, so the struct may not grow beyond 64 bytes.
        memcpy(&cfg, raw, sizeof(cfg));
        return cfg;
    }
    testsupport::TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialized in declaration
    // order.
    std::string journal_ = dir_ / "journal";
};

TEST_F(CarddrvSensor, RecordFieldsAreJournaledByOffset) {
    struct Case {
        std::string name;
        uint16_t type;
        uint8_t fixed;
        // Offset 63 is the last byte of the 64-byte record, so the "dirty" case shows that the
        // check reaches the very end, and that a nonzero rest is journaled but not refused.
        int dirtyByte;  // an offset past 22 set to 1, or -1
        int dev;
        int rc;
        std::string line;  // journal line up to the handle
    } cases[] = {
        {"devmgr", 31, 39, -1, 0, 0, "dev=0 name=devmgr type=31 fixed=39 rest_zero=1"},
        {"nineteen_characters", 0x1170, 39, -1, 0, 0, "dev=0 name=nineteen_characters type=4464 fixed=39 rest_zero=1"},
        {"dirty", 1, 39, 63, 0, 0, "dev=0 name=dirty type=1 fixed=39 rest_zero=0"},
        {"other_device", 1, 39, -1, 1, -EINVAL, "dev=1 name=other_device type=1 fixed=39 rest_zero=1"},
        {"twenty_characters_xy", 1, 39, -1, 0, -EINVAL, "dev=0 name=twenty_characters_xy type=1 fixed=39 rest_zero=1"},
        {"", 1, 39, -1, 0, -EINVAL, "dev=0 name= type=1 fixed=39 rest_zero=1"},
    };
    for (const auto &c : cases) {
        // Calls add lines to the same journal, and a successful round also leaves an unregister
        // line. Removing the file first lets each case expect exactly one line.
        unlink(journal_.c_str());
        halSensorNodeCfg cfg = Record(c.name, c.type, c.fixed);
        if (c.dirtyByte >= 0) {
            reinterpret_cast<unsigned char *>(&cfg)[c.dirtyByte] = 1;
        }
        uint64_t handle = 0;
        EXPECT_EQ(halSensorNodeRegister(static_cast<uint32_t>(c.dev), &cfg, &handle), c.rc) << c.name;
        auto lines = ReadLines(journal_);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // The handle is chosen by the driver, so the expected line uses the value just returned.
        // In the refused cases it is still the 0 set above, and the line must say handle=0.
        std::string expected = "carddrv halSensorNodeRegister " + c.line + " handle=" + std::to_string(handle) +
                               " rc=" + std::to_string(c.rc);
        EXPECT_EQ(lines[0], expected);
        EXPECT_EQ(handle != 0, c.rc == 0) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(halSensorNodeUnregister(0, handle), 0);
        }
    }
}

TEST_F(CarddrvSensor, HandlesAreUniqueAndLiveUntilUnregistered) {
    halSensorNodeCfg cfg = Record("a", 1, 39);
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_EQ(halSensorNodeRegister(0, &cfg, &first), 0);
    ASSERT_EQ(halSensorNodeRegister(0, &cfg, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(halSensorNodeUpdateState(0, first, 0), 0);
    // The handle is live here, so the error comes from device 1 alone. After the unregistration
    // below the same handle gives -ENOENT instead.
    EXPECT_EQ(halSensorNodeUpdateState(1, first, 2), -EINVAL);
    EXPECT_EQ(halSensorNodeUnregister(0, first), 0);
    EXPECT_EQ(halSensorNodeUpdateState(0, first, 2), -ENOENT);
    EXPECT_EQ(halSensorNodeUnregister(0, first), -ENOENT);
    // Removing the first handle must leave the second one usable, although both came from the same
    // record.
    EXPECT_EQ(halSensorNodeUpdateState(0, second, 2), 0);
    EXPECT_EQ(halSensorNodeUnregister(0, second), 0);

    auto lines = ReadLines(journal_);
    // Two registrations, four state updates and three unregistrations, failed calls included.
    // Index 2 is the first update and index 6 the repeated unregistration, whose -2 is -ENOENT.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "carddrv halSensorNodeUpdateState dev=0 handle=" + std::to_string(first) + " state=0 rc=0");
    EXPECT_EQ(lines[6], "carddrv halSensorNodeUnregister dev=0 handle=" + std::to_string(first) + " rc=-2");
    // Forced only after the journal was read, so this extra call doesn't disturb the count of
    // nine. The handle starts at 7 because a 0 could not be told from a handle that was cleared.
    setenv("STUB_RC_halSensorNodeRegister", "-5:1", 1);
    uint64_t handle = 7;
    EXPECT_EQ(halSensorNodeRegister(0, &cfg, &handle), -5);
    EXPECT_EQ(handle, 7u) << "left untouched on failure";
    unsetenv("STUB_RC_halSensorNodeRegister");
}

}  // namespace
