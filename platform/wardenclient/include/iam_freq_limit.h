/*
 * Open-frequency limits of the client library: warden asks before it routes
 * an open, resource managers set the limit of the services they serve.
 *
 * A limit caps the opens of one process on one service within any window of
 * one second. Calls are journalled as "wardenclient IamUpdateFreqLimit
 * service=S limit=N ret=R" and "wardenclient IamCheckFrequency process=P
 * path=S allowed=0|1".
 */
#ifndef WARDENCLIENT_IAM_FREQ_LIMIT_H
#define WARDENCLIENT_IAM_FREQ_LIMIT_H

#include <cstdint>
#include <string>

namespace VuIam {

// Services that may carry a limit at once.
inline constexpr size_t IAM_FREQ_SERVICE_MAX = 1024;

// True when process may open path now (the open is counted); false when it
// already opened path limit times within the last second. Without any limit
// set the answer is true and costs no lookup.
bool IamCheckFrequency(const std::string &process, const std::string &path);

// Sets the limit of service: 0 removes it, below 0 is -EINVAL, a new service
// beyond IAM_FREQ_SERVICE_MAX is -ENOSPC. 0 on success. A changed limit
// keeps the opens already counted.
int IamUpdateFreqLimit(const std::string &service, int32_t limit);

}  // namespace VuIam

#endif
