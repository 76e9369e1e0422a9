/*
 * Starts a Python child with a pipe on its stdin and another on its stdout, then exchanges
 * newline-terminated text with it. Construction blocks until the child's ready line arrives or 20
 * seconds pass. Answers carry no link to their command, so those owed to an earlier Post must be
 * read before the next Command, or that call returns the older answer.
 */
#include "python_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "testsupport/command.h"
#include "testsupport/line_reader.h"
#include "testsupport/process.h"

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool WaitChild(pid_t child, int timeoutMs) {
    for (int64_t end = NowMs() + timeoutMs;;) {
        pid_t r = waitpid(child, nullptr, WNOHANG);
        // An error other than EINTR, such as ECHILD when the child was already reaped, also counts
        // as ended. A timeout of 0 still checks once.
        if (r == child || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (NowMs() >= end) {
            return false;
        }
        poll(nullptr, 0, 5);
    }
}

}  // namespace

PythonPeer::PythonPeer(const PeerEnv &extraEnv) {
    signal(SIGPIPE, SIG_IGN);  // a peer that died must not end the test on our next write
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    testsupport::Stdio stdio;
    stdio.inFd = in[0];
    stdio.outFd = out[1];
    pid_t child = testsupport::StartProcess(testsupport::kPython3, {testsupport::kPython3, PIPELINK_PEER_SCRIPT},
                                            testsupport::EnvironmentWith(extraEnv), stdio);
    if (child > 0) {
        child_ = child;
    }
    // With the child's ends closed here, its exit shows up as end of file on fromPeer_ and as
    // EPIPE on writes.
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    std::string ready = ReadLine(20000);
    if (ready.rfind("ready pid=", 0) == 0) {
        pid_ = static_cast<pid_t>(atoi(ready.c_str() + 10));
    }
}

PythonPeer::~PythonPeer() {
    if (child_ > 0) {
        Post("quit");
        // Closed before the wait, so a peer blocked reading its input sees end of file.
        close(toPeer_);
        if (!WaitChild(child_, 5000)) {
            kill(child_, SIGKILL);
            WaitChild(child_, 5000);
        }
    } else if (toPeer_ >= 0) {
        close(toPeer_);
    }
    if (fromPeer_ >= 0) {
        close(fromPeer_);
    }
}

void PythonPeer::Post(const std::string &line) {
    if (child_ <= 0) {
        return;
    }
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(toPeer_, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        // A pipe may accept only part of the text; the loop resumes after the bytes already
        // written.
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

std::string PythonPeer::ReadLine(int timeoutMs) {
    return testsupport::ReadLineFrom(fromPeer_, pending_, timeoutMs);
}

std::string PythonPeer::Command(const std::string &line, int timeoutMs) {
    Post(line);
    return ReadLine(timeoutMs);
}

void PythonPeer::Kill(int sig) {
    if (child_ > 0) {
        kill(child_, sig);
        WaitChild(child_, 5000);
        // Zero turns later Posts into no-ops and keeps the destructor from signalling a pid that
        // may be reused; pid() still returns the old value.
        child_ = 0;
    }
}

std::string PeerPieceOf(const std::string &line) {
    size_t type = line.find(" type=");
    size_t text = line.find(" text=");
    if (line.rfind("request kind=send ", 0) != 0 || type == std::string::npos || text == std::string::npos) {
        return "";
    }
    // "request kind=send type=4 text=1#a b#" gives "4:1#a b#": the type stops at the next space,
    // while the text runs to the end of the line and keeps its spaces.
    return line.substr(type + 6, line.find(' ', type + 1) - type - 6) + ":" + line.substr(text + 6);
}
