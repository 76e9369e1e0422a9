// Runs platform/pipelink/tools/pipelink_peer.py in a process of its own and
// drives it line by line, so tests meet the library through an independent
// implementation of its wire format.
#ifndef TESTS_PLATFORM_PIPELINK_PYTHON_PEER_H
#define TESTS_PLATFORM_PIPELINK_PYTHON_PEER_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Environment entries added to (or replacing in) the test's own for the peer.
using PeerEnv = std::vector<std::pair<std::string, std::string>>;

class PythonPeer {
  public:
    explicit PythonPeer(const PeerEnv &extraEnv = PeerEnv());
    ~PythonPeer();
    PythonPeer(const PythonPeer &) = delete;
    PythonPeer &operator=(const PythonPeer &) = delete;

    // The peer's process id (0 when it did not start).
    pid_t pid() const { return pid_; }
    // Sends one command and returns its one-line answer ("" after timeoutMs).
    std::string Command(const std::string &line, int timeoutMs = 10000);
    // Sends a command without waiting, for answers that come later.
    void Post(const std::string &line);
    // The next answer line ("" after timeoutMs).
    std::string ReadLine(int timeoutMs = 10000);
    // Ends the peer at once with a signal and reaps it.
    void Kill(int sig);

  private:
    pid_t pid_ = 0;  // the peer's pid as it reported it
    pid_t child_ = 0;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string pending_;
};

// "TYPE:TEXT" of a piece record in a "request kind=send ..." answer line,
// "" when the line shows no piece.
std::string PeerPieceOf(const std::string &line);

#endif
