// opforge writes every error line twice: the bare message to the worker's
// error record, then the prefixed line to the device log.
#ifndef OPFORGE_LOG_H
#define OPFORGE_LOG_H

#include "launcher/log.h"
#include "opforge_worker.h"

#define OPFORGE_ERROR_AT(step, ...)                                                                       \
    do {                                                                                                  \
        aicpu::RestoreErrorLog(step, ::launcher::kLogIdentity.sourceFile, __LINE__, ::launcher::GetTid(), \
                               __VA_ARGS__);                                                              \
        ::launcher::Log(::launcher::LogLevel::kError, step, __LINE__, __VA_ARGS__);                       \
    } while (0)

#define OPFORGE_ERROR(...) OPFORGE_ERROR_AT(__func__, __VA_ARGS__)

#endif
