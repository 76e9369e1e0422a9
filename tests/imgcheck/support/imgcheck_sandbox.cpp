/*
 * Gives each test a temporary directory tree and runs the tool as a child process against it. Run
 * opens capture files inside the tree, Spawn forks and binds the tree over IMGCHECK_SANDBOX_MOUNT
 * in a mount namespace of the child's own, and WaitBounded reduces the child's end to one integer.
 * Start takes the same path through Spawn but leaves the waiting to its caller. Tests that call
 * tool code directly use UseInProcess instead of the mounts.
 */
#include "imgcheck_sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "imgcheck_settings.h"
#include "op_log.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

namespace {

// EEXIST counts as success, so a repeated call does no harm. Only the last path component is
// created; the parent must exist.
void MakeDir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("mkdir " + path);
    }
}

// Makes the text one literal shell word. An inner quote closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::string FixturePath(const std::string &name) {
    return std::string(IMGCHECK_FIXTURES) + "/" + name;
}

std::string ReadFile(const std::string &path) {
    return testsupport::ReadFile(path);
}

void WriteFile(const std::string &path, const std::string &data) {
    if (!testsupport::WriteFile(path, data)) {
        throw std::runtime_error("write " + path);
    }
}

int RunShell(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result keeps three endings apart: exit codes stay 0 to 255, a signal gives 128 plus its
// number (SIGSEGV, 11, gives 139), and a time-out gives -1.
int WaitBounded(pid_t pid, int timeoutMs) {
    int status = 0;
    if (!testsupport::WaitExit(pid, std::chrono::milliseconds(timeoutMs), &status)) {
        testsupport::KillAndReap(pid);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ImgcheckSandbox::ImgcheckSandbox() {
    // mkdtemp writes the final name into this array, so it can't be a string constant.
    char pattern[] = "/tmp/imgcheck-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    root_ = pattern;
    chmod(root_.c_str(), 0755);  // reachable by the unprivileged user of the root-check tests
    MakeDir(Path("etc"));
    // The upgradetool folder below log is left out, which lets tests see whether a run creates it.
    MakeDir(Path("log"));
}

ImgcheckSandbox::~ImgcheckSandbox() {
    // rm can't delete entries from a directory without write permission, so chmod goes first; the
    // semicolon lets rm run even if chmod fails.
    RunShell("chmod -R u+w " + Quote(root_) + " 2>/dev/null; rm -rf " + Quote(root_));
}

void ImgcheckSandbox::UseInProcess() const {
    if (ImgcheckSettingsOverride(PssCfgPath().c_str(), LogDir().c_str()) != 0) {
        throw std::runtime_error("settings override");
    }
    MkdirLogPath();
    OpLogInstallLibraryWriter();
}

void ImgcheckSandbox::WritePssCfg(const std::string &text) const {
    WriteFile(PssCfgPath(), text);
}

std::string ImgcheckSandbox::ReadLog() const {
    return ReadFile(LogPath());
}

pid_t ImgcheckSandbox::Spawn(const std::vector<std::string> &args, const RunOptions &options, int outFd,
                             int errFd) const {
    std::string binary = options.product ? IMGCHECK_PRODUCT_BIN : IMGCHECK_SANDBOXED_BIN;
    std::vector<std::string> argvText{binary};
    argvText.insert(argvText.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // Child: private mounts with the sandbox over the build tree's mount point.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(root_.c_str(), IMGCHECK_SANDBOX_MOUNT, nullptr, MS_BIND, nullptr) != 0) {
        // Statuses 120, 121 and 122 mark a failed mount setup, user switch and exec. _exit skips
        // the exit handlers and stdio buffers copied from the parent.
        _exit(120);
    }
    // dup2 clears close-on-exec on the copy, so stdout and stderr survive execv while Run's
    // O_CLOEXEC originals close.
    if (outFd >= 0) {
        dup2(outFd, STDOUT_FILENO);
    }
    if (errFd >= 0) {
        dup2(errFd, STDERR_FILENO);
    }
    // The group changes first, because setgid would be refused once root is given up. The mounts
    // above need root too.
    if (options.uid != 0 && (setgid(options.uid) != 0 || setuid(options.uid) != 0)) {
        _exit(121);
    }
    std::vector<char *> argv;
    for (auto &a : argvText) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(122);
}

pid_t ImgcheckSandbox::Start(const std::vector<std::string> &args, const RunOptions &options,
                             int outFd) const {
    return Spawn(args, options, outFd, outFd);
}

ToolRun ImgcheckSandbox::Run(const std::vector<std::string> &args, const RunOptions &options) const {
    std::string outPath = Path("run.out");
    std::string errPath = Path("run.err");
    // Files, unlike pipes, never fill up and block the child while the parent only waits. O_TRUNC
    // drops the output of an earlier Run.
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0 || errFd < 0) {
        throw std::runtime_error("run output files");
    }
    pid_t pid = Spawn(args, options, outFd, errFd);
    close(outFd);
    close(errFd);
    ToolRun run;
    run.status = WaitBounded(pid, options.timeoutMs);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

int ImgcheckSandbox::MakeImage(const std::string &name, const std::vector<std::string> &options) const {
    std::string command = std::string(testsupport::kPython3) + " " + Quote(FixturePath("make_image.py")) + " -o " + Quote(Path(name));
    for (const auto &option : options) {
        command += " " + Quote(option);
    }
    return RunShell(command);
}
