// Failure injection for callers' retry paths: PIPELINK_FAIL_OPEN lists
// "NAME=CODE[:COUNT]" entries separated by ',', e.g. "PROCMGR=-11:2". An
// EzcomOpen of NAME then returns CODE, COUNT times in this process (every
// time without COUNT), before the real open runs.
#ifndef PIPELINK_OPEN_FAULTS_H
#define PIPELINK_OPEN_FAULTS_H

#include <string>

namespace pipelink {

// True, with *code set, when this open of name is to fail.
bool TakeInjectedOpenFault(const std::string &name, int *code);

}  // namespace pipelink

#endif
