/*
 * Checks the generated fmd message classes against the schema they come from, using protoc as a
 * second, independent implementation. Table-driven cases build or parse messages with the classes,
 * run protoc on the same bytes or text, and require equal wire bytes, text and success or failure.
 * Other tests cover the descriptor, enum validity, merging, nesting depth and invalid UTF-8.
 * Errors from the protobuf runtime are captured through its process-wide log handler, so that
 * handler is replaced only while a RuntimeLog object lives.
 */
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fmd_message.pb.h"
#include "testsupport/hex.h"
#include "testsupport/process.h"

namespace {

using fmd::HDCMessage;
using testsupport::RunProcess;

using testsupport::Hex;

// Turns pairs of hex digits into raw bytes: "1006" becomes 0x10 0x06. The loop condition drops an
// odd last digit, and text that is not hex makes stoi throw.
std::string Bytes(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// protoc run on the schema file: --encode=<type>, --decode=<type> or --decode_raw.
testsupport::ProcessResult Protoc(const std::string &mode, const std::string &input) {
    // The schema's own directory is the import root, so the file is then named without a path. Raw
    // decoding needs no schema, so no file is passed for it.
    std::filesystem::path proto(FMD_PROTO_FILE);
    std::vector<std::string> argv = {PROTOC_PATH, "--proto_path=" + proto.parent_path().string(), mode};
    if (mode != "--decode_raw") {
        argv.push_back(proto.filename().string());
    }
    return RunProcess(argv, testsupport::CleanEnvWith({}), input);
}

// Collects what the protobuf runtime logs, so tests can see which field it names.
class RuntimeLog {
  public:
    // Starts from an empty list and remembers the handler it replaces, which the destructor puts
    // back. The captured lines are shared by all instances, so only one should be alive at a time.
    RuntimeLog() {
        Lines().clear();
        previous_ = google::protobuf::SetLogHandler(&RuntimeLog::Handle);
    }
    ~RuntimeLog() { google::protobuf::SetLogHandler(previous_); }
    std::string Text() const {
        std::string all;
        for (const auto &line : Lines()) all += line + "\n";
        return all;
    }

  private:
    // Static because the handler is a plain function pointer and has no object to reach.
    static std::vector<std::string> &Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Handle(google::protobuf::LogLevel, const char *, int, const std::string &message) {
        Lines().push_back(message);
    }
    google::protobuf::LogHandler *previous_;
};

TEST(FmdSchema, FileDescriptorMatchesTheTables) {
    const google::protobuf::FileDescriptor *file = HDCMessage::descriptor()->file();
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    // One figure that any slip in a name, number, type or label changes.
    EXPECT_EQ(proto.ByteSizeLong(), 4341u);

    EXPECT_EQ(file->name(), "fmd_message.proto");
    EXPECT_EQ(file->package(), "fmd");
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->dependency_count(), 0);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->message_type_count(), 20);
    EXPECT_EQ(file->message_type(19)->full_name(), "fmd.HDCMessage");
    // The count equals the numbers listed in MsgTypeValidityOverZeroToSeventy: 4 + 20 + 34 + 1 =
    // 59.
    EXPECT_EQ(fmd::HDCMessage_MsgType_descriptor()->value_count(), 59);
}

TEST(FmdSchema, EmptyMessageIsZeroBytesAndTypeInit) {
    HDCMessage empty;
    EXPECT_EQ(empty.SerializeAsString(), "");
    HDCMessage parsed;
    // Set beforehand to show that parsing clears the message first: even empty input resets the
    // field to 0.
    parsed.set_graph_id(9);
    ASSERT_TRUE(parsed.ParseFromString(""));
    EXPECT_EQ(parsed.type(), HDCMessage::INIT);
    EXPECT_EQ(parsed.graph_id(), 0u);
    EXPECT_FALSE(parsed.has_init_req());
    EXPECT_TRUE(parsed.IsInitialized());
}

// One message in three equivalent forms: built by code, as text and as wire bytes. Each form
// serves both as input to one tool and as the expected output of another.
struct WireCase {
    const char *name;
    std::function<void(HDCMessage &)> build;
    const char *text;  // the compiler's text form of the message
    const char *hex;   // its wire form
};

void PrintTo(const WireCase &c, std::ostream *os) {
    *os << c.name;
}

class FmdWireVectors : public ::testing::TestWithParam<WireCase> {};

// Goes round in both directions: the classes write the bytes and the text, protoc turns the text
// into the same bytes and back, and the classes parse the bytes and write them again unchanged.
TEST_P(FmdWireVectors, ClassesAndProtocAgreeBothWays) {
    const WireCase &c = GetParam();
    HDCMessage built;
    c.build(built);
    const std::string wire = Bytes(c.hex);

    EXPECT_EQ(Hex(built.SerializeAsString()), c.hex);
    EXPECT_EQ(built.DebugString(), c.text);

    auto encoded = Protoc("--encode=fmd.HDCMessage", c.text);
    ASSERT_EQ(encoded.exit_status, 0) << encoded.err;
    EXPECT_EQ(Hex(encoded.out), c.hex);

    auto decoded = Protoc("--decode=fmd.HDCMessage", wire);
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, c.text);

    HDCMessage parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    EXPECT_EQ(Hex(parsed.SerializeAsString()), c.hex);
}

// A tag is the field number times 8 plus the wire type, so 1006 is field 2 as a varint with value
// 6. A negative int32 is sign-extended to 64 bits, hence ten bytes for -1. In 8201040a020102 the
// tag 8201 is 130, which is field 16 with a length of 4, and inside it both addresses share one
// packed entry, 0a020102. A sub-message that is present but empty still costs its tag and a zero
// length (1a00).
INSTANTIATE_TEST_SUITE_P(
    Cases, FmdWireVectors,
    ::testing::Values(
        WireCase{"Empty", [](HDCMessage &) {}, "", ""},
        WireCase{"EnumValue", [](HDCMessage &m) { m.set_type(HDCMessage::FMD_START_PROC_MSG); },
                 "type: FMD_START_PROC_MSG\n", "1006"},
        WireCase{"LastEnumValue", [](HDCMessage &m) { m.set_type(HDCMessage::HDC_RECV_ERROR); },
                 "type: HDC_RECV_ERROR\n", "1042"},
        WireCase{"EnumNumberOutsideTheList",
                 [](HDCMessage &m) { m.set_type(static_cast<fmd::HDCMessage_MsgType>(4)); }, "type: 4\n",
                 "1004"},
        WireCase{"NegativeInt32TakesTenBytes", [](HDCMessage &m) { m.set_vf_id(-1); }, "vf_id: -1\n",
                 "a002ffffffffffffffffff01"},
        WireCase{"MaximalUint32", [](HDCMessage &m) { m.set_device_id(4294967295u); },
                 "device_id: 4294967295\n", "68ffffffff0f"},
        WireCase{"MaximalUint64", [](HDCMessage &m) { m.set_sched_policy(UINT64_MAX); },
                 "sched_policy: 18446744073709551615\n", "c002ffffffffffffffffff01"},
        WireCase{"MinimalInt64", [](HDCMessage &m) { m.set_pid_of_qos(INT64_MIN); },
                 "pid_of_qos: -9223372036854775808\n", "c80280808080808080808001"},
        WireCase{"PackedRepeated",
                 [](HDCMessage &m) {
                     m.mutable_recv_addr_msg()->add_ctrl_va_address(1);
                     m.mutable_recv_addr_msg()->add_ctrl_va_address(2);
                 },
                 "recv_addr_msg {\n  ctrl_va_address: 1\n  ctrl_va_address: 2\n}\n", "8201040a020102"},
        WireCase{"PresentEmptyMessage", [](HDCMessage &m) { m.mutable_init_req(); }, "init_req {\n}\n",
                 "1a00"},
        WireCase{"FieldsInNumberOrder",
                 [](HDCMessage &m) {
                     // Set in a different order from the field numbers on purpose. The output must
                     // still be graph_id (1), version_info (33), omfile_name (50), and inside
                     // version_info the version comes before the list although it is set later.
                     m.set_omfile_name("om");
                     auto *feature = m.mutable_version_info()->add_feature_list();
                     feature->set_msg_type(HDCMessage::TEST_HDC_SEND);
                     feature->add_feature("a");
                     m.mutable_version_info()->set_version(2);
                     m.set_graph_id(7);
                 },
                 "graph_id: 7\nversion_info {\n  version: 2\n  feature_list {\n    msg_type: TEST_HDC_SEND\n"
                 "    feature: \"a\"\n  }\n}\nomfile_name: \"om\"\n",
                 "08078a02090802120508201201619203026f6d"}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

// One input for a message type chosen by name, with the expected verdict. rewritten and text are
// looked at only if the input parses, and an empty logged field skips the check of the error
// output.
struct ParseCase {
    const char *name;
    const char *type;  // full message name
    const char *hex;   // input
    bool parses;
    const char *rewritten;  // hex written back after a successful parse
    const char *text;       // what protoc --decode prints (when it parses)
    const char *logged;     // field that the runtime's error names, or ""
};

void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << c.name;
}

class FmdParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FmdParse, ClassesAndProtocAgree) {
    const ParseCase &c = GetParam();
    const auto *descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(c.type);
    ASSERT_NE(descriptor, nullptr);
    // The factory keeps ownership of the prototype; New() returns a separate message that the
    // caller owns, hence the unique_ptr.
    std::unique_ptr<google::protobuf::Message> message(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());

    // Has to exist before the parse, or the runtime's complaint would go to the previous handler.
    RuntimeLog log;
    EXPECT_EQ(message->ParseFromString(Bytes(c.hex)), c.parses);
    auto decoded = Protoc(std::string("--decode=") + c.type, Bytes(c.hex));
    EXPECT_EQ(decoded.exit_status == 0, c.parses) << decoded.err;
    if (c.logged[0] != '\0') {
        // The runtime puts the field name in quotes, so they are part of this search; protoc's
        // output is searched for the bare name.
        EXPECT_NE(log.Text().find(std::string("'") + c.logged + "'"), std::string::npos) << log.Text();
        EXPECT_NE(decoded.err.find(c.logged), std::string::npos) << decoded.err;
    }
    if (c.parses) {
        EXPECT_EQ(Hex(message->SerializeAsString()), c.rewritten);
        EXPECT_EQ(message->DebugString(), c.text);
        EXPECT_EQ(decoded.out, c.text);
    }
}

// Unpacked and packed entries of a list are both read, in input order, and written back packed.
// Unknown fields survive but move behind the known ones: 3007 1042 becomes 1042 3007. Field 1
// arriving with a length instead of a varint (0a0141) is likewise kept as unknown. A 0xff byte is
// refused in a string but accepted in a bytes field. The remaining inputs are malformed: a tag
// with no value, a length of 5 with one byte left, a varint of more than ten bytes, and field
// number 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmdParse,
    ::testing::Values(
        ParseCase{"UnpackedRepeatedAppends", "fmd.HDCMessage", "82010408010802", true, "8201040a020102",
                  "recv_addr_msg {\n  ctrl_va_address: 1\n  ctrl_va_address: 2\n}\n", ""},
        ParseCase{"MixedPackedAndUnpacked", "fmd.RecvAddressMsg", "08050a020102", true, "0a03050102",
                  "ctrl_va_address: 5\nctrl_va_address: 1\nctrl_va_address: 2\n", ""},
        ParseCase{"UnknownFieldKeptAfterKnownOnes", "fmd.HDCMessage", "30071042", true, "10423007",
                  "type: HDC_RECV_ERROR\n6: 7\n", ""},
        ParseCase{"KnownNumberOtherWireTypeKept", "fmd.HDCMessage", "0a0141", true, "0a0141", "1: \"A\"\n",
                  ""},
        ParseCase{"InvalidUtf8InString", "fmd.HDCMessage", "920301ff", false, "", "",
                  "fmd.HDCMessage.omfile_name"},
        ParseCase{"InvalidUtf8InNestedString", "fmd.HDCMessage", "8a020512031201ff", false, "", "",
                  "fmd.HDCMessage.VersionInfo.FeatureList.feature"},
        ParseCase{"InvalidUtf8InBytes", "fmd.DataMsg", "2a01ff", true, "2a01ff", "data_str: \"\\377\"\n", ""},
        ParseCase{"TruncatedVarint", "fmd.HDCMessage", "08", false, "", "", ""},
        ParseCase{"LengthPastInput", "fmd.HDCMessage", "1a0508", false, "", "", ""},
        ParseCase{"OverlongVarint", "fmd.HDCMessage", "08ffffffffffffffffffff01", false, "", "", ""},
        ParseCase{"FieldNumberZero", "fmd.HDCMessage", "0001", false, "", "", ""}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// Unknown groups nested one in another: the runtime's recursion limit (100)
// makes the parse fail, as it does for the compiler.
TEST(FmdSchema, NestingBeyondTheRecursionLimitFails) {
    for (int depth : {99, 101}) {
        // 0x33 is 6 * 8 + 3, the start of a group in field 6, and 0x34 is its end. HDCMessage has
        // no field 6, so the groups are unknown data. The depths lie on either side of the limit,
        // and the shallower input must come back byte for byte.
        const std::string wire = std::string(depth, '\x33') + std::string(depth, '\x34');
        HDCMessage message;
        const bool parsed = message.ParseFromString(wire);
        EXPECT_EQ(parsed, depth < 100) << depth;
        if (parsed) {
            EXPECT_EQ(message.SerializeAsString(), wire);
        }
        EXPECT_EQ(Protoc("--decode=fmd.HDCMessage", wire).exit_status == 0, depth < 100) << depth;
    }
}

TEST(FmdSchema, InvalidUtf8IsLoggedButWrittenOnSerialize) {
    RuntimeLog log;
    HDCMessage message;
    // A lone 0xff is not valid UTF-8. Setting and serializing it succeeds with only a log entry,
    // although the same bytes are refused when parsed, as InvalidUtf8InString shows.
    message.set_omfile_name("\xff");
    EXPECT_EQ(Hex(message.SerializeAsString()), "920301ff");
    EXPECT_NE(log.Text().find("'fmd.HDCMessage.omfile_name'"), std::string::npos) << log.Text();
}

// Open enum: every number parses and is kept; only the listed ones are valid.
TEST(FmdSchema, MsgTypeValidityOverZeroToSeventy) {
    // The gaps up to 70 are 4, 25, 60 to 65 and 67 to 70.
    std::set<int> listed;
    for (int n = 0; n <= 3; ++n) listed.insert(n);
    for (int n = 5; n <= 24; ++n) listed.insert(n);
    for (int n = 26; n <= 59; ++n) listed.insert(n);
    listed.insert(66);

    HDCMessage message;
    for (int n = 0; n <= 70; ++n) {
        EXPECT_EQ(fmd::HDCMessage_MsgType_IsValid(n), listed.count(n) == 1) << n;
        // Each number gets its own list entry, so one message carries all 71 values, including the
        // unlisted ones, through serializing and parsing.
        message.mutable_version_info()->add_feature_list()->set_msg_type(
            static_cast<fmd::HDCMessage_MsgType>(n));
    }
    const std::string wire = message.SerializeAsString();
    HDCMessage parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    ASSERT_EQ(parsed.version_info().feature_list_size(), 71);
    for (int n = 0; n <= 70; ++n) {
        EXPECT_EQ(parsed.version_info().feature_list(n).msg_type(), n);
    }
    EXPECT_EQ(parsed.SerializeAsString(), wire);

    // The compiler prints a name exactly for the listed numbers (0 is not on the wire).
    auto decoded = Protoc("--decode=fmd.HDCMessage", wire);
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    // Entry 0 prints as an empty block, because a proto3 enum field holding 0 is not written. The
    // entry itself still is, which keeps position and number aligned.
    std::string expected = "version_info {\n  feature_list {\n  }\n";
    for (int n = 1; n <= 70; ++n) {
        // Unlisted numbers have no name, so the decoder prints them as plain digits.
        std::string value = listed.count(n) ? fmd::HDCMessage_MsgType_Name(n) : std::to_string(n);
        expected += "  feature_list {\n    msg_type: " + value + "\n  }\n";
    }
    expected += "}\n";
    EXPECT_EQ(decoded.out, expected);
}

TEST(FmdSchema, DecodeRawShowsFieldNumbers) {
    HDCMessage message;
    message.set_type(HDCMessage::INIT_RSP);
    message.set_vf_id(40);
    message.mutable_start_result_msg()->set_result(3);
    // Without a schema the output shows bare numbers, so it pins the field numbers themselves:
    // type is 2, start_result_msg is 7 and vf_id is 36.
    auto raw = Protoc("--decode_raw", message.SerializeAsString());
    ASSERT_EQ(raw.exit_status, 0) << raw.err;
    // StartResultMsg has only field 2.
    EXPECT_EQ(raw.out, "2: 1\n7 {\n  2: 3\n}\n36: 40\n");
}

TEST(FmdSchema, MergeOverwritesNonZeroAndAppendsLists) {
    HDCMessage target;
    target.set_graph_id(1);
    target.set_device_id(5);
    target.set_omfile_name("keep");
    target.mutable_bind_para()->set_device_pid(10);
    target.add_sub_proc_status_list()->set_sub_proc_pid(100);

    HDCMessage source;
    source.set_graph_id(2);
    source.mutable_bind_para()->set_host_pid(20);
    source.add_sub_proc_status_list()->set_sub_proc_pid(200);
    source.mutable_init_req();

    // A proto3 scalar equal to its default counts as not set, so the source's zero device_id and
    // empty omfile_name leave the target's 5 and "keep" alone, while graph_id 2 replaces 1.
    // Sub-messages merge field by field, so bind_para ends up with both pids. List entries are
    // appended after the existing ones, and an empty init_req still passes on its presence.
    target.MergeFrom(source);
    EXPECT_EQ(target.graph_id(), 2u);
    EXPECT_EQ(target.device_id(), 5u);
    EXPECT_EQ(target.omfile_name(), "keep");
    EXPECT_EQ(target.bind_para().device_pid(), 10);
    EXPECT_EQ(target.bind_para().host_pid(), 20);
    ASSERT_EQ(target.sub_proc_status_list_size(), 2);
    EXPECT_EQ(target.sub_proc_status_list(1).sub_proc_pid(), 200u);
    EXPECT_TRUE(target.has_init_req());
}

}  // namespace
