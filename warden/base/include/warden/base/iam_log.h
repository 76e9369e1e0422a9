// warden's log lines: everything goes through the client library's IamSyslog
// with this source line and file; the file's base name is the source name.
#ifndef WARDEN_BASE_IAM_LOG_H
#define WARDEN_BASE_IAM_LOG_H

#include <syslog.h>

#include "iam_syslog.h"

#define IAM_LOG(level, ...) \
    ::VuIam::IamSyslog(::VuIam::IAM_LOG_TYPE_GENERAL, (level), __LINE__, __FILE__, __VA_ARGS__)
#define IAM_LOG_TYPED(type, level, ...) ::VuIam::IamSyslog((type), (level), __LINE__, __FILE__, __VA_ARGS__)

#endif
