#include "python_peer.h"

#include <cstdlib>

PythonPeer::PythonPeer(const PeerEnv &extraEnv) : child_({"/usr/bin/python3", PIPELINK_PEER_SCRIPT}, extraEnv) {
    std::string ready = ReadLine(20000);
    if (ready.rfind("ready pid=", 0) == 0) {
        pid_ = static_cast<pid_t>(atoi(ready.c_str() + 10));
    }
}

PythonPeer::~PythonPeer() {
    Post("quit");  // the child's own destructor then waits for it, and kills it if it lingers
}

void PythonPeer::Post(const std::string &line) {
    child_.Write(line);
}

std::string PythonPeer::ReadLine(int timeoutMs) {
    return child_.ReadLine(timeoutMs);
}

std::string PythonPeer::Command(const std::string &line, int timeoutMs) {
    Post(line);
    return ReadLine(timeoutMs);
}

void PythonPeer::Kill(int sig) {
    child_.Kill(sig);
}

std::string PeerPieceOf(const std::string &line) {
    size_t type = line.find(" type=");
    size_t text = line.find(" text=");
    if (line.rfind("request kind=send ", 0) != 0 || type == std::string::npos || text == std::string::npos) {
        return "";
    }
    return line.substr(type + 6, line.find(' ', type + 1) - type - 6) + ":" + line.substr(text + 6);
}
