// The driver entry-point loader in-process, against the driver stand-in.
#include "dl_hal_function.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher_run.h"

namespace {

using launcher_test::LauncherRun;

class DlHal : public ::testing::Test {
  protected:
    // The sanitizer's dlopen does not search this program's run path, but a
    // library that is already loaded is found by its name.
    static void SetUpTestSuite() { g_driver = dlopen(LIBRARY_DIR "/libcarddrv.so", RTLD_NOW); }
    // A failed ASSERT here makes gtest skip the test body, so no test runs on without the library.
    void SetUp() override {
        ASSERT_NE(g_driver, nullptr);
        setenv("STUB_JOURNAL", run_.JournalPath().c_str(), 1);
    }
    // Runs before run_ is destroyed, so the variable is gone by the time the folder it points into
    // is removed.
    void TearDown() override { unsetenv("STUB_JOURNAL"); }
    // Opened once for the suite and not closed, so the library stays mapped across each
    // dl_hal_init and dl_hal_deinit pair.
    static void *g_driver;
    LauncherRun run_;  // only for its temp folder and journal reader
};

void *DlHal::g_driver = nullptr;

// Pairs the entry point name expected in the journal with a call that needs no arguments, so one
// loop can drive signatures that all differ.
struct Forwarder {
    const char *entry;
    std::function<int()> call;
};

// Each forwarder in the table's order; the stand-in answers 1000 + place.
std::vector<Forwarder> AllForwarders() {
    // Static, so the lambdas can use these without a capture and the addresses stay valid after
    // this function has returned. They also start zeroed, so handles not yet filled in have a
    // defined value.
    static int64_t i64;
    static uint32_t u32;
    static int i;
    static char *buf;
    static void *ptr;
    static size_t size;
    static HDC_CLIENT client;
    static HDC_SERVER server;
    static HDC_SESSION session;
    static struct drvHdcMsg *msg;
    static uint8_t bytes[4];
    // The order is part of the check: the entry at index 0 must answer 1001 and the last, at index
    // 35, 1036. Moving or inserting an entry shifts the expected answer of those behind it.
    return {
        {"devdrv_get_board_id", [] { return dl_devdrv_get_board_id(5, &i64); }},
        {"devdrv_get_vnic_ip", [] { return dl_devdrv_get_vnic_ip(5, &u32); }},
        {"drvGetDevNum", [] { return dl_drv_get_dev_num(&u32); }},
        {"drvGetLocalDevIDByHostDevID", [] { return dl_drv_get_local_dev_id_by_host_dev_id(5, &u32); }},
        {"drvGetDevIDByLocalDevID", [] { return dl_drv_get_dev_id_by_local_dev_id(5, &u32); }},
        {"drvDeviceGetIndexByPhyId", [] { return dl_drv_device_get_index_by_phy_id(5, &u32); }},
        {"drvDeviceGetPhyIdByIndex", [] { return dl_drv_device_get_phy_id_by_index(5, &u32); }},
        {"halHdcGetSessionAttr", [] { return dl_hal_hdc_get_session_attr(session, 5, &i); }},
        {"drvHdcGetCapacity", [] { return dl_drv_hdc_get_capacity(nullptr); }},
        {"drvHdcClientCreate", [] { return dl_drv_hdc_client_create(&client, 5, 0, 0); }},
        {"drvHdcClientDestroy", [] { return dl_drv_hdc_client_destroy(client); }},
        {"drvHdcSessionConnect", [] { return dl_drv_hdc_session_connect(5, 0, client, &session); }},
        {"drvHdcServerCreate", [] { return dl_drv_hdc_server_create(5, 0, &server); }},
        {"drvHdcServerDestroy", [] { return dl_drv_hdc_server_destroy(server); }},
        {"drvHdcSessionAccept", [] { return dl_drv_hdc_session_accept(server, &session); }},
        {"drvHdcSessionClose", [] { return dl_drv_hdc_session_close(session); }},
        {"drvHdcFreeMsg", [] { return dl_drv_hdc_free_msg(msg); }},
        {"drvHdcReuseMsg", [] { return dl_drv_hdc_reuse_msg(msg); }},
        {"drvHdcAddMsgBuffer", [] { return dl_drv_hdc_add_msg_buffer(msg, buf, 5); }},
        {"drvHdcGetMsgBuffer", [] { return dl_drv_hdc_get_msg_buffer(msg, 5, &buf, &i); }},
        {"halHdcRecv", [] { return dl_hal_hdc_recv(session, msg, 5, 0, &i, 0); }},
        {"halHdcSend", [] { return dl_hal_hdc_send(session, msg, 0, 5); }},
        {"drvHdcAllocMsg", [] { return dl_drv_hdc_alloc_msg(session, &msg, 5); }},
        {"drvHdcSetSessionReference", [] { return dl_drv_hdc_set_session_reference(session); }},
        {"drvGetProcessSign", [] { return dl_drv_get_process_sign(nullptr); }},
        {"drvDeviceGetBareTgid", [] { return dl_drv_device_get_bare_tgid(); }},
        {"halNotifyGetInfo", [] { return dl_hal_notify_get_info(5, 0, 0, &u32); }},
        {"halMemAlloc", [] { return dl_hal_mem_alloc(&ptr, 5, 0); }},
        {"halMemFree", [] { return dl_hal_mem_free(ptr); }},
        {"halEschedSubmitEvent", [] { return dl_hal_esched_submit_event(5, nullptr); }},
        {"devdrv_set_user_config", [] { return dl_devdrv_set_user_config(5, "n", bytes, sizeof(bytes)); }},
        {"devdrv_clear_user_config", [] { return dl_devdrv_clear_user_config(5, "n"); }},
        {"halGetDeviceInfo", [] { return dl_hal_get_device_info(5, 0, 0, &i64); }},
        {"halBindCgroup", [] { return dl_hal_bind_cgroup(5); }},
        {"drvGetPlatformInfo", [] { return dl_drv_get_platform_info(&u32); }},
        {"halMemCtl", [] { return dl_hal_mem_ctl(5, nullptr, 0, nullptr, &size); }},
    };
}

TEST_F(DlHal, EveryForwarderReachesItsOwnEntryPoint) {
    // The two entry points the launcher relies on answer 0 by default.
    setenv("STUB_RC_drvGetDevNum", "1003", 1);
    // These are places 3 and 7 of the table, so the overrides let them follow the same 1000 +
    // place rule as the rest.
    setenv("STUB_RC_drvDeviceGetPhyIdByIndex", "1007", 1);
    ASSERT_EQ(dl_hal_init(), 0);
    auto forwarders = AllForwarders();
    ASSERT_EQ(forwarders.size(), 36u);
    for (size_t place = 0; place < forwarders.size(); place++) {
        // Dropping the journal before each call means exactly one carddrv line may be there
        // afterwards.
        unlink(run_.JournalPath().c_str());
        EXPECT_EQ(forwarders[place].call(), static_cast<int>(1001 + place)) << forwarders[place].entry;
        auto calls = run_.JournalOf("carddrv ");
        ASSERT_EQ(calls.size(), 1u) << forwarders[place].entry;
        // rfind with position 0 is a starts-with test. The space after the name keeps it from
        // matching a longer name with the same beginning.
        EXPECT_EQ(calls[0].rfind(std::string("carddrv ") + forwarders[place].entry + " ", 0), 0u) << calls[0];
    }
    dl_hal_deinit();
    unsetenv("STUB_RC_drvGetDevNum");
    unsetenv("STUB_RC_drvDeviceGetPhyIdByIndex");
}

TEST_F(DlHal, ArgumentsPassThroughUnchanged) {
    ASSERT_EQ(dl_hal_init(), 0);
    uint32_t phy = 0;
    // The list is indexed from 0, so index 2 of "9,8,7" must give 7.
    setenv("CARDDRV_PHY_IDS", "9,8,7", 1);
    EXPECT_EQ(dl_drv_device_get_phy_id_by_index(2, &phy), 0);
    EXPECT_EQ(phy, 7u);
    unsetenv("CARDDRV_PHY_IDS");
    // The size needs more than 32 bits, so a forwarder that narrowed it would show another number
    // in the journal. 1028 is the answer of place 28, halMemAlloc.
    EXPECT_EQ(dl_hal_mem_alloc(nullptr, 123456789012ULL, 0), 1028);
    EXPECT_GE(launcher_test::FindLine(run_.JournalOf("carddrv"), "carddrv halMemAlloc arg=123456789012"), 0);
    dl_hal_deinit();
}

// -22 is -EINVAL. The same call is made before, during and after a load, so only the loader's
// state differs.
TEST_F(DlHal, NothingLoadedAnswersEinval) {
    uint32_t n = 0;
    EXPECT_EQ(dl_drv_get_dev_num(&n), -22);  // before any load
    ASSERT_EQ(dl_hal_init(), 0);
    EXPECT_EQ(dl_drv_get_dev_num(&n), 0);
    dl_hal_deinit();
    EXPECT_EQ(dl_drv_get_dev_num(&n), -22);  // after the last unload: no jump into an unmapped library
    // One error for each of the two refused calls. The comparison is exact, so the successful call
    // in between must not log one.
    auto errors = run_.JournalOf("trove DlogErrorInner module=29");
    EXPECT_EQ(errors,
              std::vector<std::string>(
                  2, "trove DlogErrorInner module=29 [dl_drv_get_dev_num] g_hal_api_handle is NULL!"));
}

// The set and clear calls do a load and unload of their own, which must not end the load that the
// test holds around them. Their answers 1031 and 1032 are places 31 and 32 of the forwarder table.
TEST_F(DlHal, UserConfigCallsNestInAnOuterLoad) {
    ASSERT_EQ(dl_hal_init(), 0);
    uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(dl_devdrv_set_user_config(3, "cfg", bytes, sizeof(bytes)), 1031);
    EXPECT_EQ(dl_devdrv_clear_user_config(3, "cfg"), 1032);
    uint32_t n = 0;
    EXPECT_EQ(dl_drv_get_dev_num(&n), 0);  // the outer load is still usable
    dl_hal_deinit();
    EXPECT_EQ(dl_drv_get_dev_num(&n), -22);

    // Alone, a user-config call loads and unloads for itself.
    EXPECT_EQ(dl_devdrv_clear_user_config(3, "cfg"), 1032);
    // The call before this one must leave nothing loaded behind, so a plain forwarder is refused
    // again.
    EXPECT_EQ(dl_drv_get_dev_num(&n), -22);
}

}  // namespace
