// A private folder for one imgcheck test: pss.cfg, the log folder and any
// input files. In-process code is pointed at it through the settings; the
// sandboxed binary sees it in a private mount namespace.
#ifndef IMGCHECK_SANDBOX_H
#define IMGCHECK_SANDBOX_H

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    uid_t uid = 0;         // run as this real and effective user when not 0
    bool product = false;  // the product binary in place of the sandboxed one
    int timeoutMs = 30000;
};

class ImgcheckSandbox {
  public:
    ImgcheckSandbox();
    ~ImgcheckSandbox();
    ImgcheckSandbox(const ImgcheckSandbox &) = delete;
    ImgcheckSandbox &operator=(const ImgcheckSandbox &) = delete;

    // Points the tool code of this process at the sandbox.
    void UseInProcess() const;

    // Paths as this process sees them.
    std::string Path(const std::string &name) const { return root_ + "/" + name; }
    std::string PssCfgPath() const { return Path("etc/pss.cfg"); }
    std::string LogDir() const { return Path("log/upgradetool"); }
    std::string LogPath() const { return LogDir() + "/upgrade_crl.log"; }
    std::string LockPath() const { return LogDir() + "/upgrade_crl.lock"; }
    // The same path as the sandboxed binary sees it.
    std::string ToolPath(const std::string &name) const {
        return std::string(IMGCHECK_SANDBOX_MOUNT) + "/" + name;
    }

    void WritePssCfg(const std::string &text) const;
    std::string ReadLog() const;

    // Runs the sandboxed imgcheck with these arguments (program name added).
    ToolRun Run(const std::vector<std::string> &args, const RunOptions &options = RunOptions()) const;
    // Starts it without waiting; Wait collects it.
    pid_t Start(const std::vector<std::string> &args, const RunOptions &options, int outFd) const;

    // Builds an image with tests/imgcheck/fixtures/make_image.py; returns its exit status.
    int MakeImage(const std::string &name, const std::vector<std::string> &options) const;

    const std::string &Root() const { return root_; }

  private:
    pid_t Spawn(const std::vector<std::string> &args, const RunOptions &options, int outFd, int errFd) const;
    std::string root_;
};

// Waits up to timeoutMs for pid; returns its exit status (128 + signal), or
// -1 after killing it on time-out.
int WaitBounded(pid_t pid, int timeoutMs);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
// Runs a shell command line; returns its exit status.
int RunShell(const std::string &command);
std::string FixturePath(const std::string &name);

#endif
