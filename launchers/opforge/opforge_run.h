#ifndef OPFORGE_RUN_H
#define OPFORGE_RUN_H

#include <cstdint>

#include "cust_start_args.h"

namespace AicpuSchedule {

// Applies the record's log level and the log attributes.
void SetLogLevel(const CustAicpuStartParam &param);

// Attaches the process to the host memory groups of the comma-separated
// list and sets up the buffer pool; true on success.
bool AttachHostGroup(const char *groupNameList, uint32_t groupNameNum);

// The whole run, from the command line to the stop; the exit status.
int RunOpforge(int argc, const char *const argv[]);

}  // namespace AicpuSchedule

#endif
