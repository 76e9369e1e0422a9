// Runs a launcher as a real process against the platform stand-ins: its own
// temp folder, journal, control FIFO (the test plays the daemon through it)
// and library folder, with the host shim preloaded for /dev/qos and sleep.
#ifndef TESTS_LAUNCHERS_LAUNCHER_RUN_H
#define TESTS_LAUNCHERS_LAUNCHER_RUN_H

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace launcher_test {

class LauncherRun {
  public:
    LauncherRun();
    ~LauncherRun();
    LauncherRun(const LauncherRun &) = delete;
    LauncherRun &operator=(const LauncherRun &) = delete;

    // Leaves these library files out of the run's library folder.
    void WithoutLibrary(const std::string &file);
    // Takes the libraries of LIBRARY_DIR/variants/<name> in place of the
    // regular ones of the same file name.
    void WithVariant(const std::string &name);
    void SetEnv(const std::string &key, const std::string &value) { env_[key] = value; }

    // Starts program (from PROGRAM_DIR) with args after the program path.
    void Start(const std::string &program, const std::vector<std::string> &args);
    // argv exactly as given, argv[0] included.
    void StartArgv(const std::string &program, const std::vector<std::string> &argv);
    // One command line to the stand-in daemon.
    void Control(const std::string &line);
    // Waits (bounded) for the exit; the exit status, or -1000 - signal.
    int Wait();
    // Runs to the end with the given control lines written first.
    int Run(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &control = {"shutdown"});

    const std::string &Dir() const { return dir_; }
    const std::string &LibDir() const { return libDir_; }
    std::string JournalPath() const { return dir_ + "/journal"; }
    // Journal lines; log texts are unescaped and each prefix reduced to its
    // step ("[main.cpp:12][main][tid:9] x", "[main.c:5]tid:9,main(5) : x"
    // -> "[main] x").
    std::vector<std::string> Journal() const;
    // Raw journal lines as the stand-ins wrote them.
    std::vector<std::string> RawJournal() const;
    // Journal lines that start with prefix.
    std::vector<std::string> JournalOf(const std::string &prefix) const;
    pid_t Pid() const { return pid_; }
    // Waits (bounded) until a journal line starts with prefix.
    bool WaitForJournal(const std::string &prefix) const;

  private:
    void BuildLibDir();

    std::string dir_;
    std::string libDir_;
    std::string fifo_;
    int fifoFd_ = -1;
    pid_t pid_ = -1;
    std::set<std::string> without_;
    std::vector<std::string> variants_;
    std::map<std::string, std::string> env_;
};

// Index of the first line equal to want at or after from; -1 when absent.
int FindLine(const std::vector<std::string> &lines, const std::string &want, size_t from = 0);
// true when every line of want appears in lines, in that order.
bool ContainsInOrder(const std::vector<std::string> &lines, const std::vector<std::string> &want);
// base with each "--key=value" of replace put in place of the same key's
// argument, or appended when base has none.
std::vector<std::string> ReplaceArgs(std::vector<std::string> base, const std::vector<std::string> &replace);

}  // namespace launcher_test

#endif
