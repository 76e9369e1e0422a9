// Log lines of the peer synchroniser's files all carry the source name
// "SyncProcMgr", the name operators search for.
#ifndef WARDEN_CHANNELS_SYNC_LOG_H
#define WARDEN_CHANNELS_SYNC_LOG_H

#include <syslog.h>

#include "iam_syslog.h"

#define SYNC_LOG(level, ...) \
    ::VuIam::IamSyslog(::VuIam::IAM_LOG_TYPE_GENERAL, (level), __LINE__, "SyncProcMgr.cpp", __VA_ARGS__)
#define SYNC_LOG_SECURITY(level, ...) \
    ::VuIam::IamSyslog(::VuIam::IAM_LOG_TYPE_SECURITY, (level), __LINE__, "SyncProcMgr.cpp", __VA_ARGS__)

#endif
