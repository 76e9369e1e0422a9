// kmsgd's cost per kernel record: parse + format + forward of a realistic
// record mix, and, on the real /dev/kmsg (root), one read pass of kmsgd
// against a bare reader that only reads the same records.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kmsgd/kmsg_forward.h"
#include "kmsgd/kmsg_record.h"

namespace {

// Keeps the device log and the self-log off the machine's folders.
void QuietEnvironment() {
    static bool done = false;
    if (done) return;
    done = true;
    static char root[] = "/tmp/kmsgd_bench_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("KMSGD_LOG_ROOT", root, 1);
    unsetenv("STUB_JOURNAL");
    unsetenv("TROVE_LOG_FILE");
    setenv("TROVE_LOG_LEVEL", "0", 1);  // every severity is forwarded
}

const std::vector<std::string> &RecordMix() {
    static const std::vector<std::string> mix = {
        "6,190,203595,-;acpi PNP0A08:00: _OSC: OS supports [ExtendedConfig ASPM ClockPM Segments MSI "
        "HPX-Type3]\n SUBSYSTEM=acpi\n DEVICE=+acpi:PNP0A08:00\n",
        "6,91,148259,-;rcu: \\x09RCU restricting CPUs from NR_CPUS=256 to nr_cpu_ids=8.\n",
        "4,3,0,-;[Firmware Bug]: TSC doesn't count with P0 frequency!\n",
        "5,279,314864,-;virtio_blk virtio1: [vda] 536870912 512-byte logical blocks (275 GB/256 GiB)\n "
        "SUBSYSTEM=virtio\n DEVICE=+virtio:virtio1\n",
        "3,1200,912345678,-;nvme nvme0: I/O 17 QID 3 timeout, aborting\n",
        "14,1300,1012114143,-,caller=T27539;demo: link up, 1000 Mbps\n",
        "7,1400,1100000000,-;usb 1-1: device descriptor read/64, error -71\n",
        "6,1500,1200000000,-;" + std::string(700, 'x') + "\n",
    };
    return mix;
}

void BM_ParseFormatForward(benchmark::State &state) {
    QuietEnvironment();
    const auto &mix = RecordMix();
    std::vector<char> buf(KMSG_RECORD_MAX + 1);
    size_t i = 0;
    for (auto _ : state) {
        const std::string &rec = mix[i++ % mix.size()];
        std::memcpy(buf.data(), rec.data(), rec.size());
        benchmark::DoNotOptimize(KmsgHandleRecord(buf.data(), rec.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFormatForward);

// Reads the kernel's buffer from its oldest record, starting over at its end,
// so both readers see the same records without waiting for new ones.
ssize_t RewindingRead(int fd, void *buf, size_t count) {
    ssize_t n = read(fd, buf, count);
    if (n < 0 && errno == EAGAIN) {
        (void)lseek(fd, 0, SEEK_SET);
        n = read(fd, buf, count);
    }
    return n;
}

int OpenKmsgFromStart(benchmark::State &state) {
    int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("needs read access to /dev/kmsg (root)");
    return fd;
}

void BM_BareKmsgRead(benchmark::State &state) {
    QuietEnvironment();
    int fd = OpenKmsgFromStart(state);
    if (fd < 0) return;
    std::vector<char> buf(KMSG_RECORD_MAX + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RewindingRead(fd, buf.data(), KMSG_RECORD_MAX));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(fd);
}
BENCHMARK(BM_BareKmsgRead);

void NoPause(unsigned int) {}

void BM_KmsgdReadPass(benchmark::State &state) {
    QuietEnvironment();
    int fd = OpenKmsgFromStart(state);
    if (fd < 0) return;
    std::vector<char> buf(KMSG_RECORD_MAX + 1);
    KmsgReader reader = {fd, buf.data(), RewindingRead, NoPause, nullptr};
    for (auto _ : state) {
        benchmark::DoNotOptimize(KmsgReadPass(&reader));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(fd);
}
BENCHMARK(BM_KmsgdReadPass);

// The program waits for each record before reading it (a quit signal must
// end the wait). Waiting at the buffer's end would block, so this reader
// starts over after as many records as the buffer held at the start.
size_t g_recordsInBuffer = 0;
size_t g_recordsRead = 0;

ssize_t CountingRewindingRead(int fd, void *buf, size_t count) {
    ssize_t n = read(fd, buf, count);
    if (++g_recordsRead >= g_recordsInBuffer) {
        g_recordsRead = 0;
        (void)lseek(fd, 0, SEEK_SET);
    }
    return n;
}

void BM_KmsgdReadPassWithWait(benchmark::State &state) {
    QuietEnvironment();
    int fd = OpenKmsgFromStart(state);
    if (fd < 0) return;
    std::vector<char> buf(KMSG_RECORD_MAX + 1);
    g_recordsInBuffer = 0;
    while (read(fd, buf.data(), KMSG_RECORD_MAX) > 0 || errno == EPIPE) g_recordsInBuffer++;
    (void)lseek(fd, 0, SEEK_SET);
    g_recordsRead = 0;
    sigset_t waitMask;
    (void)sigprocmask(SIG_BLOCK, nullptr, &waitMask);
    KmsgReader reader = {fd, buf.data(), CountingRewindingRead, NoPause, &waitMask};
    for (auto _ : state) {
        benchmark::DoNotOptimize(KmsgReadPass(&reader));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(fd);
}
BENCHMARK(BM_KmsgdReadPassWithWait);

}  // namespace
