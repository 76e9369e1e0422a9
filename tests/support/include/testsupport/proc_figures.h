// A process's threads and address space, as its /proc status file gives them.
#ifndef TESTSUPPORT_PROC_FIGURES_H
#define TESTSUPPORT_PROC_FIGURES_H

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testsupport {

struct ProcFigures {
    long threads = 0;
    long vmKb = 0;  // VmSize
};

// Zeros for a process that is gone.
inline ProcFigures ReadProcFigures(pid_t pid) {
    ProcFigures figures;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Threads:", 0) == 0) figures.threads = std::stol(line.substr(8));
        if (line.rfind("VmSize:", 0) == 0) figures.vmKb = std::stol(line.substr(7));
    }
    return figures;
}

}  // namespace testsupport

#endif
