/*
 * Runs a program as a child process in a private temporary folder and turns what it wrote to the
 * journal into lines that tests can compare. The constructor makes the folder and the control
 * pipe, and the setters only collect libraries, variants and variables. Start puts these to use,
 * so they must be called before it. Wait ends the child's life and yields its status, while the
 * journal readers work from the file and can be used during the run or after it. The destructor
 * kills a child that is still running and removes the folder.
 */
#include "launcher_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "stubkit/stubkit_cxx.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

namespace launcher_test {
namespace {

// Bounds both Wait and WaitForJournal, and is twice the 15000 passed to the child as STUB_WAIT_MS.
constexpr int kExitWaitMs = 30000;

void LinkFilesOf(const std::string &from, const std::string &to, const std::set<std::string> &skip) {
    DIR *dir = opendir(from.c_str());
    if (dir == nullptr) {
        throw std::runtime_error("no library folder " + from);
    }
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        std::string src = from + "/" + name;
        struct stat st;
        // stat follows links, so a link to a regular file is taken too. Folders, such as variants
        // inside LIBRARY_DIR, are left out.
        if (name[0] == '.' || skip.count(name) != 0 || stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        std::string dst = to + "/" + name;
        // symlink fails if the name exists, so the old link goes first. This is how a variant
        // takes the place of a regular library.
        unlink(dst.c_str());
        if (symlink(src.c_str(), dst.c_str()) != 0) {
            throw std::runtime_error("symlink " + dst);
        }
    }
    closedir(dir);
}

void RemoveTree(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (dir != nullptr) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link in the run's library folder is itself removed
            // and its target is left alone.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

LauncherRun::LauncherRun() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char templ[] = "/tmp/launcher_run_XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    dir_ = templ;
    libDir_ = dir_ + "/lib";
    fifo_ = dir_ + "/control";
    if (mkfifo(fifo_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo");
    }
    // Held open read-write so that control lines wait in the pipe until the
    // launcher reads them, and writing never blocks.
    fifoFd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
}

LauncherRun::~LauncherRun() {
    // pid_ is -1 before a start and after Wait. The check matters because kill with -1 would
    // signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fifoFd_ >= 0) {
        close(fifoFd_);
    }
    RemoveTree(dir_);
}

void LauncherRun::WithoutLibrary(const std::string &file) {
    // Applies to the regular folder only; a variant can still bring in a file of this name.
    without_.insert(file);
}

void LauncherRun::WithVariant(const std::string &name) {
    // Variants are linked in the order they were added, so a later one wins when two hold the same
    // file name.
    variants_.push_back(name);
}

void LauncherRun::BuildLibDir() {
    mkdir(libDir_.c_str(), 0700);
    LinkFilesOf(LIBRARY_DIR, libDir_, without_);
    for (const std::string &variant : variants_) {
        LinkFilesOf(std::string(LIBRARY_DIR) + "/variants/" + variant, libDir_, {});
    }
}

void LauncherRun::Start(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> argv{std::string(PROGRAM_DIR) + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    StartArgv(program, argv);
}

void LauncherRun::StartArgv(const std::string &program, const std::vector<std::string> &argv) {
    BuildLibDir();
    const char *asan = getenv("ASAN_OPTIONS");
    // The caller's sanitizer options are kept and one is added after a colon. The preloaded shim
    // comes ahead of the sanitizer runtime, which would otherwise refuse to start in that order.
    testsupport::EnvOverrides env = {
        {"LD_LIBRARY_PATH", libDir_},
        {"LD_PRELOAD", std::string(LIBRARY_DIR) + "/libhostshim.so"},
        {"ASAN_OPTIONS", (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"},
        {"STUB_JOURNAL", JournalPath()},
        {"STUB_CONTROL", fifo_},
        {"STUB_WAIT_MS", "15000"},
    };
    env.insert(env.end(), env_.begin(), env_.end());
    pid_ = testsupport::StartProcess(std::string(PROGRAM_DIR) + "/" + program, argv,
                                     testsupport::EnvironmentWith(env, {"STUB_RC_", "TROVE_LOG_FILE="}));
    if (pid_ < 0) {
        throw std::runtime_error("spawn");
    }
}

void LauncherRun::Control(const std::string &line) {
    std::string text = line + "\n";
    // A line goes out in a single write, and a partial one throws instead of leaving half a
    // command in the pipe.
    if (write(fifoFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("control write");
    }
}

// Results from 0 to 255 are real exit statuses. A child ended by signal 9 gives -1009, and one
// that had to be killed after the time limit gives -2000, so the cases cannot be confused.
int LauncherRun::Wait() {
    int status = 0;
    bool ended = testsupport::WaitExit(pid_, std::chrono::milliseconds(kExitWaitMs), &status);
    if (!ended) {
        testsupport::KillAndReap(pid_);
    }
    // The child has been reaped in both cases, and its number may be reused, so the destructor
    // must not signal it.
    pid_ = -1;
    if (!ended) {
        return -2000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

int LauncherRun::Run(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &control) {
    // Queued before the start; the pipe keeps the lines until the child reads them.
    for (const std::string &line : control) {
        Control(line);
    }
    Start(program, args);
    return Wait();
}

std::vector<std::string> LauncherRun::RawJournal() const {
    return testsupport::ReadLines(JournalPath());
}

std::vector<std::string> LauncherRun::Journal() const {
    static const std::regex kPrefix(R"(\[main\.cpp:\d+\](\[[^\]]*\])\[tid:\d+\])");
    static const std::regex kRycoPrefix(R"(\[main\.c:\d+\]tid:\d+,(\w+)\(\d+\) : )");
    static const std::regex kLoaderPrefix(R"(\[dl_hal_function\.c:\d+\](\w+)\(\d+\) : )");
    std::vector<std::string> lines;
    for (const std::string &raw : RawJournal()) {
        size_t text = raw.find(" text=");
        // Only trove lines with a text field are rewritten. Others, such as those from carddrv or
        // "trove dlog_setlevel", pass through as they are.
        if (raw.compare(0, 6, "trove ") != 0 || text == std::string::npos) {
            lines.push_back(raw);
            continue;
        }
        std::string body = stubkit::Unescaped(raw.substr(text + 6));
        body = std::regex_replace(body, kPrefix, "$1");
        body = std::regex_replace(body, kRycoPrefix, "[$1] ");
        body = std::regex_replace(body, kLoaderPrefix, "[$1] ");
        // "trove DlogEventInner module=16777241 level=4" -> keep function and module.
        size_t level = raw.find(" level=");
        lines.push_back(raw.substr(0, level) + " " + body);
    }
    return lines;
}

// Matches against the reduced lines, so a prefix may reach into the log text, for example up to
// "[dl_hal_deinit]".
std::vector<std::string> LauncherRun::JournalOf(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &line : Journal()) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

bool LauncherRun::WaitForJournal(const std::string &prefix) const {
    // Reads the journal again every 2 ms, so it also sees lines written after the call began.
    return testsupport::WaitFor([&] { return !JournalOf(prefix).empty(); }, std::chrono::milliseconds(kExitWaitMs),
                                std::chrono::milliseconds(2));
}

// Compares whole lines, not prefixes. A from beyond the end simply gives -1.
int FindLine(const std::vector<std::string> &lines, const std::string &want, size_t from) {
    for (size_t i = from; i < lines.size(); i++) {
        if (lines[i] == want) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ContainsInOrder(const std::vector<std::string> &lines, const std::vector<std::string> &want) {
    size_t from = 0;
    for (const std::string &w : want) {
        int at = FindLine(lines, w, from);
        if (at < 0) {
            return false;
        }
        // Moves past the match, so a line wanted twice must be there twice. An empty want is true.
        from = static_cast<size_t>(at) + 1;
    }
    return true;
}

std::vector<std::string> ReplaceArgs(std::vector<std::string> base, const std::vector<std::string> &replace) {
    for (const std::string &r : replace) {
        // The key includes the equals sign, so "--pid=7" replaces "--pid=100" but leaves
        // "--pidfile=x" alone. Each entry of replace must contain one. If base holds a key more
        // than once, every occurrence is replaced.
        std::string key = r.substr(0, r.find('=') + 1);
        bool found = false;
        for (auto &a : base) {
            if (a.compare(0, key.size(), key) == 0) {
                a = r;
                found = true;
            }
        }
        if (!found) base.push_back(r);
    }
    return base;
}

}  // namespace launcher_test
